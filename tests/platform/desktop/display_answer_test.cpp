// Where a start looks for its display before the toolkit connects, and what it hears there:
// real UNIX sockets that answer, take the connection and stay silent, or are not there.

#include "platform/desktop/display_answer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {
namespace {

using namespace std::chrono_literals;

// Stands in for the process environment, so the cases do not depend on the session the tests run
// in. A variable absent from the map gives nullptr, as getenv does for an unset one. The map is
// moved into the closure, and the returned pointers point into it, so they are good only while
// that closure lives.
EnvironmentLookup environmentOf(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

// The defaults suit a display reached through local sockets alone: no hosts, and port 0 because
// nothing is asked over TCP.
DisplayPlace x11(std::string choice, std::vector<std::string> sockets,
                 std::vector<std::string> hosts = {}, std::uint16_t port = 0) {
    return {std::move(choice), DisplayProtocol::x11, std::move(sockets), std::move(hosts), port};
}

DisplayPlace wayland(std::string choice, std::string socket) {
    return {std::move(choice), DisplayProtocol::wayland, {std::move(socket)}, {}, 0};
}

std::string abstract(const std::string& path) {
    // The leading NUL is what marks a Linux socket name as abstract. It is built by count, since a
    // string made from the literal "\0" would be empty and the result would be the plain path.
    return std::string(1, '\0') + path;
}

// Nothing is connected here; only the list of places is checked, and its order counts, because the
// vectors are compared element by element. The TCP port is 6000 plus the display number, so :7
// gives 6007 and :4711 gives 10711. For :4294967297, which is 2^32 + 1, the number wraps to 1 and
// the port is 6001.
TEST(DisplayAnswer, TheDisplaysTheToolkitTriesInItsOrder) {
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        // An empty list means there is nothing to ask before the toolkit connects. It covers
        // settings that name no display as well as those left to the toolkit itself.
        std::vector<DisplayPlace> expected;
    } cases[] = {
        // No host: the local sockets, then TCP on the local host, as the X library tries them.
        {"local X display",
         {{"DISPLAY", ":7"}},
         {x11("DISPLAY=:7", {abstract("/tmp/.X11-unix/X7"), "/tmp/.X11-unix/X7"},
              {"127.0.0.1", "::1"}, 6007)}},
        // The number as the library reads it, with strtoul: its decimal value, not its digits.
        {"leading zeros",
         {{"DISPLAY", ":077"}},
         {x11("DISPLAY=:077", {abstract("/tmp/.X11-unix/X77"), "/tmp/.X11-unix/X77"},
              {"127.0.0.1", "::1"}, 6077)}},
        {"a sign and a blank before the number",
         {{"DISPLAY", ": +5.0"}},
         {x11("DISPLAY=: +5.0", {abstract("/tmp/.X11-unix/X5"), "/tmp/.X11-unix/X5"},
              {"127.0.0.1", "::1"}, 6005)}},
        {"a number past the range wraps as the library's int",
         {{"DISPLAY", ":4294967297"}},
         {x11("DISPLAY=:4294967297", {abstract("/tmp/.X11-unix/X1"), "/tmp/.X11-unix/X1"},
              {"127.0.0.1", "::1"}, 6001)}},
        {"screen and unix host",
         {{"DISPLAY", "unix:12.1"}},
         {x11("DISPLAY=unix:12.1", {abstract("/tmp/.X11-unix/X12"), "/tmp/.X11-unix/X12"})}},
        {"the unix protocol takes the local sockets whatever the host",
         {{"DISPLAY", "unix/localhost:3"}},
         {x11("DISPLAY=unix/localhost:3", {abstract("/tmp/.X11-unix/X3"), "/tmp/.X11-unix/X3"})}},
        {"inet takes IPv4 alone",
         {{"DISPLAY", "inet/localhost:3"}},
         {x11("DISPLAY=inet/localhost:3", {}, {"127.0.0.1"}, 6003)}},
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
         {{"DISPLAY", "tcp/localhost:2"}},
         {x11("DISPLAY=tcp/localhost:2", {}, {"127.0.0.1", "::1"}, 6002)}},
        // Where the library connects nowhere, the toolkit fails at once by itself.
        {"tcp without a host reaches nothing", {{"DISPLAY", "tcp/:2"}}, {}},
        {"tcp to the unix host reaches nothing", {{"DISPLAY", "tcp/unix:2"}}, {}},
        {"a protocol the library does not know", {{"DISPLAY", "local/:2"}}, {}},
        {"a screen that is no number", {{"DISPLAY", ":7.x"}}, {}},
        {"a host name is the toolkit's to look up", {{"DISPLAY", "far.example:0"}}, {}},
        {"no display number", {{"DISPLAY", "nonsense"}}, {}},
        {"no digit after the colon", {{"DISPLAY", ":x"}}, {}},
        {"no display at all", {}, {}},
        {"offscreen names no display", {{"DISPLAY", ":7"}, {"QT_QPA_PLATFORM", "offscreen"}}, {}},
        {"platform options after the name",
         {{"DISPLAY", "unix:7"}, {"QT_QPA_PLATFORM", "xcb:nograb"}},
         {x11("DISPLAY=unix:7", {abstract("/tmp/.X11-unix/X7"), "/tmp/.X11-unix/X7"})}},
        {"a Wayland session tries Wayland first",
         {{"DISPLAY", "unix:7"},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_RUNTIME_DIR", "/run/user/1000"},
          {"WAYLAND_DISPLAY", "wayland-1"}},
         {wayland("WAYLAND_DISPLAY=wayland-1", "/run/user/1000/wayland-1"),
          x11("DISPLAY=unix:7", {abstract("/tmp/.X11-unix/X7"), "/tmp/.X11-unix/X7"})}},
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
    // `backlog`: how many connections its queue holds before the server takes one; `abstract`:
    // listening in the abstract namespace, under its path's name, rather than at the path.
    explicit DisplayServer(int backlog = 4, bool abstract = false) {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the
        // pointer it returns points into that buffer. Assigning it to folder_ copies the name
        // before pattern goes away.
        std::string pattern = std::filesystem::temp_directory_path() / "drivlet-display-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        // Must be set before bind, since address() and length() both read it. For an abstract
        // socket the folder only lends a unique name, and no X0 file appears in it.
        path_ = (abstract ? std::string(1, '\0') : std::string()) + folder_ + "/X0";
        listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::bind(listener_.get(), address(), length()), 0) << std::strerror(errno);
        // From here on clients can connect without any accept: the kernel completes their
        // connections and keeps them in the queue. The silent-server case relies on this.
        EXPECT_EQ(::listen(listener_.get(), backlog), 0);
    }
    ~DisplayServer() {
        // The thread uses the listener and other members, so it has to end before they are
        // destroyed, and destroying a std::thread that is still joinable would terminate the test
        // program. It is not joinable if answerOnce was not called or question() has already
        // joined it.
        if (server_.joinable()) server_.join();
        std::filesystem::remove_all(folder_);
    }
    // Its address, with a leading '\0' for one in the abstract namespace.
    const std::string& path() const { return path_; }

    // Connects to it until its queue is full, and holds those connections.
    void fillQueue() {
        for (;;) {
            // Non-blocking, so that a full queue shows as EAGAIN at once. A blocking connect would
            // wait for room that nobody makes, and the loop would never end.
            UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(client.get(), address(), length()) != 0) {
                EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
                return;
            }
            // The loop goes on until the kernel refuses rather than trusting the backlog as an
            // exact count. The number kept here later tells answerOnce how many connections stand
            // ahead of the one under test.
            waiting_.push_back(std::move(client));
        }
    }

    // After `delay`, takes the connections that fill its queue (fillQueue), then takes one more,
    // reads the question and answers with `reply` (none: closes it).
    void answerOnce(std::string reply, std::chrono::milliseconds delay = 0ms) {
        // Call fillQueue first if it is needed: the thread reads waiting_ without a lock. It
        // writes question_ without one too, which is why question() joins before reading it.
        server_ = std::thread([this, reply = std::move(reply), delay] {
            std::this_thread::sleep_for(delay);
            // The queue is served in order, so the fillers come out before the client under test.
            // Each is closed at once, and taking them makes the room that client is waiting for.
            for (std::size_t taken = 0; taken < waiting_.size(); ++taken)
                (void)UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // Blocks until a client connects. A test that calls answerOnce must therefore also ask
            // this server, or the join in question() or the destructor does not return.
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // Both protocols' first questions are 12 bytes long.
            char question[12];
            std::size_t got = 0;
            // A stream may hand over the 12 bytes in pieces, so reading goes on until all have
            // come. A closed connection or an error ends the loop early, and the shorter question
            // then shows in the test's check of its size or content.
            while (got < sizeof question) {
                const ssize_t read = ::read(client.get(), question + got, sizeof question - got);
                if (read <= 0) break;
                got += static_cast<std::size_t>(read);
            }
            question_ = std::string(question, got);
            // With an empty reply nothing is written, and the client only sees the connection
            // close when the thread's function ends.
            if (!reply.empty()) (void)::write(client.get(), reply.data(), reply.size());
        });
    }
    std::string question() {
        // Waits for the exchange to finish, so it belongs after the ask: called before it, it
        // would wait for a client that has not come yet.
        if (server_.joinable()) server_.join();
        return question_;
    }

  private:
    const sockaddr* address() {
        address_.sun_family = AF_UNIX;
        // Copied by size because an abstract name begins with a NUL, at which a string copy would
        // stop. The rest of address_ is zero from its initializer, which supplies the terminator
        // of an ordinary path.
        std::memcpy(address_.sun_path, path_.data(), path_.size());
        return reinterpret_cast<const sockaddr*>(&address_);
    }
    socklen_t length() const {
        // A path counts its terminating NUL, but an abstract name must not: every byte within the
        // length is part of that name, so one more would name another socket. A 30-character path
        // gives 30 + 1 bytes after the offset; its abstract form is already 31 long with the
        // leading NUL and adds 0.
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size() +
                                      (path_.front() == '\0' ? 0 : 1));
    }

    sockaddr_un address_{};
    std::string folder_;
    std::string path_;
    UniqueFd listener_;
    std::vector<UniqueFd> waiting_;
    std::thread server_;
    std::string question_;
};

// Each block has servers of its own, whose destructors join their threads before the next block
// starts. The 30s bounds are for cases that should end long before them, while 300ms is used where
// the bound itself must run out.
TEST(DisplayAnswer, WhatTheStartHearsAtTheDisplay) {
    {
        SCOPED_TRACE("an X server that replies to the set-up");
        DisplayServer server;
        // The length is given because the reply contains NULs, and without it the string would
        // stop after its first byte.
        server.answerOnce(std::string("\x01\0\x0b\0\0\0\0\0", 8));
        EXPECT_EQ(askDisplay(x11("DISPLAY=:0", {server.path()}), 30s), DisplayAnswer::answers);
        // The question is the X set-up request: "l" announces the low byte first, so version 11 is
        // written as \x0b\0. The zeros after it include the lengths of the authorization name and
        // data, so none is sent.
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
        // Shows that the ask used its whole bound and did not give up early on a server that is
        // merely slow.
        EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
        // This second connection also fits in the default queue of 4, so the result is again
        // silence after connecting and not a failure to be accepted.
        EXPECT_EQ(firstSilentDisplay({x11("DISPLAY=:0", {server.path()})}, 300ms),
                  (SilentDisplay{x11("DISPLAY=:0", {server.path()}), DisplayAnswer::silent}));
    }
    // The window system's library waits in its connect while the queue is full: the start waits
    // as long as its bound, and no longer.
    for (const auto& [name, abstractName] :
         {std::pair{"a path", false}, std::pair{"an abstract socket", true}}) {
        SCOPED_TRACE(std::string("a server whose queue of connections is full, at ") + name);
        DisplayServer server(0, abstractName);
        server.fillQueue();
        const DisplayPlace place = x11("DISPLAY=:0", {server.path()});
        const auto began = std::chrono::steady_clock::now();
        // Differs from silent in how far the ask got: here the connection never entered the queue,
        // whereas a silent server's connection was made and only the reply is missing.
        EXPECT_EQ(askDisplay(place, 300ms), DisplayAnswer::unaccepted);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, 300ms);
        // Nobody takes the held connections, so the queue is still full for this second ask. The
        // result names the place along with the reason.
        EXPECT_EQ(firstSilentDisplay({place}, 300ms),
                  (SilentDisplay{place, DisplayAnswer::unaccepted}));
    }
    {
        SCOPED_TRACE("a full queue that the server empties within the bound, then answers");
        DisplayServer server(0);
        server.fillQueue();
        // The 200ms delay makes the ask meet a full queue first, so it has to keep trying to
        // connect and not report the first refusal.
        server.answerOnce("x", 200ms);
        UniqueFd answered;
        EXPECT_EQ(askDisplay(x11("DISPLAY=:0", {server.path()}), 30s, &answered),
                  DisplayAnswer::answers);
        // The fillers send nothing, so 12 bytes show that the thread read from the asking client
        // and not from one of them.
        EXPECT_EQ(server.question().size(), 12u);
    }
    {
        SCOPED_TRACE("nothing there: the toolkit says so itself");
        const DisplayPlace nowhere =
            x11("DISPLAY=:0", {abstract("/drivlet-test/none/X0"), "/nonexistent/drivlet/X0"});
        // Both the abstract name and the path must fail for this answer. Absence is not silence,
        // so the search below reports no silent display.
        EXPECT_EQ(askDisplay(nowhere, 30s), DisplayAnswer::notThere);
        EXPECT_EQ(firstSilentDisplay({nowhere}, 30s), std::nullopt);
    }
    {
        SCOPED_TRACE("the first display that answers is the one the toolkit uses");
        DisplayServer silent;
        DisplayServer answering;
        answering.answerOnce("x");
        const DisplayPlace nowhere = wayland("WAYLAND_DISPLAY=w", "/nonexistent/drivlet/w");
        // The missing Wayland socket is passed over and the answering server ends the search. The
        // last server would stay silent if asked, and would then be reported, so nullopt also
        // shows that the search stopped before it.
        EXPECT_EQ(firstSilentDisplay({nowhere, x11("DISPLAY=:0", {answering.path()}),
                                      x11("DISPLAY=:1", {silent.path()})},
                                     30s),
                  std::nullopt);
    }
}

}  // namespace
}  // namespace drivlet::platform
