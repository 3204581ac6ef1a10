#pragma once
// Program entry of the main window program.
int runOrvane(int argc, char** argv);
