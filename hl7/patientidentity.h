#pragma once
// Whose patient an order is: which repetition of PID-3 (patient identifier list) gives the Patient
// ID, and which repetition of PID-5 (patient name) gives the name. A RIS lists several identifiers
// (a social-security number, an account number, the medical record number) and several names (an
// alias, a name at birth, the legal name) in any order; the first repetition is not the one the
// modality must show. The listener's checks and the conversion read both by these rules, so a
// message acknowledged has the patient its entry will have.
#include <QString>
#include <QStringList>

namespace orv {

class IniFile;

// Which identifier of PID-3 (CX: ID ^ check digit ^ scheme ^ assigning authority ^ type …) is the
// Patient ID.
struct PatientIdRule {
    // The assigning authority it must name (CX-4, its namespace ID or universal ID, letter case
    // aside); empty: any.
    QString authority;
    // Identifier types (CX-5, HL7 table 0203) in the order they are taken: the first repetition of
    // the first type that one has; where none has one of them, the first repetition without type.
    // Empty: the first repetition of any type.
    QStringList types{QStringLiteral("MR")};

    bool operator==(const PatientIdRule&) const = default;
    // "of type MR or without type, of authority HOSP", for reasons and logs.
    QString text() const;
};

// HL7PatientIDAuthority and HL7PatientIDType of config.ini.
PatientIdRule patientIdRuleOf(const IniFile& config);

// The place (from 0) of the repetition of a PID-3 field (its repetitions split at "~", escapes
// still in them) that gives the Patient ID under `rule`, or -1 when none does: an identifier is
// usable when its ID (CX-1) is neither empty nor HL7's null "".
int patientIdRepetition(const QStringList& repetitions, const PatientIdRule& rule);

// The place (from 0) of the repetition of a PID-5 field (XPN: family ^ given ^ … ^ name type in
// XPN-7) that names the patient: the legal name (type "L") first, else the first with a family
// name, else the first with any name; -1 when none names anyone (empty, blanks, separators and
// HL7's null "" are no name).
int patientNameRepetition(const QStringList& repetitions);

} // namespace orv
