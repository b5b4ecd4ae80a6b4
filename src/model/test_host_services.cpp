/*
 * Stands in for mounting, share browsing, pinging and stored reconnect intents without touching
 * the system. Mounting and browsing throw, while a connection test and a ping return a failed
 * result, so callers meet both ways of failing. The mount calls take one shared lock and thus run
 * one at a time; the intents live in memory under a lock of their own.
 */
#include "model/test_host_services.hpp"

#include "library/pondrix_error.hpp"

namespace drivlet {

namespace {
const char* const kUnavailableInTests = "Unavailable in tests";
}  // namespace

// The table is empty at all times, in keeping with mount(), which never succeeds.
std::vector<MountRecord> TestHostMounts::currentMounts(std::stop_token) {
    std::lock_guard lock(serial_);
    return {};
}

void TestHostMounts::prepareDirectories(const std::vector<Share>&, std::stop_token) {
    std::lock_guard lock(serial_);
}

MountRecord TestHostMounts::mount(const Share&, std::stop_token) {
    std::lock_guard lock(serial_);
    throw PondrixError::message(kUnavailableInTests);
}

// Succeeds without effect, whatever record or force flag it is given.
void TestHostMounts::unmount(const MountRecord&, bool, std::stop_token) {
    std::lock_guard lock(serial_);
}

ConnectionTestResult TestHostMounts::testConnection(const Share&,
                                                    const std::optional<SecretString>&,
                                                    std::stop_token) {
    std::lock_guard lock(serial_);
    return ConnectionTestResult{ConnectionTestResult::Outcome::failed, kUnavailableInTests,
                                std::nullopt};
}

ShareListingResult DisabledShareDiscovery::listDiskShares(const std::string&, const std::string&,
                                                          const std::optional<SecretString>&,
                                                          const std::optional<Share>&,
                                                          ShareConnectAs, std::stop_token) {
    throw PondrixError::message("Share browsing is unavailable in this test model.");
}

// Returned and not thrown, so SharePingController records this message as it stands, without going
// through describeError.
ServerPingResult DisabledServerPinger::ping(const std::string&, std::stop_token) {
    return ServerPingResult(ServerPingResult::Outcome::failed,
                            "Ping is unavailable in this test model.");
}

// Hands out a copy made under the lock, so the caller can read it while another thread saves.
std::set<Uuid> MemoryReconnectIntents::load() {
    std::lock_guard lock(mutex_);
    return ids_;
}

// Replaces the whole set: an identifier missing from the argument is no longer paused.
void MemoryReconnectIntents::save(const std::set<Uuid>& pausedShareIDs) {
    std::lock_guard lock(mutex_);
    ids_ = pausedShareIDs;
}

}  // namespace drivlet
