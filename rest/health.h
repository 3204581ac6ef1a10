#pragma once
// What GET /health tells a monitoring system, from the program folder alone (orvrest shares no
// memory with the other programs): whether the worklist SCP runs, whether the HL7 listener runs and
// listens on its port, and whether the order loop turns orders into entries (Orvane runs with the
// worklist started) and how many orders and messages wait for it. No patient data.
#include <QJsonObject>

namespace orv {

// The processes of this program folder whose executable is `relative` ("Portico\\orvfind").
QList<qint64> programProcesses(const QString& relative);

QJsonObject healthOfProgramFolder();

} // namespace orv
