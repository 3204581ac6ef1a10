// The Preferences dialog and what its buttons lead to in the main window.
#include "shell/mainwindow.h"

#include "prefs/form4.h"
#include "scp/gui/tablestructure.h"
#include "widgets/application.h"
#include "worklistdb/database.h"
#include "worklistdb/gridquery.h"

#include <QTimer>
#include <QToolButton>

void TForm1::buildPreferences() {
    Form4 = new TForm4(service, listener, this);
    connect(Form4, &TForm4::statusTextChanged, this, [this](int panel, const QString& text) {
        setStatusText(panel, text);
        showTrayState();
    });
    connect(Form4, &TForm4::hl7StateChanged, this, [this](int port, const QString& warning) {
        hl7Port_ = port;
        hl7Warning_ = warning;
        showHl7State();
    });
    // The restart after a save leaves the service on: the toolbar, the commands and the order
    // loop follow it, as after a start from the toolbar.
    connect(Form4, &TForm4::scpRestarted, this, [this] {
        ToolButton1->setChecked(true);
        Timer1->start();
    });
    connect(Form4, &TForm4::clearDatabaseRequested, this, &TForm1::ClearDatabase);
    connect(Form4, &TForm4::changeWorklistFieldsRequested, this, &TForm1::ChangeWorklistFields);
    // The Realtime Log belongs to the dialog, so it takes input beside it.
    connect(Form4, &TForm4::debugModeRequested, this, [this] { EnterDebugMode(Form4); });
    // Back from the table structure editor, the dialog shows the files as they are.
    connect(Form5, &QDialog::finished, Form4, &TForm4::GetDicomServer);
    connect(Form4, &TForm4::gridQuerySaved, this, [this] { orv::guarded([this] { RefreshQuery(); }); });
    // The query is checked as the grid runs it now, with or without the filter.
    Form4->gridQueryCheck = [this](const QStringList& lines) {
        return orv::gridQueryProblem(orv::database(), lines, !Panel1->isHidden());
    };
}

void TForm1::ToolButton5Click() {
    Form4->jobFolderInUse = jobFolder;
    Form4->exec();
}
