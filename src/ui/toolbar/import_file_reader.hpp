#pragma once
// Reads the file the import picker chose, with a bound that holds whatever the file is: a FIFO
// or a character device reports no useful size and would otherwise be read without end on the
// main thread. The file is opened once, without blocking, and at most one byte more than the
// limit is read, so an oversized file is recognised without reading all of it.
#include <cstddef>
#include <string>

namespace drivlet::ui {

inline constexpr std::size_t importFileSizeLimit = 5'000'000;

// The file's bytes. Throws PondrixError::message("The import file is too large (maximum 5 MB).")
// when it holds more than importFileSizeLimit bytes, and PosixError when it cannot be opened or
// read (a FIFO with a writer but no data yet reads as EAGAIN, never as a wait).
std::string readImportFile(const std::string& path);

// The same read, done in a child process (transfer/chosen_file_work.hpp): the chosen file may lie
// on a volume that stops answering. Waits in the calling thread, never on the main thread. Throws
// as readImportFile does, and PondrixError "The import file's volume did not answer within 10
// seconds." past the deadline.
std::string readImportFileInChild(const std::string& path);

}  // namespace drivlet::ui
