#include "orvfind/matching.h"

#include "orvfind/performedsteps.h"

#include "dicom/worklistschema.h"
#include "orvfind/casefold.h"
#include "orvfind/rebuild.h"
#include "orvfind/scpsettings.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace orv {

namespace {

constexpr quint16 kStationAeGroup = 0x0040, kStationAeElement = 0x0001;

// Date attributes with the time attribute that completes them to one date-time (C.2.2.2.5).
struct DateTimePair {
    quint16 group, dateElement, timeElement;
};
constexpr DateTimePair kDateTimePairs[] = {
    {0x0040, 0x0002, 0x0003}, // Scheduled Procedure Step Start Date / Time
    {0x0008, 0x0020, 0x0030}, // Study Date / Time
    {0x0040, 0x0244, 0x0245}, // Performed Procedure Step Start Date / Time
    {0x0040, 0x0004, 0x0005}, // Scheduled Procedure Step End Date / Time
};

enum class Kind { Text, Name, Date, Time, Uid };

// One column of the table with the level it belongs to: top level (sequence 0,0) or the item of
// the sequence whose DT_STARTSEQUENCE line precedes it.
struct Entry {
    quint16 group, element;
    QString column;
    QString dicomType;
    quint32 sequence; // (group << 16 | element) of the enclosing sequence, 0 at top level
};

quint32 tagOf(quint16 g, quint16 e) {
    return (quint32(g) << 16) | e;
}

QString tagText(quint16 g, quint16 e) {
    return QStringLiteral("%1,%2").arg(g, 4, 16, QLatin1Char('0')).arg(e, 4, 16, QLatin1Char('0')).toUpper();
}

// A sequence whose lines stand inside another sequence's lines.
struct Nested {
    quint32 tag;
    quint32 parent;
};

// The columns with their levels, and the sequences nested in an item. Sequences nest as their
// lines do: each DT_ENDSEQUENCE closes the innermost open one.
QList<Entry> layoutOf(const Definition& def, QList<Nested>* nested = nullptr) {
    QList<Entry> out;
    QList<quint32> open;
    for (const StructureRow& f : def.fields) {
        const QString type = f.DicomType.trimmed().toUpper();
        const quint32 sequence = open.isEmpty() ? 0 : open.last();
        if (type == QLatin1String("DT_STARTSEQUENCE")) {
            if (nested && sequence != 0) nested->append({tagOf(f.group(), f.element()), sequence});
            open.append(tagOf(f.group(), f.element()));
            continue;
        }
        if (type == QLatin1String("DT_ENDSEQUENCE")) {
            if (!open.isEmpty()) open.removeLast();
            continue;
        }
        if (!f.definesColumn()) continue;
        out.append({f.group(), f.element(), f.columnName(), type, sequence});
    }
    return out;
}

// The column for a key at its level; a key that the definition holds only at another level still
// finds it, so a dicom.sql without sequence lines serves sequence queries too.
const Entry* findEntry(const QList<Entry>& layout, quint16 g, quint16 e, quint32 sequence) {
    const Entry* other = nullptr;
    for (const Entry& en : layout) {
        if (en.group != g || en.element != e) continue;
        if (en.sequence == sequence) return &en;
        if (!other) other = &en;
    }
    return other;
}

Kind kindOf(const QString& vr, const QString& dicomType) {
    if (vr == QLatin1String("PN")) return Kind::Name;
    if (vr == QLatin1String("DA")) return Kind::Date;
    if (vr == QLatin1String("TM")) return Kind::Time;
    if (vr == QLatin1String("UI")) return Kind::Uid;
    if (!vr.isEmpty() && vr != QLatin1String("UN")) return Kind::Text;
    if (dicomType == QLatin1String("DT_DATE")) return Kind::Date;
    if (dicomType == QLatin1String("DT_TIME")) return Kind::Time;
    if (dicomType == QLatin1String("DT_UI")) return Kind::Uid;
    return Kind::Text;
}

bool isUniversal(const QString& v) {
    for (QChar c : v)
        if (c != QLatin1Char('*')) return false;
    return true;
}

bool hasWildcard(const QString& v) {
    return v.contains(QLatin1Char('*')) || v.contains(QLatin1Char('?'));
}

QString quoted(const QString& identifier) {
    return quoteIdentifier(identifier);
}
QString quoted(const char* identifier) {
    return quoteIdentifier(QString::fromLatin1(identifier));
}

QString normalDate(const QString& raw, const QString& key) {
    QString d = raw;
    d.remove(QLatin1Char('.')); // the old ACR-NEMA form yyyy.mm.dd
    if (d.size() != 8 || !QDate::fromString(d, QStringLiteral("yyyyMMdd")).isValid())
        throw QueryError(QStringLiteral("invalid date \"%1\" in %2").arg(raw, key).toStdString());
    return d;
}

QString normalTime(const QString& raw, const QString& key) {
    static const QRegularExpression re(
        QStringLiteral(R"(^([01]\d|2[0-3])([0-5]\d([0-5]\d(\.\d{1,6})?)?)?$)"));
    QString t = raw;
    t.remove(QLatin1Char(':')); // the old form hh:mm:ss
    if (!re.match(t).hasMatch())
        throw QueryError(QStringLiteral("invalid time \"%1\" in %2").arg(raw, key).toStdString());
    return t;
}

struct Range {
    QString low, high; // empty: open
    bool isRange = false;
};

template <typename Normal> Range splitRange(const QString& value, const QString& key, Normal normal) {
    Range r;
    const QStringList parts = value.split(QLatin1Char('-'));
    if (parts.size() == 1) {
        r.low = r.high = normal(parts[0].trimmed(), key);
        return r;
    }
    if (parts.size() != 2 || (parts[0].trimmed().isEmpty() && parts[1].trimmed().isEmpty()))
        throw QueryError(QStringLiteral("invalid range \"%1\" in %2").arg(value, key).toStdString());
    r.isRange = true;
    if (!parts[0].trimmed().isEmpty()) r.low = normal(parts[0].trimmed(), key);
    if (!parts[1].trimmed().isEmpty()) r.high = normal(parts[1].trimmed(), key);
    return r;
}

// GLOB: "*" and "?" stay wildcards, "[" is the only other special character.
QString globPattern(const QString& v) {
    QString out;
    for (QChar c : v) {
        if (c == QLatin1Char('['))
            out += QLatin1String("[[]");
        else
            out += c;
    }
    return out;
}

// LIKE with "\" as escape character: "*" becomes "%", "?" becomes "_".
QString likePattern(const QString& v) {
    QString out;
    for (QChar c : v) {
        if (c == QLatin1Char('*'))
            out += QLatin1Char('%');
        else if (c == QLatin1Char('?'))
            out += QLatin1Char('_');
        else if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else
            out += c;
    }
    return out;
}

// A stored time as "HHMMSS.ffffff" whatever its precision: "1200", "120000", "120000.5" and the old
// form "12:00" each fill the parts they lack with zeros, so times compare as times, not as text.
QString storedTime(const QString& c) {
    return QStringLiteral("(substr(replace(%1, ':', '') || '000000', 1, 6) || '.' || "
                          "substr(substr(%1, instr(%1 || '.', '.') + 1) || '000000', 1, 6))")
        .arg(c);
}

// A time bound "HH[MM[SS[.F]]]" as "HHMMSS.ffffff": a lower bound is the first moment it names, an
// upper bound the last, so "1700" as upper bound takes 17:00:59.999999.
QString timeBound(const QString& t, bool upper) {
    QString hms = t.section(QLatin1Char('.'), 0, 0);
    while (hms.size() < 6)
        hms += upper ? QLatin1Char(hms.size() % 2 == 0 ? '5' : '9') : QLatin1Char('0');
    const QString fraction =
        t.section(QLatin1Char('.'), 1).leftJustified(6, upper ? QLatin1Char('9') : QLatin1Char('0'));
    return hms + QLatin1Char('.') + fraction;
}

// A date bound as a text range over the stored value: every stored value that begins with the date
// ("20261210", "20261210120000") lies between "20261210" and "20261210:" (':' follows the digits),
// so a date compares as a date however much follows it, and the index on the column still serves.
QString dateEnd(const QString& d) {
    return d + QLatin1Char(':');
}

// A stored value with several values ("CC56\NN77", PS3.5 6.4) matches when any of them does. Only
// rows holding a backslash are looked into, so a single stored value is tested as it stands and the
// indexes still serve: the equal value through the column's index, the few multi-valued rows through
// the index on instr(column, '\') (see worklistIndexStatements).

// An equal value: "\CC56\NN77\" holds "\NN77\". Plain string functions, no subquery, so a date
// index can test it for every row of a day without slowing down.
QString equalValueIn(const QString& c, const QString& whole, const QString& mark, bool noCase) {
    const QString list =
        noCase ? QStringLiteral(R"(instr(upper('\' || %1 || '\'), upper('\' || %2 || '\')) > 0)")
               : QStringLiteral(R"(instr('\' || %1 || '\', '\' || %2 || '\') > 0)");
    return QStringLiteral(R"((%1 OR (instr(%2, '\') > 0 AND %3)))").arg(whole, c, list.arg(c, mark));
}

// A wildcard matches within one value, never across the backslash: the text is split into its values
// (JSON-quoted, the escaped backslash becomes the separator) and each value tried. The test for a
// single value ("+instr(...) = 0", the "+" keeps the index on instr() out of it) is a filter, never
// the index the rows are found by: with it SQLite would read every single-valued row through that
// index instead of the column's own index for the pattern's beginning.
template <typename Test> QString wildcardValueIn(const QString& c, Test test) {
    const QString whole = test(c);
    const QString one = test(QStringLiteral("trim(value)"));
    return QStringLiteral(R"(((+instr(%2, '\') = 0 AND %1) OR (instr(%2, '\') > 0 AND EXISTS (SELECT 1 FROM )"
                          R"(json_each('[' || replace(json_quote(%2), '\\', '","') || ']') WHERE %3))))")
        .arg(whole, c, one);
}

class Builder {
public:
    Builder(const Definition& def, bool stationlessForAll)
        : stationlessForAll_(stationlessForAll), layout_(layoutOf(def, &nested_)) {
        select_ << quoted(tables::kWlid);
    }

    int columnIndex(const QString& column) {
        auto it = columns_.constFind(column);
        if (it != columns_.constEnd()) return it.value();
        const int index = int(select_.size());
        select_ << quoted(column);
        columns_.insert(column, index);
        return index;
    }

    // Matching keys of one level; returns the return keys of that level.
    QList<ReturnKey> level(const QList<QueryKey>& keys, quint32 sequence, const QString& prefix) {
        QList<ReturnKey> out;
        QList<bool> done(keys.size(), false);
        // Combined date-time ranges first.
        for (const DateTimePair& p : kDateTimePairs) {
            const qsizetype di = indexOf(keys, p.group, p.dateElement);
            const qsizetype ti = indexOf(keys, p.group, p.timeElement);
            if (di < 0 || ti < 0) continue;
            const QueryKey& dk = keys[di];
            const QueryKey& tk = keys[ti];
            if (dk.literal || tk.literal) continue;
            if (isUniversal(dk.value) || isUniversal(tk.value) || !tk.value.contains(QLatin1Char('-')))
                continue;
            const Entry* de = findEntry(layout_, dk.group, dk.element, sequence);
            const Entry* te = findEntry(layout_, tk.group, tk.element, sequence);
            if (!de || !te) continue;
            combined(dk, *de, tk, *te, prefix);
            done[di] = done[ti] = true;
        }
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QueryKey& k = keys[i];
            const Entry* e = findEntry(layout_, k.group, k.element, sequence);
            const bool condition = k.literal ? !k.value.isEmpty() : !isUniversal(k.value);
            if (k.nestedValue)
                unsupported_ << prefix + tagText(k.group, k.element);
            else if (!done[i] && condition) {
                if (e)
                    match(k, *e, prefix);
                else
                    unsupported_ << prefix + tagText(k.group, k.element);
            }
            if (k.matchOnly) continue;
            if (isNested(k.group, k.element, sequence))
                out.append(nestedKey(k, tagOf(k.group, k.element)));
            else
                out.append({k.group, k.element, k.vr, e ? columnIndex(e->column) : -1});
        }
        return out;
    }

    // Every field of a sequence's item, for a query that sends the sequence without items; a
    // sequence nested in the item comes whole as well.
    QList<ReturnKey> wholeItem(quint32 sequence) {
        QList<ReturnKey> out;
        for (const Entry& e : layout_)
            if (e.sequence == sequence) out.append({e.group, e.element, QString(), columnIndex(e.column)});
        for (const Nested& n : nested_)
            if (n.parent == sequence)
                out.append({quint16(n.tag >> 16), quint16(n.tag & 0xffff), QStringLiteral("SQ"), -1, true,
                            wholeItem(n.tag)});
        return out;
    }

    WorklistSql finish(QList<ReturnKey> keys, QList<ReturnSequence> sequences) {
        WorklistSql out;
        const QString where =
            where_.isEmpty() ? QString() : QLatin1String(" WHERE ") + where_.join(QLatin1String(" AND "));
        const QString select = select_.join(QLatin1String(", "));
        out.sql = QStringLiteral("SELECT %1 FROM %2").arg(select, quoted(tables::kWorkList)) +
                  (hide_.isEmpty()   ? where
                   : where.isEmpty() ? QLatin1String(" WHERE ") + hide_
                                     : where + QLatin1String(" AND ") + hide_);
        out.idSql = QStringLiteral("SELECT rowid FROM %1").arg(quoted(tables::kWorkList)) + where;
        // The finished entries are left out where the rows are read anyway: in the matching step the
        // test would read every candidate row that an index alone answers now.
        out.rowSql = QStringLiteral("SELECT %1 FROM %2 WHERE rowid IN (SELECT value FROM json_each(?))")
                         .arg(select, quoted(tables::kWorkList)) +
                     (hide_.isEmpty() ? QString() : QLatin1String(" AND ") + hide_);
        out.params = params_;
        out.keys = std::move(keys);
        out.sequences = std::move(sequences);
        out.unsupportedKeys = unsupported_;
        return out;
    }

private:
    bool isNested(quint16 g, quint16 e, quint32 parent) const {
        for (const Nested& n : nested_)
            if (n.tag == tagOf(g, e) && n.parent == parent && parent != 0) return true;
        return false;
    }

    // A nested sequence asked inside an item: the keys its item asks for, each from the column at
    // exactly that depth (the same Code Value may be a field of several sequences), or all of it.
    ReturnKey nestedKey(const QueryKey& k, quint32 tag) {
        ReturnKey out{k.group, k.element, QStringLiteral("SQ"), -1, true, {}};
        for (const QueryKey& ik : k.itemKeys) {
            if (ik.matchOnly) continue;
            int column = -1;
            for (const Entry& en : layout_)
                if (en.sequence == tag && en.group == ik.group && en.element == ik.element)
                    column = columnIndex(en.column);
            out.items.append({ik.group, ik.element, ik.vr, column});
        }
        if (out.items.isEmpty()) out.items = wholeItem(tag);
        return out;
    }

    static qsizetype indexOf(const QList<QueryKey>& keys, quint16 g, quint16 e) {
        for (qsizetype i = 0; i < keys.size(); ++i)
            if (keys[i].group == g && keys[i].element == e) return i;
        return -1;
    }

    QString bind(const QString& value) {
        params_ << value;
        return QStringLiteral("?");
    }

    // The stored value, or one of its values, equals the key (names without regard to ASCII case).
    QString equalValue(const QString& c, const QString& value, bool noCase) {
        const QString whole = c + QLatin1String(" = ") + bind(value) +
                              (noCase ? QLatin1String(" COLLATE NOCASE") : QLatin1String(""));
        return equalValueIn(c, whole, bind(value), noCase);
    }

    void match(const QueryKey& k, const Entry& e, const QString& prefix) {
        const QString c = quoted(e.column);
        const QString key = prefix + tagText(k.group, k.element);
        QString cond;
        const Kind kind = kindOf(k.vr, e.dicomType);
        if (k.literal) {
            cond = kind == Kind::Name ? nameMatch(c, k.value, true) : equalValue(c, k.value, false);
            where_ << offeredWithoutStation(k, cond, c);
            return;
        }
        switch (kind) {
        case Kind::Date: {
            if (hasWildcard(k.value))
                throw QueryError(QStringLiteral("wildcard in date %1").arg(key).toStdString());
            Range r = splitRange(k.value, key, normalDate);
            r.isRange = true; // a single date is the range of that one day
            cond = rangeCondition(c, r, false);
            break;
        }
        case Kind::Time: {
            if (hasWildcard(k.value))
                throw QueryError(QStringLiteral("wildcard in time %1").arg(key).toStdString());
            Range r = splitRange(k.value, key, normalTime);
            cond = rangeCondition(c, r, true);
            break;
        }
        case Kind::Uid: {
            static const QRegularExpression uid(QStringLiteral(R"(^[0-9]+(\.[0-9]+)*$)"));
            QStringList marks;
            for (const QString& u : k.value.split(QLatin1Char('\\'))) {
                const QString t = u.trimmed();
                if (t.size() > 64 || !uid.match(t).hasMatch())
                    throw QueryError(QStringLiteral("invalid UID \"%1\" in %2").arg(t, key).toStdString());
                marks << bind(t);
            }
            cond = marks.size() == 1
                       ? c + QLatin1String(" = ") + marks[0]
                       : c + QLatin1String(" IN (") + marks.join(QLatin1String(", ")) + QLatin1Char(')');
            break;
        }
        case Kind::Name:
            cond = nameMatch(c, k.value, false);
            break;
        case Kind::Text:
            cond = hasWildcard(k.value)
                       ? wildcardValueIn(c,
                                         [&](const QString& v) {
                                             return v + QLatin1String(" GLOB ") + bind(globPattern(k.value));
                                         })
                       : equalValue(c, k.value, false);
            break;
        }
        where_ << offeredWithoutStation(k, cond, c);
    }

    // A person name without regard to case. While every letter's other case is in A-Z, SQLite's
    // NOCASE and LIKE do it; otherwise the GLOB pattern of caseBlindPattern decides, beside one LIKE
    // per spelling of the name's beginning, so the index on the name (COLLATE NOCASE) narrows the
    // rows: each spelling is an alternative of its own, as SQLite takes an index for the parts of an
    // OR only at its top. A stored value with several values is matched value by value as ever.
    QString nameMatch(const QString& c, const QString& value, bool literal) {
        const CaseBlindPattern p = caseBlindPattern(value, literal);
        if (!p.needed) {
            if (literal || !hasWildcard(value)) return equalValue(c, value, true);
            return wildcardValueIn(c, [&](const QString& v) {
                return v + QLatin1String(" LIKE ") + bind(likePattern(value)) + QLatin1String(" ESCAPE '\\'");
            });
        }
        const QString single = QStringLiteral(R"(+instr(%1, '\') = 0)").arg(c);
        QStringList alternatives;
        if (p.likePrefixes.isEmpty())
            alternatives << QStringLiteral("(%1 AND %2 GLOB %3)").arg(single, c, bind(p.glob));
        for (const QString& prefix : p.likePrefixes) {
            const QString like = bind(prefix);
            const QString glob = bind(p.glob);
            alternatives << QStringLiteral(R"((%1 AND %2 LIKE %3 ESCAPE '\' AND %2 GLOB %4))")
                                .arg(single, c, like, glob);
        }
        alternatives << QStringLiteral(
                            R"((instr(%1, '\') > 0 AND EXISTS (SELECT 1 FROM )"
                            R"(json_each('[' || replace(json_quote(%1), '\\', '","') || ']') WHERE )"
                            R"(trim(value) GLOB %2)))")
                            .arg(c, bind(p.glob));
        return QLatin1Char('(') + alternatives.join(QLatin1String(" OR ")) + QLatin1Char(')');
    }

    // A step without station is offered to every station when the site wants it so.
    QString offeredWithoutStation(const QueryKey& k, const QString& cond, const QString& c) const {
        if (!stationlessForAll_ || k.group != kStationAeGroup || k.element != kStationAeElement) return cond;
        return QStringLiteral("(%1 OR %2 IS NULL OR %2 = '')").arg(cond, c);
    }

    // Dates compare by their first eight digits (see dateEnd), times as times (see storedTime). An
    // empty stored value matches no bound.
    QString rangeCondition(const QString& c, const Range& r, bool time) {
        // An empty stored value is below every date bound; only an open start needs to say so (a
        // second lower bound would also keep the planner from taking the real one for the index).
        QStringList parts;
        if (time || r.low.isEmpty()) parts << c + QLatin1String(" > ''");
        if (time) {
            if (!r.low.isEmpty())
                parts << storedTime(c) + QLatin1String(" >= ") + bind(timeBound(r.low, false));
            if (!r.high.isEmpty())
                parts << storedTime(c) + QLatin1String(" <= ") + bind(timeBound(r.high, true));
        } else {
            if (!r.low.isEmpty()) parts << c + QLatin1String(" >= ") + bind(r.low);
            if (!r.high.isEmpty()) parts << c + QLatin1String(" < ") + bind(dateEnd(r.high));
        }
        return QLatin1Char('(') + parts.join(QLatin1String(" AND ")) + QLatin1Char(')');
    }

    void combined(const QueryKey& dk, const Entry& de, const QueryKey& tk, const Entry& te,
                  const QString& prefix) {
        const QString dkey = prefix + tagText(dk.group, dk.element);
        const QString tkey = prefix + tagText(tk.group, tk.element);
        if (hasWildcard(dk.value) || hasWildcard(tk.value))
            throw QueryError(QStringLiteral("wildcard in date or time %1").arg(dkey).toStdString());
        const Range d = splitRange(dk.value, dkey, normalDate);
        const Range t = splitRange(tk.value, tkey, normalTime);
        const QString dc = quoted(de.column), tc = quoted(te.column);
        QStringList parts;
        // The plain date bounds let the date index narrow the rows first; the time decides on the
        // first and the last day only.
        if (!d.low.isEmpty()) {
            parts << dc + QLatin1String(" >= ") + bind(d.low);
            if (!t.low.isEmpty()) {
                const QString date = bind(d.low); // bound in the order of the marks in the text
                const QString time = bind(timeBound(t.low, false));
                // One arg() pass: a column name from dicom.sql may itself hold "%1".
                parts << QStringLiteral("(substr(%1, 1, 8) > %2 OR %3 >= %4)")
                             .arg(dc, date, storedTime(tc), time);
            }
        } else
            parts << dc + QLatin1String(" > ''");
        if (!d.high.isEmpty()) {
            parts << dc + QLatin1String(" < ") + bind(dateEnd(d.high));
            if (!t.high.isEmpty()) {
                const QString date = bind(d.high);
                const QString time = bind(timeBound(t.high, true));
                parts << QStringLiteral("(substr(%1, 1, 8) < %2 OR %3 <= %4)")
                             .arg(dc, date, storedTime(tc), time);
            }
        }
        where_ << QLatin1Char('(') + parts.join(QLatin1String(" AND ")) + QLatin1Char(')');
    }

public:
    // Leaves out the entries whose performed steps are all finished (see performedsteps.h).
    void hideFinishedEntries(bool accessionLinks) {
        auto ref = [this](quint16 g, quint16 e) {
            for (const Entry& en : layout_)
                if (en.group == g && en.element == e)
                    return quoted(tables::kWorkList) + QLatin1Char('.') + quoted(en.column);
            return QString();
        };
        EntryLinkColumns entry;
        entry.study = ref(0x0020, 0x000d);
        if (accessionLinks) entry.accession = ref(0x0008, 0x0050);
        entry.stepId = ref(0x0040, 0x0009);
        entry.procedureId = ref(0x0040, 0x1001);
        hide_ = unfinishedEntryCondition(entry);
    }

private:
    QString hide_; // the condition of hideFinishedEntries, for the reading of the rows
    QList<Nested> nested_;
    bool stationlessForAll_;
    QList<Entry> layout_;
    QStringList select_;
    QHash<QString, int> columns_;
    QStringList where_;
    QStringList params_;
    QStringList unsupported_;
};

} // namespace

WorklistSql buildWorklistQuery(const Definition& definition, const WorklistQuery& query, bool hideFinished,
                               bool accessionLinks) {
    Builder b(definition, query.stepsWithoutStationForAll);
    QList<ReturnKey> keys = b.level(query.keys, 0, QString());
    QList<ReturnSequence> sequences;
    for (const QuerySequence& s : query.sequences) {
        const QString prefix = tagText(s.group, s.element) + QLatin1String("[0].");
        if (s.itemCount > 1)
            throw QueryError(QStringLiteral("%1 holds %2 items, a worklist query takes one")
                                 .arg(tagText(s.group, s.element))
                                 .arg(s.itemCount)
                                 .toStdString());
        const quint32 seq = tagOf(s.group, s.element);
        QList<ReturnKey> itemKeys = b.level(s.keys, seq, prefix);
        if (s.matchOnly) continue;
        // A sequence sent without an item, or with one item that holds no keys, asks for all of it
        // (PS3.4 C.2.2.2.6). Keys a query converter added are the SCP's, not the query's.
        const bool ownKeys =
            std::any_of(s.keys.begin(), s.keys.end(), [](const QueryKey& k) { return !k.matchOnly; });
        if (s.itemCount == 0 || !ownKeys) itemKeys = b.wholeItem(seq);
        sequences.append({s.group, s.element, itemKeys});
    }
    if (hideFinished) b.hideFinishedEntries(accessionLinks);
    WorklistSql out = b.finish(std::move(keys), std::move(sequences));
    out.unsupportedKeys << query.ignoredPrivateKeys;
    return out;
}

void applyQueryConverters(WorklistQuery& query, const QList<QueryConverter>& converters,
                          const QString& callingAe, const Definition& definition) {
    const QList<Entry> layout = layoutOf(definition);
    for (const QueryConverter& c : converters) {
        const QString value = c.valueFor(callingAe);
        const Entry* e = findEntry(layout, c.group, c.element, 0);
        QList<QueryKey>* keys = &query.keys;
        if (e && e->sequence != 0) {
            const quint16 sg = quint16(e->sequence >> 16), se = quint16(e->sequence & 0xffff);
            QuerySequence* seq = nullptr;
            for (QuerySequence& s : query.sequences)
                if (s.group == sg && s.element == se) seq = &s;
            if (!seq) {
                query.sequences.append({sg, se, 1, {}, true});
                seq = &query.sequences.last();
            }
            keys = &seq->keys;
        }
        bool found = false;
        for (QueryKey& k : *keys)
            if (k.group == c.group && k.element == c.element) {
                k.value = value;
                k.literal = true;
                found = true;
            }
        if (!found) keys->append({c.group, c.element, QString(), value, true, true});
    }
}

QString describeQuery(const WorklistQuery& query) {
    QStringList parts;
    auto add = [&parts](const QString& prefix, const QueryKey& k) {
        QString s = prefix + tagText(k.group, k.element);
        if (!k.value.isEmpty()) s += QLatin1Char('=') + k.value;
        parts << s;
    };
    for (const QueryKey& k : query.keys)
        add(QString(), k);
    for (const QuerySequence& s : query.sequences) {
        if (s.keys.isEmpty()) parts << tagText(s.group, s.element) + QLatin1String("[]");
        for (const QueryKey& k : s.keys)
            add(tagText(s.group, s.element) + QLatin1String("[0]."), k);
    }
    return parts.join(QLatin1Char(' '));
}

EntryLinkColumns worklistLinkColumns(const Definition& definition) {
    const QList<StructureRow> columns = definition.columns();
    auto ref = [&columns](quint16 group, quint16 element) {
        for (const StructureRow& f : columns)
            if (f.group() == group && f.element() == element)
                return quoted(tables::kWorkList) + QLatin1Char('.') + quoted(f.columnName());
        return QString();
    };
    EntryLinkColumns entry;
    entry.study = ref(0x0020, 0x000d);
    entry.accession = ref(0x0008, 0x0050);
    entry.stepId = ref(0x0040, 0x0009);
    entry.procedureId = ref(0x0040, 0x1001);
    return entry;
}

QStringList worklistIndexStatements(const Definition& definition) {
    return tables::servingIndexStatements(definition.columns());
}

} // namespace orv
