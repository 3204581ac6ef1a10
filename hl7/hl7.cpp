#include "hl7/hl7.h"

#include "common/text.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace orv {
namespace {

constexpr QChar kFieldSeparator = u'|';
// A carriage return ends a segment; so does a line feed, as files and some senders end their
// segments with LF or CR LF. The LF of a CR LF then ends an empty piece, which is no segment.
bool isSegmentEnd(QChar c) {
    return c == u'\r' || c == u'\n';
}

// A decimal integer with an optional sign, nothing else around it, within 32 bits.
int toNumber(const QString& piece, const char* what, const QString& reference) {
    bool ok = false;
    qsizetype digitsFrom = (piece.startsWith(u'+') || piece.startsWith(u'-')) ? 1 : 0;
    bool digitsOnly = piece.size() > digitsFrom;
    for (qsizetype i = digitsFrom; i < piece.size(); ++i)
        if (piece[i] < u'0' || piece[i] > u'9') digitsOnly = false;
    const qlonglong value = digitsOnly ? piece.toLongLong(&ok) : 0;
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw Hl7ReferenceError(QStringLiteral("HL7 reference \"%1\": %2 number \"%3\" is not an integer")
                                    .arg(reference, QLatin1String(what), piece)
                                    .toStdString());
    return int(value);
}

} // namespace

QStringList SegmentFields(const QString& name, const QString& text) {
    QStringList fields;
    bool capturing = false;
    // The first piece starts after the start byte; a piece is an identifier when it opens the
    // text or follows a carriage return.
    qsizetype pieceStart = 1;
    bool atSegmentStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != kFieldSeparator && !isSegmentEnd(c)) continue;
        const QString piece = i > pieceStart ? text.mid(pieceStart, i - pieceStart) : QString();
        if (c == kFieldSeparator) {
            if (!capturing && atSegmentStart && piece == name) capturing = true;
            if (capturing) fields << piece;
        } else if (capturing) {
            fields << piece;
            break;
        }
        pieceStart = i + 1;
        atSegmentStart = isSegmentEnd(c);
    }
    return fields;
}

namespace {

// One character of either kind of text, as a number: the separators are all ASCII.
int at(const QString& text, qsizetype i) {
    return text[i].unicode();
}
int at(const QByteArray& text, qsizetype i) {
    return uchar(text[i]);
}

template <typename Text> Text framedMessage(const Text& segments) {
    Text framed;
    framed.reserve(segments.size() + 4);
    framed.append(typename Text::value_type(0x0B));
    framed.append(segments);
    const qsizetype n = segments.size();
    if (n == 0 || (at(segments, n - 1) != '\r' && at(segments, n - 1) != '\n'))
        framed.append(typename Text::value_type('\r'));
    framed.append(typename Text::value_type(0x1C));
    framed.append(typename Text::value_type('\r'));
    return framed;
}

template <typename Text> QList<Text> splitMessagesOf(const Text& text) {
    qsizetype begin = !text.isEmpty() && at(text, 0) == 0x0B ? 1 : 0;
    qsizetype end = text.size();
    if (end - begin >= 2 && at(text, end - 2) == 0x1C && at(text, end - 1) == '\r')
        end -= 2;
    else if (end > begin && at(text, end - 1) == 0x1C)
        end -= 1;

    struct Piece {
        qsizetype from;
        qsizetype to;
        bool hasHeader;
    };
    QList<Piece> pieces;
    bool open = false;      // the last piece goes on with the next segment
    bool envelope = false;  // an envelope segment was left out
    for (qsizetype pos = begin; pos < end;) {
        qsizetype stop = pos;
        while (stop < end && at(text, stop) != '\r' && at(text, stop) != '\n')
            ++stop;
        const qsizetype next = stop < end ? stop + 1 : end;
        qsizetype idEnd = pos;
        while (idEnd < stop && at(text, idEnd) != '|')
            ++idEnd;
        const auto idIs = [&](const char* name) {
            if (idEnd - pos != 3) return false;
            for (int k = 0; k < 3; ++k)
                if (at(text, pos + k) != name[k]) return false;
            return true;
        };
        bool blank = true;
        for (qsizetype k = pos; k < stop && blank; ++k)
            blank = at(text, k) <= ' ';
        if (blank) {
            if (open) pieces.last().to = next;
        } else if (idIs("FHS") || idIs("BHS") || idIs("BTS") || idIs("FTS")) {
            open = false;
            envelope = true;
        } else if (idIs("MSH") && idEnd < stop) {
            if (open && !pieces.last().hasHeader) {
                pieces.last().hasHeader = true;
                pieces.last().to = next;
            } else {
                pieces.append({pos, next, true});
                open = true;
            }
        } else if (open) {
            pieces.last().to = next;
        } else {
            pieces.append({pos, next, false});
            open = true;
        }
        pos = next;
    }
    if (pieces.size() == 1 && !envelope && pieces[0].from == begin && pieces[0].to == end) return {text};
    QList<Text> messages;
    for (const Piece& p : pieces)
        messages.append(framedMessage(text.mid(p.from, p.to - p.from)));
    return messages;
}

} // namespace

QStringList splitMessages(const QString& text) {
    return splitMessagesOf(text);
}

QList<QByteArray> splitMessages(const QByteArray& frame) {
    return splitMessagesOf(frame);
}

QString ComponentOf(const QString& field, int n) {
    const QStringList components = field.split(u'^');
    if (n < 1 || n > components.size()) return {};
    return components[n - 1];
}

QString FieldNumberOf(const QString& rest) {
    const qsizetype dot = rest.indexOf(u'.');
    return dot < 0 ? rest : rest.left(dot);
}

QString ComponentNumberOf(const QString& rest) {
    const qsizetype first = rest.indexOf(u'.');
    if (first < 0) return {};
    const qsizetype second = rest.indexOf(u'.', first + 1);
    const QString piece = rest.mid(first + 1, second < 0 ? -1 : second - first - 1);
    if (piece == u"DATE" || piece == u"TIME") return {};
    return piece;
}

QString ReferenceValue(const QString& reference, const QString& text) {
    const QString segment = reference.left(3);
    const QString rest = reference.mid(4);
    const QString f = FieldNumberOf(rest);
    const QString c = ComponentNumberOf(rest);
    const QStringList fields = SegmentFields(segment, text);

    const int field = toNumber(f, "field", reference);
    if (field < 0)
        throw Hl7ReferenceError(QStringLiteral("HL7 reference \"%1\": field number %2 is negative")
                                    .arg(reference)
                                    .arg(field)
                                    .toStdString());
    QString value;
    if (field < fields.size()) value = fields[field];
    // Both cuts work on the whole field, before a component is taken.
    if (reference.contains(u"DATE")) value = trimControls(value.mid(0, 8));
    if (reference.contains(u"TIME")) value = trimControls(value.mid(8, 6));
    if (!c.isEmpty()) value = ComponentOf(value, toNumber(c, "component", reference));
    return trimControls(value);
}

namespace {

// The segments of a text as SegmentFields reads it: after the start byte, up to the end block
// 0x1C; CR, LF or both end a segment.
QStringList segmentsOf(const QString& text) {
    const QString body = text.mid(1).section(QChar(0x1C), 0, 0);
    QStringList segments;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= body.size(); ++i) {
        if (i < body.size() && !isSegmentEnd(body[i])) continue;
        if (i > from) segments.append(body.mid(from, i - from));
        from = i + 1;
    }
    return segments;
}

QString segmentId(const QString& segment) {
    return segment.contains(kFieldSeparator) ? segment.section(kFieldSeparator, 0, 0) : QString();
}

} // namespace

QList<OrderGroup> orderGroups(const QString& messageText) {
    if (messageText.isEmpty()) return {{messageText, 1, 1}};
    const QStringList segments = segmentsOf(messageText);

    struct Group {
        QStringList segments;
        int orc = -1; // the ORC run it belongs to
        int position = 1;
        QList<std::pair<QString, int>> sequences;
        void place(const QString& name, int sequence) {
            for (const auto& s : sequences)
                if (s.first == name) return;
            sequences.append({name, sequence});
        }
    };
    QStringList header;
    QList<Group> groups;
    QList<int> obrsOfOrc; // per ORC run: its OBRs
    QString currentOrc;   // the ORC the next OBR stands under; empty: none
    bool groupHasObr = false;
    int obrCount = 0;
    int mostIpcs = 0; // of one OBR
    int ipcs = 0;     // of the OBR read last
    QHash<QString, int> seen; // segments of each name so far
    int currentOrcSequence = 0;
    for (const QString& segment : segments) {
        const QString name = segmentId(segment);
        const int sequence = ++seen[name];
        const bool isObr = name == u"OBR";
        const bool isOrc = name == u"ORC";
        if (isObr) {
            ++obrCount;
            ipcs = 0;
        } else if (name == u"IPC") {
            mostIpcs = std::max(mostIpcs, ++ipcs);
        }
        if (isOrc) {
            // An ORC opens a group and a run of OBRs under it.
            groups.append({{}, int(obrsOfOrc.size()), 1, {}});
            obrsOfOrc.append(0);
            currentOrc = segment;
            currentOrcSequence = sequence;
            groupHasObr = false;
        } else if (isObr && (groups.isEmpty() || groupHasObr)) {
            // A further OBR opens a group under the ORC before it (or under none).
            if (groups.isEmpty()) obrsOfOrc.append(0);
            Group g{{}, int(obrsOfOrc.size()) - 1, obrsOfOrc.last() + 1, {}};
            if (!currentOrc.isEmpty()) {
                g.segments.append(currentOrc);
                g.place(QStringLiteral("ORC"), currentOrcSequence);
            }
            groups.append(g);
            groupHasObr = false;
        }
        if (groups.isEmpty()) {
            header.append(segment);
        } else {
            groups.last().segments.append(segment);
            if (name != u"IPC") groups.last().place(name, sequence);
        }
        if (isObr) {
            ++obrsOfOrc.last();
            groupHasObr = true;
        }
    }
    if (groups.size() <= 1 && mostIpcs <= 1) return {{messageText, 1, 1}};

    QList<OrderGroup> out;
    // The IPC segments of the groups before `group`, so each step knows its own sequence.
    const auto ipcsBefore = [&](const Group& group) {
        int n = 0;
        for (const Group& g : groups) {
            if (&g == &group) break;
            for (const QString& segment : g.segments)
                n += segmentId(segment) == u"IPC";
        }
        return n;
    };
    const auto textOf = [&](const QStringList& groupSegments) {
        return messageText.left(1) + (header + groupSegments).join(u'\r') + u'\r';
    };
    for (const Group& group : groups) {
        int groupIpcs = 0;
        bool hasObr = false;
        for (const QString& segment : group.segments) {
            const QString name = segmentId(segment);
            hasObr = hasObr || name == u"OBR";
            if (name == u"IPC") ++groupIpcs;
        }
        if (!hasObr) {
            // An ORC alone (a cancel, a status) is an order of its own: it acts on the order its
            // numbers name.
            out.append({textOf(group.segments), 1, 1, 1, 1, group.sequences});
            continue;
        }
        const int obrs = obrsOfOrc.value(group.orc, 1);
        const int firstIpc = ipcsBefore(group);
        if (groupIpcs <= 1) {
            QList<std::pair<QString, int>> sequences = group.sequences;
            if (groupIpcs == 1) sequences.append({QStringLiteral("IPC"), firstIpc + 1});
            out.append({textOf(group.segments), obrs, group.position, 1, 1, sequences});
            continue;
        }
        // Each scheduled step (IPC) of the OBR is an order of its own: its text holds that IPC
        // and none of the others.
        for (int step = 1; step <= groupIpcs; ++step) {
            QStringList own;
            int stepsSeen = 0;
            for (const QString& segment : group.segments)
                if (segmentId(segment) != u"IPC" || ++stepsSeen == step) own.append(segment);
            QList<std::pair<QString, int>> sequences = group.sequences;
            sequences.append({QStringLiteral("IPC"), firstIpc + step});
            out.append({textOf(own), obrs, group.position, groupIpcs, step, sequences});
        }
    }
    return out;
}

int OrderGroup::sequenceOf(const QString& name) const {
    for (const auto& [segment, sequence] : sequences)
        if (segment == name) return sequence;
    return 1;
}

QStringList orderTexts(const QString& messageText) {
    QStringList texts;
    for (const OrderGroup& group : orderGroups(messageText))
        texts.append(group.text);
    return texts;
}

} // namespace orv
