// The share and library rules, each broken on its own, in the order they are checked.

#include "library/library_validation.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

// Only the last byte varies and the other fifteen stay zero, so equal numbers give equal IDs and
// different numbers give different ones. The duplicate-ID cases rely on this.
Uuid id(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return Uuid(bytes);
}

// A valid, default-named share: /Volumes/<name>.
Share validatedShare(std::uint8_t n, std::string name, std::function<void(Share&)> change = {}) {
    // The SMB share name and the mount folder are both "data", and that equality is what makes the
    // share default-named. A change that sets either one alone therefore moves the share to a
    // custom folder: with shareName "a:b" the folder "data" is custom and the default folder rule
    // no longer applies.
    Share s(id(n), std::move(name), "nas.example", "data", "me", "data", false);
    // The change runs last, on a share that is already valid, so one overwritten field is the
    // reason for the expected result. An empty function is allowed and leaves the share as built.
    if (change) change(s);
    return s;
}

// Adding 100 keeps group IDs apart from the small numbers used for shares: group 1 gets id(101).
// The case that needs a group and a share with the same ID builds its ShareGroup by hand.
ShareGroup group(std::uint8_t n, std::string name, std::vector<Uuid> members) {
    return ShareGroup{id(static_cast<std::uint8_t>(100 + n)), std::move(name), std::move(members)};
}

// Turns a validation into a string that a table can compare: the error's description, or "" when
// nothing was thrown. Only PondrixError is caught, so another exception type escapes and fails the
// whole test instead of passing for a validation message.
std::string validationFailureOf(const std::function<void()>& validation) {
    try {
        validation();
    } catch (const PondrixError& e) {
        // This check is non-fatal, so the description is still returned and compared even when the
        // kind is wrong.
        EXPECT_EQ(e.kind(), PondrixError::Kind::message);
        return e.description();
    }
    return "";
}

// The messages are spelled out here and not taken from the validator, so a change of wording there
// fails the tests. Where one rule has several ways to be broken, the cases share its constant.
const std::string shareNameRequired =
    "Share name is required and cannot contain control characters.";
const std::string mountAtMessage = "Mount At must be a canonical absolute folder path.";
// The limit counts UTF-8 bytes, not characters, which is why the cases below use a three-byte
// character.
const std::string finder =
    "Volume name must be 1–255 UTF-8 bytes without path separators, a colon, or control "
    "characters.";
const std::string defaultFolderMessage =
    "This Drivlet name cannot be used as a default mount folder. Change the name or choose "
    "Custom location.";
const std::string mountFolder = "Mount folder must be a single safe folder name.";
const std::string smbShare = "SMB share name must be one path component.";
const std::string userDelimiter = "Username contains a URL delimiter.";
// This message covers more than URLs: blanks, an empty server, an "@" and a zone index such as
// "%en0" all end here, ahead of the IPv6, host character and IPv4 messages.
const std::string serverURL =
    "Server must be a host name or IP address without a URL, port or credentials.";
const std::string serverIPv6 = "Server contains an invalid IPv6 address or port.";
const std::string serverHost = "Server contains invalid host characters.";
const std::string serverIPv4 = "Server contains an invalid IPv4 address.";
const std::string nameExists = "A share with this name already exists.";
const std::string folderExists = "A share with this mount folder already exists.";

// Builds byte lengths from whole characters. "€" takes three bytes in UTF-8, so 85 copies make
// exactly 255 bytes, the longest volume name accepted, and 255 copies make 765 bytes, which is
// refused although it is only 255 characters.
std::string repeated(std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

Share withServer(std::string server) {
    // The lambda moves from the captured parameter, which is sound because validatedShare calls
    // the change once and before it returns.
    return validatedShare(1, "Media", [&](Share& s) { s.server = std::move(server); });
}

// One share against a library (the share editor's save check); "" means it passes.
struct ShareCase {
    const char* what;
    Share share;
    LibraryDocument library;
    // Passed as the last argument of validate. When true, the default folder name rule is skipped:
    // a share named "a/b" passes with it and gets defaultFolderMessage without it.
    bool defer;
    std::string expected;
};

// The candidates have ID 1 and the saved share has ID 2, so a match in name or folder counts as a
// clash between two shares. The case named "its own earlier version" uses ID 2 instead and passes,
// because a saved share with the candidate's own ID is left out of the comparison.
TEST(LibraryValidation, ShareAgainstLibrary) {
    const LibraryDocument none;
    const Share media = validatedShare(2, "Media");
    // The saved share occupies the name "Media" and the folder /Volumes/Media. Cases about one of
    // the two must steer clear of the other, so the name cases use the folder "other" and the
    // folder cases the name "Music".
    const LibraryDocument withMedia({media}, {});
    // Order matters in the combined cases. In "name clash after a folder clash" the candidate
    // "Music" mounts at /Volumes/Media, which the first saved share already uses, while the second
    // saved share is called "music". The expected answer is the name message, so the names of all
    // saved shares are compared before any folder is. The invalid group in the last case passes
    // because this form of validate checks one share, not the groups.
    const ShareCase cases[] = {
        {"valid", validatedShare(1, "Media"), none, false, ""},
        // Required fields, in order.
        {"blank name", validatedShare(1, "   "), none, false, shareNameRequired},
        {"tab in name", validatedShare(1, "Me\tdia"), none, false, shareNameRequired},
        {"format character in name", validatedShare(1, "Me\u200Bdia"), none, false,
         shareNameRequired},
        {"blanks around a custom-folder name",
         validatedShare(1, "  Media  ", [](Share& s) { s.mountFolderName = "Media"; }), none, false,
         ""},
        {"empty SMB share name", validatedShare(1, "Media", [](Share& s) { s.shareName = ""; }),
         none, false, "SMB share name is required and cannot contain control characters."},
        {"empty guest user name",
         validatedShare(1, "Media",
                        [](Share& s) {
                            // A single blank counts as empty, and connecting as a guest does not
                            // lift the requirement for a user name.
                            s.username = " ";
                            s.connectAs = ShareConnectAs::guest;
                        }),
         none, false, "Username is required and cannot contain control characters."},
        {"empty mount folder", validatedShare(1, "Media", [](Share& s) { s.mountFolderName = ""; }),
         none, false, "Mount folder is required and cannot contain control characters."},
        // Mount At.
        {"Mount At elsewhere",
         validatedShare(1, "Media", [](Share& s) { s.mountAtPath = "/Users/me/Media"; }), none,
         false, ""},
        {"Mount At lone slash", validatedShare(1, "Media", [](Share& s) { s.mountAtPath = "/"; }),
         none, false, mountAtMessage},
        {"Mount At trailing slash",
         validatedShare(1, "Media", [](Share& s) { s.mountAtPath = "/Volumes/"; }), none, false,
         mountAtMessage},
        {"Mount At empty piece",
         validatedShare(1, "Media", [](Share& s) { s.mountAtPath = "/Volumes//Data"; }), none,
         false, mountAtMessage},
        {"Mount At dot",
         validatedShare(1, "Media", [](Share& s) { s.mountAtPath = "/Volumes/./Data"; }), none,
         false, mountAtMessage},
        {"Mount At dot dot",
         validatedShare(1, "Media", [](Share& s) { s.mountAtPath = "/Volumes/.."; }), none, false,
         mountAtMessage},
        {"Mount At relative",
         validatedShare(1, "Media", [](Share& s) { s.mountAtPath = "Volumes/Data"; }), none, false,
         mountAtMessage},
        {"Mount At double slash",
         validatedShare(1, "Media", [](Share& s) { s.mountAtPath = "//Volumes/Data"; }), none,
         false, mountAtMessage},
        {"Mount At backslash",
         validatedShare(1, "Media", [](Share& s) { s.mountAtPath = "/Vol\\Data"; }), none, false,
         mountAtMessage},
        {"Mount At control",
         validatedShare(1, "Media", [](Share& s) { s.mountAtPath = "/Vol\nData"; }), none, false,
         mountAtMessage},
        {"Mount At empty", validatedShare(1, "Media", [](Share& s) { s.mountAtPath = ""; }), none,
         false, mountAtMessage},
        // Finder name.
        {"Volume name of 255 bytes",
         validatedShare(1, "Media", [](Share& s) { s.finderName = repeated("€", 85); }), none,
         false, ""},
        {"Volume name of 765 bytes",
         validatedShare(1, "Media", [](Share& s) { s.finderName = repeated("€", 255); }), none,
         false, finder},
        {"Volume name empty", validatedShare(1, "Media", [](Share& s) { s.finderName = ""; }), none,
         false, finder},
        {"Volume name dot dot", validatedShare(1, "Media", [](Share& s) { s.finderName = ".."; }),
         none, false, finder},
        {"Volume name blank", validatedShare(1, "Media", [](Share& s) { s.finderName = "Disk "; }),
         none, false, finder},
        {"Volume name colon", validatedShare(1, "Media", [](Share& s) { s.finderName = "A:B"; }),
         none, false, finder},
        {"Volume name slash", validatedShare(1, "Media", [](Share& s) { s.finderName = "A/B"; }),
         none, false, finder},
        // Default folder name: only with the rule switched on, only under default naming.
        {"slash in default name", validatedShare(1, "a/b"), none, false, defaultFolderMessage},
        {"slash in default name, deferred", validatedShare(1, "a/b"), none, true, ""},
        {"colon in default name", validatedShare(1, "a:b"), none, false, defaultFolderMessage},
        {"dot dot as default name", validatedShare(1, ".."), none, false, defaultFolderMessage},
        {"blank before default name", validatedShare(1, " Media"), none, false,
         defaultFolderMessage},
        {"256-byte default name", validatedShare(1, std::string(256, 'm')), none, false,
         defaultFolderMessage},
        {"255-byte default name", validatedShare(1, std::string(255, 'm')), none, false, ""},
        {"slash in name with a custom folder",
         validatedShare(1, "a/b", [](Share& s) { s.mountFolderName = "ab"; }), none, false, ""},
        {"slash in name with Mount At",
         validatedShare(1, "a/b", [](Share& s) { s.mountAtPath = "/Volumes/ab"; }), none, false,
         ""},
        // Mount folder.
        {"mount folder with slash",
         validatedShare(1, "Media", [](Share& s) { s.mountFolderName = "a/b"; }), none, false,
         mountFolder},
        {"mount folder with colon",
         validatedShare(1, "Media", [](Share& s) { s.mountFolderName = "a:b"; }), none, false,
         mountFolder},
        {"mount folder dot", validatedShare(1, "Media", [](Share& s) { s.mountFolderName = "."; }),
         none, false, mountFolder},
        {"mount folder with blank",
         validatedShare(1, "Media", [](Share& s) { s.mountFolderName = "data "; }), none, false,
         mountFolder},
        // SMB share name.
        {"share name with slash", validatedShare(1, "Media", [](Share& s) { s.shareName = "a/b"; }),
         none, false, smbShare},
        {"share name with backslash",
         validatedShare(1, "Media", [](Share& s) { s.shareName = "a\\b"; }), none, false, smbShare},
        {"share name dot dot", validatedShare(1, "Media", [](Share& s) { s.shareName = ".."; }),
         none, false, smbShare},
        {"share name with colon", validatedShare(1, "Media", [](Share& s) { s.shareName = "a:b"; }),
         none, false, ""},
        // User name.
        {"domain account", validatedShare(1, "Media", [](Share& s) { s.username = "OFFICE\\me"; }),
         none, false, ""},
        {"semicolon account",
         validatedShare(1, "Media", [](Share& s) { s.username = "OFFICE;me"; }), none, false, ""},
        {"colon in user name",
         validatedShare(1, "Media", [](Share& s) { s.username = "me:secret"; }), none, false,
         userDelimiter},
        {"slash in user name", validatedShare(1, "Media", [](Share& s) { s.username = "me/x"; }),
         none, false, userDelimiter},
        // Server.
        {"IPv6 loopback", withServer("::1"), none, false, ""},
        {"bracketed IPv6", withServer("[fe80::1]"), none, false, ""},
        {"host and port", withServer("nas:445"), none, false, serverIPv6},
        {"bracketed IPv6 and port", withServer("[::1]:445"), none, false, serverIPv6},
        {"bad IPv6", withServer("fe80:::1::2"), none, false, serverIPv6},
        {"account in server", withServer("me@nas"), none, false, serverURL},
        {"URL as server", withServer("smb://nas"), none, false, serverURL},
        {"trailing blank", withServer("nas "), none, false, serverURL},
        {"inner blank", withServer("my nas"), none, false, serverURL},
        {"zone index", withServer("fe80::1%en0"), none, false, serverURL},
        {"empty server", withServer(""), none, false, serverURL},
        {"underscore", withServer("nas_01"), none, false, ""},
        {"letters of another script", withServer("сервер.local"), none, false, ""},
        {"leading dot", withServer(".nas"), none, false, serverHost},
        {"trailing dot", withServer("nas."), none, false, serverHost},
        {"bracketed name", withServer("[nas]"), none, false, serverHost},
        {"exclamation mark", withServer("nas!"), none, false, serverHost},
        {"IPv4 out of range", withServer("192.168.1.300"), none, false, serverIPv4},
        {"IPv4 of two parts", withServer("10.1"), none, false, serverIPv4},
        {"bare number", withServer("445"), none, false, serverIPv4},
        {"IPv4", withServer("10.0.0.1"), none, false, ""},
        // Against the saved shares: names first, then mount folders.
        {"same name", validatedShare(1, "Media", [](Share& s) { s.mountFolderName = "other"; }),
         withMedia, false, nameExists},
        {"name in capitals with blanks",
         validatedShare(1, " MEDIA ", [](Share& s) { s.mountFolderName = "other"; }), withMedia,
         false, nameExists},
        {"full-width name",
         validatedShare(1, "Ｍｅｄｉａ", [](Share& s) { s.mountFolderName = "other"; }), withMedia,
         false, nameExists},
        {"accented name", validatedShare(1, "Média", [](Share& s) { s.mountFolderName = "other"; }),
         withMedia, false, ""},
        {"Mount At on a default folder",
         validatedShare(1, "Music", [](Share& s) { s.mountAtPath = "/Volumes/media"; }), withMedia,
         false, folderExists},
        {"same custom folder",
         validatedShare(1, "Music", [](Share& s) { s.mountFolderName = "Media"; }), withMedia,
         false, folderExists},
        {"name clash after a folder clash",
         validatedShare(1, "Music", [](Share& s) { s.mountAtPath = "/Volumes/Media"; }),
         LibraryDocument(
             {media, validatedShare(3, "music", [](Share& s) { s.mountFolderName = "x"; })}, {}),
         false, nameExists},
        {"its own earlier version", validatedShare(2, "Media"), withMedia, false, ""},
        {"groups are not looked at", validatedShare(1, "Music"),
         LibraryDocument({media}, {group(1, " ", {id(9), id(9)})}), false, ""},
    };
    for (const ShareCase& c : cases) {
        // The trace adds the case's label to a failure, since all cases share the same expectation
        // line. The expectation is non-fatal, so one broken rule does not hide the results of the
        // later cases.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            validationFailureOf([&] { LibraryValidation::validate(c.share, c.library, c.defer); }),
            c.expected);
    }
}

// Whole libraries, as the repository checks them after every load and before every write.
struct LibraryCase {
    const char* what;
    // Checked as a whole by the one-argument validate, which also covers the version and the
    // groups.
    LibraryDocument library;
    std::string expected;
};

// Changes nothing but the version of an empty document, which passes as it is. Both 3 and 5 are
// refused, so a library from either side of the supported version is turned away and the message
// repeats the number found.
LibraryDocument versioned(int version) {
    LibraryDocument d;
    d.version = version;
    return d;
}

// The wording here differs from the single-share check: a repeated name is "Duplicate share name."
// and not "A share with this name already exists.", so the two sets of messages are not
// interchangeable.
TEST(LibraryValidation, WholeLibrary) {
    // These two differ in ID, name and default folder, so together they form a valid library that
    // the group cases can build on.
    const Share a = validatedShare(1, "Media");
    const Share b = validatedShare(2, "Music");
    // The combined cases fix the order. Share 2 named "MEDIA" is reported before the empty server
    // of share 3, so a share is compared with the earlier ones before the next is looked at. A
    // share that repeats ID 1 but has an empty user name gets the user name message, so its own
    // fields come before uniqueness. Groups follow the same pattern: a repeated member in the
    // first group wins over the second group's duplicate ID. Group IDs and share IDs are separate,
    // so one value may serve both.
    const LibraryCase cases[] = {
        {"empty", LibraryDocument(), ""},
        {"version 3", versioned(3), "Unsupported library version 3."},
        {"version 5", versioned(5), "Unsupported library version 5."},
        {"valid with groups",
         LibraryDocument({a, b}, {group(1, "Work", {a.id, b.id}), group(2, "Home", {a.id})}), ""},
        {"default folder rule is on", LibraryDocument({a, validatedShare(2, "a/b")}, {}),
         defaultFolderMessage},
        {"duplicate ID", LibraryDocument({a, validatedShare(1, "Music")}, {}),
         "Duplicate share ID."},
        {"duplicate name",
         LibraryDocument(
             {a, validatedShare(2, "media", [](Share& s) { s.mountAtPath = "/Volumes/x"; })}, {}),
         "Duplicate share name."},
        {"Mount At on a default folder",
         LibraryDocument(
             {validatedShare(1, "Music", [](Share& s) { s.mountAtPath = "/Volumes/media"; }),
              validatedShare(2, "Media")},
             {}),
         "Duplicate mount destination."},
        {"each share finished before the next",
         LibraryDocument({a, validatedShare(2, "MEDIA"),
                          validatedShare(3, "Music", [](Share& s) { s.server = ""; })},
                         {}),
         "Duplicate share name."},
        {"fields before uniqueness",
         LibraryDocument({a, validatedShare(1, "Media", [](Share& s) { s.username = ""; })}, {}),
         "Username is required and cannot contain control characters."},
        {"blank group name", LibraryDocument({a}, {group(1, " \n", {})}),
         "Group name is required and cannot contain control characters."},
        {"duplicate group ID", LibraryDocument({a}, {group(1, "Work", {}), group(1, "Home", {})}),
         "Duplicate group ID."},
        {"group ID equal to a share ID", LibraryDocument({a}, {ShareGroup{a.id, "Work", {a.id}}}),
         ""},
        {"duplicate group name",
         LibraryDocument({a}, {group(1, "Work", {}), group(2, " WORK", {})}),
         "Duplicate group name."},
        {"missing member", LibraryDocument({a}, {group(1, "Work", {a.id, id(9)})}),
         "A group references a missing share."},
        {"member listed twice", LibraryDocument({a, b}, {group(1, "Work", {a.id, b.id, a.id})}),
         "A group lists a share twice."},
        {"missing member before a repeat",
         LibraryDocument({a}, {group(1, "Work", {id(9), a.id, a.id})}),
         "A group references a missing share."},
        {"each group finished before the next",
         LibraryDocument({a}, {group(1, "Work", {a.id, a.id}), group(1, "Home", {})}),
         "A group lists a share twice."},
    };
    for (const LibraryCase& c : cases) {
        // Labels a failure with the case, as in the single-share test.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(validationFailureOf([&] { LibraryValidation::validate(c.library); }), c.expected);
    }
}

// The checks of ASCII text take a shortcut past the Unicode tables; whatever the ASCII character
// and wherever it stands, they agree with the Unicode rules they stand for.
TEST(LibraryValidation, AsciiFieldsFollowTheUnicodeRules) {
    // States the host rule in Unicode terms: letters, marks and numbers by general category, plus
    // three punctuation characters. Among ASCII characters that leaves letters, digits, "-", "."
    // and "_".
    const auto isHostCharacter = [](char c) {
        // Going through unsigned char keeps a char with its high bit set from turning into a
        // negative code point. The macro yields a mask with one bit for the character's category,
        // so it can be tested against a union of categories.
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(static_cast<unsigned char>(c)));
        return c == '-' || c == '.' || c == '_' ||
               (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    };
    // Covers all 128 ASCII codes, NUL included. Failures print the number because many of these
    // characters would not be readable in the output.
    for (int code = 0; code < 0x80; ++code) {
        const char c = static_cast<char>(code);
        // The count-and-character constructor keeps NUL as a real one-byte string, where a C
        // string would end before it.
        const std::string ch(1, c);
        // The character stands alone, at both ends, in the middle and doubled at the start.
        // Position matters for blanks: a lone space is refused as an empty name, while " Ab " is
        // accepted.
        for (const std::string& name : {ch, ch + "Ab" + ch, "Ab" + ch + "Cd", ch + ch + "x"}) {
            // The folder "Folder" differs from the SMB share name "data", so the default folder
            // rule has no say. Without it, names with a slash or a colon could fail for a reason
            // this test is not about.
            const Share share =
                validatedShare(1, name, [](Share& s) { s.mountFolderName = "Folder"; });
            // The expected answer comes from the text module's general functions: a name is
            // refused when trimming leaves nothing or when it holds a control character. A tab is
            // therefore refused in all four positions.
            const bool refused =
                text::trimmed(name).empty() || text::containsControlCharacters(name);
            EXPECT_EQ(
                validationFailureOf([&] { LibraryValidation::validateShareFields(share, true); }),
                refused ? shareNameRequired : "")
                << code;
        }
        // The character sits between letters, so the rules on a leading or trailing dot and on
        // all-numeric hosts do not interfere: "nas.x" and "nas5x" both pass.
        const std::string server = "nas" + ch + "x";
        std::string expected;
        // The branches follow the validator's order of messages, so a tab expects the URL message
        // and not the host character one. NUL is not found in the list, since the view excludes
        // the literal's terminator, but it still lands here as a control character.
        if (std::string_view("/\\@?#%").find(c) != std::string_view::npos ||
            text::containsControlCharacters(ch) || text::isWhitespaceOrNewline(char32_t(code))) {
            expected = serverURL;
        } else if (c == ':') {
            // A colon makes the server count as an IPv6 address, so "nas:x" fails as a bad address
            // or port.
            expected = serverIPv6;
        } else if (c == '[' || c == ']' || !isHostCharacter(c)) {
            // Takes the remaining punctuation, for example "nas!x". A character that reaches no
            // branch leaves the expected text empty, meaning the server passes.
            expected = serverHost;
        }
        EXPECT_EQ(validationFailureOf(
                      [&] { LibraryValidation::validateShareFields(withServer(server), true); }),
                  expected)
            << code;
    }
}

TEST(LibraryValidation, RequestedPathAndNameKeys) {
    // The folder and the SMB share name are both "data", which means default naming, so the path
    // is built from the name and becomes /Volumes/Media.
    const Share media(id(1), "Media", "nas", "data", "me", "data", false);
    Share photos = media;
    photos.mountFolderName = "Photos";
    Share custom = media;
    // A Mount At path is used whole and takes precedence over both the name and the folder.
    custom.mountAtPath = "/Users/me/Media";
    Share caseDiffers = media;
    // The comparison with the SMB share name is exact. "Data" is not "data", so it counts as a
    // custom folder and gives /Volumes/Data.
    caseDiffers.mountFolderName = "Data";
    EXPECT_EQ(LibraryValidation::requestedPath(media), "/Volumes/Media");
    EXPECT_EQ(LibraryValidation::requestedPath(photos), "/Volumes/Photos");
    EXPECT_EQ(LibraryValidation::requestedPath(custom), "/Users/me/Media");
    EXPECT_EQ(LibraryValidation::requestedPath(caseDiffers), "/Volumes/Data");

    // The key's own spelling is left open. What matters is which names share it, because equal
    // keys are what make two names duplicates.
    const std::string key = LibraryValidation::normalized("Media");
    EXPECT_EQ(LibraryValidation::normalized("MEDIA"), key);
    EXPECT_EQ(LibraryValidation::normalized(" Media\n"), key);
    // Full-width letters fold to their plain forms, whereas the accent in the next check is kept
    // and makes a different name.
    EXPECT_EQ(LibraryValidation::normalized("Ｍｅｄｉａ"), key);
    EXPECT_NE(LibraryValidation::normalized("Média"), key);
    // An "e" followed by the combining accent U+0301 must give the same key as the single
    // character "é".
    EXPECT_EQ(LibraryValidation::normalized("Me\u0301dia"), LibraryValidation::normalized("Média"));

    // The key of ASCII text agrees with the text module's, whatever the ASCII character and
    // wherever it stands.
    for (int c = 0; c < 0x80; ++c) {
        const std::string ch(1, static_cast<char>(c));
        // The same four placements as in the field test, so characters that are trimmed at the
        // ends but kept inside are covered both ways.
        for (const std::string& sample : {ch, ch + "Ab" + ch, "Ab" + ch + "Cd", ch + ch + "x"}) {
            EXPECT_EQ(LibraryValidation::normalized(sample), text::nameKey(sample)) << c;
        }
    }

    // The copy still has the folder "Photos", but its Mount At path overrides that. It clashes
    // with /Volumes/Media because the paths are compared without regard to case.
    Share mountAtMedia = photos;
    mountAtMedia.mountAtPath = "/Volumes/MEDIA";
    EXPECT_TRUE(LibraryValidation::mountFoldersConflict(media, mountAtMedia));
    // Both shares carry ID 1 and still do not conflict: this function compares destinations only,
    // and leaving out a share's own saved version is up to the caller.
    EXPECT_FALSE(LibraryValidation::mountFoldersConflict(media, photos));

    EXPECT_TRUE(LibraryValidation::canUseDefaultFolderName("Media"));
    // Only "." and ".." are special as folder names; three dots make an ordinary name.
    EXPECT_TRUE(LibraryValidation::canUseDefaultFolderName("..."));
    // Blanks at either end are refused here rather than trimmed, since the name would become the
    // folder name as it stands. The last entry holds DEL, the control character at the top of the
    // ASCII range.
    for (const char* unusable :
         {"", " Media", "Media\n", ".", "..", "a/b", "a\\b", "a:b", "a\x7f"}) {
        EXPECT_FALSE(LibraryValidation::canUseDefaultFolderName(unusable)) << unusable;
    }
}

}  // namespace
}  // namespace drivlet
