#pragma once
// What every association of the worklist SCP shares, set up once before the port is opened.
#include "dicom/definition.h"
#include "net/peeraccess.h"
#include "orvfind/scpsettings.h"
#include "orvfind/scptls.h"
#include "orvfind/serverlog.h"
#include "orvfind/worklistsource.h"

#include <QString>

namespace orv {

struct ServerContext {
    ScpSettings settings;
    Definition definition;
    WorklistDatabase database; // DSN=ORVANDB, and its SQLite file once known
    ServerLog log;
    PeerAccess peers;       // AllowedPeers and MppsPeers, their host names looked up at start
    TransportLayerPtr tls;  // the TLS port's layer; none without a TLS port
};

} // namespace orv
