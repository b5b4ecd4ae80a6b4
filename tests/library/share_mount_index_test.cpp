/*
 * Checks the index, which prepares a library and a mount table for repeated questions, against
 * matchingMountRecords, which is handed both on each call. The fixture and generated tests go
 * through expectIndexMatchesReference: it builds an index, asks it about the saved shares and
 * about extra probes, and requires the same records in the same order. Since two empty answers
 * also agree, the helper returns how many shares owned something, and its callers check that
 * number. The last test builds an index from an earlier one with new records.
 */
#include "library/share_mount_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "library/generated_library.hpp"
#include "library/library_validation.hpp"
#include "library/share_matching.hpp"

namespace drivlet {
namespace {

Share makeIndexedShare(std::string name, std::string server, std::string shareName,
                       std::string username, std::string folder,
                       std::optional<std::string> mountAt = std::nullopt) {
    return Share(Uuid::random(), std::move(name), std::move(server), std::move(shareName),
                 std::move(username), std::move(folder), false, std::move(mountAt));
}

MountRecord indexedMount(std::string server, std::string shareName,
                         std::optional<std::string> username, std::string path) {
    return {std::move(server), std::move(shareName), std::move(username), std::move(path),
            "9:" + std::to_string(path.size())};
}

// Every field byte for byte, so that a record returned in another composition counts as a
// difference.
std::vector<std::string> describeIndexed(const std::vector<MountRecord>& records) {
    // A missing account becomes "-" and an empty one "u:", so the two cannot pass for each other.
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.server + "|" + r.shareName + "|" + (r.username ? "u:" + *r.username : "-") +
                      "|" + r.path + "|" + r.identifier);
    return out;
}

// Counts positions, not distinct shares: one share saved twice with a record at its own path
// counts 2.
std::size_t referenceCount(const std::vector<Share>& library,
                           const std::vector<MountRecord>& records) {
    std::size_t count = 0;
    for (const auto& share : library)
        if (!matchingMountRecords(share, library, records).empty()) ++count;
    return count;
}

// Compares the index with matchingMountRecords for every saved share and every probe; returns
// how many of them own at least one record, so that callers can tell a case exercised matching.
struct Owning {
    std::size_t shares = 0;     // own at least one record
    std::size_t elsewhere = 0;  // own a record away from their requested mount path
};

Owning expectIndexMatchesReference(const std::vector<Share>& library,
                                   const std::vector<MountRecord>& records,
                                   const std::vector<Share>& probes, const std::string& what) {
    const ShareMountIndex index(std::make_shared<const std::vector<Share>>(library),
                                std::make_shared<const std::vector<MountRecord>>(records));
    Owning owning;
    // Saved shares come first, so an index below library.size() is also a position in the library.
    // Only those shares can be asked about by position; the probes are asked about by value alone.
    auto everyShare = library;
    everyShare.insert(everyShare.end(), probes.begin(), probes.end());
    for (std::size_t i = 0; i < everyShare.size(); ++i) {
        const auto& share = everyShare[i];
        const auto expected = matchingMountRecords(share, library, records);
        EXPECT_EQ(describeIndexed(index.records(share)), describeIndexed(expected))
            << what << ", share " << i << " (" << share.name << ")";
        EXPECT_EQ(index.hasMountRecord(share), !expected.empty()) << what << ", share " << i;
        if (i < library.size()) {
            EXPECT_EQ(index.hasMountRecordAt(i), !expected.empty()) << what << ", share " << i;
            // Null stands for no record. The reference side calls front() only when expected has
            // an element.
            const MountRecord* first = index.firstRecordAt(i);
            EXPECT_EQ(first ? describeIndexed({*first}) : describeIndexed({}),
                      expected.empty() ? describeIndexed({}) : describeIndexed({expected.front()}))
                << what << ", share " << i;
        }
        if (!expected.empty()) ++owning.shares;
        // A share counts once here however many records it has elsewhere, and it is already
        // counted in shares, so elsewhere cannot exceed shares.
        if (std::any_of(expected.begin(), expected.end(), [&](const MountRecord& r) {
                return !text::canonicallyEqual(r.path, LibraryValidation::requestedPath(share));
            }))
            ++owning.elsewhere;
    }
    EXPECT_EQ(index.countSharesWithMounts(), referenceCount(library, records)) << what;
    return owning;
}

TEST(ShareMountIndex, AgreesWithTheMatchingRuleOnTheFixtureTable) {
    // Default-located (folder name equals share name): its folder is "/Volumes/Home Media".
    const auto home =
        makeIndexedShare("Home Media", "N\u00C1S", "M\u00C9DIA", "DOMAIN\\Alice", "M\u00C9DIA");
    // One identity spelled two ways. The folder names differ from the share name, so each share
    // has a place of its own, /Volumes/MediaA and /Volumes/MediaB. The mount at /Volumes/Shared
    // uses their account but could belong to either, so neither owns it.
    const auto sameIdentityA =
        makeIndexedShare("Media A", "nas", "Media", "domain;alice", "MediaA");
    const auto sameIdentityB =
        makeIndexedShare("Media B", "nas.", "MEDIA", "Domain;Alice", "MediaB");
    // Folder and share name agree, so these two belong at /Volumes/Twin A and /Volumes/Twin B. Of
    // the records in their case, the one at Twin B has an owner; the one at /Volumes/Docs has
    // none, because each share has a mate. That makes 1 owner.
    const auto defaultMateA = makeIndexedShare("Twin A", "srv", "Docs", "bob", "Docs");
    const auto defaultMateB = makeIndexedShare("Twin B", "[SRV]", "docs", "BOB", "docs");
    // Mount At decides the place even though folder and share name agree: /srv/media, not
    // /Volumes/Mine. Brackets aside, the host is that of ownFolder, so the two are mates.
    const auto mountAtShare =
        makeIndexedShare("Mine", "[fe80::1]", "Media", "alice", "Media", std::string("/srv/media"));
    const auto ownFolder = makeIndexedShare("Folder", "fe80::1", "Media", "alice", "Elsewhere");
    const auto decomposed =
        makeIndexedShare("Me\u0301dia", "ho\u0301st", "Cafe\u0301", "", "Cafe\u0301");

    // Not saved: without a mate it is the sole share of its identity; with the saved share's
    // identifier but another folder it must not be answered as the saved share.
    const auto loose = makeIndexedShare("Loose", "other", "Media", "alice", "Media");
    // Both copies keep home's identifier, so an index that looked shares up by identifier alone
    // would give them home's answer. movedHome belongs at /Volumes/Moved, where no record lies.
    // renamedHome stays default-located, now at /Volumes/Renamed, and can still own its account's
    // mounts elsewhere.
    auto movedHome = home;
    movedHome.mountFolderName = "Moved";
    auto renamedHome = home;
    renamedHome.name = "Renamed";

    struct Case {
        const char* what;
        std::vector<Share> library;
        std::vector<MountRecord> records;
        std::vector<Share> probes;
        std::size_t owning;  // saved shares and probes owning at least one record
    };
    // How some of the counts come about: in the first case home and renamedHome own records,
    // mountAtShare and movedHome none, which gives 2. In the case with loose, only loose owns one,
    // the mount at /Volumes/Anywhere under ALICE. With home saved twice, both copies own the
    // record at /Volumes/Home Media and neither owns the one elsewhere, again 2.
    const std::vector<Case> cases = {
        {"diacritics, case and account folding; own path first, then the account elsewhere",
         {home, mountAtShare},
         {indexedMount("n\u00E1s", "me\u0301dia", "domain;ALICE", "/Volumes/Elsewhere"),
          indexedMount("na\u0301s", "m\u00E9dia", std::nullopt, "/Volumes/Home Media"),
          indexedMount("n\u00E1s", "media", "domain;alice", "/Volumes/Home Media"),
          indexedMount("n\u00E1s", "m\u00E9dia", "", "/Volumes/Other"),
          indexedMount("n\u00E1s", "m\u00E9dia", "bob", "/Volumes/Bob"),
          indexedMount("n\u00E1s", "M\u00C9DIA", "Domain\\alice", "/Volumes/Home Media")},
         {movedHome, renamedHome},
         2},
        {"two saved shares of one identity: mounts elsewhere belong to neither",
         {sameIdentityA, sameIdentityB},
         {indexedMount("nas", "media", "DOMAIN\\ALICE", "/Volumes/Shared"),
          indexedMount("nas", "media", "domain;alice", "/Volumes/MediaB"),
          indexedMount("nas", "media", std::nullopt, "/Volumes/MediaA")},
         {},
         2},
        {"two default-located shares of one identity, hosts in brackets and upper case",
         {defaultMateA, defaultMateB},
         {indexedMount("srv", "DOCS", "bob", "/Volumes/Twin B"),
          indexedMount("srv", "docs", "bob", "/Volumes/Docs")},
         {},
         1},
        {"Mount At and own folder: only the exact path, trailing dot and brackets on the host",
         {mountAtShare, ownFolder},
         {indexedMount("fe80::1", "media", "alice", "/Volumes/Media"),
          indexedMount("fe80::1", "media", "alice", "/srv/media"),
          indexedMount("FE80::1.", "media", std::nullopt, "/Volumes/Elsewhere"),
          indexedMount("fe80::1", "media", "alice", "/srv/media/")},
         {},
         2},
        {"canonically equal texts in other compositions",
         {decomposed},
         {indexedMount("h\u00F3st", "caf\u00E9", std::nullopt, "/Volumes/M\u00E9dia"),
          indexedMount("host", "cafe", std::nullopt, "/Volumes/M\u00E9dia")},
         {},
         1},
        {"a share that is not saved and has no mate owns its account elsewhere",
         {home, sameIdentityA},
         {indexedMount("other", "media", "ALICE", "/Volumes/Anywhere"),
          indexedMount("other", "media", "bob", "/Volumes/Loose")},
         {loose},
         1},
        {"a share saved twice is its own mate",
         {home, home},
         {indexedMount("n\u00E1s", "m\u00E9dia", "domain;alice", "/Volumes/Elsewhere"),
          indexedMount("n\u00E1s", "m\u00E9dia", std::nullopt, "/Volumes/Home Media")},
         {movedHome},
         2},
        {"no records", {home, sameIdentityA, mountAtShare}, {}, {loose}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expectIndexMatchesReference(c.library, c.records, c.probes, c.what).shares,
                  c.owning)
            << c.what;
}

TEST(ShareMountIndex, AgreesWithTheMatchingRuleOnGeneratedLibraries) {
    testing::LibraryGenerator generate(20261214);
    Owning owning;
    for (int round = 0; round < 400; ++round) {
        const auto library = generate.shares(8);
        const auto records = generate.records(library, 10);
        // A share from outside and a saved one changed in one field the matching reads.
        std::vector<Share> probes = {generate.share()};
        // An empty library has no share to change, and size() - 1 would wrap around to a huge
        // unsigned value.
        if (!library.empty()) {
            auto changed = library[generate.upTo(library.size() - 1)];
            // The changed copy keeps the saved share's identifier, so a lookup by identifier alone
            // would return the old answer. A folder equal to the share name makes the share
            // default-located unless Mount At is set, a new server or account can give it other
            // mates, and dropping Mount At moves it back under /Volumes.
            switch (generate.upTo(3)) {
                case 0:
                    changed.mountFolderName = changed.shareName;
                    break;
                case 1:
                    changed.server = generate.server();
                    break;
                case 2:
                    changed.mountAtPath.reset();
                    break;
                default:
                    changed.username = "ALICE";
                    break;
            }
            probes.push_back(changed);
        }
        const auto found =
            expectIndexMatchesReference(library, records, probes, "round " + std::to_string(round));
        owning.shares += found.shares;
        owning.elsewhere += found.elsewhere;
        // HasFailure covers the whole test so far, so the first bad round ends the loop instead of
        // letting up to 400 rounds report.
        if (::testing::Test::HasFailure()) break;
    }
    // The alphabets are small enough that many shares own records, some of them elsewhere.
    EXPECT_GT(owning.shares, 300u);
    // Without this floor the test could pass while seeing little but mounts at the requested path,
    // where the rule about mates plays no part.
    EXPECT_GT(owning.elsewhere, 80u);
}

TEST(ShareMountIndex, NewRecordsKeepThePreparedSharesAndAnswerForTheNewRecords) {
    const auto share = makeIndexedShare("Home", "nas", "Media", "alice", "Media");
    const auto library = std::make_shared<const std::vector<Share>>(std::vector<Share>{share});
    const ShareMountIndex before(library, std::make_shared<const std::vector<MountRecord>>());
    EXPECT_EQ(before.countSharesWithMounts(), 0u);

    // /Volumes/x is not the share's own path, which is /Volumes/Home. The record is owned because
    // the account agrees and no other saved share has this identity.
    const std::vector<MountRecord> records = {indexedMount("nas", "media", "alice", "/Volumes/x")};
    const ShareMountIndex after(before, std::make_shared<const std::vector<MountRecord>>(records));
    // Compares pointers: the new index must hold the very vector the first one was given, not an
    // equal copy.
    EXPECT_EQ(after.sharedShares(), library);
    EXPECT_EQ(after.countSharesWithMounts(), 1u);
    EXPECT_EQ(describeIndexed(after.records(share)), describeIndexed(records));
    // Building from the earlier index must leave it untouched; it still answers for its own empty
    // table.
    EXPECT_FALSE(before.hasMountRecord(share));
}

}  // namespace
}  // namespace drivlet
