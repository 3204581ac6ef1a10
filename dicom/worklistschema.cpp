#include "dicom/worklistschema.h"

#include "common/text.h"

namespace orv::tables {

namespace {

QString q(const char* name) {
    return quoteIdentifier(QString::fromLatin1(name));
}

// The attributes modalities filter on: Study Instance UID, scheduled start date (+ time, the
// order of the answers), Patient ID, Accession Number, Scheduled Station AE Title.
const IndexDefinition kRebuildIndexes[] = {
    {"DICOMWorkList_StudyUID", 0x0020, 0x000d},
    {"DICOMWorkList_Start", 0x0040, 0x0002, "", 0x0040, 0x0003},
    {"DICOMWorkList_PatientID", 0x0010, 0x0020},
    {"DICOMWorkList_Accession", 0x0008, 0x0050},
    {"DICOMWorkList_ScheduledAE", 0x0040, 0x0001},
};

const IndexDefinition kServingIndexes[] = {
    {"orvidx_WLID", 0x0020, 0x2222},
    // Names match without case: the index must fold case as well to serve them.
    {"orvidx_PatientName", 0x0010, 0x0010, " COLLATE NOCASE"},
    // "All CT of this week": modality first, then the start date range.
    {"orvidx_ModalityDate", 0x0008, 0x0060, "", 0x0040, 0x0002},
};

QString columnOfTag(const QList<StructureRow>& columns, quint16 group, quint16 element) {
    for (const StructureRow& f : columns)
        if (f.group() == group && f.element() == element) return f.columnName();
    return {};
}

// The column list of an index; empty when the structure has no column for its first attribute.
QString indexColumns(const QList<StructureRow>& columns, const IndexDefinition& index) {
    const QString first = columnOfTag(columns, index.group, index.element);
    if (first.isEmpty()) return {};
    QString on = quoteIdentifier(first) + QLatin1String(index.collation);
    if (index.secondGroup) {
        const QString second = columnOfTag(columns, index.secondGroup, index.secondElement);
        if (!second.isEmpty()) on += QLatin1String(", ") + quoteIdentifier(second);
    }
    return on;
}

} // namespace

QStringList scpTableStatements() {
    return {QStringLiteral("DROP TABLE IF EXISTS %1").arg(q(kSubmissions)),
            QStringLiteral("CREATE TABLE %1 (\"QueryTime\" TEXT, \"CallingAE\" TEXT, \"Keys\" TEXT, "
                           "\"Matches\" INTEGER)")
                .arg(q(kSubmissions)),
            QStringLiteral("DROP TABLE IF EXISTS %1").arg(q(kUidMods)),
            QStringLiteral("CREATE TABLE %1 (\"OldUID\" TEXT, \"NewUID\" TEXT, \"ModTime\" TEXT)")
                .arg(q(kUidMods))};
}

QStringList rebuildIndexStatements(const QList<StructureRow>& columns) {
    QStringList out;
    for (const IndexDefinition& index : kRebuildIndexes)
        if (const QString on = indexColumns(columns, index); !on.isEmpty())
            out << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(q(index.name), q(kWorkList), on);
    return out;
}

QStringList servingIndexStatements(const QList<StructureRow>& columns) {
    QStringList out;
    // "Today for this station" and "this week's CT" with a station or modality condition that a
    // multi-valued stored value keeps from using the station's index: the day range is read from
    // this index and the station and modality are tested on its entries before any row is read.
    QStringList dateFirst;
    for (const auto& [g, e] : {std::pair{0x0040, 0x0002}, {0x0040, 0x0001}, {0x0008, 0x0060}}) {
        const QString column = columnOfTag(columns, quint16(g), quint16(e));
        if (column.isEmpty()) break;
        dateFirst << quoteIdentifier(column);
    }
    if (!dateFirst.isEmpty())
        out << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                   .arg(q("orvidx_DateStationModality"), q(kWorkList), dateFirst.join(QLatin1String(", ")));
    // The multi-valued rows of the columns modalities match on most: with these an equal value still
    // uses the column's own index (the matching's equalValueIn).
    for (const auto& [g, e] : {std::pair{0x0040, 0x0001},
                               {0x0008, 0x0060},
                               {0x0010, 0x0020},
                               {0x0008, 0x0050},
                               {0x0010, 0x0010}}) {
        const QString column = columnOfTag(columns, quint16(g), quint16(e));
        if (column.isEmpty()) continue;
        out << QStringLiteral(R"(CREATE INDEX IF NOT EXISTS %1 ON %2 (instr(%3, '\')))")
                   .arg(quoteIdentifier(QStringLiteral("orvidx_Values_%1").arg(column)), q(kWorkList),
                        quoteIdentifier(column));
    }
    for (const IndexDefinition& index : kServingIndexes)
        if (const QString on = indexColumns(columns, index); !on.isEmpty())
            out << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                       .arg(q(index.name), q(kWorkList), on);
    return out;
}

} // namespace orv::tables
