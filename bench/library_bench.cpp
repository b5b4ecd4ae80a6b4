// The library repository over in-memory stores with a library of 5,000 shares in 200 groups:
// load (read, decode, validate) and one saveShare (read, decode, validate, encode, write).
// Targets: load under 100 ms, saveShare under 150 ms.

#include <benchmark/benchmark.h>

#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "library/library_validation.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/in_memory_library_file_store.hpp"

namespace drivlet {
namespace {

constexpr int shareCount = 5000;
constexpr int groupCount = 200;

LibraryDocument largeLibrary() {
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

struct Fixture {
    LibraryDocument library = largeLibrary();
    std::shared_ptr<testing::InMemoryCredentialStore> keychain =
        std::make_shared<testing::InMemoryCredentialStore>();
    std::shared_ptr<testing::InMemoryLibraryFileStore> file =
        std::make_shared<testing::InMemoryLibraryFileStore>();
    LibraryRepository repository{"/unused/library.json", keychain, file};

    Fixture() { file->contents = LibraryDocumentCodec::encode(library); }
};

void BM_LoadAndValidate(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) benchmark::DoNotOptimize(fixture.repository.load());
    state.SetLabel(std::to_string(fixture.file->contents->size() / 1024) + " KiB file");
}
BENCHMARK(BM_LoadAndValidate)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_SaveShare(benchmark::State& state) {
    Fixture fixture;
    Share share = fixture.library.shares[2500];
    int round = 0;
    for (auto _ : state) {
        share.name = "Renamed " + std::to_string(round++);
        benchmark::DoNotOptimize(
            fixture.repository.saveShare(share, SecretString("password"), std::nullopt, {}));
    }
}
BENCHMARK(BM_SaveShare)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_ValidateDocument(benchmark::State& state) {
    const LibraryDocument library = largeLibrary();
    for (auto _ : state) LibraryValidation::validate(library);
}
BENCHMARK(BM_ValidateDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Decode(benchmark::State& state) {
    const std::string bytes = LibraryDocumentCodec::encode(largeLibrary());
    for (auto _ : state) benchmark::DoNotOptimize(LibraryDocumentCodec::decode(bytes));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Encode(benchmark::State& state) {
    const LibraryDocument library = largeLibrary();
    for (auto _ : state) benchmark::DoNotOptimize(LibraryDocumentCodec::encode(library));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace drivlet

BENCHMARK_MAIN();
