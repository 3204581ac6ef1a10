#pragma once
// The pristine program folder the build assembles (build/staging): tests and benchmarks copy it or
// run its programs; nobody runs Orvane in it.
#include <QString>

namespace orv::test {

// The staging folder + `relative` ("/Portico/dicom.sql"; empty for the folder itself).
QString staged(const QString& relative = {});
// The source tree + `relative` ("/docs/conformance-statement.md"), for tests of delivered texts.
QString sourcePath(const QString& relative);

} // namespace orv::test
