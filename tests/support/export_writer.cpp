// A program that writes one export file as the application does (the portable file writer, its
// write in a child process of its own) and ends: for tests that end it while a volume holds its
// write. Prints "written" once the file is in place.
// Usage: export_writer TARGET CONTENTS

#include <cstdio>
#include <exception>
#include <string>

#include "transfer/portable_file_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: export_writer TARGET CONTENTS\n");
        return 2;
    }
    try {
        // What became of a write still under way at its deadline is not this program's to hear.
        drivlet::PortableFileWriter::writeInChild(argv[2], argv[1], "Its volume", [](auto&&...) {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("written\n");
    return 0;
}
