/*
 * Turns URL parameters into a worklist query that asks for every field back. The query starts with
 * an empty key for each worklist field, and each attribute parameter then puts its value into the
 * key already there, so parameters narrow the matches and never the fields returned. Parameters
 * are taken in order and the first bad one ends the work, leaving the output partly filled: it is
 * only of use when the result is true.
 */
#include "rest/restquery.h"

#include <QSet>

namespace orv {

namespace {

// Every field as a return key; the step's fields in the one item of its sequence.
WorklistQuery everyField(const WorklistFields& fields, bool stepsWithoutStationForAll) {
    WorklistQuery q;
    q.stepsWithoutStationForAll = stepsWithoutStationForAll;
    QuerySequence step{kStepGroup, kStepElement, 1, {}, false};
    for (const ApiField& f : fields.fields()) {
        const QueryKey key{f.group, f.element, f.vr, QString(), false, false, false};
        (f.inStep ? step.keys : q.keys).append(key);
    }
    // With no step fields the query has no step sequence at all, rather than an empty one.
    if (!step.keys.isEmpty()) q.sequences.append(step);
    return q;
}

// The pointer aims into the query's own lists, so it holds only until a key or sequence is added
// or removed.
QueryKey* keyOf(WorklistQuery& q, quint16 group, quint16 element) {
    for (QueryKey& k : q.keys)
        if (k.group == group && k.element == element) return &k;
    for (QuerySequence& s : q.sequences)
        for (QueryKey& k : s.keys)
            if (k.group == group && k.element == element) return &k;
    return nullptr;
}

bool count(const QString& text, qint64& out) {
    bool ok = false;
    // Text that is no number, or overflows 64 bits, clears ok; "-1" parses but is refused below,
    // so a client cannot send the value that stands for no limit.
    out = text.trimmed().toLongLong(&ok);
    return ok && out >= 0;
}

} // namespace

bool restQueryOf(const QUrlQuery& parameters, const WorklistFields& fields, bool stepsWithoutStationForAll,
                 RestQuery& out, AttributeProblem& problem) {
    out = RestQuery{};
    out.query = everyField(fields, stepsWithoutStationForAll);
    QSet<QString> seen;
    for (const auto& [name, value] : parameters.queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("limit") || name == QLatin1String("offset")) {
            qint64 n = 0;
            if (!count(value, n)) {
                problem = {name, QStringLiteral("\"%1\" is not a number of zero or more").arg(value)};
                return false;
            }
            (name == QLatin1String("limit") ? out.limit : out.offset) = n;
            continue;
        }
        quint16 g = 0, e = 0;
        if (!attributeTag(name, g, e)) {
            problem = {name, QStringLiteral("neither a DICOM tag nor a keyword of the data dictionary")};
            return false;
        }
        const QString attribute = attributeName(g, e);
        const ApiField* field = fields.find(g, e);
        QueryKey* key = keyOf(out.query, g, e);
        if (!field || !key) {
            problem = {attribute, QStringLiteral("not a field of this worklist")};
            return false;
        }
        // Compared by the field's key, not the name as sent, so a keyword and a tag for the same
        // attribute count as twice.
        if (seen.contains(field->key)) {
            problem = {attribute, QStringLiteral("given twice")};
            return false;
        }
        seen.insert(field->key);
        key->value = value.trimmed();
        // The matching judges the value alone, so the refusal names this parameter.
        WorklistQuery alone;
        alone.stepsWithoutStationForAll = stepsWithoutStationForAll;
        alone.keys.append(*key);
        try {
            buildWorklistQuery(fields.definition(), alone);
        } catch (const QueryError& error) {
            problem = {attribute, QString::fromUtf8(error.what())};
            return false;
        }
    }
    return true;
}

} // namespace orv
