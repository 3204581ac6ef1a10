#include "hl7/ordercontrol.h"

#include "hl7/hl7.h"

#include <QStringList>
#include <array>

namespace orv {
namespace {

struct Code {
    const char* code;
    OrderControl kind;
};

constexpr std::array kCodes{
    Code{"NW", OrderControl::New},       Code{"XO", OrderControl::Changed},
    Code{"SC", OrderControl::Changed},   Code{"XX", OrderControl::Changed},
    Code{"RO", OrderControl::Changed},   Code{"CA", OrderControl::Cancelled},
    Code{"DC", OrderControl::Cancelled}, Code{"OC", OrderControl::Cancelled},
    Code{"OD", OrderControl::Cancelled},
};

} // namespace

OrderControl orderControlOf(const QString& code) {
    if (code.isEmpty()) return OrderControl::New;
    for (const Code& c : kCodes)
        if (code == QLatin1String(c.code)) return c.kind;
    return OrderControl::Unknown;
}

QString knownOrderControls() {
    QStringList codes;
    for (const Code& c : kCodes)
        codes << QLatin1String(c.code);
    return codes.join(QStringLiteral(", "));
}

OrderDecision decideOrder(const QString& orderText, bool accessionMapped, const OrderIdentity& identity) {
    OrderDecision d;
    d.control = ReferenceValue(QStringLiteral("ORC.1"), orderText);
    d.identity = identity;
    const OrderControl kind = orderControlOf(d.control);
    if (kind == OrderControl::New) {
        d.action = QStringLiteral("NEW");
        return d;
    }
    bool changed = kind == OrderControl::Changed;
    if (kind == OrderControl::Unknown) {
        d.refusal = QStringLiteral("Order control %1 is not a worklist order").arg(d.control);
        return d;
    }
    // A status change (HL7 table 0038) that ends the order cancels it, one that tells its
    // progress marks the entry; any other is a change of the order's details.
    QString status;
    if (d.control == QLatin1String("SC")) {
        const QString orderStatus = ReferenceValue(QStringLiteral("ORC.5"), orderText);
        if (orderStatus == QLatin1String("CA") || orderStatus == QLatin1String("DC")) {
            changed = false; // cancelled
        } else if (orderStatus == QLatin1String("CM") || orderStatus == QLatin1String("IP")) {
            status = orderStatus;
            changed = false;
        }
    }
    const bool findable = !identity.isEmpty() || accessionMapped;
    if (!findable) {
        if (!status.isEmpty()) {
            d.refusal =
                QStringLiteral("Order control %1 with order status %2 names no order to mark: neither "
                               "an order number nor a mapped accession number")
                    .arg(d.control, status);
            return d;
        }
        d.action = QStringLiteral("NEW");
        return d;
    }
    // An UPDATE replaces every mapped field: a change without its OBR would empty the procedure,
    // its time and its modality.
    if (changed && SegmentFields(QStringLiteral("OBR"), orderText).isEmpty()) {
        d.refusal = QStringLiteral("Order control %1 without OBR has no order to change the entry with")
                        .arg(d.control);
        return d;
    }
    d.action = !status.isEmpty() ? QStringLiteral("STATUS")
               : changed         ? QStringLiteral("UPDATE")
                                 : QStringLiteral("DELETE");
    d.status = status;
    d.byAccession = identity.isEmpty();
    return d;
}

namespace {

// An order number field (EI) as sent; its first repetition, should a sender repeat it.
OrderNumber numberOf(const QString& text, const char* reference) {
    return OrderNumber::of(ReferenceValue(QLatin1String(reference), text).section(u'~', 0, 0));
}

// The ORC's number, with the authority the OBR names for the same number where the ORC names none.
OrderNumber merged(const OrderNumber& orc, const OrderNumber& obr) {
    if (orc.isEmpty()) return obr;
    OrderNumber n = orc;
    if (obr.number == orc.number && n.ns.isEmpty() && n.uid.isEmpty()) {
        n.ns = obr.ns;
        n.uid = obr.uid;
    }
    return n;
}

} // namespace

OrderIdentity orderIdentityOf(const OrderGroup& group, const ProcedureValues& values) {
    const OrderNumber orcPlacer = numberOf(group.text, "ORC.2");
    const OrderNumber orcFiller = numberOf(group.text, "ORC.3");
    const OrderNumber obrPlacer = numberOf(group.text, "OBR.2");
    const OrderNumber obrFiller = numberOf(group.text, "OBR.3");
    // An OBR with numbers of its own under a shared ORC (a cancel of several orders at once) is an
    // order of its own.
    const bool ownNumbers = (!obrPlacer.isEmpty() && obrPlacer.number != orcPlacer.number) ||
                            (!obrFiller.isEmpty() && obrFiller.number != orcFiller.number);
    OrderIdentity id;
    id.placer = ownNumbers ? obrPlacer : merged(orcPlacer, obrPlacer);
    id.filler = ownNumbers ? obrFiller : merged(orcFiller, obrFiller);
    id.sender = messageSender(group.text);

    QString step = values.scheduledStepId;
    if (group.ipcsOfObr > 1) {
        // The steps of one OBR share its numbers and requested procedure: each is its own IPC.
        step = ReferenceValue(QStringLiteral("IPC.4.1"), group.text);
        if (step.isEmpty()) step = QStringLiteral("IPC#") + QString::number(group.ipcPosition);
    }
    if (!values.requestedProcedureId.isEmpty() || !step.isEmpty())
        id.procedure.ids = values.requestedProcedureId + QLatin1Char('^') + step;
    id.procedure.service = ReferenceValue(QStringLiteral("OBR.4.1"), group.text).section(u'~', 0, 0);
    id.procedure.accession = values.accession;
    // The OBRs under one ORC share its numbers: where nothing else tells them apart, their place.
    if (!ownNumbers && group.obrsOfOrc > 1) id.procedure.position = group.obrPosition;
    return id;
}

} // namespace orv
