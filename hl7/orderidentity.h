#pragma once
// The identity of HL7 orders, kept for the worklist entries made from them.
//
// An order is named by its placer order number and its filler order number (HL7 data type EI:
// the number, then the namespace ID and the universal ID of the authority that issued it). A
// number that names its authority is the same wherever it comes from; one that names none is
// only the same when it comes from the same sending application and facility (MSH-3, MSH-4): two
// systems that count alike send the same numbers for different orders. The numbers come from the
// OBR where it carries its own (an OBR under a shared ORC that is an order of its own), else from
// the ORC.
//
// The procedures of one order (the OBRs under one ORC, the scheduled steps of one OBR) are told
// apart by their requested procedure and step IDs, else by their universal service ID (OBR-4),
// else by their accession number, else by their place under the ORC.
//
// The table HL7ORDERS holds one row per worklist entry made from an order with such numbers, and
// one row per cancel of an order never seen, so a change, a cancel or a resend finds the entries
// of its own order and no other. It lives beside DICOMWorkList, never in its field columns, so the
// table structure and dicom.sql stay the operator's. Each row also keeps the time (MSH-7) and the
// control ID (MSH-10) of the last message applied to it, so a message older than its order's last
// change, or one applied already, changes nothing. The table is made and brought up to date by
// dicom/schemaversion.h.
#include <QList>
#include <QString>
#include <QStringList>

namespace orv {

namespace orders {
inline constexpr char kTable[] = "HL7ORDERS";
// Columns. The texts are '' where the order did not carry them.
inline constexpr char kWlid[] = "WLID";              // the entry; NULL for a cancel never applied
inline constexpr char kPlacer[] = "Placer";          // placer order number: its number (EI.1)
inline constexpr char kPlacerNs[] = "PlacerNS";      // … the namespace ID of its authority (EI.2)
inline constexpr char kPlacerUid[] = "PlacerUID";    // … the universal ID of its authority (EI.3)
inline constexpr char kFiller[] = "Filler";          // filler order number, the same three
inline constexpr char kFillerNs[] = "FillerNS";
inline constexpr char kFillerUid[] = "FillerUID";
inline constexpr char kSender[] = "Sender";          // "MSH-3|MSH-4" of the order's messages
inline constexpr char kProcedure[] = "ProcedureKey"; // requested procedure and step IDs "RP^SPS"
inline constexpr char kService[] = "ServiceCode";    // the procedure's universal service ID (OBR-4.1)
inline constexpr char kPosition[] = "Position";      // its OBR's place under a shared ORC; 0: alone
inline constexpr char kAccession[] = "AccessionN";   // the entry's accession number
inline constexpr char kControl[] = "Control";        // the last order control code applied
inline constexpr char kCancelled[] = "Cancelled";    // 1: cancelled; a later NW is refused
inline constexpr char kMessageTime[] =
    "MessageTime";                                   // the last applied message's MSH-7, UTC (messageInstant)
inline constexpr char kMessageId[] = "MessageId";    // its sender and MSH-10, "RIS|HOSP|MSG1"
inline constexpr char kCreated[] = "Created";        // "yyyymmddhhmmss"
inline constexpr char kUpdated[] = "Updated";        // "yyyymmddhhmmss", last change
} // namespace orders

// One order number (HL7 EI): the number and the authority that issued it, as its namespace ID and
// its universal ID. The universal ID's type names no authority of its own and is left out.
struct OrderNumber {
    QString number;
    QString ns;
    QString uid;

    // An EI as sent, "PZ1^RIS^1.2.3^ISO"; blanks around a component are no part of it.
    static OrderNumber of(const QString& field);
    bool isEmpty() const { return number.isEmpty(); }
    // "PZ1^RIS^1.2.3" (without empty components at its end), as order files carry it.
    QString text() const;
    bool operator==(const OrderNumber&) const = default;
};

// What tells one procedure of an order from the others, strongest first. A key is '' (0) where
// the order did not carry it.
struct ProcedureKeys {
    QString ids;       // requested procedure ID and scheduled step ID, "RP^SPS"; a step of an OBR
                       // with several IPC segments without its own ID is "RP^IPC#<place>"
    QString service;   // the universal service ID's code, OBR-4.1
    QString accession; // the accession number, when the mapping takes it from the message
    int position = 0;  // the OBR's place among those one ORC stands over; 0: its ORC's only OBR

    bool isEmpty() const {
        return ids.isEmpty() && service.isEmpty() && accession.isEmpty() && position == 0;
    }
    // The procedure as earlier versions kept it in one text: "RP^SPS", "OBR^<OBR-4.1>", "OBR#<place>".
    static ProcedureKeys ofProcedureKey(const QString& key);
    // The strongest key, for the logs: "RP1^SPS1", "OBR-4 CTHEAD", "accession ACC1", "OBR 2".
    QString text() const;
    bool operator==(const ProcedureKeys&) const = default;
};

// The identity one order (one ORC/OBR group) carries.
struct OrderIdentity {
    OrderNumber placer;
    OrderNumber filler;
    QString sender; // messageSender of its message; '' where not known (order files of other systems)
    ProcedureKeys procedure;

    // An order without placer and filler number has no identity: it is found by accession number.
    bool isEmpty() const { return placer.isEmpty() && filler.isEmpty(); }
    bool operator==(const OrderIdentity&) const = default;
    // "ORD1001 / FIL2002 from RIS|HOSP procedure RP1^SPS1" ("-" for a number it lacks; the sender
    // where no number names its authority), for the logs.
    QString text() const;
};

// The sender of a message: MSH-3 and MSH-4 as sent, without empty components at their ends,
// "RIS|HOSP"; '' when the message names neither.
QString messageSender(const QString& messageText);

// Whether two order numbers are one: the same number from the same authority. Where both name a
// namespace ID, or both a universal ID, these must be alike; where they name no authority that
// both can compare, their senders must be alike (a sender not known matches any, as orders kept
// by earlier versions and order files of other systems have none).
bool sameOrderNumber(const OrderNumber& a, const QString& senderA, const OrderNumber& b,
                     const QString& senderB);

// Whether two identities name one order, whatever its procedures: they share at least one number
// (placer with placer, filler with filler), and no number that both carry differs.
bool sameOrder(const OrderIdentity& a, const OrderIdentity& b);

// Of the procedures of one order as kept (`kept`), the places of those `named` names. A message
// that names no procedure names all of them. Otherwise each key is read from the strongest down:
// the strongest key that a kept procedure and the message both carry decides whether it is
// named, so a procedure found by its IDs stays found when its code or accession number changed.
// Where that leaves several procedures named, a weaker key tells them apart when one of them
// carries the message's. Procedures that carry none of the message's keys are named only where
// no other is (a whole order kept by an earlier version, a cancel that came without OBR).
QList<int> namedProcedures(const QList<ProcedureKeys>& kept, const ProcedureKeys& named);

// The condition that selects the rows that may belong to the order whose placer number (EI.1) is
// bound as ?1 and whose filler number as ?2, by the indexes; sameOrder decides on them.
QString orderNumberCondition();

} // namespace orv
