#pragma once
// The sign-ins the private smbd of with_smbd.sh logged: one "Auth: ..." line each, with its
// outcome as "status [NT_STATUS_...]". A test that must not lock an account out counts the
// refused ones.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace drivlet::testing {

// Sign-ins the server logged so far, over every log file of the server: all of them, or only
// those it refused.
inline int loggedSignIns(bool refusedOnly) {
    const char* folder = std::getenv("DRIVLET_TEST_SMB_LOG");
    if (!folder) return -1;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            const auto status = line.find(" status [NT_STATUS_");
            if (line.find("Auth: [") == std::string::npos || status == std::string::npos) continue;
            if (!refusedOnly || line.compare(status, 22, " status [NT_STATUS_OK]") != 0) ++count;
        }
    }
    return count;
}

inline int refusedSignIns() {
    return loggedSignIns(true);
}

// The count once it has reached `expected` and stayed there for half a second (the server
// logs a sign-in from its own process); the last count seen after three seconds otherwise.
inline int settledRefusedSignIns(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int count = refusedSignIns();
    while (count < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        count = refusedSignIns();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return refusedSignIns();
}

}  // namespace drivlet::testing
