// The library repository over a real library file of 5,000 and of 50,000 shares in 200 groups,
// each figure beside nlohmann/json doing the least the same job needs, in turns in one run:
//   load: a new repository's first load (read, decode, validate), against reading the file and
//         parsing it;
//   save: one saveShare renaming a share (the repository has saved before, as in a session of
//         edits), against reading the file, parsing it, renaming the share in the parsed tree,
//         dumping it pretty-printed, writing a temporary file, fsync and rename.
// Goals: load at most 2x its reference and save at most 1.5x, at both sizes (so that both grow
// no faster than the reference does, which is linear).
//
// Usage: build/bench/bench_library [rounds]   (the temporary files live in $TMPDIR or /tmp)

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "in_turns.hpp"
#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "support/in_memory_credential_store.hpp"

namespace drivlet {
namespace {

constexpr int groupCount = 200;

LibraryDocument largeLibrary(int shareCount) {
    LibraryDocument document;
    for (int i = 0; i < shareCount; ++i) {
        const std::string number = std::to_string(i);
        // A mix of default naming, explicit folders, Mount At paths and Finder names.
        Share share(Uuid::random(), "Share Ñame " + number, "server" + std::to_string(i % 50),
                    "share" + number, "DOMAIN\\user" + std::to_string(i % 20),
                    i % 3 == 0 ? "share" + number : "Folder " + number, i % 2 == 0);
        if (i % 7 == 0) share.mountAtPath = "/Users/me/Mounts/" + number;
        if (i % 11 == 0) share.finderName = "Finder " + number;
        if (i % 13 == 0) share.connectAs = ShareConnectAs::guest;
        document.shares.push_back(std::move(share));
    }
    for (int g = 0; g < groupCount; ++g) {
        ShareGroup group{Uuid::random(), "Group " + std::to_string(g), {}};
        for (int i = g; i < shareCount; i += groupCount) {
            group.memberIDs.push_back(document.shares[static_cast<std::size_t>(i)].id);
        }
        document.groups.push_back(std::move(group));
    }
    return document;
}

std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Reading and parsing: the reference of a load.
void referenceLoad(const std::string& path) {
    const nlohmann::json tree = nlohmann::json::parse(readAll(path));
    if (!tree.is_object()) std::abort();
}

// Reading, parsing, one edit, dumping and the atomic replacement: the reference of a save.
void referenceSave(const std::string& path, std::size_t index, const std::string& name) {
    nlohmann::json tree = nlohmann::json::parse(readAll(path));
    tree["shares"][index]["name"] = name;
    const std::string bytes = tree.dump(2);
    const std::string temporary = path + ".reference.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count <= 0) std::abort();
        done += static_cast<std::size_t>(count);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) std::abort();
    if (::rename(temporary.c_str(), path.c_str()) != 0) std::abort();
}

bool measure(int shareCount, int rounds, const std::filesystem::path& folder) {
    const LibraryDocument library = largeLibrary(shareCount);
    const std::string bytes = LibraryDocumentCodec::encode(library);
    const std::string subjectPath = (folder / "library.json").string();
    const std::string referencePath = (folder / "reference.json").string();
    writeAll(subjectPath, bytes);
    writeAll(referencePath, bytes);
    std::printf("%d shares, %d groups, %zu KiB file\n", shareCount, groupCount,
                bytes.size() / 1024);

    auto keychain = std::make_shared<testing::InMemoryCredentialStore>();
    std::optional<LibraryRepository> fresh;
    const bench::Comparison load = bench::compareInTurns(
        rounds, [&] { referenceLoad(referencePath); },
        [&] {
            if (fresh->load().shares.size() != library.shares.size()) std::abort();
        },
        [&] { fresh.emplace(subjectPath, keychain); });
    fresh.reset();

    // The edited share is a registered user's, saved without a new password: no Keychain call.
    const std::size_t index = library.shares.size() / 2;
    Share share = library.shares[index];
    LibraryRepository repository(subjectPath, keychain);
    int round = 0;
    const bench::Comparison save = bench::compareInTurns(
        rounds, [&] { referenceSave(referencePath, index, "Renamed " + std::to_string(round)); },
        [&] {
            share.name = "Renamed " + std::to_string(round++);
            repository.saveShare(share, std::nullopt, std::nullopt, std::nullopt);
        });

    const std::string size = std::to_string(shareCount) + " shares";
    const bool loadMet = bench::report("load, " + size, "read + parse", load, 2.0);
    const bool saveMet =
        bench::report("saveShare, " + size, "read, parse, edit, dump, fsync, rename", save, 1.5);
    return loadMet && saveMet;
}

}  // namespace
}  // namespace drivlet

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        (std::filesystem::path(temporary ? temporary : "/tmp") / "bench-library-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 2;
    const std::filesystem::path folder(pattern);
    bool met = drivlet::measure(5000, rounds, folder);
    met = drivlet::measure(50000, std::max(5, rounds / 3), folder) && met;
    std::filesystem::remove_all(folder);
    std::printf("load average: %s\ngoals: %s\n", drivlet::bench::loadAverage().c_str(),
                met ? "met" : "MISSED");
    return 0;
}
