#pragma once
// The checks the listener makes on a message before it answers: what can never become a worklist
// entry is refused at once, so the sender learns it now instead of believing it delivered. Only
// what needs no database is checked here; the order loop judges the rest.
#include "hl7/hl7mapping.h"
#include "listener/received.h"

namespace orv {

enum class Verdict {
    Accept,   // an order: stored, then acknowledged
    Training, // an order sent for training or debugging (MSH-11 T or D): no live entry
    Refuse,   // AR with the reason and its HL7 error; nothing stored
    NoAnswer, // an acknowledgement: never answered, stored or converted
};

struct Screening {
    Verdict verdict = Verdict::Accept;
    QByteArray reason;             // for the log, and for MSA-3 of a refusal
    std::optional<Hl7Error> error; // for a refusal
};

// In this order, the first that fails decides:
// - an acknowledgement (MSH-9 "ACK"): no answer;
// - an MSH segment, and first in the message (100);
// - MSH-10, the message control ID (101);
// - MSH-9: ORM^O01 and OMI^O23 are orders ("ORM" alone, as HL7 v2.1 senders name it, too);
//   none given (101), another type (200), another trigger (201);
// - MSH-11, the processing ID: P, T, D or none (202); T and D are training;
// - a PID segment (100) with a patient name PID-5 (101), read as the conversion reads it: the
//   legal name first (patientNameRepetition);
// - each ORC's order control code ORC-1, empty or one the worklist acts on (103);
// - each order as the intake decides it (decideOrder): a change (XO, SC, XX, RO) with an OBR to
//   change the entry with (100), a status (SC with CM or IP) with an order number or, under
//   `mapping`, an accession number to find its entries by (101);
// - under `mapping` (Portico/HL7.ini), a Patient ID where the mapping takes one from the message:
//   a repetition of PID-3 that `patientIds` takes (101, at the field the mapping reads);
// - under `mapping`, each identifier of each order of the message (each ORC/OBR group and each
//   scheduled step, as the intake splits it) fits its DICOM attribute (102, at the field that
//   gave it): one too long would be cut, and a cut one names another order; the intake would set
//   the whole message aside.
Screening screenMessage(const ReceivedMessage& message, const Hl7Mapping& mapping = {},
                        const PatientIdRule& patientIds = {});

} // namespace orv
