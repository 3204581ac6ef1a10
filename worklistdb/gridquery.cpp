#include "worklistdb/gridquery.h"

#include "common/paths.h"
#include "common/text.h"
#include "dicom/worklistschema.h"
#include "worklistdb/database.h"
#include "worklistdb/statement.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace orv {

GridColumnLook gridNames(const QString& fieldName) {
    using K = GridValueKind;
    struct Caption {
        const char* field;
        const char* title;
        GridValueKind kind = K::Text;
    };
    static const Caption captions[] = {
        {"AccessionN", "Accession Number"},
        {"Modality", "Modality"},
        {"ReferringP", "Referring Physician", K::PersonName},
        {"Admitdd", "Admitdd"},
        {"PatientNam", "Patient Name", K::PersonName},
        {"PatientID", "Patient ID"},
        {"PatientBir", "Patient Birthdate", K::Date},
        {"PatientSex", "Patient Sex"},
        {"OtherPatie", "Other Patient ID"},
        {"Patientins", "Patient Insurance Plan Code"},
        {"ReqPhysici", "Req Physician", K::PersonName},
        {"ReqProcDes", "Req Proc Description"},
        {"ReqCodeVal", "Req Proc Code"},
        {"ReqCodeSch", "Req Proc Code Scheme"},
        {"ReqCodeMea", "Req Proc Code Meaning"},
        {"ProtoCodeV", "Protocol Code"},
        {"ProtoCodeS", "Protocol Code Scheme"},
        {"ProtoCodeM", "Protocol Code Meaning"},
        {"ScheduledA", "Scheduled AE"},
        {"StartDate", "Start Date", K::Date},
        {"StartTime", "Start Time", K::Time},
        {"PerfPhysic", "Perf Physician", K::PersonName},
        {"SchedPSDes", "Sched PS Description"},
        {"SchedPSID", "Sched PS ID"},
        {"SchedStati", "Sched Station Name"},
        {"SchedPSLoc", "Sched PS Location"},
        {"SchedPSCom", "Sched PS Comments"},
        {"ReqProcID", "Req Proc ID"},
        {"ReqProcPri", "Req Proc Priority"},
        // The worklist SCP's own columns: which modality fetched a row, and when.
        {"FetchCount", "Fetched", K::FetchCount},
        {"FirstFetch", "First fetched", K::FetchTime},
        {"LastFetch", "Last fetched", K::FetchTime},
        {"LastFetchAE", "Fetched by"},
    };
    GridColumnLook look;
    look.title = fieldName;
    // The row's key, its UID and its version are the system's, not the front desk's.
    if (fieldName == QLatin1String("WLID") || fieldName == QLatin1String("StudyInsta") ||
        fieldName == QLatin1String(tables::kEntryVersion)) {
        look.visible = false;
        return look;
    }
    for (const Caption& c : captions)
        if (fieldName == QLatin1String(c.field)) {
            look.title = QString::fromLatin1(c.title);
            look.kind = c.kind;
            break;
        }
    return look;
}

QString gridQueryPath() {
    return programPath(QStringLiteral("Portico\\WorklistQuery.sql"));
}
QString gridLayoutPath() {
    return programPath(QStringLiteral("Portico\\DBgrid.txt"));
}

QStringList readGridQueryFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GridFileError(QStringLiteral("Cannot open file \"%1\". %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
    QString text = decodeText(file.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    if (text.isEmpty()) return {};
    return text.split(QLatin1Char('\n'));
}

QString buildGridStatement(const QStringList& queryLines, bool filterVisible, const GridSort& sort) {
    QStringList lines = queryLines;
    if (filterVisible)
        lines.append(QStringLiteral(
            "WHERE orv_contains(AccessionN, ?1) OR orv_name_contains(PatientNam, ?1) OR orv_contains(PatientID, ?1)"));
    if (sort.column.isEmpty())
        lines.append(QStringLiteral("ORDER BY StartDate, StartTime;"));
    else
        lines.append(QStringLiteral("ORDER BY %1 COLLATE NOCASE%2, StartDate, StartTime;")
                         .arg(quoteIdentifier(sort.column), sort.descending ? QStringLiteral(" DESC") : QString()));
    return lines.join(QLatin1Char('\n'));
}

QString gridQueryProblem(Database& db, const QStringList& queryLines, bool filterVisible) {
    const QString statement = buildGridStatement(queryLines, filterVisible);
    try {
        sqlite3* handle = db.handle();
        const Statement probe(handle, statement);
        if (!probe.isReadOnly() || probe.columnCount() == 0)
            return QStringLiteral("The grid query must only read rows: one SELECT statement.");
        // The grid keeps its rows in a temporary table made from the statement.
        const Statement snapshot(handle, QStringLiteral("CREATE TEMP TABLE orv_grid_check AS ") + statement);
    } catch (const DatabaseError& e) {
        return e.message();
    }
    return {};
}

void saveGridQueryFile(const QString& path, const QStringList& queryLines) {
    const QString backup = path + QStringLiteral(".bak");
    if (QFile::exists(path)) {
        QFile::remove(backup);
        if (!QFile::copy(path, backup))
            throw GridFileError(
                QStringLiteral("Cannot create file \"%1\".").arg(QDir::toNativeSeparators(backup)));
    }
    const QByteArray text = (queryLines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw GridFileError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
}

int deleteWorklistRow(Database& db, const QString& wlid) {
    return db.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?;")
                       .arg(quoteIdentifier(QLatin1String(tables::kWorkList)),
                            quoteIdentifier(QLatin1String(tables::kWlid))),
                   {wlid});
}

void saveGridLayout(const QString& path, const QList<GridColumnState>& columns) {
    auto cell = [](QString text) {
        for (QChar& ch : text)
            if (ch == QLatin1Char('\t') || ch == QLatin1Char('\n') || ch == QLatin1Char('\r'))
                ch = QLatin1Char(' ');
        return text;
    };
    QString text = QStringLiteral("FieldName\tTitle\tWidth\tVisible\n");
    for (const GridColumnState& c : columns)
        text += cell(c.fieldName) + QLatin1Char('\t') + cell(c.title) + QLatin1Char('\t') +
                QString::number(c.width) + QLatin1Char('\t') +
                (c.visible ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char('\n');
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw GridFileError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
}

QList<GridColumnState> readGridLayout(const QString& path) {
    QFile file(path);
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly))
        throw GridFileError(QStringLiteral("Cannot open file \"%1\". %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
    QList<GridColumnState> columns;
    const QString text = decodeText(file.readAll());
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const QStringList cells = line.split(QLatin1Char('\t'));
        if (cells.size() < 4 || cells[0].trimmed().isEmpty()) continue;
        bool isNumber = false;
        const int width = cells[2].trimmed().toInt(&isNumber);
        if (!isNumber) continue; // the header line
        columns.append({cells[0].trimmed(), cells[1], std::clamp(width, 20, 2000), cells[3].trimmed() != QLatin1String("0")});
    }
    return columns;
}

} // namespace orv
