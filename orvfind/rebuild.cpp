#include "orvfind/rebuild.h"

#include "common/paths.h"
#include "common/text.h"
#include "dicom/performedstep.h"
#include "dicom/worklistschema.h"
#include "orvfind/odbc.h"

#include <QDir>
#include <QHash>
#include <cstdio>
#include <stdexcept>

namespace orv {
namespace {

QString q(const char* name) {
    return quoteIdentifier(QString::fromLatin1(name));
}

QString hex4(quint16 v) {
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
}

// Concatenated, not built with arg(): a description may hold "%1".
QString describe(const StructureRow& f) {
    return QLatin1Char('"') + f.Description + QLatin1String("\" (") + hex4(f.group()) + QLatin1Char(',') +
           hex4(f.element()) + QLatin1Char(')');
}

} // namespace

QStringList rebuildStatements(const Definition& definition) {
    QList<StructureRow> columns = definition.columns();
    // The system always writes the WLID line first; a file without it still gets the row key.
    if (columns.isEmpty() ||
        asciiLower(columns.first().columnName()) != asciiLower(QLatin1String(tables::kWlid))) {
        StructureRow wlid;
        parseDefinitionLine(QLatin1String(kWlidDefinitionLine), wlid);
        columns.prepend(wlid);
    }

    QHash<QString, QString> seen; // folded name -> who named it
    auto claim = [&seen](const QString& name, const QString& who) {
        if (name.isEmpty())
            throw std::runtime_error(
                QStringLiteral("the field %1 gives an empty column name").arg(who).toStdString());
        const QString key = asciiLower(name);
        if (seen.contains(key))
            throw std::runtime_error(QStringLiteral("the fields %1 and %2 both give the column \"%3\"")
                                         .arg(seen.value(key), who, name)
                                         .toStdString());
        seen.insert(key, who);
    };

    QStringList defs;
    for (const StructureRow& f : columns) {
        claim(f.columnName(), describe(f));
        defs << quoteIdentifier(f.columnName()) + QLatin1String(" TEXT");
    }
    const QString scp = QStringLiteral("the SCP's own column");
    for (const char* name : {tables::kFetchCount, tables::kFirstFetch, tables::kLastFetch}) {
        claim(QLatin1String(name), scp);
        defs << q(name) + QLatin1String(" INTEGER DEFAULT 0");
    }
    claim(QLatin1String(tables::kLastFetchAE), scp);
    defs << q(tables::kLastFetchAE) + QLatin1String(" TEXT DEFAULT ''");

    QStringList sql;
    sql << QStringLiteral("DROP TABLE IF EXISTS %1").arg(q(tables::kWorkList))
        << QStringLiteral("CREATE TABLE %1 (%2)").arg(q(tables::kWorkList), defs.join(QLatin1String(", ")));
    sql << tables::rebuildIndexStatements(columns) << tables::scpTableStatements();
    // The performed steps go with the entries they belong to: kept, they would hide a new entry that
    // happens to carry an old accession number.
    sql << QStringLiteral("DROP TABLE IF EXISTS %1").arg(q(steps::kTable)) << performedStepTableStatements();
    return sql;
}

void rebuildTables(OdbcConnection& connection, const Definition& definition) {
    const QStringList statements = rebuildStatements(definition);
    OdbcImmediateTransaction transaction(connection);
    for (const QString& sql : statements)
        connection.execute(sql);
    transaction.commit();
}

int runRebuild() {
    try {
        // Names in the service folder are matched without regard to case, as on the platform the
        // folder comes from.
        const Definition definition =
            readDefinitionFile(resolvePath(QDir::currentPath(), QStringLiteral("dicom.sql")));
        OdbcConnection connection(QStringLiteral("DSN=ORVANDB"));
        rebuildTables(connection, definition);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvfind -r: %s\n", e.what());
        return 1;
    }
}

} // namespace orv
