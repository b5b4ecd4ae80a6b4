#include "library/mount_identity.hpp"

#include <gtest/gtest.h>

#include "library/pondrix_error.hpp"
#include "support/cpu_time.hpp"

namespace drivlet {
namespace {

Share makeIdentityShare(std::string server, std::string shareName, std::string username,
                        std::optional<std::string> mountAtPath = std::nullopt) {
    return Share(Uuid::random(), "Media", std::move(server), shareName, std::move(username),
                 shareName, false, std::move(mountAtPath));
}

MountRecord makeRecord(std::string server, std::string shareName,
                       std::optional<std::string> username, std::string path = "/Volumes/Media") {
    return MountRecord{std::move(server), std::move(shareName), std::move(username),
                       std::move(path), "1:2"};
}

TEST(MountIdentity, NormalizedHost) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"FileServer.Example.", "fileserver.example"},
        {"[FE80::1]", "fe80::1"},
        {"[fe80::1].", "[fe80::1]"},
        {"host..", "host."},
        {" host", " host"},
        {"", ""},
        {"[]", ""},
        {"ÉCOLE", "école"},
        {"%41", "%41"},
    };
    for (const auto& [host, expected] : cases)
        EXPECT_EQ(MountIdentity::normalizedHost(host), expected) << host;
}

TEST(MountIdentity, ParsesMountSources) {
    struct Case {
        std::string source;
        std::optional<MountRecord> expected;
    };
    const auto record = [](std::string server, std::string share, std::optional<std::string> user) {
        return MountRecord{std::move(server), std::move(share), std::move(user), "/Volumes/X",
                           "7:9"};
    };
    const std::vector<Case> cases = {
        {"//DOMAIN;alice@FileServer/Media", record("fileserver", "Media", "DOMAIN;alice")},
        {"//alice:secret@host/Media", record("host", "Media", "alice")},
        {"//a@b@host/Media", record("host", "Media", "a@b")},
        {"//fileserver/My%20Files", record("fileserver", "My Files", std::nullopt)},
        {"//fileserver/My\\040Files", record("fileserver", "My Files", std::nullopt)},
        {"//fileserver/a/b", record("fileserver", "a/b", std::nullopt)},
        {"//@fileserver/share", record("fileserver", "share", "")},
        {"//dave%40example.com@nas/100%25", record("nas", "100%", "dave@example.com")},
        {"//bad%zz@nas/50%", record("nas", "50%", "bad%zz")},  // undecodable stays as is
        {"//u@[FE80::1]/Data", record("fe80::1", "Data", "u")},
        {"//u@nas/%FF", record("nas", "%FF", "u")},      // not UTF-8 once decoded
        {"//u@Host%41/S", record("host%41", "S", "u")},  // hosts are not decoded
        {"//nas/caf\\303\\251", record("nas", "café", std::nullopt)},
        {"//nas/x\\377", record("nas", "x\xEF\xBF\xBD", std::nullopt)},
        {"//fileserver", std::nullopt},
        {"//@/share", std::nullopt},
        {"//nas.local@./share", std::nullopt},
        {"//u@[]/share", std::nullopt},
        {"//fileserver/", std::nullopt},
        {"/fileserver/share", std::nullopt},
        {"fileserver:/share", std::nullopt},
    };
    for (const auto& c : cases) {
        const MountTableEntry entry{"/Volumes/X", c.source, "smbfs", "7:9"};
        EXPECT_EQ(MountIdentity::parseMountRecord(entry), c.expected) << c.source;
    }
}

TEST(MountIdentity, DecodesOnlyWellFormedOctalEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\\040b", "a b"}, {"\\101\\102", "AB"},   {"\\400", "\\400"},
        {"\\08", "\\08"},   {"end\\04", "end\\04"}, {"\\\\134", "\\\\"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(MountIdentity::decodeOctalEscapes(input), expected) << input;
}

TEST(MountIdentity, SmbMountsKeepOnlyParsableSmbfsRowsInOrder) {
    const std::vector<MountTableEntry> entries = {
        {"/Volumes/A", "//nas/A", "smbfs", "1:1"},   {"/Volumes/B", "//nas/B", "SMBFS", "2:2"},
        {"/mnt/nfs", "//nas/C", "nfs", "3:3"},       {"/Volumes/D", "//nas", "smbfs", "4:4"},
        {"/Volumes/E", "//u@nas/E", "smbfs", "5:5"},
    };
    const std::vector<MountRecord> expected = {
        {"nas", "A", std::nullopt, "/Volumes/A", "1:1"},
        {"nas", "E", "u", "/Volumes/E", "5:5"},
    };
    EXPECT_EQ(MountIdentity::smbMounts(entries), expected);
}

TEST(MountIdentity, MatchesAndMatchesAtExpectedPath) {
    struct Case {
        const char* what;
        MountRecord record;
        Share share;
        bool matches;
        bool atExpectedPath;
    };
    const std::vector<Case> cases = {
        {"no user", makeRecord("nas", "Media", std::nullopt),
         makeIdentityShare("NAS", "Media", "bob"), true, false},
        {"empty user", makeRecord("nas", "Media", ""), makeIdentityShare("nas", "Media", "bob"),
         true, false},
        {"folded account", makeRecord("nas", "Media", "domain;alice"),
         makeIdentityShare("nas", "Media", "DOMAIN\\Alice"), true, true},
        {"share name case", makeRecord("nas", "MEDIA", "alice"),
         makeIdentityShare("nas", "Media", "alice"), true, true},
        {"other account", makeRecord("nas", "Media", "carol"),
         makeIdentityShare("nas", "Media", "alice"), false, false},
        {"other server", makeRecord("nas2", "Media", "alice"),
         makeIdentityShare("nas", "Media", "alice"), false, false},
        {"fqdn and bracket forms", makeRecord("fe80::1", "Media", "alice"),
         makeIdentityShare("[FE80::1]", "Media", "alice"), true, true},
        {"host root dot", makeRecord("nas.example", "Media", "alice"),
         makeIdentityShare("NAS.Example.", "Media", "alice"), true, true},
        {"other share", makeRecord("nas", "Media2", std::nullopt),
         makeIdentityShare("nas", "Media", "alice"), false, false},
        {"other path", makeRecord("nas", "Media", "alice", "/Volumes/Media-1"),
         makeIdentityShare("nas", "Media", "alice"), true, false},
        {"mount at path", makeRecord("nas", "Media", "alice", "/srv/media"),
         makeIdentityShare("nas", "Media", "alice", "/srv/media"), true, true},
        {"decomposed path", makeRecord("nas", "Media", "alice", "/srv/cafe\u0301"),
         makeIdentityShare("nas", "Media", "alice", "/srv/caf\u00e9"), true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MountIdentity::matches(c.record, c.share), c.matches) << c.what;
        EXPECT_EQ(MountIdentity::matchesAtExpectedPath(c.record, c.share), c.atExpectedPath)
            << c.what;
    }
}

TEST(MountIdentity, SmbURL) {
    struct Case {
        std::string server, shareName, username;
        bool includeUser;
        std::string expected;  // the address, or the error text
    };
    const std::string unusable = "Enter a hostname or IP address and a single SMB share name.";
    const std::string invalid = "The server address is invalid.";
    const std::vector<Case> cases = {
        {"fileserver", "Media", "alice", true, "smb://alice@fileserver/Media"},
        {"fileserver", "Media", "alice", false, "smb://fileserver/Media"},
        {"fe80::1", "Media", "", false, "smb://[fe80::1]/Media"},
        {"[fe80::1]", "Media", "", false, "smb://[fe80::1]/Media"},
        {"fe80::1%en0", "Media", "", false, "smb://[fe80::1%25en0]/Media"},
        {"nas", "Media", "a b", true, "smb://a%20b@nas/Media"},
        {"nas", "Media", "DOM\\jo;é@x.y~", true, "smb://DOM%5Cjo%3B%C3%A9%40x.y~@nas/Media"},
        {"nas", "Media", "", true, "smb://@nas/Media"},
        {"nas", "My Files;1?#%", "", false, "smb://nas/My%20Files%3B1%3F%23%25"},
        {"nas", "Café", "", false, "smb://nas/Caf%C3%A9"},
        {"", "Media", "", true, unusable},
        {"nas", "", "", true, unusable},
        {"n as", "Media", "", true, unusable},
        {"nas\u2028", "Media", "", true, unusable},
        {"user@nas", "Media", "", true, unusable},
        {"nas/x", "Media", "", true, unusable},
        {"nas?", "Media", "", true, unusable},
        {"nas", "a/b", "", true, unusable},
        {"nas", "a\\b", "", true, unusable},
        {"nas", "Media", "al\u200bice", false, unusable},  // user tested without includeUser
        {"nas:445", "Media", "", false, invalid},
        {"[fe80::1", "Media", "", false, invalid},
        {"n[a]s", "Media", "", false, invalid},
    };
    for (const auto& c : cases) {
        const auto share =
            Share(Uuid::random(), "X", c.server, c.shareName, c.username, c.shareName, false);
        try {
            EXPECT_EQ(MountIdentity::smbURL(share, c.includeUser), c.expected) << c.server;
        } catch (const PondrixError& error) {
            EXPECT_EQ(error.kind(), PondrixError::Kind::message);
            EXPECT_EQ(error.description(), c.expected) << c.server << " " << c.shareName;
        }
    }
}

TEST(MountIdentity, LooksLikeAuthenticationFailure) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"mount_smbfs: server rejected the connection: Authentication error", true},
        {"AUTH ERROR", true},
        {"STATUS_LOGON_FAILURE", true},
        {"Login failed for user", true},
        {"mount error(13): Permission denied", true},
        {"Access Denied", true},
        {"mount error(112): Host is down", false},
        {"", false},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(MountIdentity::looksLikeAuthenticationFailure(output), expected) << output;
}

TEST(MountIdentity, RedactCredentials) {
    struct Case {
        std::string text;
        std::optional<std::string> password;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"error for p@ss w0rd!", "p@ss w0rd!", "error for [redacted]"},
        {"url smb://bob:p%40ss%20w0rd%21@nas", "p@ss w0rd!", "url smb://bob:[redacted]@nas"},
        {"raw p%40SS%20W0RD%21 here", "p@ss w0rd!", "raw [redacted] here"},
        {"upper P%20É here", "p é", "upper [redacted] here"},
        {"smb://alice:hunter2@fileserver/Media", std::nullopt,
         "smb://alice:[redacted]@fileserver/Media"},
        {"//DOM;alice:x;y@nas/S", std::nullopt, "//DOM;alice:[redacted]@nas/S"},
        {"//alice:@nas/S and //bob@nas/S", std::nullopt,
         "//alice:[redacted]@nas/S and //bob@nas/S"},
        {"  \n keep Secret  \t", std::nullopt, "keep Secret"},
        {"nothing to hide", "", "nothing to hide"},
        {"case Secret stays", "secret", "case [redacted] stays"},
    };
    for (const auto& c : cases) {
        std::optional<SecretString> password;
        if (c.password) password = SecretString(*c.password);
        EXPECT_EQ(MountIdentity::redactCredentials(c.text, password), c.expected) << c.text;
    }
}

TEST(MountIdentity, RedactCredentialsReadsAddressesAsTheLeftmostMatchWould) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The name run stops at the first ":", the secret at the first "@" or blank.
        {"//a:b:c@d //e:f g@h", "//a:[redacted]@d //e:f g@h"},
        {"smb://u:p@h//v:q@k", "smb://u:[redacted]@h//v:[redacted]@k"},
        // A failed "smb://" attempt leaves its "//" to be tried on its own.
        {"smb:///x:y@z", "smb:///x:[redacted]@z"},
        {"///u:p@h", "///u:[redacted]@h"},
        {"//:p@h //u/x:p@h //u@x:p@h", "//:p@h //u/x:p@h //u@x:p@h"},
        // Non-breaking and ideographic spaces end a run; invalid bytes read as U+FFFD.
        {"//u:p\u00a0q@h //u:p\u3000@h", "//u:p\u00a0q@h //u:p\u3000@h"},
        {"//\xffu:p\xfe@h", "//\ufffdu:[redacted]@h"},
        {"//\U0001F600:s@h", "//\U0001F600:[redacted]@h"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MountIdentity::redactCredentials(text), expected) << text;
}

TEST(MountIdentity, RedactCredentialsCostsLinearTimeOnLongUnbrokenRuns) {
    // Share discovery redacts up to 64 KiB of output; every "//" here starts an attempt whose
    // secret run reaches the end of the text.
    std::string addresses;
    while (addresses.size() < 65'536) addresses += "//a:";
    std::string plain;
    std::string found;
    const auto addressCost = testing::cpuTimeOf([&] {
        plain = MountIdentity::redactCredentials(addresses);
        found = MountIdentity::redactCredentials(addresses + "x@h");
    });
    EXPECT_LT(addressCost.count(), 1.0);
    EXPECT_EQ(plain, addresses);
    // The first secret run takes every later "//a:" up to the one "@".
    EXPECT_EQ(found, "//a:[redacted]@h");

    // A one-letter password that fills the text is replaced 65,536 times.
    std::string hidden;
    const auto passwordCost = testing::cpuTimeOf([&] {
        hidden = MountIdentity::redactCredentials(std::string(65'536, 'x'), SecretString("x"));
    });
    // Optimised this takes about 0.2 s; the unoptimised sanitizer build needs about 1 s. The
    // quadratic replacement it guards against took over 5 s even optimised.
    EXPECT_LT(passwordCost.count(), 3.0);
    std::string expected;
    for (int i = 0; i < 65'536; ++i) expected += "[redacted]";
    EXPECT_EQ(hidden, expected);
}

TEST(MountIdentity, RedactCredentialsCutsToGraphemesBeforeTrimming) {
    // 3999 letters, a blank, then "e" with a combining accent: the cut keeps 4000 characters,
    // the last being the blank, which trimming then drops.
    std::string text(3999, 'a');
    text += " e\u0301tail";
    const auto cut = MountIdentity::redactCredentials(text, std::nullopt, 4000);
    EXPECT_EQ(cut, std::string(3999, 'a'));
    const auto longer =
        MountIdentity::redactCredentials(std::string(3998, 'b') + "e\u0301xyz", std::nullopt, 4000);
    EXPECT_EQ(longer, std::string(3998, 'b') + "e\u0301x");
    EXPECT_EQ(MountIdentity::redactCredentials("short", std::nullopt, 4000), "short");
}

}  // namespace
}  // namespace drivlet
