// The worklist database's version: every database the project delivered before versions were kept
// (schemas/v0-*.sql, each as the programs of its day left it) is upgraded in place at start, its
// rows kept, to the tables a new database has; a database of a newer version is refused and left
// as it is, byte for byte.
#include "common/sqlite.h"
#include "dicom/schemaversion.h"
#include "dicom/worklistschema.h"
#include "intake/orderapplier.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;

namespace {

const char* const kDelivered[] = {"v0-1-first-delivery",     "v0-2-order-intake",   "v0-3-performed-steps",
                                  "v0-4-steps-by-accession", "v0-5-order-identity", "v0-6-step-reasons"};

QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

class SchemaVersion : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A database file made by the SQL of a fixture.
    QString load(const char* fixture) {
        QFile sql(QStringLiteral(SCHEMA_FIXTURES "/%1.sql").arg(QLatin1String(fixture)));
        EXPECT_TRUE(sql.open(QIODevice::ReadOnly)) << fixture;
        const QString path = dir.filePath(QLatin1String(fixture) + QStringLiteral(".mdb"));
        SqliteHandle db;
        EXPECT_EQ(
            openSqlite(QFile::encodeName(path).constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db),
            SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db.get(), sql.readAll().constData(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        return path;
    }

    static QStringList list(Database& db, const QString& sql) {
        const Rows rows = db.query(sql);
        QStringList out;
        for (int r = 0; r < rows.size(); ++r) {
            QStringList values;
            for (int c = 0; c < rows.columnCount(); ++c)
                values << rows.value(r, c);
            out << values.join(QLatin1Char('|'));
        }
        return out;
    }
    static QStringList tables(Database& db) {
        return list(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;");
    }
    static QStringList columns(Database& db, const QString& table) {
        return list(db, "SELECT name FROM pragma_table_info('" + table + "');");
    }
    // The indexes of a table with the columns each covers (an expression shows as empty).
    static QStringList indexes(Database& db, const QString& table) {
        return list(db,
                    "SELECT il.name || ':' || COALESCE(group_concat(ii.name), '') || ':' || il.partial FROM "
                    "pragma_index_list('" +
                        table + "') il, pragma_index_info(il.name) ii GROUP BY il.name ORDER BY il.name;");
    }
    static QStringList rowsOf(Database& db, const QString& table, const QStringList& columnNames) {
        QStringList quoted;
        for (const QString& c : columnNames)
            quoted << "COALESCE(\"" + c + "\", '<null>')";
        return list(db, "SELECT " + quoted.join(", ") + " FROM \"" + table + "\" ORDER BY rowid;");
    }

    QTemporaryDir dir;
};

TEST_F(SchemaVersion,
       every_delivered_database_is_upgraded_in_place_to_the_tables_of_a_new_one_its_rows_kept) {
    // A database the rebuild makes now: the shape every upgrade must reach.
    const QString fresh = dir.filePath("fresh.mdb");
    orv::testing::createWorklistDatabase(fresh);
    Database made(fresh);
    ASSERT_EQ(list(made, "PRAGMA user_version;"), QStringList{QString::number(kSchemaVersion)});
    const QStringList ownTables = {"AppliedOrderFile", "HL7ORDERS", "PERFORMEDSTEPS"};

    for (const char* fixture : kDelivered) {
        SCOPED_TRACE(fixture);
        const QString path = load(fixture);
        Database db(path);
        ASSERT_EQ(list(db, "PRAGMA user_version;"), QStringList{"0"});
        // What each table holds before, by the columns it had.
        QHash<QString, QStringList> before;
        QHash<QString, QStringList> columnsBefore;
        for (const QString& table : tables(db)) {
            columnsBefore[table] = columns(db, table);
            before[table] = rowsOf(db, table, columnsBefore[table]);
        }

        const SchemaUpgrade upgrade = upgradeSchema(db);
        EXPECT_EQ(upgrade.from, 0);
        EXPECT_EQ(upgrade.to, kSchemaVersion);
        EXPECT_TRUE(upgrade.worklist);
        EXPECT_EQ(list(db, "PRAGMA user_version;"), QStringList{QString::number(kSchemaVersion)});

        // The tables of the other programs are there as a new database has them; the SCP's query
        // log stays as it was, and the field columns stay the operator's.
        for (const QString& table : ownTables) {
            EXPECT_EQ(columns(db, table), columns(made, table)) << table.toStdString();
            EXPECT_EQ(indexes(db, table), indexes(made, table)) << table.toStdString();
        }
        EXPECT_EQ(columns(db, "DICOMWorkList"), columnsBefore["DICOMWorkList"] + QStringList{"EntryVersion"});
        // Nothing that was there is lost or changed.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(rowsOf(db, it.key(), columnsBefore[it.key()]), it.value()) << it.key().toStdString();
        // Every entry has a version, and the writers move it on.
        EXPECT_EQ(list(db, "SELECT DISTINCT EntryVersion FROM DICOMWorkList;"), QStringList{"1"});
        OrderApplier applier(db, [](const QString&) {});
        QHash<QString, QString> values{
            {"00100010", "DOE^JANE"}, {"00100020", "PAT1"}, {"00400002", "20261216"}};
        EXPECT_EQ(applier.changeEntry("test", "20261214090000000", values, 1), OrderApplier::Result::Applied);
        applier.commit();
        EXPECT_EQ(OrderApplier::entryVersion(db, "20261214090000000"), 2);

        // A second start finds it current and changes nothing.
        db.close();
        const QByteArray upgraded = fileHash(path);
        EXPECT_FALSE(upgradeSchema(db).upgraded());
        db.close();
        EXPECT_EQ(fileHash(path), upgraded);
    }
}

TEST_F(SchemaVersion, a_database_of_a_newer_version_is_refused_by_every_writer_and_left_as_it_is) {
    const QString path = load("v0-6-step-reasons");
    {
        Database db(path);
        upgradeSchema(db);
        db.exec(QStringLiteral("PRAGMA user_version = %1;").arg(kSchemaVersion + 1));
    }
    const QByteArray newer = fileHash(path);
    Database db(path);
    try {
        upgradeSchema(db);
        ADD_FAILURE() << "a newer database was taken";
    } catch (const NewerSchemaError& e) {
        EXPECT_EQ(e.found(), kSchemaVersion + 1);
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("left unchanged")) << e.what();
    }
    OrderApplier applier(db, [](const QString&) {});
    EXPECT_THROW(applier.apply("order.txt", "NEW", {{"00100010", "DOE^JOHN"}}, {}), NewerSchemaError);
    applier.rollback();
    db.close();
    EXPECT_EQ(fileHash(path), newer);
}

TEST_F(SchemaVersion, a_failing_step_leaves_the_database_at_its_version_with_nothing_of_the_earlier_steps) {
    const QString path = load("v0-1-first-delivery");
    static const SchemaStep steps[] = {
        {1, "a column", [](SchemaTables& t) { t.addColumn("DICOMWorkList", "Added", "TEXT"); }},
        {2, "a statement the engine refuses",
         [](SchemaTables& t) { t.execute("ALTER TABLE Nowhere ADD x TEXT"); }},
    };
    Database db(path);
    const QStringList before = tables(db);
    DatabaseSchemaConnection schema(db);
    EXPECT_THROW(upgradeWorklistSchema(schema, steps), DatabaseError);
    EXPECT_EQ(list(db, "PRAGMA user_version;"), QStringList{"0"});
    EXPECT_FALSE(columns(db, "DICOMWorkList").contains("Added"));
    // Neither what version 0 lacked is there (the order identities, the performed steps).
    EXPECT_EQ(tables(db), before);
    // The next start runs them again, from where the database is.
    EXPECT_EQ(upgradeWorklistSchema(schema, std::span(steps, 1)).to, 1);
    EXPECT_TRUE(columns(db, "DICOMWorkList").contains("Added"));
}

TEST_F(SchemaVersion, a_database_without_the_worklist_table_is_left_for_the_rebuild) {
    const QString path = dir.filePath("empty.mdb");
    {
        SqliteHandle raw;
        ASSERT_EQ(
            openSqlite(QFile::encodeName(path).constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, raw),
            SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw.get(), kStructureTableDdl, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    Database db(path);
    const SchemaUpgrade upgrade = upgradeSchema(db);
    EXPECT_FALSE(upgrade.worklist);
    EXPECT_FALSE(upgrade.upgraded());
    EXPECT_EQ(tables(db), QStringList{"Structure"});
    EXPECT_EQ(list(db, "PRAGMA user_version;"), QStringList{"0"});
}

} // namespace
