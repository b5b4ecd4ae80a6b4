#pragma once
// Doubles shared by the inspection tool tests: a scripted tool runner, a scripted mount table,
// a folder of generated /bin/sh tools and the inspection fixtures.

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/mount_record.hpp"
#include "library/mount_table_reading.hpp"
#include "mount/inspect/volumes_around.hpp"
#include "mount/process/command_data_running.hpp"

namespace drivlet::testing {

// The description of the error a call throws, or "(no error)".
inline std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.description();
    }
    return "(no error)";
}

// The bytes of a file in tests/fixtures/inspection.
inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(DRIVLET_FIXTURES) + "/inspection/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Answers each request with the handler given for its first argument (or for "" as a default),
// recording every request. Safe to call from several threads at once.
class ScriptedRunner final : public CommandDataRunning {
  public:
    using Handler = std::function<CommandDataResult(const CommandDataRequest&, std::stop_token)>;

    void on(const std::string& firstArgument, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_[firstArgument].push_back(std::move(handler));
    }
    void always(Handler handler) { on("", std::move(handler)); }

    CommandDataResult run(const CommandDataRequest& request, std::stop_token stop) override {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            const std::string key = request.arguments.empty() ? "" : request.arguments.front();
            auto found = handlers_.find(key);
            if (found == handlers_.end() || found->second.empty()) found = handlers_.find("");
            if (found == handlers_.end() || found->second.empty()) {
                throw std::logic_error("no scripted answer for " + request.executable);
            }
            handler = found->second.front();
            if (found->second.size() > 1) found->second.pop_front();
        }
        return handler(request, stop);
    }

    std::vector<CommandDataRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Handler>> handlers_;
    std::vector<CommandDataRequest> requests_;
};

inline ScriptedRunner::Handler answer(std::int32_t status, std::string stdout,
                                      std::string stderr = {}, bool truncated = false) {
    return [=](const CommandDataRequest&, std::stop_token) {
        return CommandDataResult{status, stdout, stderr, truncated};
    };
}

template <typename Failure>
ScriptedRunner::Handler failure(Failure error) {
    return [=](const CommandDataRequest&, std::stop_token) -> CommandDataResult { throw error; };
}

// Gives the next scripted list of SMB mounts on each read; the last list repeats.
class ScriptedMountTable final : public MountTableReading {
  public:
    explicit ScriptedMountTable(std::vector<std::vector<MountRecord>> reads)
        : reads_(std::move(reads)) {}

    std::vector<MountTableEntry> entries() override { return {}; }
    std::vector<MountRecord> smbMounts() override {
        std::lock_guard lock(mutex_);
        ++readCount_;
        const std::vector<MountRecord> mounts = reads_.front();
        if (reads_.size() > 1) reads_.erase(reads_.begin());
        return mounts;
    }
    int readCount() const {
        std::lock_guard lock(mutex_);
        return readCount_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<MountRecord>> reads_;
    int readCount_ = 0;
};

// The mounts given, of which those at the mount points in `silent` never answer; records every
// volume asked.
class ScriptedVolumes final : public VolumesAround {
  public:
    explicit ScriptedVolumes(std::vector<platform::MountedFileSystem> rows = {},
                             std::vector<std::string> silent = {})
        : rows_(std::move(rows)), silent_(std::move(silent)) {}

    std::vector<platform::MountedFileSystem> mounts() override { return rows_; }
    std::vector<std::string> notAnswering(const std::vector<platform::AskedVolume>& volumes,
                                          double seconds) override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> result;
        for (const platform::AskedVolume& volume : volumes) {
            asked_.push_back(volume.mountPoint);
            seconds_ = seconds;
            for (const std::string& point : silent_)
                if (point == volume.mountPoint) result.push_back(point);
        }
        return result;
    }
    std::vector<pid_t> askingProcesses() override { return asking; }
    // The mount points asked so far, in order, and the time given the last time.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    double seconds() const {
        std::lock_guard lock(mutex_);
        return seconds_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<platform::MountedFileSystem> rows_;
    std::vector<std::string> silent_;
    std::vector<std::string> asked_;
    double seconds_ = 0;

  public:
    // The processes said to ask the disk.
    std::vector<pid_t> asking;
};

// A private folder of generated /bin/sh tools; children get a fixed PATH, so every path a tool
// needs is baked into its text.
class ToolFolder {
  public:
    ToolFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "inspection-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ToolFolder() { std::filesystem::remove_all(path_); }
    ToolFolder(const ToolFolder&) = delete;
    ToolFolder& operator=(const ToolFolder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes the bytes as a file of the folder and returns its path.
    std::string data(const std::string& name, const std::string& bytes) const {
        const std::string path = file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string tool(const std::string& name, const std::string& body) const {
        const std::string path = file(name);
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

  private:
    std::filesystem::path path_;
};

}  // namespace drivlet::testing
