#include "hl7/orderidentity.h"

namespace orv {

QString OrderIdentity::text() const {
    QString t = (placer.isEmpty() ? QStringLiteral("-") : placer) + QStringLiteral(" / ") +
                (filler.isEmpty() ? QStringLiteral("-") : filler);
    if (!procedure.isEmpty()) t += QStringLiteral(" procedure ") + procedure;
    return t;
}

QStringList orderIdentityTableStatements() {
    const QString t = QLatin1String(orders::kTable);
    return {
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS \"%1\" (\"WLID\" TEXT, \"Placer\" TEXT NOT NULL DEFAULT '', "
            "\"Filler\" TEXT NOT NULL DEFAULT '', \"ProcedureKey\" TEXT NOT NULL DEFAULT '', "
            "\"AccessionN\" TEXT, \"Control\" TEXT, \"Cancelled\" INTEGER NOT NULL DEFAULT 0, "
            "\"Created\" TEXT, \"Updated\" TEXT)")
            .arg(t),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_Placer\" ON \"%1\" (\"Placer\")").arg(t),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_Filler\" ON \"%1\" (\"Filler\")").arg(t),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_Entry\" ON \"%1\" (\"WLID\")").arg(t),
    };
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
