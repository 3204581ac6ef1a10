#pragma once
namespace orv {
// Removes program folder + printer_files/accesstest.log and the folder printer_files.
// Failures are ignored unless `raise`, where a folder that stays throws an input/output error.
void removePrinterFiles(bool raise);
} // namespace orv
