#pragma once
// The app model with its control server on a real socket in a temporary folder, and clients
// that send raw request lines from their own threads while the test drives the model's
// executor, moving virtual time in 0.2 s steps while a request waits.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "control/wire/control_codec.hpp"
#include "model/model_fixture.hpp"
#include "platform/system/unified_log.hpp"
#include "platform/system/unique_fd.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::testing {

// One request line sent on a fresh connection; everything the server wrote until it closed.
inline std::string exchangeLine(const std::string& socketPath, const std::string& line) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(),
                std::min(socketPath.size(), sizeof address.sun_path - 1));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return "connect failed";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t count =
            ::send(fd.get(), line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (count <= 0) return "send failed";
        written += static_cast<std::size_t>(count);
    }
    timeval limit{20, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (count <= 0) return received;
        received.append(buffer, static_cast<std::size_t>(count));
    }
}

class ControlModelTest : public ModelTest {
  protected:
    ControlModelTest() {
        AppModel::Services s = services();
        s.controlSocketURL = socketPath;
        model = AppModel::make(executor, std::move(s));
        model->controlLog = platform::UnifiedLog("local.pondrix.Pondrix", "control", log);
    }

    // Sends one raw line from a client thread.
    std::future<std::string> send(std::string line) {
        return std::async(std::launch::async, [path = socketPath, line = std::move(line)] {
            return exchangeLine(path, line);
        });
    }

    static bool isReady(const std::future<std::string>& answer) {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // Drives the model until the answer arrives, moving virtual time in 0.2 s steps while it
    // has not; gives up after `virtualSeconds`.
    std::string drive(std::future<std::string>& answer, double virtualSeconds = 60) {
        for (double moved = 0; moved <= virtualSeconds; moved += 0.2) {
            if (executor.runUntil([&] { return isReady(answer); }, 0.02)) return answer.get();
            executor.advance(0.2);
        }
        ADD_FAILURE() << "no answer within " << virtualSeconds << " s of virtual time";
        return {};
    }

    // Moves virtual time by `seconds` in 0.2 s steps, letting worker results arrive between.
    void pass(double seconds) {
        for (double moved = 0; moved < seconds - 1e-9; moved += 0.2) {
            executor.runUntil([] { return false; }, 0.01);
            executor.advance(0.2);
        }
        executor.runUntil([] { return false; }, 0.01);
    }

    static ControlResponse decoded(const std::string& line) {
        std::string_view bytes(line);
        if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
        return ControlCodec::decodeResponse(bytes);
    }

    // Sends the line and decodes the answer.
    ControlResponse request(const std::string& line, double virtualSeconds = 60) {
        auto answer = send(line);
        return decoded(drive(answer, virtualSeconds));
    }

    TemporaryFolder folder{"drivlet-ctl"};
    std::string socketPath = folder / "control.sock";
    std::shared_ptr<platform::RecordingLogSink> log =
        std::make_shared<platform::RecordingLogSink>();
};

}  // namespace drivlet::testing
