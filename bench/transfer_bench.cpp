// The import of a large portable file: a generated version-1 file of about 5 MB (20,000 shares
// with accented names, 200 groups holding every share, a password on every fourth share)
// against a library of 5,000 shares in 200 groups, over in-memory stores.
// Targets: preview under 200 ms; apply with every row added under 1 s.

#include <benchmark/benchmark.h>
#include <time.h>

#include "base/json.hpp"
#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/in_memory_library_file_store.hpp"
#include "transfer/import_apply.hpp"
#include "transfer/import_review.hpp"
#include "transfer/portable_import.hpp"
#include "ui/transfer/import_row_presentation.hpp"

namespace drivlet {
namespace {

constexpr int libraryShares = 5000;
constexpr int fileShares = 20000;
constexpr int groupCount = 200;

// The process's CPU time in milliseconds. The apply runs on the repository's thread while the
// caller waits, so on a busy machine this says more than the wall clock.
double processCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

LibraryDocument largeLibrary() {
    LibraryDocument document;
    for (int i = 0; i < libraryShares; ++i) {
        const std::string number = std::to_string(i);
        Share share(Uuid::random(), "Share Ñame " + number, "server" + std::to_string(i % 50),
                    "share" + number, "DOMAIN\\user" + std::to_string(i % 20),
                    i % 3 == 0 ? "share" + number : "Folder " + number, i % 2 == 0);
        if (i % 7 == 0) share.mountAtPath = "/Users/me/Mounts/" + number;
        document.shares.push_back(std::move(share));
    }
    for (int g = 0; g < groupCount; ++g) {
        ShareGroup group{Uuid::random(), "Group " + std::to_string(g), {}};
        for (int i = g; i < libraryShares; i += groupCount) {
            group.memberIDs.push_back(document.shares[static_cast<std::size_t>(i)].id);
        }
        document.groups.push_back(std::move(group));
    }
    return document;
}

std::string largeFile() {
    json::Json file{
        {"version", 1}, {"shares", json::Json::array()}, {"groups", json::Json::array()}};
    std::vector<std::string> names;
    for (int i = 0; i < fileShares; ++i) {
        const std::string number = std::to_string(i);
        names.push_back("Dossier élève " + number);
        json::Json share{{"name", names.back()},
                         {"server", "filer-" + std::to_string(i % 40) + ".example"},
                         {"shareName", "partagé-" + number},
                         {"username", "ÉCOLE\\élève" + std::to_string(i % 30)},
                         {"mountFolderName", "Monté " + number},
                         {"autoReconnect", i % 2 == 0}};
        if (i % 4 == 0) share["password"] = "mot-de-passe-très-secret-" + number;
        file["shares"].push_back(std::move(share));
    }
    for (int g = 0; g < groupCount; ++g) {
        json::Json group{{"name", "Équipe " + std::to_string(g)},
                         {"memberNames", json::Json::array()}};
        for (int i = g; i < fileShares; i += groupCount) {
            group["memberNames"].push_back(names[static_cast<std::size_t>(i)]);
        }
        file["groups"].push_back(std::move(group));
    }
    return json::dump(file, true);
}

void BM_ParseOnly(benchmark::State& state) {
    const std::string bytes = largeFile();
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(bytes));
    state.SetLabel(std::to_string(bytes.size() / 1000) + " kB file");
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Preview(benchmark::State& state) {
    const std::string bytes = largeFile();
    const LibraryDocument library = largeLibrary();
    for (auto _ : state) benchmark::DoNotOptimize(PortableLibrary::preview(bytes, library));
    state.SetLabel(std::to_string(bytes.size() / 1000) + " kB file");
}
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_ApplyAddingEveryRow(benchmark::State& state) {
    const LibraryDocument library = largeLibrary();
    const std::string libraryBytes = LibraryDocumentCodec::encode(library);
    const ImportPreview preview = PortableLibrary::preview(largeFile(), library);
    auto keychain = std::make_shared<testing::InMemoryCredentialStore>();
    auto file = std::make_shared<testing::InMemoryLibraryFileStore>();
    LibraryRepository repository("/unused/library.json", keychain, file);
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        file->contents = libraryBytes;
        keychain->passwords.clear();
        state.ResumeTiming();
        const double start = processCpuMilliseconds();
        const LibraryDocument result = applyImport(repository, preview);
        cpu += processCpuMilliseconds() - start;
        if (result.shares.size() != libraryShares + fileShares) {
            state.SkipWithError("not every row was added");
        }
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ApplyAddingEveryRow)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The import sheet's work per keystroke on the same file and library: one character typed into
// a New row's name, then every check over the whole preview (the Import button's rules, the
// attention count, the conflict message) and the cells of 25 visible rows. Target: 16 ms.
void BM_ReviewKeystroke(benchmark::State& state) {
    const LibraryDocument library = largeLibrary();
    ImportPreview preview = PortableLibrary::preview(largeFile(), library);
    std::set<Uuid> passwordIDs;
    for (std::size_t i = 0; i < library.shares.size(); i += 2) {
        passwordIDs.insert(library.shares[i].id);
    }
    ImportReview review(preview.source);
    review.setLibrary(library, passwordIDs);
    const std::size_t edited = fileShares / 2;
    const std::string name = ImportRowEdits::addActionText(preview, edited, ImportAddText::name);
    if (!review.canImport(preview, false)) state.SkipWithError("the file does not import");
    std::size_t firstVisible = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double start = processCpuMilliseconds();
        ImportRowEdits::setAddActionText(preview, edited, ImportAddText::name,
                                         name + std::to_string(state.iterations() % 10));
        benchmark::DoNotOptimize(review.selectedRowCount(preview));
        benchmark::DoNotOptimize(attentionSummary(review.unusableDefaultFolderCount(preview)));
        benchmark::DoNotOptimize(review.mountAtConflictMessage(preview));
        benchmark::DoNotOptimize(review.canImport(preview, false));
        for (std::size_t row = firstVisible; row < firstVisible + 25; ++row) {
            benchmark::DoNotOptimize(presentImportRow(preview, review, row));
        }
        firstVisible = (firstVisible + 25) % (fileShares - 25);
        cpu += processCpuMilliseconds() - start;
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReviewKeystroke)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// A library change while the sheet is open: the review rebuilds its library indexes.
void BM_ReviewLibraryChange(benchmark::State& state) {
    const LibraryDocument library = largeLibrary();
    const ImportPreview preview = PortableLibrary::preview(largeFile(), library);
    ImportReview review(preview.source);
    for (auto _ : state) review.setLibrary(library, {});
}
BENCHMARK(BM_ReviewLibraryChange)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
}  // namespace drivlet

BENCHMARK_MAIN();
