#pragma once
// The portable export's writer: the private atomic write of src/base, for targets given as a
// local path or "file:" URL. Its temporary files are ".pondrix-export-<UUID>.tmp".

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_write.hpp"
#include "transfer/chosen_file_work.hpp"

namespace drivlet::PortableFileWriter {

// The local path named by a target: an absolute path, or a "file:" URL (empty or "localhost"
// host, percent-encoded path). None for anything else.
std::optional<std::string> localPath(std::string_view targetURL);

// Replaces the target with exactly `data`, mode 0600. Throws PondrixError "Choose a local file
// for export." when the target is not a local file, and PosixError for a failed step. `mayMove`
// is AtomicWrite::replaceFile's.
void write(std::string_view data, std::string_view targetURL,
           const std::function<bool()>& mayMove = {});

// The same write done in a child process until its deadline (writeChosenFile), counted from
// `from`: the chosen folder may lie on a volume that stops answering. `subject` names that volume
// in the sentence of a write past its deadline; `told` is writeChosenFile's.
ChosenFileWritten writeInChild(
    std::string_view data, std::string_view targetURL, const std::string& subject,
    LateWriteTold told,
    std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now());

// The lower-level steps, for stores that run the same sequence with their own names.
using AtomicWrite::discardTemporaryFile;
using AtomicWrite::moveIntoPlace;
using AtomicWrite::openTemporaryFile;

}  // namespace drivlet::PortableFileWriter
