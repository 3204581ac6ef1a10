#include "dicom/schemaversion.h"

#include "common/text.h"
#include "dicom/worklistschema.h"

#include <QHash>

#include <array>

namespace orv {

namespace {

QString q(const char* name) {
    return quoteIdentifier(QString::fromLatin1(name));
}

// What the unversioned programs made at first use, in the shape the last of them left. Written out
// as they made it: these statements are history, not the names of today.
void completeUnversioned(SchemaTables& t) {
    // The order loop's record of applied order files.
    t.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS AppliedOrderFile (FileId TEXT PRIMARY KEY, "
                             "Applied TEXT)"));
    // The HL7 order identities of the entries.
    t.execute(
        QStringLiteral("CREATE TABLE IF NOT EXISTS \"HL7ORDERS\" (\"WLID\" TEXT, "
                       "\"Placer\" TEXT NOT NULL DEFAULT '', \"Filler\" TEXT NOT NULL DEFAULT '', "
                       "\"ProcedureKey\" TEXT NOT NULL DEFAULT '', \"AccessionN\" TEXT, \"Control\" TEXT, "
                       "\"Cancelled\" INTEGER NOT NULL DEFAULT 0, \"Created\" TEXT, \"Updated\" TEXT)"));
    for (const char* column : {"Placer", "Filler"})
        t.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"HL7ORDERS_%1\" ON \"HL7ORDERS\" (\"%1\")")
                      .arg(QLatin1String(column)));
    t.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"HL7ORDERS_Entry\" ON \"HL7ORDERS\" (\"WLID\")"));
    // The performed steps: made by the SCP at its first step; the discontinuation reason came later.
    t.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"PERFORMEDSTEPS\" ("
                             "\"SOPInstanceUID\" TEXT NOT NULL, \"Item\" INTEGER NOT NULL, "
                             "\"Status\" TEXT NOT NULL, \"State\" INTEGER NOT NULL, \"StudyUID\" TEXT, "
                             "\"AccessionN\" TEXT, \"ReqProcID\" TEXT, \"SchedPSID\" TEXT, \"PPSID\" TEXT, "
                             "\"Modality\" TEXT, \"StationAE\" TEXT, \"CallingAE\" TEXT, \"StartDate\" TEXT, "
                             "\"StartTime\" TEXT, \"EndDate\" TEXT, \"EndTime\" TEXT, \"Created\" TEXT, "
                             "\"Updated\" TEXT, \"ReasonCode\" TEXT, \"ReasonScheme\" TEXT, "
                             "\"ReasonMeaning\" TEXT, PRIMARY KEY (\"SOPInstanceUID\", \"Item\"))"));
    for (const char* column : {"ReasonCode", "ReasonScheme", "ReasonMeaning"})
        t.addColumn(QStringLiteral("PERFORMEDSTEPS"), QLatin1String(column), QStringLiteral("TEXT"));
    // The links by Study Instance UID alone gave way to those that hold the step's identifiers too.
    t.execute(QStringLiteral("DROP INDEX IF EXISTS \"PERFORMEDSTEPS_Study\""));
    t.execute(QStringLiteral("DROP INDEX IF EXISTS \"PERFORMEDSTEPS_Accession\""));
    t.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"PERFORMEDSTEPS_StudyStep\" ON \"PERFORMEDSTEPS\" "
                             "(\"StudyUID\", \"State\", \"SchedPSID\", \"ReqProcID\")"));
    t.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"PERFORMEDSTEPS_AccessionStep\" ON "
                             "\"PERFORMEDSTEPS\" (\"AccessionN\", \"StudyUID\", \"State\", \"SchedPSID\", "
                             "\"ReqProcID\")"));
    t.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"PERFORMEDSTEPS_AccessionOnly\" ON "
                             "\"PERFORMEDSTEPS\" (\"AccessionN\") WHERE \"StudyUID\" IS NULL AND "
                             "\"AccessionN\" IS NOT NULL"));
}

// SQL for component n (from 1) of the text `x`, components split at "^", without blanks around it.
QString componentSql(const QString& x, int n) {
    if (n == 1)
        return QStringLiteral(
                   "trim(CASE WHEN instr(%1, '^') = 0 THEN %1 ELSE substr(%1, 1, instr(%1, '^') - 1) END)")
            .arg(x);
    return componentSql(
        QStringLiteral("(CASE WHEN instr(%1, '^') = 0 THEN '' ELSE substr(%1, instr(%1, '^') + 1) END)")
            .arg(x),
        n - 1);
}

// The order identities keep each number's authority and the order's sender apart from the number,
// a procedure's service code and place apart from its IDs, and the time and control ID of the last
// message applied. The numbers kept whole as sent ("ORD1^RIS") and the procedures kept as one text
// ("OBR^CODE", "OBR#2") are split into those columns, so the orders of before are found by the same
// rules as new ones; their rows name no sender and match any, as they always did. The split runs
// only where the columns were missing: the rebuild runs every step again over the kept rows.
void splitOrderIdentities(SchemaTables& t) {
    const QString table = QStringLiteral("HL7ORDERS");
    const bool split = !t.columns(table).contains(QStringLiteral("PlacerNS"), Qt::CaseInsensitive);
    for (const char* column : {"PlacerNS", "PlacerUID", "FillerNS", "FillerUID", "Sender", "ServiceCode",
                               "MessageTime", "MessageId"})
        t.addColumn(table, QLatin1String(column), QStringLiteral("TEXT NOT NULL DEFAULT ''"));
    t.addColumn(table, QStringLiteral("Position"), QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
    if (!split) return;
    for (const auto& [number, ns, uid] : {std::array{"Placer", "PlacerNS", "PlacerUID"},
                                          std::array{"Filler", "FillerNS", "FillerUID"}}) {
        const QString n = QStringLiteral("\"%1\"").arg(QLatin1String(number));
        t.execute(QStringLiteral("UPDATE \"HL7ORDERS\" SET \"%1\" = %2, \"%3\" = %4, %5 = %6 "
                                 "WHERE instr(%5, '^') > 0")
                      .arg(QLatin1String(ns), componentSql(n, 2), QLatin1String(uid), componentSql(n, 3), n,
                           componentSql(n, 1)));
    }
    t.execute(QStringLiteral("UPDATE \"HL7ORDERS\" SET \"ServiceCode\" = substr(\"ProcedureKey\", 5), "
                             "\"ProcedureKey\" = '' WHERE substr(\"ProcedureKey\", 1, 4) = 'OBR^'"));
    t.execute(QStringLiteral("UPDATE \"HL7ORDERS\" SET \"Position\" = CAST(substr(\"ProcedureKey\", 5) AS "
                             "INTEGER), \"ProcedureKey\" = '' WHERE substr(\"ProcedureKey\", 1, 4) = 'OBR#'"));
}

constexpr SchemaStep kSteps[] = {
    {1, "every worklist entry carries the version of its last change",
     [](SchemaTables& t) {
         t.addColumn(QStringLiteral("DICOMWorkList"), QStringLiteral("EntryVersion"),
                     QStringLiteral("INTEGER NOT NULL DEFAULT 1"));
     }},
    {2, "an order's numbers keep their authority and sender, its procedures their code and place, "
        "and the order its last message's time and control ID",
     splitOrderIdentities},
};
constexpr bool numberedInOrder() {
    int version = 0;
    for (const SchemaStep& step : kSteps)
        if (step.version != ++version) return false;
    return version == kSchemaVersion;
}
static_assert(numberedInOrder(), "the steps are numbered 1, 2, … and the last one is kSchemaVersion");

bool hasWorklist(SchemaTables& t) {
    return t.hasTable(QLatin1String(tables::kWorkList));
}

// Runs what the database lacks up to the last step; the caller holds the write transaction.
SchemaUpgrade runSteps(SchemaConnection& db, std::span<const SchemaStep> steps, bool rebuilt) {
    const int target = steps.empty() ? 0 : steps.back().version;
    SchemaUpgrade result;
    result.from = worklistSchemaVersion(db);
    result.to = result.from;
    if (result.from > target) throw NewerSchemaError(result.from);
    if (result.from == target && !rebuilt) return result;
    SchemaTables t(db);
    if (!hasWorklist(t)) {
        result.worklist = false;
        return result;
    }
    // A rebuilt DICOMWorkList is of version 0 again; the steps act on what is there.
    const int from = rebuilt ? 0 : result.from;
    if (from == 0) completeUnversioned(t);
    for (const SchemaStep& step : steps)
        if (step.version > from) step.apply(t);
    db.execute(QStringLiteral("PRAGMA user_version = %1").arg(target));
    result.to = target;
    return result;
}

// BEGIN IMMEDIATE … COMMIT, rolled back unless committed.
class Transaction {
public:
    explicit Transaction(SchemaConnection& db) : db_(db) { db_.execute(QStringLiteral("BEGIN IMMEDIATE")); }
    ~Transaction() {
        if (!open_) return;
        try {
            db_.execute(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // SQLite may have rolled back already.
        }
    }
    void commit() {
        db_.execute(QStringLiteral("COMMIT"));
        open_ = false;
    }

private:
    SchemaConnection& db_;
    bool open_ = true;
};

QString hex4(quint16 v) {
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
}

// Concatenated, not built with arg(): a description may hold "%1".
QString describe(const StructureRow& f) {
    return QLatin1Char('"') + f.Description + QLatin1String("\" (") + hex4(f.group()) + QLatin1Char(',') +
           hex4(f.element()) + QLatin1Char(')');
}

} // namespace

NewerSchemaError::NewerSchemaError(int found)
    : std::runtime_error(
          QStringLiteral("the worklist database is of version %1, newer than this program's %2: "
                         "it was left unchanged (use the Orvane that made it, or a newer one)")
              .arg(found)
              .arg(kSchemaVersion)
              .toStdString()),
      found_(found) {}

bool SchemaTables::hasTable(const QString& table) {
    return !db_.rows(QStringLiteral(
                         "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '%1' COLLATE NOCASE")
                         .arg(QString(table).replace(QLatin1Char('\''), QLatin1String("''"))))
                .isEmpty();
}

QStringList SchemaTables::columns(const QString& table) {
    QStringList out;
    for (const QStringList& row :
         db_.rows(QStringLiteral("SELECT name FROM pragma_table_info('%1')")
                      .arg(QString(table).replace(QLatin1Char('\''), QLatin1String("''")))))
        out << row.value(0);
    return out;
}

void SchemaTables::addColumn(const QString& table, const QString& column, const QString& declaration) {
    const QStringList present = columns(table);
    if (present.isEmpty() || present.contains(column, Qt::CaseInsensitive)) return;
    execute(QStringLiteral("ALTER TABLE ") + quoteIdentifier(table) + QStringLiteral(" ADD COLUMN ") +
            quoteIdentifier(column) + QLatin1Char(' ') + declaration);
}

std::span<const SchemaStep> schemaSteps() {
    return kSteps;
}

int worklistSchemaVersion(SchemaConnection& db) {
    const QList<QStringList> rows = db.rows(QStringLiteral("PRAGMA user_version"));
    return rows.isEmpty() ? 0 : rows.first().value(0).toInt();
}

void refuseNewerSchema(SchemaConnection& db) {
    const int found = worklistSchemaVersion(db);
    if (found > kSchemaVersion) throw NewerSchemaError(found);
}

SchemaUpgrade upgradeWorklistSchema(SchemaConnection& db, std::span<const SchemaStep> steps) {
    // Most starts find the database current: that is answered without taking the write lock.
    const int target = steps.empty() ? 0 : steps.back().version;
    const int found = worklistSchemaVersion(db);
    if (found > target) throw NewerSchemaError(found);
    if (found == target) return {found, found, true};
    Transaction transaction(db);
    const SchemaUpgrade result = runSteps(db, steps, false);
    transaction.commit();
    return result;
}

SchemaUpgrade upgradeWorklistSchemaInTransaction(SchemaConnection& db, std::span<const SchemaStep> steps) {
    return runSteps(db, steps, false);
}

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
    // happens to carry an old accession number. The steps make the table anew.
    sql << QStringLiteral("DROP TABLE IF EXISTS \"PERFORMEDSTEPS\"");
    return sql;
}

void rebuildWorklistTables(SchemaConnection& db, const Definition& definition) {
    const QStringList statements = rebuildStatements(definition);
    Transaction transaction(db);
    // Checked before anything is dropped: a newer program's tables are not ours to make again.
    refuseNewerSchema(db);
    for (const QString& sql : statements)
        db.execute(sql);
    runSteps(db, schemaSteps(), true);
    transaction.commit();
}

} // namespace orv
