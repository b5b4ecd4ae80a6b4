/*
 * Runs a one-thread TLS server whose constructor is ready for clients when it returns and whose
 * destructor stops it. The server loads the certificate and key files while it is constructed;
 * clients that verify it need the CA file. The background thread takes one connection at a time,
 * reads one request, looks its path up and answers. Test threads share the route table and the
 * list of requests with it under one mutex, so routes may be added while it runs.
 */
#pragma once
// A small HTTPS server on 127.0.0.1 for tests: it answers GET requests from a table of paths
// (status and body; unknown paths get 404) and records the paths asked for. Certificates come
// from TestCertificates, made fresh by the openssl tool in a temporary folder.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temporary_folder.hpp"

namespace drivlet::testing {

// A certificate authority and a server certificate for IP 127.0.0.1 signed by it.
class TestCertificates {
  public:
    TestCertificates() : folder_("drivlet-test-tls") {
        const std::string dir = folder_.path().string();
        const std::string script =
            "cd '" + dir +
            "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Test Authority' "
            "-addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
            "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
            "extendedKeyUsage=serverAuth\\n' > server.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out server.pem -days 2 -extfile server.ext";
        // The parentheses put the whole chain in a subshell, so the redirection silences every
        // command and not just the last. The && links stop at the first failing step, whose
        // non-zero status reaches this check.
        if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("the test certificates could not be made");
    }
    std::string caFile() const { return folder_ / "ca.pem"; }
    std::string certificateFile() const { return folder_ / "server.pem"; }
    std::string keyFile() const { return folder_ / "server.key"; }

  private:
    TemporaryFolder folder_;
};

class HttpsTestServer {
  public:
    explicit HttpsTestServer(const TestCertificates& certificates) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ ||
            SSL_CTX_use_certificate_file(context_, certificates.certificateFile().c_str(),
                                         SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, certificates.keyFile().c_str(),
                                        SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the test server's TLS context could not be made");
        // The port in the address stays 0, so the kernel picks a free one and servers in parallel
        // tests do not collide; getsockname then reads back which it was. As listen comes before
        // the thread starts, an early client waits in the backlog instead of being refused.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0)
            throw std::runtime_error("the test server could not listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    // The byte in the pipe wakes the poll in run(), which may have no timeout to end it. The join
    // must come before the closes and the free, because the thread uses the descriptors and the
    // context until it returns. A connection being answered is finished first.
    ~HttpsTestServer() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
        SSL_CTX_free(context_);
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

    // Serving a path again replaces its status and body for later requests. The path must match
    // the request target exactly, query string included.
    void serve(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        routes_[path] = {status, std::move(body)};
    }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    struct Route {
        int status;
        std::string body;
    };

    void run() {
        while (true) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // The stop pipe is looked at before the listener, so connections still waiting at
            // shutdown are not accepted.
            if (fds[1].revents) return;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Each blocking receive or send gives up after five seconds, so a silent client cannot
            // hold up the only thread, and with it the destructor's join, for good.
            timeval timeout{5, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            answer(client);
            ::close(client);
        }
    }

    void answer(int client) {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            // Reads until the blank line that ends the headers, since one read may bring only part
            // of them, or until 65536 bytes have come.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // For "GET /a HTTP/1.1" the first space is at 3, so start is 4; the next is at 6,
            // which gives the two characters "/a". An empty request gives an empty path, which is
            // recorded too.
            const std::size_t start = request.find(' ') + 1;
            const std::string path = request.substr(start, request.find(' ', start) - start);
            Route route{404, "not found"};
            {
                // The path is recorded before the answer is sent, so a client that has its
                // response finds the path in requests(). The route is copied, so the lock is not
                // held during network writes.
                std::lock_guard lock(mutex_);
                requests_.push_back(path);
                if (auto found = routes_.find(path); found != routes_.end()) route = found->second;
            }
            const std::string response =
                "HTTP/1.1 " + std::to_string(route.status) +
                " Answer\r\nContent-Length: " + std::to_string(route.body.size()) +
                "\r\nConnection: close\r\n\r\n" + route.body;
            std::size_t sent = 0;
            while (sent < response.size()) {
                const int n = SSL_write(ssl, response.data() + sent,
                                        static_cast<int>(response.size() - sent));
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // OpenSSL's error queue belongs to the thread, so errors of a failed handshake would
        // otherwise still be there for the next connection.
        ERR_clear_error();
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
};

}  // namespace drivlet::testing
