// The kernel's mount table as text, and the SMB mount records read from its rows.
#include "base/error.hpp"
#include "fuzz/fuzz_input.hpp"
#include "library/mount_identity.hpp"
#include "platform/mounts/mountinfo_reader.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<platform::MountedFileSystem> rows;
    try {
        // Only the parsing may refuse an input. An Error thrown while a record is read from a row
        // below is not caught and stops the run.
        rows = platform::MountInfoReader::parse(fuzz::text(data, size));
    } catch (const Error&) {
        return 0;
    }
    for (const auto& row : rows) {
        const MountTableEntry entry{row.path, row.source, row.type, row.identifier};
        // A row that gives no record is passed over; the checks hold only for the records that are
        // given.
        if (const auto record = MountIdentity::parseMountRecord(entry)) {
            fuzz::require(!record->server.empty() && !record->shareName.empty(),
                          "a mount record names a server and a share");
            // The path must come through byte for byte, so a second round of unescaping on the way
            // from row to record would show here.
            fuzz::require(record->path == row.path, "a mount record keeps its row's path");
        }
    }
    return 0;
}
