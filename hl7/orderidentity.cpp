/*
 * Turns order number fields and stored keys into comparable identities and decides whether two
 * orders, or two procedures of one order, are the same. OrderNumber::of splits and trims a field;
 * sameOrder then compares placer with placer and filler with filler through sameOrderNumber.
 * orderNumberCondition is the wider database filter by number alone, so the rows it selects still
 * have to pass sameOrder. namedProcedures works within one order and returns positions in the list
 * it was given. Nothing here keeps state between calls.
 */
#include "hl7/orderidentity.h"

#include "hl7/hl7.h"

#include <array>

namespace orv {
namespace {

// Trims again after each caret it removes, so "RIS^ ^" becomes "RIS". Empty components in the
// middle stay, as "PZ1^^1.2.3" would otherwise turn its universal ID into a namespace ID.
QString withoutTrailingComponents(QString field) {
    field = field.trimmed();
    while (field.endsWith(u'^'))
        field = field.chopped(1).trimmed();
    return field;
}

} // namespace

OrderNumber OrderNumber::of(const QString& field) {
    // value() gives an empty string past the end, so a bare "PZ1" is accepted and leaves ns and
    // uid empty.
    const QStringList c = field.split(u'^');
    return {c.value(0).trimmed(), c.value(1).trimmed(), c.value(2).trimmed()};
}

QString OrderNumber::text() const {
    return withoutTrailingComponents(number + u'^' + ns + u'^' + uid);
}

ProcedureKeys ProcedureKeys::ofProcedureKey(const QString& key) {
    ProcedureKeys k;
    // Both prefixes are four characters long: "OBR#2" gives position 2. A position that is no
    // number becomes 0, which counts as not carried.
    if (key.startsWith(QLatin1String("OBR^")))
        k.service = key.mid(4);
    else if (key.startsWith(QLatin1String("OBR#")))
        k.position = key.mid(4).toInt();
    else
        k.ids = key;
    return k;
}

QString ProcedureKeys::text() const {
    if (!ids.isEmpty()) return ids;
    if (!service.isEmpty()) return QStringLiteral("OBR-4 ") + service;
    if (!accession.isEmpty()) return QStringLiteral("accession ") + accession;
    if (position > 0) return QStringLiteral("OBR ") + QString::number(position);
    return {};
}

QString OrderIdentity::text() const {
    const auto shown = [](const OrderNumber& n) { return n.isEmpty() ? QStringLiteral("-") : n.text(); };
    QString t = shown(placer) + QStringLiteral(" / ") + shown(filler);
    // One authority on either number is enough to leave the sender out, even when the other number
    // names none.
    const bool authority =
        !placer.ns.isEmpty() || !placer.uid.isEmpty() || !filler.ns.isEmpty() || !filler.uid.isEmpty();
    if (!authority && !sender.isEmpty()) t += QStringLiteral(" from ") + sender;
    if (!procedure.isEmpty()) t += QStringLiteral(" procedure ") + procedure.text();
    return t;
}

QString messageSender(const QString& messageText) {
    // SegmentFields does not count MSH's field separator: index 2 is MSH-3.
    const QStringList msh = SegmentFields(QStringLiteral("MSH"), messageText);
    const QString application = withoutTrailingComponents(msh.value(2));
    const QString facility = withoutTrailingComponents(msh.value(3));
    // Without this return a message naming neither would give "|", which sameOrderNumber would
    // compare as a known sender.
    if (application.isEmpty() && facility.isEmpty()) return {};
    return application + u'|' + facility;
}

bool sameOrderNumber(const OrderNumber& a, const QString& senderA, const OrderNumber& b,
                     const QString& senderB) {
    if (a.number != b.number) return false;
    // Records that some authority part was present on both sides and equal. "PZ1^RIS" and
    // "PZ1^^1.2.3" have no part to compare, so the senders decide although both name an authority.
    bool compared = false;
    if (!a.ns.isEmpty() && !b.ns.isEmpty()) {
        if (a.ns != b.ns) return false;
        compared = true;
    }
    if (!a.uid.isEmpty() && !b.uid.isEmpty()) {
        if (a.uid != b.uid) return false;
        compared = true;
    }
    if (compared) return true;
    return senderA.isEmpty() || senderB.isEmpty() || senderA == senderB;
}

bool sameOrder(const OrderIdentity& a, const OrderIdentity& b) {
    // A number missing on one side is skipped, but one that differs rejects the pair even if the
    // other matches. With nothing shared the result is false, so two empty identities are not one
    // order.
    bool shared = false;
    if (!a.placer.isEmpty() && !b.placer.isEmpty()) {
        if (!sameOrderNumber(a.placer, a.sender, b.placer, b.sender)) return false;
        shared = true;
    }
    if (!a.filler.isEmpty() && !b.filler.isEmpty()) {
        if (!sameOrderNumber(a.filler, a.sender, b.filler, b.sender)) return false;
        shared = true;
    }
    return shared;
}

QList<int> namedProcedures(const QList<ProcedureKeys>& kept, const ProcedureKeys& named) {
    QList<int> all;
    for (int i = 0; i < kept.size(); ++i)
        all.append(i);
    if (named.isEmpty()) return all;

    // Each key as text, strongest first; '' where a procedure does not carry it.
    using Key = QString (*)(const ProcedureKeys&);
    // The order of this array is the precedence of the keys. Lambdas without captures convert to
    // plain function pointers, and position 0 becomes '' so that it is skipped like a missing
    // text.
    static constexpr std::array<Key, 4> kKeys{
        [](const ProcedureKeys& k) { return k.ids; },
        [](const ProcedureKeys& k) { return k.service; },
        [](const ProcedureKeys& k) { return k.accession; },
        [](const ProcedureKeys& k) { return k.position > 0 ? QString::number(k.position) : QString(); },
    };
    enum class State { Undecided, Named, NotNamed };
    QList<State> state(kept.size(), State::Undecided);
    for (const Key key : kKeys) {
        const QString wanted = key(named);
        if (wanted.isEmpty()) continue;
        // Procedures a stronger key named: this one tells them apart only where it leaves some.
        QList<int> namedBefore, alike;
        for (int i : all)
            if (state[i] == State::Named && !key(kept[i]).isEmpty()) {
                namedBefore.append(i);
                if (key(kept[i]) == wanted) alike.append(i);
            }
        int namedCount = 0;
        for (const State s : state)
            namedCount += s == State::Named;
        // Example: two procedures share service CT1 and have accessions A1 and A2. A message with
        // CT1 and A2 names both by service, then drops the first here. With accession A9 nothing
        // is alike, and both stay named.
        if (namedCount > 1 && !alike.isEmpty())
            for (int i : namedBefore)
                if (!alike.contains(i)) state[i] = State::NotNamed;
        // Procedures no stronger key decided on: this one does.
        for (int i : all)
            if (state[i] == State::Undecided && !key(kept[i]).isEmpty())
                state[i] = key(kept[i]) == wanted ? State::Named : State::NotNamed;
    }
    QList<int> result, undecided;
    for (int i : all) {
        if (state[i] == State::Named) result.append(i);
        if (state[i] == State::Undecided) undecided.append(i);
    }
    // The result can be empty: when each kept procedure was decided against, there is no undecided
    // one to fall back on.
    return result.isEmpty() ? undecided : result;
}

QString orderNumberCondition() {
    // The tests against '' keep an order without a filler number from selecting the rows whose
    // Filler is '' as well.
    return QStringLiteral("(?1 <> '' AND \"Placer\" = ?1) OR (?2 <> '' AND \"Filler\" = ?2)");
}

} // namespace orv
