/*
 * Joins the caller's text onto folder paths compiled in as string macros, adding no separator.
 */
#include "common/testing/stagingdir.h"

namespace orv::test {

QString staged(const QString& relative) {
    return QStringLiteral(ORV_STAGING_DIR) + relative;
}

QString sourcePath(const QString& relative) {
    return QStringLiteral(ORV_SOURCE_TREE) + relative;
}

} // namespace orv::test
