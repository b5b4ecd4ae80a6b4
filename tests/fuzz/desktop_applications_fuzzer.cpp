// One desktop entry in a scratch applications folder, asked for the programs it could name.
// An entry that claims a program is one the desktop's launcher loads as an application.
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "platform/desktop/desktop_applications.hpp"
#include "support/temporary_folder.hpp"

using namespace drivlet;

namespace {

namespace fs = std::filesystem;

// Programs an entry may name, by path or by name on the PATH.
const char* const kPrograms[] = {"/bin/sh", "/bin/true", "/usr/bin/env", "/bin/sleep"};

// One scratch folder for the whole run, which goes when the run ends, and the PATH that the
// entries' programs are looked up in.
const fs::path& scratchFolder() {
    static const drivlet::testing::TemporaryFolder folder("drivlet-desktop-applications");
    [[maybe_unused]] static const int path = ::setenv("PATH", "/usr/bin:/bin", 1);
    return folder.path();
}

bool launcherLoads(const std::string& file) {
    std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
        g_desktop_app_info_new_from_filename(file.c_str()), &g_object_unref);
    return info != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& folder = scratchFolder();
    const std::string file = (folder / "entry.desktop").string();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // A fresh index for every input: rewriting the file leaves its folder's time alone.
    platform::DesktopApplications applications({folder.string()});
    bool claimed = false;
    for (const char* program : kPrograms) {
        std::error_code error;
        const fs::path resolved = fs::canonical(program, error);
        if (error) continue;
        if (const auto entry = applications.entryForExecutable(resolved.string())) {
            fuzz::require(*entry == file, "the only entry is the one claimed");
            claimed = true;
        }
    }
    if (claimed) fuzz::require(launcherLoads(file), "a claimed entry is one the launcher loads");
    return 0;
}
