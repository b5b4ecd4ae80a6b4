#include "platform/network/smb_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

namespace drivlet {
namespace {

using namespace platform;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

std::optional<std::string> url(const char* domain, const char* user, const char* password,
                               const char* host, const char* share, int port) {
    const std::unique_ptr<char, FreeDeleter> text(
        SMBCreateURLString(domain, user, password, host, share, port));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

TEST(SmbClientUrl, EncodesAccountPasswordAndShareAndKeepsTheHost) {
    EXPECT_EQ(url(nullptr, "alice", "secret", "fileserver", "Media", -1),
              "smb://alice:secret@fileserver/Media");
    EXPECT_EQ(url(nullptr, "DOMAIN\\name", "p@ss:w/rd %", "[fe80::1]", "Fam Média", 1445),
              "smb://DOMAIN%5Cname:p%40ss%3Aw%2Frd%20%25@[fe80::1]:1445/Fam%20M%C3%A9dia");
    EXPECT_EQ(url(nullptr, "guest", "", "127.0.0.1", "Public", -1),
              "smb://guest:@127.0.0.1/Public");
    EXPECT_EQ(url("WORKGROUP", "alice", "secret", "fileserver", "Media", -1), std::nullopt);
    EXPECT_EQ(url(nullptr, "alice", nullptr, "fileserver", "Media", -1), std::nullopt);
    EXPECT_EQ(url(nullptr, "alice", "secret", "", "Media", -1), std::nullopt);
    EXPECT_EQ(url(nullptr, "alice", "secret", "fileserver", "Media", 0), std::nullopt);
    EXPECT_EQ(url(nullptr, "alice", "secret", "fileserver", "Media", 65536), std::nullopt);
}

// A loopback listener on a port of the system's choosing.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(SmbClientSession, OpensOnlyWhenTheServerPortAnswers) {
    Listener listener;
    const std::string address =
        "smb://alice:secret@127.0.0.1:" + std::to_string(listener.port()) + "/Media";

    SMBHANDLE server = nullptr;
    errno = 0;
    EXPECT_EQ(SMBOpenServerEx(address.c_str(), &server, kSMBOpenNoUserInteraction), 0u);
    EXPECT_NE(server, nullptr);
    SMBReleaseServer(server);

    listener.close();
    server = reinterpret_cast<SMBHANDLE>(&listener);
    errno = 0;
    EXPECT_EQ(SMBOpenServerEx(address.c_str(), &server, kSMBOpenNoUserInteraction),
              kSMBStatusConnectionRefused);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(server, nullptr);
}

TEST(SmbClientSession, MalformedAddressesNeverConnect) {
    for (const char* address :
         {"smb://127.0.0.1/Media", "smb://alice:x@/Media", "http://alice@127.0.0.1/Media",
          "smb://alice:x@127.0.0.1:99999/Media", "smb://a@b@127.0.0.1/Media", "not a url"}) {
        SMBHANDLE server = nullptr;
        errno = 0;
        EXPECT_EQ(SMBOpenServerEx(address, &server, 0), kSMBStatusInvalidParameter) << address;
        EXPECT_EQ(errno, EINVAL) << address;
        EXPECT_EQ(server, nullptr);
    }
    EXPECT_EQ(SMBOpenServerEx(nullptr, nullptr, 0), kSMBStatusInvalidParameter);
}

}  // namespace
}  // namespace drivlet
