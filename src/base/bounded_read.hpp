#pragma once
// Reading a descriptor to its end with a bound that holds while it reads: a file that grows
// under the reader is never read past the bound.

#include <cstdint>
#include <functional>
#include <string_view>

namespace drivlet {

// Reads `descriptor` from its current offset to its end through the replaceable system calls
// (base/file_syscalls.hpp), handing each piece to `take` as it comes: true when the end came
// within `limit` bytes; false as soon as more than `limit` bytes came (the last piece handed on
// is then the one that went past). Retries EINTR; throws PosixError for a failed read and passes
// on what `take` throws.
bool readAtMost(int descriptor, std::uint64_t limit,
                const std::function<void(std::string_view)>& take);

}  // namespace drivlet
