/*
 * Passes the arguments to program_main and exits with its status.
 */
#include "desktop/window/program.hpp"

int main(int argc, char** argv) { return tallyhand::program_main(argc, argv); }
