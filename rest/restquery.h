#pragma once
// The query parameters of GET /worklists: attributes by keyword or tag with values as a C-FIND
// identifier holds them (wildcards, date and time ranges, UID lists), matched by the worklist SCP's
// own rules (orvfind/matching.h), and "limit" and "offset" for paging. Every worklist field is
// returned.
#include "orvfind/matching.h"
#include "rest/dicomjson.h"

#include <QUrlQuery>

namespace orv {

struct RestQuery {
    WorklistQuery query;
    qint64 limit = -1; // -1: every match
    qint64 offset = 0;
};

// False with `problem` naming the parameter: not an attribute, not a field of this worklist, given
// twice, a value the matching refuses (an invalid date, a wildcard in a date), or a limit or offset
// that is not a number of zero or more.
bool restQueryOf(const QUrlQuery& parameters, const WorklistFields& fields, bool stepsWithoutStationForAll,
                 RestQuery& out, AttributeProblem& problem);

} // namespace orv
