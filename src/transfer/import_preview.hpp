#pragma once
// The reviewed import: the decoded file, one row per file share in file order, and the two
// switches of the review.

#include <vector>

#include "transfer/import_row.hpp"
#include "transfer/portable_library.hpp"

namespace drivlet {

struct ImportPreview {
    PortableLibraryDocument source;
    std::vector<ImportRow> rows;
    // The file's groups decide the destinations of rows without an override.
    bool preserveGroups = true;
    // The file's "autoReconnect" values are applied.
    bool useReconnectionSettings = false;

    friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

}  // namespace drivlet
