// A program that exports (the portable file writer, its write in a child process) ends by SIGTERM,
// as an application does at a logout, while a volume holds the write of the export's temporary
// file: the program ends at once, and its write child, killed with it, ends once the volume
// answers, with the temporary file written and never moved into place. The next export into that
// folder takes that file away.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "support/holding_fuse_server.hpp"
#include "support/private_mounts.hpp"
#include "support/temporary_folder.hpp"

extern char** environ;

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool waitUntil(std::chrono::seconds within, const std::function<bool()>& condition) {
    const Steady::time_point giveUp = Steady::now() + within;
    while (!condition()) {
        if (Steady::now() > giveUp) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The export writer, started; killed and reaped unless it ended when the test leaves it.
class Writer {
  public:
    Writer(const std::string& target, const std::string& contents) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::string program = DRIVLET_EXPORT_WRITER;
        std::string targetArgument = target;
        std::string contentsArgument = contents;
        char* arguments[] = {program.data(), targetArgument.data(), contentsArgument.data(),
                             nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ) != 0)
            pid_ = 0;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~Writer() {
        if (pid_ <= 0 || status_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Its wait status once it ended within `within`; none while it runs.
    std::optional<int> ended(std::chrono::seconds within) {
        waitUntil(within, [&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            return status_.has_value();
        });
        return status_;
    }

  private:
    pid_t pid_ = 0;
    std::optional<int> status_;
};

class ExportWriterEndedTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { reason() = drivlet::testing::enterPrivateMountNamespace(); }
    static std::string& reason() {
        static std::string text = "not set up";
        return text;
    }

    void SetUp() override {
        if (!reason().empty()) GTEST_SKIP() << reason();
        fs::create_directory(mounted);
        ASSERT_TRUE(volume.mount(mounted)) << std::strerror(errno);
    }

    // The temporary files of exports in the volume.
    std::map<std::string, std::string> temporaries() const {
        std::map<std::string, std::string> found = volume.files();
        std::erase_if(found,
                      [](const auto& file) { return !file.first.starts_with(".pondrix-export-"); });
        return found;
    }

    drivlet::testing::TemporaryFolder folder{"drivlet-export-ended"};
    const std::string mounted = folder / "Volume";
    const std::string target = mounted + "/Drivlet Export.json";
    drivlet::testing::HoldingFuseServer volume;
};

TEST_F(ExportWriterEndedTest, TheNextExportTakesAwayWhatAnEndedOneLeft) {
    volume.hold(FUSE_WRITE);
    {
        Writer writer(target, "the first export");
        ASSERT_GT(writer.pid(), 0);
        ASSERT_TRUE(waitUntil(30s, [&] { return volume.requestsHeld() > 0; }))
            << "the write never reached the volume";
        ::kill(writer.pid(), SIGTERM);
        const std::optional<int> status = writer.ended(3s);
        ASSERT_TRUE(status) << "SIGTERM did not end the writer within 3 seconds";
        EXPECT_TRUE(WIFSIGNALED(*status));
    }

    // The volume answers: the write child, killed with its program, ends with the temporary
    // file written, and lets go of its lock.
    volume.answerHeld();
    const auto leftoverLetGo = [&] {
        const std::map<std::string, std::string> left = temporaries();
        if (left.size() != 1) return false;
        const std::string path = mounted + "/" + left.begin()->first;
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool free = file >= 0 && ::flock(file, LOCK_EX | LOCK_NB) == 0;
        if (file >= 0) ::close(file);
        return free;
    };
    ASSERT_TRUE(waitUntil(30s, leftoverLetGo)) << "the ended export left nothing to take away";
    EXPECT_FALSE(volume.files().contains("Drivlet Export.json"));

    Writer next(target, "the next export");
    const std::optional<int> status = next.ended(30s);
    ASSERT_TRUE(status) << "the next export never ended";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(volume.files(),
              (std::map<std::string, std::string>{{"Drivlet Export.json", "the next export"}}))
        << "a temporary file of the ended export stays";
}

}  // namespace
}  // namespace drivlet
