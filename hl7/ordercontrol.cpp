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

// An order number as compared: the field as sent, without empty components at its end.
QString orderNumber(const QString& field) {
    QString n = field;
    while (n.endsWith(QLatin1Char('^')))
        n.chop(1);
    return n;
}

} // namespace

OrderIdentity orderIdentityOf(const OrderGroup& group, const QString& requestedProcedureId,
                              const QString& scheduledStepId) {
    const auto field = [&](const char* reference) {
        return orderNumber(ReferenceValue(QLatin1String(reference), group.text));
    };
    OrderIdentity id;
    id.placer = field("ORC.2");
    if (id.placer.isEmpty()) id.placer = field("OBR.2");
    id.filler = field("ORC.3");
    if (id.filler.isEmpty()) id.filler = field("OBR.3");
    QString step = scheduledStepId;
    if (group.ipcsOfObr > 1) {
        // The steps of one OBR share its numbers and requested procedure: each is its own IPC.
        step = ReferenceValue(QStringLiteral("IPC.4.1"), group.text);
        if (step.isEmpty()) step = QStringLiteral("IPC#") + QString::number(group.ipcPosition);
    }
    if (!requestedProcedureId.isEmpty() || !step.isEmpty()) {
        id.procedure = requestedProcedureId + QLatin1Char('^') + step;
    } else if (group.obrsOfOrc > 1) {
        // The OBRs under one ORC share its numbers: without IDs, the procedure ordered tells them
        // apart, and where that is missing too, the place of the OBR.
        const QString service = ReferenceValue(QStringLiteral("OBR.4.1"), group.text);
        id.procedure = service.isEmpty() ? QStringLiteral("OBR#") + QString::number(group.obrPosition)
                                         : QStringLiteral("OBR^") + service;
    }
    return id;
}

} // namespace orv
