// Where a start looks for its display before the toolkit connects, and what it hears there:
// real UNIX sockets that answer, take the connection and stay silent, or are not there.

#include "platform/desktop/display_answer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {
namespace {

using namespace std::chrono_literals;

EnvironmentLookup environmentOf(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

DisplayPlace x11(std::string choice, std::vector<std::string> sockets,
                 std::vector<std::string> hosts = {}, std::uint16_t port = 0) {
    return {std::move(choice), DisplayProtocol::x11, std::move(sockets), std::move(hosts), port};
}

DisplayPlace wayland(std::string choice, std::string socket) {
    return {std::move(choice), DisplayProtocol::wayland, {std::move(socket)}, {}, 0};
}

std::string abstract(const std::string& path) {
    return std::string(1, '\0') + path;
}

TEST(DisplayAnswer, TheDisplaysTheToolkitTriesInItsOrder) {
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<DisplayPlace> expected;
    } cases[] = {
        {"local X display",
         {{"DISPLAY", ":7"}},
         {x11("DISPLAY=:7", {abstract("/tmp/.X11-unix/X7"), "/tmp/.X11-unix/X7"})}},
        {"screen and unix host",
         {{"DISPLAY", "unix:12.1"}},
         {x11("DISPLAY=unix:12.1", {abstract("/tmp/.X11-unix/X12"), "/tmp/.X11-unix/X12"})}},
        {"forwarded display on the local host",
         {{"DISPLAY", "localhost:10.0"}},
         {x11("DISPLAY=localhost:10.0", {}, {"127.0.0.1", "::1"}, 6010)}},
        {"numeric host",
         {{"DISPLAY", "127.0.0.1:4711"}},
         {x11("DISPLAY=127.0.0.1:4711", {}, {"127.0.0.1"}, 10711)}},
        {"bracketed IPv6 host",
         {{"DISPLAY", "[::1]:3"}},
         {x11("DISPLAY=[::1]:3", {}, {"::1"}, 6003)}},
        {"tcp to the local host",
         {{"DISPLAY", "tcp/:2"}},
         {x11("DISPLAY=tcp/:2", {}, {"127.0.0.1", "::1"}, 6002)}},
        {"a host name is the toolkit's to look up", {{"DISPLAY", "far.example:0"}}, {}},
        {"no display number", {{"DISPLAY", "nonsense"}}, {}},
        {"no display at all", {}, {}},
        {"offscreen names no display", {{"DISPLAY", ":7"}, {"QT_QPA_PLATFORM", "offscreen"}}, {}},
        {"platform options after the name",
         {{"DISPLAY", ":7"}, {"QT_QPA_PLATFORM", "xcb:nograb"}},
         {x11("DISPLAY=:7", {abstract("/tmp/.X11-unix/X7"), "/tmp/.X11-unix/X7"})}},
        {"a Wayland session tries Wayland first",
         {{"DISPLAY", ":7"},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_RUNTIME_DIR", "/run/user/1000"},
          {"WAYLAND_DISPLAY", "wayland-1"}},
         {wayland("WAYLAND_DISPLAY=wayland-1", "/run/user/1000/wayland-1"),
          x11("DISPLAY=:7", {abstract("/tmp/.X11-unix/X7"), "/tmp/.X11-unix/X7"})}},
        {"Wayland's default socket",
         {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         {wayland("WAYLAND_DISPLAY=wayland-0", "/run/user/1000/wayland-0")}},
        {"Wayland at an absolute path",
         {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "/tmp/w/socket"}},
         {wayland("WAYLAND_DISPLAY=/tmp/w/socket", "/tmp/w/socket")}},
        {"the list stops at a platform without a display",
         {{"QT_QPA_PLATFORM", "offscreen;xcb"}, {"DISPLAY", ":7"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displaysToAsk(environmentOf(c.environment)), c.expected);
    }
}

// A UNIX socket in a folder of the test's own, listening; what it does with a connection is the
// test's to say.
class DisplayServer {
  public:
    DisplayServer() {
        std::string pattern = std::filesystem::temp_directory_path() / "drivlet-display-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        path_ = folder_ + "/X0";
        listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                  0);
        EXPECT_EQ(::listen(listener_.get(), 4), 0);
    }
    ~DisplayServer() {
        if (server_.joinable()) server_.join();
        std::filesystem::remove_all(folder_);
    }
    const std::string& path() const { return path_; }

    // Takes one connection, reads the question and answers with `reply` (none: closes it).
    void answerOnce(std::string reply) {
        server_ = std::thread([this, reply = std::move(reply)] {
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // Both protocols' first questions are 12 bytes long.
            char question[12];
            std::size_t got = 0;
            while (got < sizeof question) {
                const ssize_t read = ::read(client.get(), question + got, sizeof question - got);
                if (read <= 0) break;
                got += static_cast<std::size_t>(read);
            }
            question_ = std::string(question, got);
            if (!reply.empty()) (void)::write(client.get(), reply.data(), reply.size());
        });
    }
    std::string question() {
        if (server_.joinable()) server_.join();
        return question_;
    }

  private:
    std::string folder_;
    std::string path_;
    UniqueFd listener_;
    std::thread server_;
    std::string question_;
};

TEST(DisplayAnswer, WhatTheStartHearsAtTheDisplay) {
    {
        SCOPED_TRACE("an X server that replies to the set-up");
        DisplayServer server;
        server.answerOnce(std::string("\x01\0\x0b\0\0\0\0\0", 8));
        EXPECT_EQ(askDisplay(x11("DISPLAY=:0", {server.path()}), 30s), DisplayAnswer::answers);
        EXPECT_EQ(server.question(), std::string("l\0\x0b\0\0\0\0\0\0\0\0\0", 12));
    }
    {
        SCOPED_TRACE("a server that closes the connection has answered");
        DisplayServer server;
        server.answerOnce("");
        EXPECT_EQ(askDisplay(wayland("WAYLAND_DISPLAY=w", server.path()), 30s),
                  DisplayAnswer::answers);
        EXPECT_EQ(server.question().size(), 12u);
    }
    {
        SCOPED_TRACE("a server that takes the connection and never replies");
        DisplayServer server;  // the connection waits in its queue; nothing reads it
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(askDisplay(x11("DISPLAY=:0", {server.path()}), 300ms), DisplayAnswer::silent);
        EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
        EXPECT_EQ(firstSilentDisplay({x11("DISPLAY=:0", {server.path()})}, 300ms),
                  x11("DISPLAY=:0", {server.path()}));
    }
    {
        SCOPED_TRACE("nothing there: the toolkit says so itself");
        const DisplayPlace nowhere =
            x11("DISPLAY=:0", {abstract("/drivlet-test/none/X0"), "/nonexistent/drivlet/X0"});
        EXPECT_EQ(askDisplay(nowhere, 30s), DisplayAnswer::notThere);
        EXPECT_EQ(firstSilentDisplay({nowhere}, 30s), std::nullopt);
    }
    {
        SCOPED_TRACE("the first display that answers is the one the toolkit uses");
        DisplayServer silent;
        DisplayServer answering;
        answering.answerOnce("x");
        const DisplayPlace nowhere = wayland("WAYLAND_DISPLAY=w", "/nonexistent/drivlet/w");
        EXPECT_EQ(firstSilentDisplay({nowhere, x11("DISPLAY=:0", {answering.path()}),
                                      x11("DISPLAY=:1", {silent.path()})},
                                     30s),
                  std::nullopt);
    }
}

}  // namespace
}  // namespace drivlet::platform
