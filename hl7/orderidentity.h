#pragma once
// The identity of HL7 orders, kept for the worklist entries made from them.
//
// An order is its placer order number (ORC-2, else OBR-2) and its filler order number (ORC-3,
// else OBR-3); where one ORC stands over several OBRs, each OBR is a procedure of that order,
// told apart by its requested procedure and scheduled step IDs. The table HL7ORDERS holds one row
// per worklist entry made from an order with such numbers, and one row per cancel of an order
// never seen, so a change, a cancel or a resend finds the entries of its own order and no other.
// It lives beside DICOMWorkList, never in its field columns, so the table structure and dicom.sql
// stay the operator's. The table is made by dicom/schemaversion.h.
#include <QString>
#include <QStringList>

namespace orv {

namespace orders {
inline constexpr char kTable[] = "HL7ORDERS";
// Columns. Placer, Filler and ProcedureKey are '' when the order did not carry them.
inline constexpr char kWlid[] = "WLID";              // the entry; NULL for a cancel never applied
inline constexpr char kPlacer[] = "Placer";          // placer order number as sent
inline constexpr char kFiller[] = "Filler";          // filler order number as sent
inline constexpr char kProcedure[] = "ProcedureKey"; // procedure within the order (see below)
inline constexpr char kAccession[] = "AccessionN";   // the entry's accession number, for people
inline constexpr char kControl[] = "Control";        // the last order control code applied
inline constexpr char kCancelled[] = "Cancelled";    // 1: cancelled; a later NW is refused
inline constexpr char kCreated[] = "Created";        // "yyyymmddhhmmss"
inline constexpr char kUpdated[] = "Updated";        // "yyyymmddhhmmss", last change
} // namespace orders

// The identity one order (one ORC/OBR group) carries.
struct OrderIdentity {
    QString placer;
    QString filler;
    // Requested procedure ID and scheduled step ID as "RP^SPS"; where the OBRs under one ORC carry
    // neither, "OBR^" + the OBR's universal service identifier (else its position). Empty for an
    // order of one procedure without IDs: it then names every procedure of its order.
    QString procedure;

    // An order without placer and filler number has no identity: it is found by accession number.
    bool isEmpty() const { return placer.isEmpty() && filler.isEmpty(); }
    bool operator==(const OrderIdentity&) const = default;
    // "ORD1001 / FIL2002 procedure RP1^SPS1" ("-" for a number it lacks), for the logs.
    QString text() const;
};

// The condition of a statement over HL7ORDERS that selects the rows of the order whose identity is
// bound as ?1 (placer), ?2 (filler) and ?3 (procedure): the rows that share at least one number
// with it, differ in no number both carry, and name the same procedure where both name one.
QString identityCondition();

} // namespace orv
