#pragma once
// The worklist fields of a delivered database: the first content of Structure.
#include "worklistdb/structurerow.h"

#include <QList>

namespace orv {

QList<StructureRow> defaultStructure();

} // namespace orv
