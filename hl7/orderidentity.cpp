#include "hl7/orderidentity.h"

namespace orv {

QString OrderIdentity::text() const {
    QString t = (placer.isEmpty() ? QStringLiteral("-") : placer) + QStringLiteral(" / ") +
                (filler.isEmpty() ? QStringLiteral("-") : filler);
    if (!procedure.isEmpty()) t += QStringLiteral(" procedure ") + procedure;
    return t;
}

QString identityCondition() {
    // The two look-ups by number use the indexes; the rest checks the rows found.
    return QStringLiteral("((?1 <> '' AND \"Placer\" = ?1 AND \"Placer\" <> '') OR (?2 <> '' AND \"Filler\" "
                          "= ?2 AND \"Filler\" <> '')) "
                          "AND (\"Placer\" = '' OR ?1 = '' OR \"Placer\" = ?1) "
                          "AND (\"Filler\" = '' OR ?2 = '' OR \"Filler\" = ?2) "
                          "AND (\"ProcedureKey\" = '' OR ?3 = '' OR \"ProcedureKey\" = ?3)");
}

} // namespace orv
