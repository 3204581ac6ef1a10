/*
 * Hands the arguments to runOrvane and returns its exit code.
 */
#include "shell/program.h"

int main(int argc, char** argv) {
    return runOrvane(argc, argv);
}
