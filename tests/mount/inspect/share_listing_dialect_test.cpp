/*
 * Feeds fixed tool output to the smbutil and smbclient forms of ShareListingDialect and compares
 * what each makes of it. The tests follow a listing from the command-line arguments, through
 * reading rows into disk shares and confirming a single share, to turning a failed run's output
 * into a reason and a readable sentence. Where both dialects are built they share the same paths,
 * so a rule that holds for one tool is seen next to the other's behaviour. Refusals are checked by
 * their full message, not only by the fact that something was thrown.
 */
#include "mount/inspect/share_listing_dialect.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/error.hpp"
#include "mount/inspect/inspection_support.hpp"
#include "mount/process/tool_paths.hpp"

namespace drivlet {
namespace {

// Both dialects must refuse with exactly this sentence, since the tests compare the whole text;
// rewording it in the dialect means changing it here too.
const std::string ambiguousListing =
    "The server returned an incomplete or ambiguous share list. Enter a share name manually.";

using testing::messageOf;

// Only the two listing tools are filled in, with different paths, so a factory that picked the
// wrong field would show up in the executable checks.
ToolPaths dialectPaths() {
    ToolPaths tools;
    tools.smbutil = "/usr/bin/smbutil";
    tools.smbclient = "/usr/bin/smbclient";
    return tools;
}

TEST(ShareListingDialectTest, ArgumentsNameTheAccountTheWayEachToolReadsIt) {
    const ShareListingDialect bsd = ShareListingDialect::smbutil(dialectPaths());
    const ShareListingDialect samba = ShareListingDialect::smbclient(dialectPaths());
    EXPECT_EQ(bsd.executable, "/usr/bin/smbutil");
    EXPECT_EQ(samba.executable, "/usr/bin/smbclient");

    // Each case holds one target and the complete argument list for each tool. Vectors compare
    // element by element, so the order of the options counts as well as their presence.
    struct Case {
        ListingTarget target;
        std::vector<std::string> smbutil;
        std::vector<std::string> smbclient;
    };
    // The "-g" is in every smbclient list, but smbutil gets it only for the target without an
    // account, where it replaces "-f" and comes with "-N" and the user "guest". For smbclient the
    // missing account drops "-U" and its value and adds "-N".
    const std::vector<Case> cases = {
        {{"files", "alice"},
         {"view", "-f", "//alice@files"},
         {"-L", "//files", "-U", "alice", "-g"}},
        // The saved ";" after a domain becomes the "\" smbclient reads; smbutil gets it
        // percent-encoded, as every user part of an address.
        {{"files", "CORP;alice"},
         {"view", "-f", "//CORP%3Balice@files"},
         {"-L", "//files", "-U", "CORP\\alice", "-g"}},
        {{"files", "CORP\\a b"},
         {"view", "-f", "//CORP%5Ca%20b@files"},
         {"-L", "//files", "-U", "CORP\\a b", "-g"}},
        {{"[fe80::1]", std::nullopt},
         {"view", "-g", "-N", "//guest@[fe80::1]"},
         {"-L", "//[fe80::1]", "-N", "-g"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bsd.arguments(c.target), c.smbutil) << c.target.host;
        EXPECT_EQ(samba.arguments(c.target), c.smbclient) << c.target.host;
    }
}

TEST(ShareListingDialectTest, GrepableListingKeepsDiskSharesAndRefusesAnyLineInDoubt) {
    const ShareListingDialect samba = ShareListingDialect::smbclient(dialectPaths());
    // An empty vector and no vector are different results: empty output is an accepted listing
    // with no disk shares, while nullopt expects diskShares to throw.
    struct Case {
        std::string output;
        std::optional<std::vector<std::string>> shares;  // none: refused
    };
    // The share name is what stands between the first and second separator, so "Disk|Media|a |
    // b|c" gives "Media" and leaves the rest as comment. Names keep their leading spaces and the
    // order in which they first appear. A row with an empty type is skipped, but one with an
    // unknown type such as "Folder" makes the whole listing refused.
    const std::vector<Case> cases = {
        // What the tool prints on its terminal after the password was typed.
        {"Password for [WORKGROUP\\alice]:\r\nDisk|share|Files of the registered user\r\n"
         "Disk|public|Guests welcome\r\nIPC|IPC$|IPC Service (Samba 4.17.12-Debian)\r\n"
         "SMB1 disabled -- no workgroup available",
         std::vector<std::string>{"share", "public"}},
        // A comment may hold the separator; duplicates count once; printers and devices are
        // no disk shares; the workgroup rows of an SMB1 server are notes.
        {"Disk|Media|a | b|c\nPrinter|laser|\nDevice|com1|\nDisk|Media|again\n"
         "Disk|  Spaced|\nServer|FILES|\nWorkgroup|HOME|FILES",
         std::vector<std::string>{"Media", "  Spaced"}},
        {"|odd|a share of a kind without a name\nDisk|x|", std::vector<std::string>{"x"}},
        {"", std::vector<std::string>{}},
        {"Disk|x|\nReconnecting with SMB1 for workgroup listing.\n"
         "Unable to connect with SMB1 -- no workgroup available",
         std::vector<std::string>{"x"}},
        {"NetBIOS over TCP disabled -- no workgroup available", std::vector<std::string>{}},
        // Doubt: a line without both separators, an empty name, an unknown type, text the
        // tool never writes in this mode, a prompt after the first row.
        {"Disk|share", std::nullopt},
        {"Disk||comment", std::nullopt},
        {"Folder|share|", std::nullopt},
        {"Disk|share|\nsomething else", std::nullopt},
        {"Disk|share|\nPassword for [W\\a]:", std::nullopt},
        {"Disk|\xff\xfe|", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.shares) {
            EXPECT_EQ(samba.diskShares(c.output), *c.shares) << c.output;
        } else {
            // Comparing the message keeps an unrelated exception from passing as the expected
            // refusal.
            EXPECT_EQ(messageOf([&] { samba.diskShares(c.output); }), ambiguousListing) << c.output;
        }
    }
}

TEST(ShareListingDialectTest, EachDialectFindsTheShareInItsOwnFormat) {
    const ShareListingDialect bsd = ShareListingDialect::smbutil(dialectPaths());
    const ShareListingDialect samba = ShareListingDialect::smbclient(dialectPaths());
    // "Share" and "Media" both have five letters and are followed by 43 spaces, so "Type" and
    // "Disk" start at the same offset, 48. A different share name needs its padding adjusted to
    // stay aligned with the header.
    const std::string table = "Share" + std::string(43, ' ') + "Type    Comments\n" +
                              std::string(31, '-') + "\nMedia" + std::string(43, ' ') +
                              "Disk    \n\n1 shares listed";
    const std::string grepable = "Disk|Media|files\nIPC|IPC$|IPC Service";
    // The lookup ignores letter case, while diskShares below returns the name as the server
    // spelled it.
    EXPECT_TRUE(bsd.showsShare(table, "MEDIA"));
    EXPECT_FALSE(bsd.showsShare(table, "Other"));
    EXPECT_EQ(bsd.diskShares(table), std::vector<std::string>{"Media"});
    EXPECT_TRUE(samba.showsShare(grepable, "media"));
    // Confirming a share is wider than offering one: an IPC row counts here, though diskShares
    // leaves it out.
    EXPECT_TRUE(samba.showsShare(grepable, "ipc$"));
    // "files" stands only in the comment column, which is not searched.
    EXPECT_FALSE(samba.showsShare(grepable, "files"));
    // The second field of a workgroup row is no share name, even when it equals the one asked for.
    EXPECT_FALSE(samba.showsShare("Workgroup|Media|FILES", "Media"));
    // Neither reads the other's format.
    EXPECT_FALSE(samba.showsShare(table, "Media"));
    // On a foreign format diskShares throws, where showsShare answers false; callers have to
    // handle the two differently.
    EXPECT_EQ(messageOf([&] { bsd.diskShares(grepable); }), ambiguousListing);
    EXPECT_EQ(messageOf([&] { samba.diskShares(table); }), ambiguousListing);
}

TEST(ShareListingDialectTest, TheConnectionTestConfirmsWhatDiscoveryOffersAndNothingElse) {
    const ShareListingDialect samba = ShareListingDialect::smbclient(dialectPaths());
    const std::string listing =
        "Password for [DOMAIN\\alice]:\nDisk|Backup Disk|nightly\nDisk|Team disk 2|\n"
        "Disk|  Spaced|\nPrinter|Laser|office\nSMB1 disabled -- no workgroup available\n";
    // The order is that of the listing and the two leading spaces are part of the name. The
    // printer is absent here but is still confirmed further down.
    const std::vector<std::string> offered = {"Backup Disk", "Team disk 2", "  Spaced"};
    EXPECT_EQ(samba.diskShares(listing), offered);
    // Each name that discovery returns must be found again in the same text, or a share picked
    // from the list would fail its own connection test.
    for (const std::string& name : offered) EXPECT_TRUE(samba.showsShare(listing, name)) << name;
    EXPECT_TRUE(samba.showsShare(listing, "LASER"));
    // The whole name has to match: "Backup" is only the start of "Backup Disk", and "Spaced" lacks
    // the leading spaces of the listed name.
    EXPECT_FALSE(samba.showsShare(listing, "Backup"));
    EXPECT_FALSE(samba.showsShare(listing, "Spaced"));
    // A listing discovery refuses confirms nothing, not even its well-formed rows.
    const std::string doubtful = listing + "some stray line\n";
    // The listing ends with a newline, so the added text forms a row of its own instead of
    // lengthening the last note.
    EXPECT_EQ(messageOf([&] { samba.diskShares(doubtful); }), ambiguousListing);
    EXPECT_FALSE(samba.showsShare(doubtful, "Backup Disk"));
}

TEST(ShareListingDialectTest, OnlyTheGrepableDialectDropsItsPasswordQuestion) {
    const ShareListingDialect bsd = ShareListingDialect::smbutil(dialectPaths());
    const ShareListingDialect samba = ShareListingDialect::smbclient(dialectPaths());
    const std::string output =
        "Password for [WORKGROUP\\alice]:\r\nsession setup failed: NT_STATUS_LOGON_FAILURE";
    // The line break after the prompt, here a carriage return and a newline, goes with it, so the
    // failure text starts cleanly.
    EXPECT_EQ(samba.withoutPrompt(output), "session setup failed: NT_STATUS_LOGON_FAILURE");
    // The prompt is dropped only at the very start of the output; on a later line it stays, along
    // with whatever follows it.
    EXPECT_EQ(samba.withoutPrompt("a\nPassword for [x]: typed\nb"),
              "a\nPassword for [x]: typed\nb");
    EXPECT_EQ(bsd.withoutPrompt(output), output);
}

TEST(ShareListingDialectTest, TheServersStatusCodesReadAsWordsAndReasons) {
    const ShareListingDialect bsd = ShareListingDialect::smbutil(dialectPaths());
    const ShareListingDialect samba = ShareListingDialect::smbclient(dialectPaths());
    using R = ConnectionEventReason;
    const std::string refused = "The server did not accept this account and password.";
    const std::string restricted =
        "The server restricts this account. Ask the server's owner to allow it.";
    const std::string unreachable =
        "Could not reach the SMB server. Check the server address and that it is running, then "
        "retry.";
    // The two flags differ on purpose: NT_STATUS_WRONG_PASSWORD is a refused account to
    // smbclient's dialect but means nothing to smbutil's.
    struct Case {
        std::string output;
        bool samba;  // smbclient reads it as a refused account
        bool bsd;    // the shared words do
        std::optional<R> reason;
        std::string readable;  // what a person is shown
    };
    // Recognising a refused account and naming a reason are separate answers. The smbutil
    // "Authentication error" text is a refusal for both dialects, yet it holds no status code, so
    // the reason stays empty and the text is shown unchanged.
    const std::vector<Case> cases = {
        {"Password for [WORKGROUP\\alice]:\r\nsession setup failed: NT_STATUS_LOGON_FAILURE", true,
         true, R::authentication, refused},
        {"session setup failed: NT_STATUS_WRONG_PASSWORD", true, false, R::authentication, refused},
        {"tree connect failed: NT_STATUS_ACCESS_DENIED", true, false, R::authentication,
         "The server does not let this account use the share."},
        {"session setup failed: NT_STATUS_ACCOUNT_LOCKED_OUT", true, false, R::authentication,
         restricted},
        {"session setup failed: NT_STATUS_PASSWORD_MUST_CHANGE", true, false, R::authentication,
         restricted},
        {"smbutil: server rejected the connection: Authentication error", true, true, std::nullopt,
         "smbutil: server rejected the connection: Authentication error"},
        // The prompt and the failure share a line when the connection fails before the prompt's
        // answer is read.
        {"Password for [WORKGROUP\\alice]:do_connect: Connection to 10.1.1.1 failed (Error "
         "NT_STATUS_CONNECTION_REFUSED)",
         false, false, R::serverUnavailable, unreachable},
        {"do_connect: Connection to nas.invalid failed (Error NT_STATUS_UNSUCCESSFUL)", false,
         false, R::serverUnavailable, unreachable},
        {"do_connect: Connection to files failed (Error NT_STATUS_HOST_UNREACHABLE)", false, false,
         R::networkUnavailable,
         "The network has no way to the server. Check the network connection and the server "
         "address."},
        {"protocol negotiation failed: NT_STATUS_IO_TIMEOUT", false, false, R::timedOut,
         "The server did not answer in time. Check the server address and network, then retry."},
        {"tree connect failed: NT_STATUS_BAD_NETWORK_NAME", false, false, R::configuration,
         "Authenticated, but the named share was not listed by the server."},
        // Only whole codes count.
        {"tree connect failed: NT_STATUS_ACCESS_DENIED_SOMEHOW", false, false, std::nullopt,
         "tree connect failed: NT_STATUS_ACCESS_DENIED_SOMEHOW"},
        {"something else", false, false, std::nullopt, "something else"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(samba.looksLikeAuthenticationFailure(c.output), c.samba) << c.output;
        EXPECT_EQ(bsd.looksLikeAuthenticationFailure(c.output), c.bsd) << c.output;
        EXPECT_EQ(samba.failureReason(c.output), c.reason) << c.output;
        EXPECT_EQ(samba.readableFailure(c.output), c.readable) << c.output;
        // The smbutil dialect gives no reason and returns the text as it came, password prompt
        // included, even for output full of status codes.
        EXPECT_EQ(bsd.failureReason(c.output), std::nullopt) << c.output;
        EXPECT_EQ(bsd.readableFailure(c.output), c.output) << c.output;
    }
    // Where the native connector has no live counterpart, a refused account is final.
    EXPECT_TRUE(bsd.nativeConnectorAvailable);
    EXPECT_FALSE(samba.nativeConnectorAvailable);
}

}  // namespace
}  // namespace drivlet
