// Sizes as sentences write them, and a read whose bound holds while the file grows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "base/bounded_read.hpp"
#include "base/file_handle.hpp"
#include "base/file_syscalls.hpp"
#include "base/size_text.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::TemporaryFolder;

// A unit is used when it divides the size exactly. 1536 KiB is one and a half MiB, so it stays in
// KiB; 2,000,000 is no multiple of 1024, so it stays in bytes. Zero counts as bytes, and 1 takes
// the singular.
TEST(SizeTextTest, NamesTheLargestWholeUnit) {
    const struct {
        std::uint64_t bytes;
        std::string text;
    } cases[] = {
        {256 * 1024 * 1024, "256 MiB"},
        {1024 * 1024, "1 MiB"},
        {64 * 1024, "64 KiB"},
        {3ull << 30, "3 GiB"},
        {1536 * 1024, "1,536 KiB"},
        {2'000'000, "2,000,000 bytes"},
        {1000, "1,000 bytes"},
        {1, "1 byte"},
        {0, "0 bytes"},
    };
    for (const auto& each : cases) EXPECT_EQ(binarySizeText(each.bytes), each.text) << each.bytes;
}

// Groups are counted from the right, so the first may be shorter, as the 18 in the largest value;
// 999 gets no comma and 1000 the first one.
TEST(SizeTextTest, CountsAreGroupedInThousands) {
    const struct {
        std::uint64_t number;
        std::string text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {32768, "32,768"},
        {100000, "100,000"},
        {1'000'000, "1,000,000"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(withThousandsSeparators(each.number), each.text) << each.number;
}

// Appends to a file at every read of it, as a writer in another process might.
class GrowingFile : public FileSyscalls {
  public:
    explicit GrowingFile(std::string path) : path_(std::move(path)) {}
    ssize_t read(int fd, void* bytes, std::size_t count) override {
        // The stream is a temporary that closes at the end of this statement, so the 1,000 new
        // bytes are in the file before the real read below. The reader therefore never meets the
        // end of the file.
        std::ofstream(path_, std::ios::app) << std::string(1000, 'g');
        return FileSyscalls::read(fd, bytes, count);
    }

  private:
    std::string path_;
};

TEST(BoundedReadTest, TheBoundHoldsWhileTheFileIsRead) {
    TemporaryFolder folder{"bounded-read"};
    const std::string path = folder / "file";
    const struct {
        std::string what;
        std::size_t size;
        std::uint64_t limit;
        bool growing;
        bool whole;
    } cases[] = {
        {"empty", 0, 0, false, true},
        {"at the limit", 100'000, 100'000, false, true},
        {"one byte past it", 100'001, 100'000, false, false},
        {"growing without end", 10, 1'000'000, true, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Truncating gives each case a file of exactly its own size, and the closed stream has
        // flushed it before the open below.
        std::ofstream(path, std::ios::trunc) << std::string(each.size, 'x');
        FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file.isOpen());
        GrowingFile growing(path);
        std::optional<ScopedFileSyscalls> installed;
        // Installed for the growing case alone. "growing" is declared first and so outlives the
        // installation that refers to it.
        if (each.growing) installed.emplace(growing);
        std::string taken;
        // The result tells whether the whole file was delivered. Pieces reach the callback even
        // when the limit is then passed, so what was collected counts as the file's content only
        // after a true result.
        const bool whole = readAtMost(file.descriptor(), each.limit,
                                      [&](std::string_view piece) { taken.append(piece); });
        installed.reset();
        EXPECT_EQ(whole, each.whole);
        if (each.whole) {
            EXPECT_EQ(taken.size(), each.size);
        } else {
            // It stops at the first piece past the limit.
            EXPECT_GT(taken.size(), each.limit);
            // One piece may overshoot the limit, by 64 KiB at most: a limit of 100,000 allows up
            // to 165,536 bytes.
            EXPECT_LE(taken.size(), each.limit + 64 * 1024);
        }
    }
}

}  // namespace
}  // namespace drivlet
