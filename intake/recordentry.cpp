#include "intake/recordentry.h"

#include "dicom/worklistschema.h"
#include "worklistdb/database.h"
#include "worklistdb/entryids.h"

#include <QHash>
#include <QRegularExpression>

namespace orv {

namespace {

const QString kStudyUid = QStringLiteral("0020000d");
// What the activity log calls the record editor.
const QString kWriter = QStringLiteral("Record editor");

// The values as an order carries them: keyed by each field's order key (orderKeysOf), found through
// the column the field's name gives.
QHash<QString, QString> orderValuesOf(Database& db, const QList<RecordField>& fields,
                                      const QStringList& values) {
    if (values.size() != fields.size())
        throw DatabaseError(QStringLiteral("%1 values for %2 fields").arg(values.size()).arg(fields.size()));
    const QList<StructureRow> structure = db.structure();
    const QStringList keys = orderKeysOf(structure);
    QHash<QString, QString> keyOfColumn; // folded column name -> order key
    for (qsizetype i = 0; i < structure.size(); ++i)
        if (structure[i].definesColumn())
            keyOfColumn.insert(structure[i].columnName().toLower(), keys[i].toLower());
    QHash<QString, QString> order;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QString key = keyOfColumn.value(columnNameOf(fields[i].name).toLower());
        // dicom.sql and Structure out of step: a value typed must never be dropped unsaid.
        if (key.isEmpty())
            throw DatabaseError(
                QStringLiteral("the field \"%1\" has no column in the table structure").arg(fields[i].name));
        order.insert(key, values[i].isNull() ? QString(QLatin1String("")) : values[i]);
    }
    return order;
}

// The applier's lines to `log`, or nowhere.
OrderApplier::Log lines(const OrderApplier::Log& log) {
    if (log) return log;
    return [](const QString&) {};
}

RecordSave refused(const OrderApplier& applier) {
    return {RecordSave::Outcome::Refused, {}, applier.refusal().reason};
}

} // namespace

RecordSave addRecordEntry(Database& db, const QList<RecordField>& fields, const QStringList& values,
                          const OrderApplier::Log& log) {
    const QHash<QString, QString> order = orderValuesOf(db, fields, values);
    OrderApplier applier(db, lines(log));
    // The operator's Save waits for another program's write as long as every window does.
    applier.setBusyTimeoutMs(kBusyTimeoutMs);
    try {
        const OrderApplier::Result result = applier.apply(kWriter, QStringLiteral("NEW"), order, {});
        if (result != OrderApplier::Result::Applied || applier.touchedEntries().isEmpty()) {
            applier.rollback();
            return refused(applier);
        }
        applier.commit();
    } catch (...) {
        applier.rollback();
        throw;
    }
    return {RecordSave::Outcome::Saved, applier.touchedEntries().first(), {}};
}

RecordSave saveRecordEntry(Database& db, const QString& wlid, qint64 version, const QString& studyUid,
                           const QList<RecordField>& fields, const QStringList& values,
                           const OrderApplier::Log& log) {
    const QString uid = studyUid.trimmed();
    static const QRegularExpression uidForm(QStringLiteral(R"(^[0-9]+(\.[0-9]+)*$)"));
    if (!uid.isEmpty() && (uid.size() > 64 || !uidForm.match(uid).hasMatch()))
        throw DatabaseError(
            QStringLiteral("\"%1\" is not a Study Instance UID (digits and dots, at most 64)").arg(studyUid));
    QHash<QString, QString> order = orderValuesOf(db, fields, values);
    // An emptied Study Instance UID is made anew; the applier keeps the entry's own unless given one.
    QString studyColumn;
    for (const StructureRow& row : db.structure())
        if (row.definesColumn() && row.DicomTag.compare(kStudyUid, Qt::CaseInsensitive) == 0)
            studyColumn = row.columnName();
    order.insert(kStudyUid,
                 uid.isEmpty() && !studyColumn.isEmpty() ? newEntryIds(db, studyColumn).studyUid : uid);
    OrderApplier applier(db, lines(log));
    applier.setBusyTimeoutMs(kBusyTimeoutMs);
    RecordSave saved{RecordSave::Outcome::Saved, wlid, {}};
    try {
        switch (applier.changeEntry(kWriter, wlid, order, version)) {
        case OrderApplier::Result::Applied:
            applier.commit();
            return saved;
        case OrderApplier::Result::Changed:
            saved = {RecordSave::Outcome::Changed, {}, {}};
            break;
        case OrderApplier::Result::UpdateNotFound:
            saved = {RecordSave::Outcome::Removed, {}, {}};
            break;
        default:
            saved = refused(applier);
            break;
        }
    } catch (...) {
        applier.rollback();
        throw;
    }
    applier.rollback();
    return saved;
}

} // namespace orv
