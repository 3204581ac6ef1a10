#pragma once
// The order control codes (ORC-1, HL7 table 0119) that the worklist acts on, and what each order of
// a message asks of the worklist. One list and one decision for the conversion, which turns each
// order into an action, and for the listener, which refuses a message with an order that can never
// be one before it acknowledges it.
#include "hl7/hl7.h"
#include "hl7/orderidentity.h"

#include <QString>

namespace orv {

enum class OrderControl {
    New,       // "NW", or ORC-1 empty: a new order
    Changed,   // "XO", "SC", "XX", "RO": the order's details changed or were replaced
    Cancelled, // "CA", "DC", "OC", "OD": cancelled or discontinued
    Unknown,   // any other code: results ("RE"), replies ("OK", "UA"), requests ("RP", "RU")…
};

// The kind of an ORC-1 value as sent. Codes are compared exactly: the table's codes are upper case.
OrderControl orderControlOf(const QString& code);

// "NW, XO, SC, XX, RO, CA, DC, OC, OD": the codes the worklist acts on, for messages and logs.
QString knownOrderControls();

// What one order's control code (ORC-1, HL7 table 0119) asks of the worklist.
struct OrderDecision {
    QString control;          // ORC-1 as sent; empty when missing or without ORC segment
    QString action;           // "NEW", "UPDATE", "DELETE" or "STATUS"; empty: no worklist order
    bool byAccession = false; // UPDATE, DELETE and STATUS name the entry by its accession number
    OrderIdentity identity;   // the order's numbers; when present they name its entries
    QString status;           // STATUS: the order status ORC-5, "CM" or "IP"
    QString refusal;          // why it is no worklist order (action empty)
    bool operator==(const OrderDecision&) const = default;
};

// The decision for one order's text (one ORC/OBR group, see orderGroups), whose identity is
// `identity`:
// - "NW", an empty or missing ORC-1, no ORC segment: NEW;
// - "XO", "SC", "XX", "RO" (changed, replaced) with an OBR: UPDATE; without OBR there is nothing
//   to change the entry with, and the order is refused;
// - "CA", "DC", "OC", "OD" (cancelled, discontinued), and "SC" with order status (ORC-5) "CA" or
//   "DC": DELETE;
// - "SC" with order status "CM" (completed) or "IP" (in process): STATUS, with or without OBR;
// - any other code: refused.
// UPDATE, DELETE and STATUS find their entries by the order's identity; an order without placer
// and filler number finds them by accession number. Without either (`accessionMapped` false: the
// mapping gives the accession number no HL7 source) an order cannot be found again: changes and
// cancels are NEW orders, as every order was before order control codes were read, and a status
// is refused.
OrderDecision decideOrder(const QString& orderText, bool accessionMapped, const OrderIdentity& identity = {});

// The values of an order that tell its procedure apart, as the mapping gives them.
struct ProcedureValues {
    QString requestedProcedureId; // 00401001
    QString scheduledStepId;      // 00400009
    QString accession;            // 00080050, when the mapping takes it from the message
};

// The identity an order's text carries (hl7/orderidentity.h): its placer order number (ORC-2) and
// filler order number (ORC-3), or the OBR's (OBR-2, OBR-3) where the OBR carries numbers of its
// own or the ORC none; the message's sender (MSH-3, MSH-4); and its procedure: the requested
// procedure and step IDs of `values`, the universal service ID OBR-4.1, the accession number of
// `values`, and for an OBR among several under the ORC whose numbers it shares, its place. A step
// of an OBR with several IPC segments is told from the others by its own step ID IPC-4, else by
// its place.
OrderIdentity orderIdentityOf(const OrderGroup& group, const ProcedureValues& values = {});

} // namespace orv
