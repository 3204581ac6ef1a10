#pragma once
// What every association of the worklist SCP shares, set up once before the port is opened.
#include "common/definition.h"
#include "orvfind/scpsettings.h"
#include "orvfind/serverlog.h"

#include <QString>

namespace orv {

struct ServerContext {
    ScpSettings settings;
    Definition definition;
    QString connectionString;
    ServerLog log;
};

} // namespace orv
