/*
 * Runs FileReconnectIntentStore against real files in a temporary folder and checks which contents
 * load, what a save writes and what is left after a failure. The store's exceptions are turned
 * into comparable Outcome values by outcomeOf, so one table can expect success, an invalid state,
 * a parser error or an errno. A save first validates the file already there, then writes a
 * temporary file and renames it over the old one. For that reason the tests look at the whole
 * folder as well as at the store file, since a forgotten temporary file would show up there.
 */
#include "reconnect/file_reconnect_intent_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_handle.hpp"
#include "base/json.hpp"
#include "base/posix_error.hpp"
#include "support/scoped_environment.hpp"
#include "support/scripted_file_syscalls.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::modeOf;
using testing::ScriptedFileSyscalls;
using testing::TemporaryFolder;

// Listed in ascending order, which the expected text of the sorting test relies on.
const char* const upper1 = "0A4C2D1E-95B7-4E0F-8C3A-1D2E3F405162";
const char* const upper2 = "7F000000-0000-4000-8000-00000000000B";
const char* const upper3 = "F0E1D2C3-B4A5-4697-8877-665544332211";

Uuid id(const char* text) {
    return *Uuid::parse(text);
}

// The cast to unsigned char matters because tolower is undefined for negative char values.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What a call threw, in a comparable form.
struct Outcome {
    enum class Kind { none, invalidState, json, posix } kind = Kind::none;
    int posixCode = 0;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// An exception of another type is not caught and fails the test through GoogleTest. A call that
// returns normally gives the default Outcome, which equals loads, also when the call was a save.
Outcome outcomeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ReconnectIntentStoreError& e) {
        EXPECT_EQ(e.domain(), "Pondrix.ReconnectIntentStore");
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.description(), "Reconnection pause state is invalid or unsafe.");
        return {Outcome::Kind::invalidState};
    } catch (const json::JsonError&) {
        return {Outcome::Kind::json};
    } catch (const PosixError& e) {
        return {Outcome::Kind::posix, e.code()};
    }
    return {};
}

const Outcome loads{};
const Outcome invalidState{Outcome::Kind::invalidState};
const Outcome parserError{Outcome::Kind::json};

class PauseStoreTest : public ::testing::Test {
  protected:
    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // The stream is a temporary, so the file is truncated, written and closed by the end of the
    // statement, before a store opens it.
    void writeFile(const std::string& bytes) const {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Directory order is unspecified, hence the sort. Names with a leading dot are included, so
    // leftover temporary files are seen.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TemporaryFolder folder{"pause-store"};
    // Built from folder, so it has to be declared after it: members are initialised in order of
    // declaration.
    std::string path = folder / "reconnection.json";
};

TEST_F(PauseStoreTest, OnlyTheExactWrittenShapeLoadsAndARefusedFileIsNeverRewritten) {
    struct Case {
        const char* name;
        std::string bytes;
        Outcome outcome;
        std::set<Uuid> loaded = {};
    };
    const std::string u1 = upper1;
    // Duplicates are judged by their text: the same spelling twice is refused, while two letter
    // cases of one UUID load as a single identifier. An object or array of the wrong shape is an
    // invalid state, but a member of the wrong JSON type is a parser error.
    const std::vector<Case> cases = {
        {"exact member set", R"({"version":1,"pausedShareIDs":[]})", loads},
        {"other order and white space",
         "{ \"pausedShareIDs\" : [\"" + u1 + "\"],\n \"version\" : 1 }",
         loads,
         {id(upper1)}},
        {"one identifier in two letter cases",
         R"({"version":1,"pausedShareIDs":[")" + u1 + R"(",")" + lowered(u1) + R"("]})",
         loads,
         {id(upper1)}},
        {"an extra member", R"({"version":1,"pausedShareIDs":[],"comment":"mine"})", invalidState},
        {"a missing member", R"({"version":1})", invalidState},
        {"version 2", R"({"version":2,"pausedShareIDs":[]})", invalidState},
        {"an identifier that is no UUID", R"({"version":1,"pausedShareIDs":["share-1"]})",
         invalidState},
        {"a UUID in braces", R"({"version":1,"pausedShareIDs":["{)" + u1 + R"(}"]})", invalidState},
        {"the same text twice",
         R"({"version":1,"pausedShareIDs":[")" + u1 + R"(",")" + u1 + R"("]})", invalidState},
        {"an array", "[]", invalidState},
        {"a top-level scalar", "1", parserError},
        {"an empty file", "", parserError},
        {"not JSON", "{\"version\":1,", parserError},
        {"version as text", R"({"version":"1","pausedShareIDs":[]})", parserError},
        {"an identifier as a number", R"({"version":1,"pausedShareIDs":[1]})", parserError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.bytes);
        FileReconnectIntentStore store(path);
        std::set<Uuid> loaded;
        EXPECT_EQ(outcomeOf([&] { loaded = store.load(); }), c.outcome);
        // When load throws, the assignment never happens and the set stays empty, which is what
        // the refused cases expect by default.
        EXPECT_EQ(loaded, c.loaded);

        // The save meets the same file as the load, so it must fail in the same way and leave the
        // bytes alone. After a good file it replaces the whole set rather than adding to it.
        const Outcome saved = outcomeOf([&] { store.save({id(upper2)}); });
        if (c.outcome == loads) {
            EXPECT_EQ(saved, loads);
            EXPECT_EQ(store.load(), std::set<Uuid>{id(upper2)});
        } else {
            EXPECT_EQ(saved, c.outcome);
            EXPECT_EQ(contents(), c.bytes);
        }
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"reconnection.json"});
    }
}

TEST_F(PauseStoreTest, SavedIdentifiersAreUpperCaseSortedAndPrivate) {
    // With no umask to strip bits, the mode 0600 checked below has to come from the store itself.
    testing::ScopedUmask umask(0);
    FileReconnectIntentStore store("file://" + path);
    EXPECT_TRUE(store.load().empty());  // no file

    // One identifier is parsed from lower-case text, yet the file must show it in upper-case.
    const std::set<Uuid> ids = {id(upper3), *Uuid::parse(lowered(upper1)), id(upper2)};
    store.save(ids);
    EXPECT_EQ(contents(), std::string(R"({"version":1,"pausedShareIDs":[")") + upper1 + R"(",")" +
                              upper2 + R"(",")" + upper3 + R"("]})");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(store.load(), ids);

    // Saving an empty set keeps the file, with an empty list in it, and does not delete it.
    store.save({});
    EXPECT_EQ(contents(), R"({"version":1,"pausedShareIDs":[]})");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"reconnection.json"});
}

TEST_F(PauseStoreTest, WhatIsNotARegularFileIsRefusedAndLeftAlone) {
    const std::string target = folder / "target.json";
    // The link's target holds valid contents, so the refusal can only be due to the link.
    const std::string original = R"({"version":1,"pausedShareIDs":[]})";
    std::ofstream(target) << original;
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    FileReconnectIntentStore store(path);
    const Outcome loop{Outcome::Kind::posix, ELOOP};
    EXPECT_EQ(outcomeOf([&] { store.load(); }), loop);
    EXPECT_EQ(outcomeOf([&] { store.save({id(upper1)}); }), loop);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original);

    // Removes only the link and frees the name for a directory.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(outcomeOf([&] { store.load(); }), invalidState);
    EXPECT_EQ(outcomeOf([&] { store.save({id(upper1)}); }), invalidState);
    EXPECT_TRUE(std::filesystem::is_directory(path));

    // The store is constructed inside the call, so the outcome is the same whether the constructor
    // or the method throws.
    EXPECT_EQ(outcomeOf([&] { FileReconnectIntentStore("relative.json").load(); }), invalidState);
    EXPECT_EQ(outcomeOf([&] { FileReconnectIntentStore("relative.json").save({}); }), invalidState);
}

TEST_F(PauseStoreTest, TemporaryNamesThatAreTakenAreSkippedEightTimesAtMost) {
    // Names come from a scripted sequence; the first two are already taken, by writes that are
    // still under way (they hold their files locked, so no sweep removes them).
    std::vector<Uuid> names;
    for (int i = 0; i < 9; ++i) names.push_back(Uuid::random());
    std::size_t next = 0;
    FileReconnectIntentStore store(path, [&] { return names[next++ % names.size()]; });
    auto temporary = [&](std::size_t i) {
        return ".pondrix-reconnection-" + names[i].text() + ".tmp";
    };
    // The handles are kept for the whole test because closing a descriptor would give up its lock,
    // and the file could then be swept as stale.
    std::vector<FileHandle> writers;
    const auto takeName = [&](std::size_t i) {
        writers.emplace_back(
            ::open((folder / temporary(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::flock(writers.back().descriptor(), LOCK_EX), 0);
    };
    for (std::size_t i = 0; i < 2; ++i) takeName(i);

    store.save({id(upper1)});
    // Two names were taken and the third was free, so exactly three were drawn. The third file is
    // missing from the folder list below because the rename turned it into the store file.
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(store.load(), std::set<Uuid>{id(upper1)});
    std::vector<std::string> expected = {temporary(0), temporary(1), "reconnection.json"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(), expected);

    // Eight taken names in a row: the save gives up with EEXIST and writes nothing.
    for (std::size_t i = 2; i < 8; ++i) takeName(i);
    // Starts the sequence again at the first taken name. Names 0 to 7 now all exist, but the ninth
    // is free, so a ninth attempt would succeed and the limit would go unnoticed without the count
    // below.
    next = 0;
    const std::string before = contents();
    EXPECT_EQ(outcomeOf([&] { store.save({id(upper2)}); }),
              (Outcome{Outcome::Kind::posix, EEXIST}));
    EXPECT_EQ(next, 8u);
    EXPECT_EQ(contents(), before);
    // Eight held temporary files and the store file.
    EXPECT_EQ(folderEntries().size(), 9u);
}

TEST_F(PauseStoreTest, AFailedWriteStepLeavesTheOldFileAndNoTemporaryFile) {
    using Step = ScriptedFileSyscalls::Step;
    const std::string original =
        std::string(R"({"version":1,"pausedShareIDs":[")") + upper1 + R"("]})";
    // Each round puts the original back first, and its contents are valid so that the save gets
    // past its check and reaches the failing step.
    for (Step step : {Step::fchmod, Step::write, Step::fsync, Step::close, Step::rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        writeFile(original);
        FileReconnectIntentStore store(path);
        Outcome outcome;
        {
            // The scripted calls last only for this block; the checks after it look at the folder
            // with the real ones back in place.
            ScriptedFileSyscalls syscalls;
            ScopedFileSyscalls installed(syscalls);
            // The validating load closes its descriptor first and ignores how that went.
            syscalls.failNext(step, ENOSPC, step == Step::close ? 2 : 1);
            outcome = outcomeOf([&] { store.save({id(upper2), id(upper3)}); });
        }
        EXPECT_EQ(outcome, (Outcome{Outcome::Kind::posix, ENOSPC}));
        EXPECT_EQ(contents(), original);
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"reconnection.json"});
    }
}

TEST(PauseStoreLocationTest, TheFileLivesBesideTheLibraryInTheDataHome) {
    const testing::ScopedEnvironment dataHome("XDG_DATA_HOME", "/srv/ann/data");
    EXPECT_EQ(FileReconnectIntentStore::defaultURL(), "/srv/ann/data/drivlet/reconnection.json");
}

TEST_F(PauseStoreTest, StaleTemporariesOfASaveKilledMidWayAreRemovedAtLoad) {
    const std::string stale = folder / (".pondrix-reconnection-" + Uuid::random().text() + ".tmp");
    const std::string notOurs = folder / ".pondrix-reconnection-not-a-uuid.tmp";
    for (const std::string& name : {stale, notOurs}) {
        // The stream closes before backdate runs, so the write cannot make the file look new
        // again. Both files are aged alike, which leaves the name as the only reason one of them
        // stays.
        std::ofstream(name) << "{";
        testing::backdate(name);
    }
    FileReconnectIntentStore store(path);
    // The sweep happens even though there is no store file to load.
    EXPECT_EQ(store.load(), std::set<Uuid>{});
    EXPECT_EQ(folderEntries(), std::vector<std::string>{".pondrix-reconnection-not-a-uuid.tmp"});
}

}  // namespace
}  // namespace drivlet
