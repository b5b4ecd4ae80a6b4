#pragma once
// File system calls that behave as the live ones except for the steps a test scripts to fail.
// Install with ScopedFileSyscalls. A scripted close still closes the descriptor, as Linux does.

#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "base/file_syscalls.hpp"

namespace drivlet::testing {

class ScriptedFileSyscalls : public FileSyscalls {
  public:
    enum class Step { open, fchmod, write, fsync, close, rename, link, unlink, read, fstat, mkdir };

    // The next `times` calls of `step` fail with `error` (0 for write means "returns 0").
    void failNext(Step step, int error, int times = 1) { failures_[step] = {error, times}; }
    // Each write passes at most this many bytes to the system (0 = no limit).
    std::size_t maximumWriteChunk = 0;
    // Interrupt the first write with EINTR.
    bool interruptFirstWrite = false;

    std::vector<std::string> openedPaths;  // every open attempt, in order
    int writeCalls = 0;
    int fsyncCalls = 0;

    int open(const char* path, int flags, mode_t mode) override {
        openedPaths.emplace_back(path);
        if (fails(Step::open)) return -1;
        return FileSyscalls::open(path, flags, mode);
    }
    int fchmod(int fd, mode_t mode) override {
        return fails(Step::fchmod) ? -1 : FileSyscalls::fchmod(fd, mode);
    }
    ssize_t write(int fd, const void* bytes, std::size_t count) override {
        ++writeCalls;
        if (interruptFirstWrite && writeCalls == 1) {
            errno = EINTR;
            return -1;
        }
        if (auto it = failures_.find(Step::write); it != failures_.end() && it->second.times > 0) {
            --it->second.times;
            if (it->second.error == 0) return 0;
            errno = it->second.error;
            return -1;
        }
        if (maximumWriteChunk != 0 && count > maximumWriteChunk) count = maximumWriteChunk;
        return FileSyscalls::write(fd, bytes, count);
    }
    ssize_t read(int fd, void* bytes, std::size_t count) override {
        return fails(Step::read) ? -1 : FileSyscalls::read(fd, bytes, count);
    }
    int fsync(int fd) override {
        ++fsyncCalls;
        return fails(Step::fsync) ? -1 : FileSyscalls::fsync(fd);
    }
    int fstat(int fd, struct stat* status) override {
        return fails(Step::fstat) ? -1 : FileSyscalls::fstat(fd, status);
    }
    int close(int fd) override {
        const int result = FileSyscalls::close(fd);
        return fails(Step::close) ? -1 : result;
    }
    int rename(const char* from, const char* to) override {
        return fails(Step::rename) ? -1 : FileSyscalls::rename(from, to);
    }
    int link(const char* from, const char* to) override {
        return fails(Step::link) ? -1 : FileSyscalls::link(from, to);
    }
    int unlink(const char* path) override {
        return fails(Step::unlink) ? -1 : FileSyscalls::unlink(path);
    }
    int mkdir(const char* path, mode_t mode) override {
        return fails(Step::mkdir) ? -1 : FileSyscalls::mkdir(path, mode);
    }

  private:
    struct Failure {
        int error = 0;
        int times = 0;
    };

    bool fails(Step step) {
        auto it = failures_.find(step);
        if (it == failures_.end() || it->second.times <= 0) return false;
        --it->second.times;
        errno = it->second.error;
        return true;
    }

    std::map<Step, Failure> failures_;
};

}  // namespace drivlet::testing
