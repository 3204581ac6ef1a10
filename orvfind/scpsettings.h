#pragma once
// What the worklist SCP takes from dicom.ini, section "sscscp".
#include "common/settingskeys.h"
#include "net/accesssettings.h"

#include <QList>
#include <QString>

namespace orv {

// One "WorkListQueryConverterN" directive: `set gggg,eeee to "value"`. Before a query is matched,
// the attribute is set to the value, with "%U" replaced by the calling AE title; so with
// `set 0040,0001 to "%U"` each modality sees the steps scheduled for its own AE title.
struct QueryConverter {
    quint16 group = 0;
    quint16 element = 0;
    QString value;

    QString valueFor(const QString& callingAe) const;
};

// Reads one directive; false when the text is not of the form above.
bool parseQueryConverter(const QString& text, QueryConverter& out);

// The default of MaxAssociationsPerPeer for a MaxAssociations.
constexpr int defaultAssociationsPerPeer(int maxAssociations) {
    return maxAssociations / 4 < 2 ? 2 : maxAssociations / 4;
}

struct ScpSettings {
    int port = setting::kTcpPort.def;                     // TCPPort
    QString aeTitle;                                      // MyACRNema; empty accepts any called AE title
    bool returnsIsoIr100 = setting::kReturnsIsoIr100.def; // WorkListReturnsISO_IR_100
    bool useScheduledAet = setting::kUseScheduledAet.def; // UseScheduledAET
    // HideFinishedSteps: entries whose performed procedure step is COMPLETED or DISCONTINUED are
    // no longer offered to modalities.
    bool hideFinishedSteps = setting::kHideFinishedSteps.def;
    // OfferStepsWithoutStation: a step without Scheduled Station AE Title is offered to a query for
    // any station (on), or only to queries that do not ask for a station (off, the standard's rule).
    bool offerStepsWithoutStation = setting::kOfferStepsWithoutStation.def;
    QList<QueryConverter> converters; // WorkListQueryConverter0, 1, ... up to the first missing one
    QStringList badConverters;        // directives that could not be read (logged at start)

    // MaxAssociations: associations served at once, each in a process of its own; one more is
    // refused ("local limit exceeded"). Enough for every modality of a site asking at the same
    // moment (the morning start).
    int maxAssociations = setting::kMaxAssociations.def;
    // MaxAssociationsPerPeer: associations of one calling AE title at once; one more from it is
    // refused ("local limit exceeded") while the others are served, so one modality that keeps
    // opening associations (and keeps them alive with C-ECHO) cannot take every place. Missing: a
    // quarter of MaxAssociations, at least 2.
    int maxAssociationsPerPeer = defaultAssociationsPerPeer(setting::kMaxAssociations.def);
    // RequestTimeout: seconds a new connection has to deliver its whole association request;
    // connections wait for theirs side by side, so a slow one holds back no other.
    int requestTimeout = setting::kRequestTimeout.def;
    // IdleTimeout: seconds an association may go without a message from the modality (or without
    // taking a response); then it is ended.
    int idleTimeout = setting::kIdleTimeout.def;
    // DatabaseBusyTimeout: milliseconds a statement waits for the main program's write lock.
    int busyTimeoutMs = setting::kDatabaseBusyTimeout.def;
    // Values of these limits outside their range: the default is used (logged at start).
    QStringList badLimits;

    // Who may connect and the TLS port: BindAddress, AllowedPeers, MppsPeers, TLSPort and the TLS
    // files (net/accesssettings.h).
    ScpAccessSettings access;
};

// A missing file reads as all defaults. Converters naming the Scheduled Station AE Title are kept
// only while UseScheduledAET is on: the settings dialog writes both together, and the switch is
// the operator's word on whether stations see only their own worklist.
ScpSettings readScpSettings(const QString& iniPath);

} // namespace orv
