#include <gtest/gtest.h>

#include <map>
#include <stop_token>

#include "base/error.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "mount/inspect/inspection_support.hpp"
#include "mount/inspect/share_listing.hpp"
#include "mount/inspect/smb_share_discovery.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "support/cpu_time.hpp"

namespace drivlet {
namespace {

using testing::fixture;

const std::string ambiguous =
    "The server returned an incomplete or ambiguous share list. Enter a share name manually.";
const std::string needPassword =
    "Enter a password for this server and account before browsing shares.";
const std::string header =
    "Share" + std::string(43, ' ') + "Type" + std::string(4, ' ') + "Comments";
const std::string separator(31, '-');

using testing::messageOf;

// A row with its name padded to the name column in bytes.
std::string row(const std::string& name, const std::string& type, const std::string& comment = "") {
    std::string line = name;
    if (line.size() < 48) line.resize(48, ' ');
    std::string typeColumn = type;
    typeColumn.resize(8, ' ');
    return line + typeColumn + comment;
}

std::string listing(const std::vector<std::string>& rows, const std::string& count) {
    std::string text = header + "\n" + separator + "\n";
    for (const std::string& line : rows) text += line + "\n";
    return text + "\n" + count + " shares listed";
}

TEST(ShareListingTest, ReadsDiskRowsOfTheToolsTable) {
    // Text before the header, printers, IPC, duplicates and leading spaces; CR LF line ends,
    // as a terminal gives them, read the same.
    const std::vector<std::string> expected = {"Media", "print$", "  Spaced", "Fotos \u00e4\u00f6"};
    std::string view = fixture("smbutil-view.txt");
    EXPECT_EQ(ShareListing::diskShares(view), expected);
    for (std::size_t at = 0; (at = view.find('\n', at)) != std::string::npos; at += 2) {
        view.insert(at, 1, '\r');
    }
    EXPECT_EQ(ShareListing::diskShares(view), expected);
    EXPECT_EQ(ShareListing::diskShares(listing({}, "0")), std::vector<std::string>{});
    EXPECT_EQ(ShareListing::diskShares(listing({}, "-0") + "\n\n\n"), std::vector<std::string>{});
    EXPECT_EQ(ShareListing::diskShares(listing({row("A", "Disk")}, "+1")),
              std::vector<std::string>{"A"});
    // Mixed line ends: a lone CR also ends a line.
    EXPECT_EQ(ShareListing::diskShares(header + "\r" + separator + "\r\n" + row("B", "Disk") +
                                       "\r\r1 shares listed"),
              std::vector<std::string>{"B"});
}

TEST(ShareListingTest, RefusesAnyTableWhoseColumnsAreInDoubt) {
    const std::string name47(47, 'n');
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"empty", ""},
        {"no header", separator + "\n" + row("A", "Disk") + "\n\n1 shares listed"},
        {"header with a trailing space", header + " \n" + separator + "\n\n0 shares listed"},
        {"short separator", header + "\n" + std::string(30, '-') + "\n\n0 shares listed"},
        {"header alone", header + "\n" + separator},
        {"fewer rows than counted", listing({row("A", "Disk"), row("B", "Disk")}, "3")},
        {"more rows than counted", listing({row("A", "Disk"), row("B", "Disk")}, "1")},
        {"no blank line before the count",
         header + "\n" + separator + "\n" + row("A", "Disk") + "\n1 shares listed"},
        {"no count", header + "\n" + separator + "\n" + row("A", "Disk") + "\n"},
        {"count with a space", listing({row("A", "Disk")}, " 1")},
        {"negative count", listing({}, "-1")},
        {"count word", listing({}, "no")},
        {"55-byte row", listing({row("A", "Disk").substr(0, 55)}, "1")},
        {"name into the type column", listing({name47 + "xDisk    "}, "1")},
        {"unknown type", listing({row("A", "Disc")}, "1")},
        {"type in the wrong column",
         listing({std::string(48, ' ').replace(0, 1, "A") + " Disk   "}, "1") + "x"},
        {"empty name", listing({row("", "Disk")}, "1")},
        {"type word in a comment", listing({row("A", "Disk", "see Disk    here")}, "1")},
        {"padded printer in a comment", listing({row("A", "IPC", "Printer ")}, "1")},
        {"invalid UTF-8 name", listing({row("A\xff", "Disk")}, "1")},
        {"non-ASCII type column", listing({row("A", "Disk\xc3\xa4")}, "1")},
        {"blank row among rows", listing({row("A", "Disk"), ""}, "2")},
    };
    for (const auto& [name, output] : refused) {
        EXPECT_EQ(messageOf([&listed = output] { ShareListing::diskShares(listed); }), ambiguous)
            << name;
    }
    // A comment shorter than a padded type name, or naming one without the padding, is fine.
    EXPECT_EQ(ShareListing::diskShares(
                  listing({row("A", "Disk", "Disk"), row("B", "Disk", "Printer, IPC")}, "2")),
              (std::vector<std::string>{"A", "B"}));
}

class MemoryCredentialStore final : public CredentialStore {
  public:
    using CredentialStore::password;
    std::map<std::string, SecretString> passwords;
    int reads = 0;

    bool hasPassword(const Uuid& id) override { return passwords.count(id.text()) > 0; }
    std::optional<SecretString> password(const Uuid& id) override {
        ++reads;
        const auto found = passwords.find(id.text());
        if (found == passwords.end()) return std::nullopt;
        return found->second;
    }
    void save(const SecretString& password, const Uuid& id) override {
        passwords[id.text()] = password;
    }
    void remove(const Uuid& id) override { passwords.erase(id.text()); }
};

class ScriptedTerminalRunner final : public SMBProcessRunning {
  public:
    using SMBProcessRunning::run;
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        std::optional<std::string> secret;
        double timeout;
        std::int64_t outputLimit;
    };
    std::vector<Call> calls;
    SecureProcessResult result{0, listing({row("Media", "Disk")}, "1"), false, false};

    SecureProcessResult run(const std::string& executable,
                            const std::vector<std::string>& arguments,
                            const std::optional<SecretString>& secret, double timeout,
                            std::int64_t outputLimit, std::stop_token) override {
        calls.push_back({executable, arguments,
                         secret ? std::optional<std::string>(secret->reveal()) : std::nullopt,
                         timeout, outputLimit});
        SecureProcessResult answer = result;
        answer.passwordSupplied = secret.has_value();
        return answer;
    }
};

class ShareDiscoveryTest : public ::testing::Test {
  protected:
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<ScriptedTerminalRunner> runner = std::make_shared<ScriptedTerminalRunner>();
    SMBShareDiscovery discovery{store, runner};
    Share saved{Uuid::random(), "Media", "NAS.example.", "Media", "DOMAIN\\Alice", "Media", false};

    void SetUp() override { store->save(SecretString("saved pw"), saved.id); }

    ShareListingResult list(const std::string& server, const std::string& username,
                            std::optional<std::string> typed, std::optional<Share> share,
                            ShareConnectAs mode = ShareConnectAs::registeredUser) {
        std::optional<SecretString> password;
        if (typed) password = SecretString(*typed);
        return discovery.listDiskShares(server, username, password, share, mode, {});
    }
};

TEST_F(ShareDiscoveryTest, GuestListingTypesNothing) {
    const ShareListingResult result =
        list("nas.example", "", std::nullopt, saved, ShareConnectAs::guest);
    EXPECT_EQ(result, (ShareListingResult{{"Media"}, false}));
    ASSERT_EQ(runner->calls.size(), 1u);
    EXPECT_EQ(runner->calls[0].executable, ToolPaths::current().smbutil);
    EXPECT_EQ(runner->calls[0].arguments,
              (std::vector<std::string>{"view", "-g", "-N", "//guest@nas.example"}));
    EXPECT_EQ(runner->calls[0].secret, std::nullopt);
    EXPECT_EQ(runner->calls[0].timeout, 35);
    EXPECT_EQ(runner->calls[0].outputLimit, 65'536);
    EXPECT_EQ(store->reads, 0);
}

TEST_F(ShareDiscoveryTest, RegisteredListingBuildsAnEncodedTarget) {
    struct Case {
        std::string server, username, target;
    };
    const std::vector<Case> cases = {
        {"nas.example", "alice", "//alice@nas.example"},
        {"smb://nas.example", "a@b;c d", "//a%40b%3Bc%20d@nas.example"},
        {"fe80::1", "alice", "//alice@[fe80::1]"},
        {"[fe80::1]", "alice", "//alice@[fe80::1]"},
        {"nas", "j\u00f6rg:x", "//j%C3%B6rg%3Ax@nas"},
    };
    for (const Case& c : cases) {
        runner->calls.clear();
        const ShareListingResult result = list(c.server, c.username, "pw", std::nullopt);
        EXPECT_TRUE(result.passwordWasSubmitted);
        ASSERT_EQ(runner->calls.size(), 1u);
        EXPECT_EQ(runner->calls[0].arguments, (std::vector<std::string>{"view", "-f", c.target}));
        EXPECT_EQ(runner->calls[0].secret, "pw");
    }
}

TEST_F(ShareDiscoveryTest, SavedPasswordIsLentOnlyWithinItsAccount) {
    // Same server up to case and one trailing dot, same account up to case and "\" vs ";".
    list("nas.EXAMPLE", "domain;ALICE", "", saved);
    list("nas.example", "Domain\\alice", std::nullopt, saved);
    ASSERT_EQ(runner->calls.size(), 2u);
    EXPECT_EQ(runner->calls[0].secret, "saved pw");
    EXPECT_EQ(runner->calls[1].secret, "saved pw");
    EXPECT_EQ(store->reads, 2);

    Share guestShare = saved;
    guestShare.connectAs = ShareConnectAs::guest;
    Share emptyPassword = saved;
    emptyPassword.id = Uuid::random();
    store->save(SecretString(""), emptyPassword.id);
    Share noPassword = saved;
    noPassword.id = Uuid::random();
    const std::vector<std::pair<std::string, std::function<void()>>> refused = {
        {"no saved share", [&] { list("nas.example", "domain;alice", "", std::nullopt); }},
        {"other server", [&] { list("nas2.example", "domain;alice", "", saved); }},
        {"other user", [&] { list("nas.example", "domain;bob", "", saved); }},
        {"guest share", [&] { list("nas.example", "domain;alice", "", guestShare); }},
        {"empty saved password", [&] { list("nas.example", "domain;alice", "", emptyPassword); }},
        {"no saved password", [&] { list("nas.example", "domain;alice", "", noPassword); }},
    };
    for (const auto& [name, call] : refused) {
        EXPECT_EQ(messageOf(call), needPassword) << name;
    }
    EXPECT_EQ(runner->calls.size(), 2u);
}

TEST_F(ShareDiscoveryTest, RefusesEntriesAndPasswordsBeforeRunningTheTool) {
    const std::string tooLong =
        "This password cannot be submitted securely for browsing. Enter the share name manually.";
    const std::string guestEntry = "Enter a server before browsing shares.";
    const std::string registeredEntry = "Enter a server and username before browsing shares.";
    const auto guest = ShareConnectAs::guest;
    const auto registered = ShareConnectAs::registeredUser;
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"guest with share", [&] { list("smb://nas/Media", "", std::nullopt, {}, guest); },
         guestEntry},
        {"registered with share", [&] { list("smb://nas/Media", "alice", "pw", {}, registered); },
         registeredEntry},
        {"no username", [&] { list("nas", "", "pw", {}, registered); }, registeredEntry},
        {"control in username", [&] { list("nas", "al\tice", "pw", {}, registered); },
         registeredEntry},
        {"control in guest username", [&] { list("nas", "x\u200b", std::nullopt, {}, guest); },
         guestEntry},
        {"901 bytes", [&] { list("nas", "alice", std::string(899, 'a') + "\u00e9", {}); }, tooLong},
        {"control in password", [&] { list("nas", "alice", "p\nw", {}); }, tooLong},
        {"address with a port", [&] { list("smb://nas:445", "alice", "pw", {}); },
         "Enter a server URL without a username, port, query or fragment."},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.call), c.message) << c.name;
    EXPECT_TRUE(runner->calls.empty());

    EXPECT_NO_THROW(list("nas", "alice", std::string(898, 'a') + "\u00e9", {}));
    EXPECT_EQ(runner->calls.size(), 1u);

    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(discovery.listDiskShares("nas", "alice", SecretString("pw"), std::nullopt,
                                          source.get_token()),
                 CancellationError);
    EXPECT_EQ(runner->calls.size(), 1u);
}

TEST_F(ShareDiscoveryTest, ToolFailuresHaveTheirOwnSentences) {
    runner->result = {0, std::string(10, 'x'), false, true};
    EXPECT_EQ(messageOf([&] { list("nas", "alice", "pw", {}); }),
              "The share list is too long to display. Enter a share name manually.");
    runner->result = {1, listing({row("Media", "Disk")}, "1"), false, false};
    EXPECT_EQ(messageOf([&] { list("nas", "alice", "pw", {}); }),
              "Could not list shares on this server. Check the address and credentials, or "
              "enter a share name manually.");
    runner->result = {0, listing({row("Media", "Disk")}, "2"), false, false};
    EXPECT_EQ(messageOf([&] { list("nas", "alice", "pw", {}); }), ambiguous);
}

TEST_F(ShareDiscoveryTest, OffersExactlyTheNamesTheConnectionTestConfirms) {
    // Names holding a type word, in any case, and leading blanks are whole names here, as they
    // are for the connection test.
    const std::string table = listing(
        {row("Backup Disk", "Disk", "nightly"), row("Team disk 2", "Disk"),
         row("Shared Printer Drivers", "Disk"), row("  Spaced", "Disk"), row("Laser", "Printer")},
        "5");
    runner->result = {0, table, false, false};
    const std::vector<std::string> offered = {"Backup Disk", "Team disk 2",
                                              "Shared Printer Drivers", "  Spaced"};
    EXPECT_EQ(list("nas", "alice", "pw", {}).shares, offered);
    for (const std::string& name : offered) EXPECT_TRUE(ShareListing::showsShare(table, name));
    EXPECT_FALSE(ShareListing::showsShare(table, "Backup"));

    // A line of 4,000 leading blanks is refused by both, at once.
    std::string blanks = listing({row(std::string(4000, ' ') + "Media", "Disk")}, "1");
    runner->result = {0, blanks, false, false};
    const auto cost = testing::cpuTimeOf([&] {
        EXPECT_EQ(messageOf([&] { list("nas", "alice", "pw", {}); }), ambiguous);
        EXPECT_FALSE(ShareListing::showsShare(blanks, "Media"));
    });
    EXPECT_LT(cost.count(), 1.0);
}

TEST(ShareDiscoveryToolTest, GuestListingFromAFakeSmbutilOnATerminal) {
    testing::ToolFolder folder;
    const std::string view = folder.data("view.txt", fixture("smbutil-view.txt"));
    ToolPaths paths;
    paths.smbutil = folder.tool(
        "smbutil", "printf '%s\\n' \"$*\" > " + folder.file("arguments") + "\n/bin/cat " + view);
    ToolPaths::Replacement replacement(paths);
    SMBShareDiscovery discovery(std::make_shared<MemoryCredentialStore>(),
                                std::make_shared<SecureProcessRunner>());
    const ShareListingResult result =
        discovery.listDiskShares("nas", "", std::nullopt, std::nullopt, ShareConnectAs::guest, {});
    EXPECT_EQ(result,
              (ShareListingResult{{"Media", "print$", "  Spaced", "Fotos \u00e4\u00f6"}, false}));
    EXPECT_EQ(folder.read("arguments"), "view -g -N //guest@nas\n");

    // A registered listing types the password only at the tool's no-echo prompt.
    paths.smbutil = folder.tool("smbutil-prompting",
                                "printf '%s\\n' \"$*\" > " + folder.file("arguments") +
                                    "\n/bin/stty -echo; printf 'Password for nas: '; read -r pw; "
                                    "[ \"$pw\" = 'se cret' ] || exit 5; /bin/cat " +
                                    view);
    ToolPaths::Replacement prompting(paths);
    const ShareListingResult typed = discovery.listDiskShares(
        "nas", "alice", SecretString("se cret"), std::nullopt, ShareConnectAs::registeredUser, {});
    EXPECT_EQ(typed.shares.size(), 4u);
    EXPECT_TRUE(typed.passwordWasSubmitted);
    EXPECT_EQ(folder.read("arguments"), "view -f //alice@nas\n");

    paths.smbutil = "/nonexistent/smbutil";
    ToolPaths::Replacement absent(paths);
    // Without the tool the terminal runner sees it exit at once, unsuccessfully.
    EXPECT_EQ(messageOf([&] {
                  discovery.listDiskShares("nas", "", std::nullopt, std::nullopt,
                                           ShareConnectAs::guest, {});
              }),
              "Could not list shares on this server. Check the address and credentials, or enter "
              "a share name manually.");
}

}  // namespace
}  // namespace drivlet
