#include "mount/routes/rclone_mount_dialect.hpp"

#include "base/smb_url.hpp"
#include "mount/process/tool_paths.hpp"

namespace drivlet {

namespace {

// The account split at its domain separator: "DOMAIN;user" and "DOMAIN\user" both name user
// "user" of domain "DOMAIN".
struct Account {
    std::string domain;
    std::string user;
};

Account account(const std::string& username) {
    const std::size_t separator = username.find_first_of(";\\");
    if (separator == std::string::npos) return {"", username};
    return {username.substr(0, separator), username.substr(separator + 1)};
}

// The server as a host name for the tools, without the brackets of an IPv6 literal.
std::string bareHost(const std::string& server) {
    if (server.size() > 2 && server.front() == '[' && server.back() == ']')
        return server.substr(1, server.size() - 2);
    return server;
}

// The server as an address carries it.
std::string rcloneAddressHost(const std::string& server) {
    const std::string bare = bareHost(server);
    if (bare.find(':') != std::string::npos) return "[" + bare + "]";
    return bare;
}

bool isGuest(const Share& share) {
    return share.connectAs == ShareConnectAs::guest;
}

}  // namespace

std::vector<std::string> RcloneMountDialect::signInArguments(const Share& share) const {
    const std::string service = "//" + rcloneAddressHost(share.server) + "/" + share.shareName;
    if (isGuest(share)) return {service, "-U", "guest", "-N", "-c", "exit"};
    const Account parts = account(share.username);
    const std::string user = parts.domain.empty() ? parts.user : parts.domain + "\\" + parts.user;
    return {service, "-U", user, "-c", "exit"};
}

std::string RcloneMountDialect::configuration(const Share& share,
                                              const std::string& obscuredPassword) const {
    std::string text = "[" + std::string(remoteName) + "]\n";
    text += "type = smb\n";
    text += "host = " + bareHost(share.server) + "\n";
    if (isGuest(share)) {
        text += "user = guest\n";
        return text;
    }
    const Account parts = account(share.username);
    text += "user = " + parts.user + "\n";
    if (!parts.domain.empty()) text += "domain = " + parts.domain + "\n";
    text += "pass = " + obscuredPassword + "\n";
    return text;
}

std::vector<std::string> RcloneMountDialect::mountArguments(
    const Share& share, const std::string& destination,
    const std::string& configurationPath) const {
    return {"mount",           std::string(remoteName) + ":" + share.shareName,
            destination,       "--config",
            configurationPath, "--devname",
            deviceName(share), "--daemon",
            "--daemon-wait",   daemonWait};
}

std::string RcloneMountDialect::deviceName(const Share& share) {
    // A guest volume names the share's account, so that it is recognised as the share's own.
    const std::string user = share.username.empty() ? "guest" : share.username;
    return "//" + percentEncodedUnreserved(user) + "@" + rcloneAddressHost(share.server) + "/" +
           percentEncodedUnreserved(share.shareName);
}

RcloneMountDialect RcloneMountDialect::of(const ToolPaths& paths) {
    return RcloneMountDialect{.smbclient = paths.smbclient, .rclone = paths.rclone};
}

}  // namespace drivlet
