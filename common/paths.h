#pragma once
// The program folder and the relative paths of its files. Relative paths are written with "\"; each
// component is looked up on disk without regard to case ("hl7\" finds the folder HL7), and the
// given spelling is used where nothing exists yet.
#include <QString>

namespace orv {

// Folder of the running executable with a trailing "/"; computed once.
QString programFolder();
// Tests (and tools) point the program at another folder.
void setProgramFolder(const QString& folder);

// base (an existing folder, with or without trailing "/") + relative ("a\b\c" or "a/b/"); a
// trailing separator in `relative` is kept in the result.
QString resolvePath(const QString& base, const QString& relative);
// resolvePath(programFolder(), relative)
QString programPath(const QString& relative);

// The executable suffix of the system's programs ("orvfind.exe" on Windows; empty on Linux).
inline constexpr const char* kExeSuffix = "";

} // namespace orv
