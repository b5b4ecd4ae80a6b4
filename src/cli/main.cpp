/*
 * Hands the arguments to cliMain and returns its exit status.
 */
#include "cli/cli_tool.hpp"

int main(int argc, char** argv) {
    return drivlet::cliMain(argc, argv);
}
