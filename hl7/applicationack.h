#pragma once
// The application acknowledgement of an order message (HL7 v2.5 2.9.3, enhanced mode): once the
// order loop has applied or refused every order of a message, the sender learns the outcome in a
// message of its own, sent to it on a connection of ours: ORR^O02 answers ORM^O01, ORI^O24
// answers OMI^O23. MSH-16 of the order message says whether it wants one.
#include "hl7/hl7errors.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace orv {

// What became of one order (one group of orderGroups) of a message.
struct OrderOutcome {
    bool applied = true;
    QString reason; // why it was refused
    Hl7Error error; // the HL7 error of a refusal and the field it lies in
    bool operator==(const OrderOutcome&) const = default;
};

// Whether a message's MSH-16 asks for an application acknowledgement of this outcome: AL always,
// ER when an order was refused, SU when every order was applied; NE, empty (original mode: the
// listener's acknowledgement was the answer) or any other value never.
bool wantsApplicationAcknowledgement(const QString& messageText, bool everyOrderApplied);

// The application acknowledgement of `messageText` (one message, as splitMessages gives it) whose
// orders came out as `outcomes` (one per group of orderGroups, in their order):
//   MSH|^~\&|<its MSH-5, else RECEIVER>|<its MSH-6, else Orvane>|<MSH-3>|<MSH-4>|<now>||
//       ORR^O02 or ORI^O24^ORI_O24|<controlId>|<MSH-11>|<MSH-12>|||AL|NE[|||UNICODE UTF-8]
//   MSA|AA or AR|<its MSH-10>[|<the first refusal's reason>]
//   [ERR of the first refusal]
//   per order: ORC with the answer in ORC-1 (OK, CR, DR, XR accepted; UA, UC, UD, UX refused) and
//   the rest of its ORC; then its OBR (and for ORI its IPC) as it was sent
// MSH-15 asks the receiver for an accept acknowledgement, by which it is known delivered;
// MSH-16 is NE, since an acknowledgement is never acknowledged by the application. The text is
// framed (start byte, segments each ended by a carriage return, end block), as message files hold
// messages; MSH-18 says UTF-8 where the text is not ASCII.
QString applicationAcknowledgement(const QString& messageText, const QList<OrderOutcome>& outcomes,
                                   const QString& controlId, const QDateTime& now);

// MSA-1 of an acknowledgement frame (any of AA, AE, AR, CA, CE, CR); empty when it has no MSA.
QString acknowledgementCode(const QByteArray& frame);

} // namespace orv
