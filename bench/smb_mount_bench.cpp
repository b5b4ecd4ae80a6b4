// One mount + verify + unmount cycle of the SMB mount service against the private SMB server,
// beside the bare tools' cycle (rclone mount of a prepared configuration, then fusermount3 -u)
// in the same run. Target: the service's cycle takes at most 25% longer than the bare one.
// Run it through the server's wrapper, as root:
//   tests/support/with_smbd.sh build/bench/bench_smb_mount

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "library/mount_destinations.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/smb_mount_service.hpp"

extern char** environ;

namespace drivlet {
namespace {

namespace fs = std::filesystem;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A folder below the build tree for mount points and scratch files, removed afterwards.
struct BenchFolder {
    BenchFolder() {
        std::string pattern = std::string(DRIVLET_BINARY_DIR) + "/smb-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
        for (const char* name : {"/share", "/bare", "/scratch"}) {
            fs::create_directory(path + name);
            ::chmod((path + name).c_str(), 0700);
        }
    }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

void BM_ServiceMountVerifyUnmount(benchmark::State& state) {
    BenchFolder folder;
    auto credentials = std::make_shared<service_doubles::MemoryCredentials>();
    const Share share(Uuid::random(), "share", environment("DRIVLET_TEST_SMB_HOST"), "share",
                      environment("DRIVLET_TEST_SMB_USER"), "share", false, folder.path + "/share");
    credentials->save(SecretString(environment("DRIVLET_TEST_SMB_PASSWORD")), share.id);
    auto parts = SMBMountService::liveCollaborators(credentials);
    parts.destinations = std::make_shared<MountDestinations>(
        std::string(volumesDirectory),
        std::make_shared<service_doubles::TestFolderProbe>(folder.path));
    parts.temporaryDirectory = folder.path + "/scratch";
    SMBMountService service(std::move(parts));

    for (auto _ : state) {
        const MountRecord record = service.mount(share, {});
        service.unmount(record, false, {});
    }
}
BENCHMARK(BM_ServiceMountVerifyUnmount)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareRcloneMountAndUnmount(benchmark::State& state) {
    BenchFolder folder;
    const std::string obscured = output("printf %s '" + environment("DRIVLET_TEST_SMB_PASSWORD") +
                                        "' | /usr/bin/rclone obscure -");
    const std::string configuration = folder.path + "/scratch/rclone.conf";
    std::ofstream(configuration) << "[bench]\ntype = smb\nhost = "
                                 << environment("DRIVLET_TEST_SMB_HOST")
                                 << "\nuser = " << environment("DRIVLET_TEST_SMB_USER")
                                 << "\npass = " << obscured << "\n";
    const std::string point = folder.path + "/bare";
    for (auto _ : state) {
        if (run({"/usr/bin/rclone", "mount", "bench:share", point, "--config", configuration,
                 "--daemon", "--daemon-wait", "20s"}) != 0 ||
            run({"/usr/bin/fusermount3", "-u", point}) != 0) {
            state.SkipWithError("the bare tools failed");
            break;
        }
    }
}
BENCHMARK(BM_BareRcloneMountAndUnmount)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace drivlet

BENCHMARK_MAIN();
