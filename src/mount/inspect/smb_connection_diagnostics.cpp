/*
 * Runs two smbutil queries on one mounted path at the same time and turns their JSON into
 * connection details. The calling thread runs statshares, whose failure fails the whole request; a
 * second thread runs multichannel, whose result is optional. Both threads share one local result
 * slot, which the caller reads only after joining. Cancellation and a changed mount are tested
 * before the tool's own status, so they take precedence over a tool failure.
 */
#include "mount/inspect/smb_connection_diagnostics.hpp"

#include <thread>
#include <utility>

#include "base/error.hpp"
#include "library/pondrix_error.hpp"
#include "library/system_mount_table.hpp"
#include "mount/inspect/connection_details_reader.hpp"
#include "mount/inspect/connection_details_unsupported.hpp"
#include "mount/inspect/mount_unchanged.hpp"
#include "mount/process/command_data_error.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/tool_paths.hpp"

namespace drivlet {

namespace {

constexpr const char* kUnavailable = "Connection details are unavailable. Refresh to try again.";

CommandDataRequest smbutilRequest(const char* command, const std::string& path) {
    return CommandDataRequest{
        .executable = ToolPaths::current().smbutil,
        .arguments = {command, "-m", path, "-f", "JSON"},
        .timeout = 8,
        .stdoutLimit = 2'097'152,
        .stderrLimit = 16'384,
    };
}

}  // namespace

SMBConnectionDiagnostics::SMBConnectionDiagnostics()
    : SMBConnectionDiagnostics(std::make_shared<CommandDataRunner>(),
                               std::make_shared<SystemMountTable>(),
                               std::make_shared<SystemFinderVolumeName>()) {}

SMBConnectionDiagnostics::SMBConnectionDiagnostics(
    std::shared_ptr<CommandDataRunning> runner, std::shared_ptr<MountTableReading> table,
    std::shared_ptr<FinderVolumeNameReading> volumeNames, std::shared_ptr<const Clock> wallClock)
    : runner(std::move(runner)),
      table(std::move(table)),
      volumeNames_(std::move(volumeNames)),
      wallClock_(std::move(wallClock)) {}

ConnectionDetails SMBConnectionDiagnostics::details(const MountRecord& record,
                                                    std::stop_token stop) {
    ensureMountUnchanged(record, *table);

    // Multichannel runs beside statshares; any failure of it only means "no Multichannel
    // description". It stops with the caller, and when statshares fails.
    std::optional<CommandDataResult> multichannel;
    // The result slot is declared before the thread and so outlives it. The request is built here,
    // on the calling thread, and captured by value.
    std::jthread multichannelRun(
        [&, request = smbutilRequest("multichannel", record.path)](std::stop_token own) {
            try {
                multichannel = runner->run(request, own);
            } catch (...) {
                // An exception leaving a thread function would call std::terminate, so it ends
                // here as an absent result.
                multichannel.reset();
            }
        });
    std::optional<std::stop_callback<std::function<void()>>> followCaller;
    // The thread has its own stop source, so the caller's stop must be forwarded. If the caller
    // has already stopped, the callback runs at once.
    followCaller.emplace(stop, [&multichannelRun] { multichannelRun.request_stop(); });

    CommandDataResult statshares;
    bool started = true;
    try {
        statshares = runner->run(smbutilRequest("statshares", record.path), stop);
    } catch (const CommandDataError& error) {
        // Without the stop request, the join would wait until multichannel finished or reached its
        // own time limit.
        multichannelRun.request_stop();
        multichannelRun.join();
        if (error.kind() != CommandDataError::Kind::launchFailed) throw;
        started = false;
    } catch (...) {
        multichannelRun.request_stop();
        multichannelRun.join();
        throw;
    }
    // A system without the tool (a FUSE volume has no session tool to ask) has no details to
    // give, now or at any later try: its own error says so, not the runner's, which names no
    // reason a person could read.
    if (!started) throw ConnectionDetailsUnsupported();
    // After success multichannel is awaited, not stopped. The forwarding callback stays in place
    // until then, so the caller can still cut this wait short.
    multichannelRun.join();
    followCaller.reset();

    if (stop.stop_requested()) throw CancellationError();
    ensureMountUnchanged(record, *table);
    if (statshares.status != 0 || statshares.truncated) {
        throw PondrixError::message(kUnavailable);
    }
    std::optional<std::string> multichannelOutput;
    // Incomplete JSON is dropped here, while for statshares the same conditions are an error.
    if (multichannel && multichannel->status == 0 && !multichannel->truncated) {
        multichannelOutput = std::move(multichannel->stdout);
    }

    ConnectionDetails details = ConnectionDetailsReader::read(
        record, wallClock_->now(), statshares.stdout, multichannelOutput);
    try {
        details.actualFinderName = volumeNames_->volumeName(record.path);
    } catch (const std::exception&) {
        details.actualFinderName.reset();  // an unreadable name is only absent
    }
    // The volume name was read after the previous check, so it needs one of its own.
    ensureMountUnchanged(record, *table);
    return details;
}

}  // namespace drivlet
