/*
 * Checks readImportFile against real file system objects: regular files around the size limit, a
 * device, a folder, a missing path and FIFOs. In the parameterized test each case builds its path
 * inside a fresh temporary folder, and the read must end in the one outcome the case names: a byte
 * count, a refusal text or a system error code. Two further tests keep FIFO descriptors open
 * themselves, because the result there depends on whether a writer is present and whether data is
 * waiting.
 */
#include "ui/toolbar/import_file_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/posix_error.hpp"
#include "library/pondrix_error.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::ui {
namespace {

using testing::TemporaryFolder;

const std::string tooLarge = "The import file is too large (maximum 5 MB).";

// Writes in blocks of 65536 bytes with a shorter last one: 5,000,001 bytes take 76 full blocks and
// one of 19,265. For size 0 the loop is skipped, but opening the stream still creates the empty
// file.
void writeFile(const std::string& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(65536, 'x');
    for (std::size_t left = size; left > 0;) {
        const auto n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Exactly one of size, notice and errorCode is set in each case, and that choice names the
// expected outcome.
struct ReadCase {
    std::string name;
    // Makes the file under the folder and returns its path.
    std::function<std::string(const std::string& folder)> make;
    std::optional<std::size_t> size;    // bytes read, when the read succeeds
    std::optional<std::string> notice;  // the refusal's text otherwise
    std::optional<int> errorCode;       // or the system error
};

class ImportFileReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ImportFileReaderTest, ReadsWithinTheBoundOrRefuses) {
    TemporaryFolder folder("ui-import-read");
    const auto& c = GetParam();
    const auto path = c.make(folder.path().string());
    try {
        const auto bytes = readImportFile(path);
        // Tests whether a size is present, not its value, so an expected size of 0 passes here.
        ASSERT_TRUE(c.size) << "read " << bytes.size() << " bytes";
        EXPECT_EQ(bytes.size(), *c.size);
    } catch (const PondrixError& error) {
        ASSERT_TRUE(c.notice) << error.what();
        EXPECT_EQ(error.description(), *c.notice);
    } catch (const PosixError& error) {
        ASSERT_TRUE(c.errorCode) << error.what();
        EXPECT_EQ(error.code(), *c.errorCode);
    }
}

// Returns a maker that captures the size; the file is written only when the test calls it with its
// own folder.
std::function<std::string(const std::string&)> regular(std::size_t size) {
    return [size](const std::string& folder) {
        const auto path = folder + "/export.json";
        writeFile(path, size);
        return path;
    };
}

std::string fifo(const std::string& folder) {
    const auto path = folder + "/export.json";
    // EXPECT is used because a fatal ASSERT cannot appear in a function that returns a value.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportFileReaderTest,
    ::testing::Values(
        ReadCase{"Empty", regular(0), 0, {}, {}},
        ReadCase{"ExactlyTheLimit", regular(5'000'000), 5'000'000, {}, {}},
        ReadCase{"OneByteOver", regular(5'000'001), {}, tooLarge, {}},
        ReadCase{"FarOver", regular(12'000'000), {}, tooLarge, {}},
        // No writer: the FIFO reads as empty at once instead of waiting for one.
        ReadCase{"FifoWithoutWriter", fifo, 0, {}, {}},
        // An endless device is cut off one byte past the limit.
        ReadCase{"EndlessDevice",
                 [](const std::string&) { return std::string("/dev/zero"); },
                 {},
                 tooLarge,
                 {}},
        ReadCase{
            "Missing", [](const std::string& f) { return f + "/absent.json"; }, {}, {}, ENOENT},
        ReadCase{"Folder", [](const std::string& f) { return f; }, {}, {}, EISDIR}),
    [](const auto& info) { return info.param.name; });

TEST(ImportFileReaderFifoTest, AFifoWhoseWriterSendsNothingFailsInsteadOfWaiting) {
    TemporaryFolder folder("ui-import-read");
    const auto path = fifo(folder.path().string());
    // Holding both ends open keeps a writer present with no data in the pipe.
    const int end = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(end, 0);
    try {
        readImportFile(path);
        ADD_FAILURE() << "read a FIFO that has no data";
    } catch (const PosixError& error) {
        // With a writer present, a non-blocking read of an empty pipe reports EAGAIN. Without one
        // it would report end of file, as in the FifoWithoutWriter case.
        EXPECT_EQ(error.code(), EAGAIN);
    }
    ::close(end);
}

TEST(ImportFileReaderFifoTest, AFifoReadsWhatItsWriterSentBeforeClosing) {
    TemporaryFolder folder("ui-import-read");
    const auto path = fifo(folder.path().string());
    const int end = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(end, 0);
    // The 13 bytes fit in the pipe's buffer, so the write completes before anyone reads.
    ASSERT_EQ(::write(end, "{\"version\":1}", 13), 13);
    // This descriptor is read-only and opened before the other closes. No writer then remains, so
    // the read under test gets the 13 bytes followed by end of file rather than EAGAIN.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::close(end);  // the reader end kept open so the data stays in the pipe
    EXPECT_EQ(readImportFile(path), "{\"version\":1}");
    ::close(reader);
}

}  // namespace
}  // namespace drivlet::ui
