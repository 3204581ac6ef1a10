// Changing the worklist fields: the table structure editor, then dicom.sql written anew from the
// table structure, the database reset (the SCP makes its tables from the new file), the HL7
// mapping derived from it, and the program's end, so the next start works with the new columns.
#include "shell/mainwindow.h"

#include "common/clock.h"
#include "common/paths.h"
#include "dicom/definition.h"
#include "intake/hl7order.h"
#include "scp/gui/tablestructure.h"
#include "widgets/application.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"

#include <QFile>
#include <QSaveFile>
#include <QTimer>
#include <stdexcept>

using orv::MessageBox;

namespace {
// The new definition file goes in beside the old one first; the old one moves to its backup
// name only once the new one is complete, so the SCP and the readers always find a whole file.
void replaceDefinitionFile(const QString& path, const QByteArray& text, const QString& backup) {
    const QString fresh = path + QStringLiteral(".new");
    QSaveFile out(fresh);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot create file \"%1\". %2").arg(fresh, out.errorString()).toStdString());
    QFile::rename(path, backup); // a missing file or a taken backup name is no reason to stop
    QFile::remove(path);
    if (!QFile::rename(fresh, path))
        throw std::runtime_error(
            QStringLiteral("Cannot rename \"%1\" to \"%2\".").arg(fresh, path).toStdString());
}
} // namespace

void TForm1::ChangeWorklistFields() {
    orv::guarded([this] {
        if (!MessageBox::askYesNo(
                QStringLiteral("Changing the Structure table could lead to an error !\r\n\r\n"
                               "Proceed?"),
                QStringLiteral("WARNING"), orv::MsgIcon::Warning, this))
            return;
        if (Form5->exec() != QDialog::Accepted) return; // its changes are stored already
        if (!MessageBox::askYesNo(QStringLiteral("Rebuild Database?"), QStringLiteral("Warning"),
                                  orv::MsgIcon::Warning, this))
            return;
        const QList<orv::StructureRow> rows = orv::database().readStructure();
        if (rows.isEmpty()) {
            MessageBox::show(
                QStringLiteral("The table structure holds no field. The worklist needs at least one: "
                               "nothing was changed."),
                QStringLiteral("Warning"), orv::MsgButtons::Ok, orv::MsgIcon::Warning, this);
            return;
        }
        const QString definition = orv::programPath(QStringLiteral("Portico\\dicom.sql"));
        replaceDefinitionFile(
            definition, orv::definitionFileText(rows),
            orv::programPath(QStringLiteral("Portico\\backup_") +
                             orv::formatDateTime(QStringLiteral("yyyymmddhhnnss"), orv::Clock::now()) +
                             QStringLiteral("_dicom.sql")));
        DatabaseReset();
        orv::BuildHL7Mapping();
        // At once: no confirmation, no settings written.
        Timer1->stop();
        endProgram();
    });
}
