#pragma once
// The order control codes (ORC-1, HL7 table 0119) that the worklist acts on. One list for the
// conversion, which turns each code into an action, and for the listener, which refuses a message
// whose orders carry any other code before it acknowledges it.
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

} // namespace orv
