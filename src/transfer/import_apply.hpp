#pragma once
// The last step of an import: the reviewed preview checked once more against its file and the
// library on disk, turned into the new shares, groups and password changes, and committed with
// the repository's import commit, all as one operation of the repository.

#include <stop_token>

#include "library/library_document.hpp"
#include "library/library_repository.hpp"
#include "transfer/import_preview.hpp"

namespace drivlet {

// The library after the import. Any failure leaves the library file and every saved password
// as they were (the commit restores what it touched before it throws).
LibraryDocument applyImport(LibraryRepository& repository, const ImportPreview& preview,
                            std::stop_token stop = {});

}  // namespace drivlet
