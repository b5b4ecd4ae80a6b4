#pragma once
// The library file's document: decoding of versions 1 to 4 into the current version (older
// versions are migrated on the way) and encoding of the current version only.

#include <string>
#include <string_view>

#include "library/library_document.hpp"

namespace drivlet::LibraryDocumentCodec {

// Reads the file's bytes as a version-4 document. Throws json::JsonError when the bytes are not
// a library document of the expected shape, and PondrixError::message for an unsupported
// version or an older library that cannot be migrated.
LibraryDocument decode(std::string_view bytes);

// Pretty-printed JSON with keys sorted in every object. Only version 4 is written; any other
// version throws PondrixError::message.
std::string encode(const LibraryDocument& document);

}  // namespace drivlet::LibraryDocumentCodec
