/*
 * Picks one repetition from a list of patient identifiers or names and returns its index, or -1
 * when none fits. patientIdRuleOf builds the rule from the configuration, and patientIdRepetition
 * applies it in passes over the whole list, so a preferred type further back beats a lesser one in
 * front. patientNameRepetition works in the same way with fixed preferences. The caller has to
 * check for -1 before it uses the index.
 */
#include "hl7/patientidentity.h"

#include "common/inifile.h"
#include "common/settingskeys.h"
#include "hl7/hl7.h"

namespace orv {
namespace {

// A value that holds something: not empty, not only blanks and separators, not HL7's null "".
bool holdsText(QString value) {
    // Separators go before the trim, so "^ &^" shrinks to a blank and then to nothing, and a null
    // followed by carets is still recognised as null.
    value.remove(u'^');
    value.remove(u'&');
    value = value.trimmed();
    return !value.isEmpty() && value != QLatin1String("\"\"");
}

bool namesAuthority(const QString& repetition, const QString& authority) {
    if (authority.isEmpty()) return true;
    // CX-4 is an HD: namespace ID & universal ID & universal ID type.
    const QStringList hd = ComponentOf(repetition, 4).split(u'&');
    // Looks at the first two subcomponents: for "HOSP&1.2.3&ISO" both "hosp" and "1.2.3" match,
    // "ISO" does not.
    for (int i : {0, 1})
        if (hd.value(i).trimmed().compare(authority, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// A name of a person: a family, given or middle name (XPN-1 to XPN-3); a suffix, prefix, degree or
// name type alone names nobody.
bool namesSomeone(const QString& repetition) {
    return holdsText(repetition.section(u'^', 0, 2));
}

} // namespace

QString PatientIdRule::text() const {
    QString t = types.isEmpty()
                    ? QStringLiteral("of any type")
                    : QStringLiteral("of type %1 or without type").arg(types.join(QStringLiteral(", ")));
    if (!authority.isEmpty()) t += QStringLiteral(", of authority ") + authority;
    return t;
}

PatientIdRule patientIdRuleOf(const IniFile& config) {
    PatientIdRule rule;
    rule.authority = readSetting(config, setting::kHl7PatientIdAuthority).trimmed();
    // The default "MR" has to go first, or configured types would be added behind it. A setting of
    // blanks and commas leaves the list empty, which accepts any type.
    rule.types.clear();
    for (const QString& type : readSetting(config, setting::kHl7PatientIdType).split(u','))
        if (!type.trimmed().isEmpty()) rule.types.append(type.trimmed());
    return rule;
}

int patientIdRepetition(const QStringList& repetitions, const PatientIdRule& rule) {
    const auto usable = [&](int i) {
        const QString id = ComponentOf(repetitions[i], 1).trimmed();
        return !id.isEmpty() && id != QLatin1String("\"\"") && namesAuthority(repetitions[i], rule.authority);
    };
    const auto typeOf = [&](int i) { return ComponentOf(repetitions[i], 5).trimmed(); };
    if (rule.types.isEmpty()) {
        for (int i = 0; i < repetitions.size(); ++i)
            if (usable(i)) return i;
        return -1;
    }
    // Types form the outer loop, so their order outranks the order in the message: with types MR,
    // PI and repetitions PI, MR the result is 1.
    for (const QString& type : rule.types)
        for (int i = 0; i < repetitions.size(); ++i)
            if (usable(i) && typeOf(i).compare(type, Qt::CaseInsensitive) == 0) return i;
    // An identifier whose type is not in the list is passed over here too, so a message with
    // nothing else gives -1.
    for (int i = 0; i < repetitions.size(); ++i)
        if (usable(i) && typeOf(i).isEmpty()) return i;
    return -1;
}

int patientNameRepetition(const QStringList& repetitions) {
    for (int i = 0; i < repetitions.size(); ++i)
        if (ComponentOf(repetitions[i], 7).trimmed() == u"L" && namesSomeone(repetitions[i])) return i;
    // Here the family name alone must hold text; the last pass also accepts a repetition with just
    // a given or middle name.
    for (int i = 0; i < repetitions.size(); ++i)
        if (holdsText(ComponentOf(repetitions[i], 1))) return i;
    for (int i = 0; i < repetitions.size(); ++i)
        if (namesSomeone(repetitions[i])) return i;
    return -1;
}

} // namespace orv
