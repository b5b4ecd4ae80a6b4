// The export's file is written in a child made by fork() of the threaded application, in which
// every lock another thread held at the fork stays held for good: the allocator's, among others.
// This program's allocator has such a lock, held by a thread of the test while the export runs:
// a child that allocates waits for it for ever. The export writes its file all the same, says so,
// and leaves no process behind. (A program of its own: the allocator is the whole program's.)

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temporary_folder.hpp"
#include "transfer/chosen_file_work.hpp"
#include "ui/transfer/qt/export_editor_fixture.hpp"
#include "ui/transfer/qt/export_editor_sheet.hpp"

namespace {

// The allocator's lock, and the process whose thread holds it (none while nobody does). The
// holding process allocates as it always does; any other, a child forked meanwhile, takes the
// lock first.
std::mutex allocatorLock;
std::atomic<pid_t> lockHeldIn{0};

void* allocate(std::size_t size) {
    const pid_t holder = lockHeldIn.load(std::memory_order_acquire);
    if (holder != 0 && ::getpid() != holder) {
        const std::lock_guard lock(allocatorLock);
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace drivlet::ui {
namespace {

using namespace std::chrono_literals;

// A thread that holds the allocator's lock for as long as this object lives.
class AllocatorLockHeld {
  public:
    AllocatorLockHeld() {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            const std::lock_guard held(allocatorLock);
            lockHeldIn = ::getpid();
            holding_ = true;
            wake_.notify_all();
            wake_.wait(lock, [this] { return released_; });
            lockHeldIn = 0;
        });
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return holding_; });
    }
    ~AllocatorLockHeld() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool holding_ = false;
    bool released_ = false;
    std::thread thread_;
};

// The processes whose parent is this one.
std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...: the command may hold spaces and parentheses.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        if (parent == self) children.push_back(std::stoi(name));
    }
    ::closedir(proc);
    return children;
}

class ExportEditorAllocatorHeldAtForkTest : public testing::SheetTest {};

TEST_F(ExportEditorAllocatorHeldAtForkTest, TheExportIsWrittenAndSaidAndLeavesNoProcessBehind) {
    ASSERT_NO_FATAL_FAILURE(startModel({testing::makeShare("Projects")}));
    drivlet::testing::TemporaryFolder disk("drivlet-export-fork");
    const std::string target = disk / "Drivlet Export.json";
    testing::ScriptedSaveChooser chooser;
    chooser.answers = {testing::chosenFileUrl(target)};
    ExportEditorSheet sheet(*model, executor, chooser);
    sheet.show();
    ASSERT_TRUE(waitFor([&] { return sheet.isVisible(); }));

    bool ended = false;
    {
        const AllocatorLockHeld held;
        click(child<QPushButton>(&sheet, "export"));
        // The export's own deadline ends it either way; only a fault waits past it.
        ended = waitFor([&] { return !sheet.isVisible() || !sheet.editor().saving; },
                        static_cast<int>((chosenFileDeadline + 20s) / 1ms));
    }
    ASSERT_TRUE(ended) << "the export never ended";
    EXPECT_EQ(sheet.editor().error, std::nullopt);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(model->notice.value(), "Export saved to " + target + ".");
    EXPECT_NE(contentsOf(target).find("Projects"), std::string::npos) << contentsOf(target);
    EXPECT_EQ(childrenOfThisProcess(), std::vector<pid_t>{}) << "a child is left behind";
}

}  // namespace
}  // namespace drivlet::ui
