#pragma once
// One association of the worklist SCP, served in a process of its own: the association request,
// then Verification, Modality Worklist FIND and Modality Performed Procedure Step until the
// modality releases or aborts it, or leaves it idle too long.
#include "orvfind/acceptor.h"

namespace orv {

struct ServerContext;

// DCMTK's logging (warnings and errors in the verbose run, none otherwise) and its data
// dictionary, set up once in the listening process so that every association's process starts
// with them.
void prepareAssociations(bool verbose);

// Reads the association request that has arrived whole on the blocking `socket`, answers it and
// serves the association; one log line for every association refused.
void serveAssociation(int socket, const Peer& peer, ServerContext& ctx);

} // namespace orv
