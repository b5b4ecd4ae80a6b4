#pragma once
// Small random libraries and mount tables for comparing prepared indexes with the plain
// matching and search rules. The alphabets are tiny on purpose: servers, share names, accounts,
// folders and paths collide often, in different letter cases, compositions and spellings.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "library/mount_record.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"

namespace drivlet::testing {

class LibraryGenerator {
  public:
    explicit LibraryGenerator(std::uint32_t seed) : random_(seed) {}

    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& values) {
        return values[std::uniform_int_distribution<std::size_t>(0, N - 1)(random_)];
    }
    bool chance(int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random_) < percent;
    }
    std::size_t upTo(std::size_t most) {
        return std::uniform_int_distribution<std::size_t>(0, most)(random_);
    }

    // Identifiers from a small pool, so that some collide.
    Uuid id() {
        std::array<std::uint8_t, 16> bytes{};
        bytes[15] = static_cast<std::uint8_t>(upTo(11));
        return Uuid(bytes);
    }

    std::string server() { return pick(servers); }
    std::string shareName() { return pick(shareNames); }

    Share share() {
        Share share;
        share.id = id();
        share.name = pick(names);
        share.server = server();
        share.shareName = shareName();
        share.username = pick(accounts);
        // Often default-located: the folder name equals the share name, byte for byte or only
        // canonically.
        share.mountFolderName = chance(50) ? share.shareName : pick(folders);
        if (chance(20)) share.mountAtPath = pick(paths);
        return share;
    }

    MountRecord record() {
        MountRecord record;
        record.server = server();
        record.shareName = shareName();
        if (chance(75)) record.username = pick(accounts);
        record.path = pick(paths);
        record.identifier = "9:" + std::to_string(upTo(99));
        return record;
    }

    // A mount of the share's server and share name, spelled as a mount table might, at its
    // own folder or at another path, naming its account, another one or none.
    MountRecord recordFor(const Share& share) {
        auto record = this->record();
        record.server = chance(50) ? share.server : server();
        record.shareName = chance(30) ? shareName() : share.shareName;
        if (chance(40)) record.username = share.username;
        if (chance(40))
            record.path = share.mountAtPath.value_or(
                "/Volumes/" +
                (share.mountFolderName == share.shareName ? share.name : share.mountFolderName));
        return record;
    }

    std::vector<MountRecord> records(const std::vector<Share>& library, std::size_t most) {
        std::vector<MountRecord> out(upTo(most));
        for (auto& record : out)
            record = library.empty() || chance(30) ? this->record()
                                                   : recordFor(library[upTo(library.size() - 1)]);
        return out;
    }

    std::vector<Share> shares(std::size_t most) {
        std::vector<Share> out(upTo(most));
        for (auto& share : out) share = this->share();
        return out;
    }

    std::vector<MountRecord> records(std::size_t most) {
        std::vector<MountRecord> out(upTo(most));
        for (auto& record : out) record = this->record();
        return out;
    }

    // Members drawn from the library's identifiers and from identifiers no share has, with
    // repeats.
    std::vector<ShareGroup> groups(const std::vector<Share>& library, std::size_t most) {
        std::vector<ShareGroup> out(upTo(most));
        for (auto& group : out) {
            group.id = id();
            group.name = pick(groupNames);
            const auto members = upTo(4);
            for (std::size_t m = 0; m < members; ++m)
                group.memberIDs.push_back(
                    !library.empty() && chance(80) ? library[upTo(library.size() - 1)].id : id());
        }
        return out;
    }

    std::string search() { return pick(searches); }

    static constexpr std::array<const char*, 8> servers = {
        "nas", "NAS", "nas.", "[NAS]", "n\u00E1s", "na\u0301s", "[fe80::1]", "FE80::1."};
    static constexpr std::array<const char*, 6> shareNames = {
        "media", "Media", "M\u00C9DIA", "me\u0301dia", "docs", "Stra\u00DFe"};
    static constexpr std::array<const char*, 7> accounts = {
        "", "alice", "ALICE", "dom\\alice", "Dom;Alice", "bob", "\u00E9ve"};
    static constexpr std::array<const char*, 5> folders = {"Media", "media", "Home", "Docs",
                                                           "M\u00C9DIA"};
    static constexpr std::array<const char*, 6> names = {
        "Home", "home", "Media", "M\u00E9dia Home", "Docs", "Stra\u00DFe"};
    static constexpr std::array<const char*, 9> paths = {"/Volumes/media",
                                                         "/Volumes/Media",
                                                         "/Volumes/Home",
                                                         "/Volumes/Docs",
                                                         "/Volumes/M\u00E9dia Home",
                                                         "/Volumes/Me\u0301dia Home",
                                                         "/Volumes/M\u00C9DIA",
                                                         "/srv/media",
                                                         "/Volumes/Stra\u00DFe"};
    static constexpr std::array<const char*, 4> groupNames = {"Media Library", "Office", "HOME",
                                                              "\u00C9quipe"};
    static constexpr std::array<const char*, 14> searches = {
        "",     " ",    "media",  " MEDIA\n", "m\u00E9", "home",  "nas",
        "NAS.", "docs", "office", "equipe",   "strasse", "alice", "e\u0301"};

  private:
    std::mt19937 random_;
};

}  // namespace drivlet::testing
