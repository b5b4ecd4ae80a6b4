// The diagnostics report: its text line by line, the sanitizer that keeps addresses and paths
// out of it, and the gathering over a scripted application state whose activity log answers
// from a worker thread as the real one does.

#include "model/diagnostics_report.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "base/manual_executor.hpp"
#include "base/text.hpp"
#include "model/sanitize_reference.hpp"
#include "mount/smb_mount_policy.hpp"
#include "support/cpu_time.hpp"

// Event lines are written with designated initializers naming only the parts a case has.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace drivlet::DiagnosticsReport {
namespace {

// Checks the report in three layers: text() on hand-filled Inputs, sanitize() and its replacement
// step on single strings, and make() gathering from a scripted source. Many expected lines are
// found by a fixed index or by their place below the events header, so an added or moved report
// line shifts these checks. The gathering tests run a coroutine on a manual executor while the
// scripted log answers from a worker, and the library and mount records that a fetch hook changes
// are guarded by the source's mutex. Dates are seconds from the start of 2001 in UTC.
std::vector<std::string> linesOf(const std::string& report) {
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines below the events header.
std::vector<std::string> eventLinesOf(const std::string& report) {
    const std::vector<std::string> lines = linesOf(report);
    const auto header =
        std::find(lines.begin(), lines.end(), "Recent connection events (newest first, up to 20)");
    // No header gives an empty list, which fails the callers' size or content checks instead of
    // stepping past the end.
    if (header == lines.end()) return {};
    return {header + 1, lines.end()};
}

// A baseline without shares, groups, events or update feed; a test changes only the part it looks
// at. The helper version is left unqueried, so the helper line ends in "version not checked"
// unless a test sets it.
Inputs plainInputs() {
    Inputs inputs;
    inputs.appVersion = "1.4";
    inputs.appBuild = "77";
    inputs.macOSVersion = "6.1.0";
    inputs.macOSBuild = "unknown";
    inputs.modelIdentifier = "unknown";
    inputs.architecture = "x86_64";
    inputs.helperState = MountFolderHelperState::enabled;
    inputs.helperVersion = MountFolderHelperVersionState::notQueried();
    inputs.finderName = {true, false, ""};
    return inputs;
}

TEST(DiagnosticsReportText, FixedInputsGiveTheWholeReport) {
    Inputs inputs = plainInputs();
    inputs.appVersion = "2.0.1";
    inputs.appBuild = "312";
    inputs.macOSVersion = "Debian GNU/Linux 12 (bookworm)";
    inputs.macOSBuild = "6.1.0-18-amd64";
    inputs.modelIdentifier = "ThinkPad X1 Carbon Gen 9";
    inputs.architecture = "x86_64";
    inputs.helperState = MountFolderHelperState::requiresApproval;
    inputs.helperVersion = MountFolderHelperVersionState::current("2.0.1");
    inputs.finderName = {true, true, "Custom volume names are available on this computer."};
    inputs.updateFeed = "https://updates.example.com/appcast.xml";
    inputs.groupCount = 2;
    // The flags cover both ends of each choice: all true gives mounted, name on, custom folder and
    // guest; all false gives the opposites, and connect-as is then left out of the line.
    inputs.shares = {{true, true, true, true}, {false, false, false, false}};
    // Given out of order: 7200 must move to the top, and the two at 3600 must keep the order they
    // have here, share 1 before share 2. The quotes inside the output become apostrophes, since
    // the line itself puts the output in double quotes, and the line break in the message becomes
    // a space.
    inputs.events = {
        {.date = 3600,
         .outcome = "mountFailed",
         .errorCode = "authentication",
         .message = "try again\nlater",
         .shareNumber = 1,
         .status = 0xC000006D,
         .posixErrno = 13,
         .output = "mount: \"denied\" at /Volumes/<share>"},
        {.date = 7200, .outcome = "mounted", .shareNumber = 2},
        {.date = 3600, .outcome = "retryScheduled", .shareNumber = 2, .output = ""},
    };
    // 25 years of 365 days and 6 leap days are 9,131 days, times 86,400 s.
    inputs.generatedAt = 788918400;  // 2026-01-01T00:00:00Z

    const std::string expected =
        "Drivlet diagnostic info\n"
        "Generated: 2026-01-01T00:00:00Z\n"
        "\n"
        "App: 2.0.1 (build 312)\n"
        "System: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)\n"
        "Computer: ThinkPad X1 Carbon Gen 9, x86_64\n"
        "Mount folder helper: waiting for approval; version 2.0.1, protocol "
        "matches\n"
        "Volume names: supported, verified build\n"
        "Update feed: [address]\n"
        "Shares: 2\n"
        "Groups: 2\n"
        "\n"
        "Share status\n"
        "share 1: mounted, volume-name on, mount-at custom, connect-as guest\n"
        "share 2: not mounted, volume-name off, mount-at default\n"
        "\n"
        "Recent connection events (newest first, up to 20)\n"
        "2001-01-01T02:00:00Z share 2 mounted\n"
        "2001-01-01T01:00:00Z share 1 mountFailed code=authentication status=0xC000006D "
        "errno=13 output=\"mount: 'denied' at [path]\" try again later\n"
        "2001-01-01T01:00:00Z share 2 retryScheduled\n";
    EXPECT_EQ(text(inputs), expected);
}

TEST(DiagnosticsReportText, EmptyLibrarySaysNoneTwice) {
    const std::vector<std::string> lines = linesOf(text(plainInputs()));
    const std::vector<std::string> tail(lines.end() - 8, lines.end());
    const std::vector<std::string> expected = {
        "Shares: 0",
        "Groups: 0",
        "",
        "Share status",
        "none",
        "",
        "Recent connection events (newest first, up to 20)",
        "none",
    };
    EXPECT_EQ(tail, expected);
}

TEST(DiagnosticsReportText, ListsTheTwentyNewestEventsNewestFirst) {
    Inputs inputs = plainInputs();
    // Dates 1 to 25 in a scrambled order; 7 appears twice, gathered as share 1 before share 2.
    for (int step = 0; step < 25; ++step) {
        // 7 and 25 share no factor, so the 25 steps reach every date from 1 to 25 once: 1, 8, 15,
        // 22, 4 and so on.
        const int date = (step * 7) % 25 + 1;
        inputs.events.push_back({.date = static_cast<double>(date), .outcome = "mounted"});
    }
    // These make 27 events, of which 20 are printed. The cut falls inside the three at 7: the two
    // gathered first stay and share 2 drops out, which an unstable sort could get wrong.
    inputs.events.push_back({.date = 7, .outcome = "unmounted", .shareNumber = 1});
    inputs.events.push_back({.date = 7, .outcome = "unmounted", .shareNumber = 2});

    const std::vector<std::string> lines = eventLinesOf(text(inputs));
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.front(), "2001-01-01T00:00:25Z mounted");
    // 25 … 8 are 18 lines; the three events at 7 follow in their gathered order.
    EXPECT_EQ(lines[17], "2001-01-01T00:00:08Z mounted");
    EXPECT_EQ(lines[18], "2001-01-01T00:00:07Z mounted");
    EXPECT_EQ(lines[19], "2001-01-01T00:00:07Z share 1 unmounted");
}

TEST(DiagnosticsReportText, EventLineParts) {
    struct Case {
        const char* why;
        EventLine event;
        const char* expected;
    };
    // Each row sets few optional parts, so a part that is absent must leave neither its label nor
    // a spare space. Status prints as eight upper-case hex digits with leading zeros, errno as a
    // signed decimal.
    const Case cases[] = {
        {"no optional part", {.date = 10, .outcome = "mounted"}, "2001-01-01T00:00:10Z mounted"},
        {"empty output and message add nothing",
         {.date = 10, .outcome = "mounted", .message = "", .output = ""},
         "2001-01-01T00:00:10Z mounted"},
        {"status 1",
         {.date = 10, .outcome = "x", .status = 1u},
         "2001-01-01T00:00:10Z x status=0x00000001"},
        {"high bit, unsigned",
         {.date = 10, .outcome = "x", .status = 0x80000000u},
         "2001-01-01T00:00:10Z x status=0x80000000"},
        {"upper-case digits",
         {.date = 10, .outcome = "x", .status = 0xdeadbeefu},
         "2001-01-01T00:00:10Z x status=0xDEADBEEF"},
        {"negative errno",
         {.date = 10, .outcome = "x", .posixErrno = -5},
         "2001-01-01T00:00:10Z x errno=-5"},
        {"quotes become apostrophes",
         {.date = 10, .outcome = "x", .output = "say \"hi\" and \"bye\""},
         "2001-01-01T00:00:10Z x output=\"say 'hi' and 'bye'\""},
        {"the outcome and the code are sanitized",
         {.date = 10, .outcome = "at 10.0.0.1", .errorCode = "a@b"},
         "2001-01-01T00:00:10Z at [address] code=[address]"},
    };
    for (const Case& c : cases) {
        Inputs inputs = plainInputs();
        inputs.events = {c.event};
        const std::vector<std::string> lines = eventLinesOf(text(inputs));
        ASSERT_EQ(lines.size(), 1u) << c.why;
        EXPECT_EQ(lines[0], c.expected) << c.why;
    }
}

TEST(DiagnosticsReportText, HelperStatesAndFinderNames) {
    const std::pair<MountFolderHelperState, const char*> states[] = {
        {MountFolderHelperState::enabled, "enabled"},
        {MountFolderHelperState::disabled, "not enabled"},
        {MountFolderHelperState::requiresApproval, "waiting for approval"},
        {MountFolderHelperState::notFound, "not registered"},
        {MountFolderHelperState::unavailable, "unavailable in this copy"},
    };
    for (const auto& [state, word] : states) {
        Inputs inputs = plainInputs();
        inputs.helperState = state;
        // Index 6 is the helper line: title, date, blank, app, system and computer come before it,
        // and volume names follow at 7.
        EXPECT_EQ(linesOf(text(inputs))[6],
                  std::string("Mount folder helper: ") + word + "; version not checked");
    }

    // The second flag counts only when the first is set: without support, verified or not gives
    // the same words.
    const std::pair<FinderNameSupport, const char*> finderNames[] = {
        {{false, false, ""}, "Volume names: not supported on this computer"},
        {{false, true, ""}, "Volume names: not supported on this computer"},
        {{true, true, ""}, "Volume names: supported, verified build"},
        {{true, false, ""}, "Volume names: experimental on this system build"},
    };
    for (const auto& [support, line] : finderNames) {
        Inputs inputs = plainInputs();
        inputs.finderName = support;
        EXPECT_EQ(linesOf(text(inputs))[7], line);
    }
}

TEST(DiagnosticsReportText, HelperVersionTextOfEveryState) {
    using V = MountFolderHelperVersionState;
    // Reason texts come out sanitized: the socket path becomes [path] and the line break after
    // "timed out" turns into a space. The mismatch row fixes the order of its two numbers, running
    // before expected.
    const std::pair<V, const char*> cases[] = {
        {V::current("2.0 (5)"), "version 2.0 (5), protocol matches"},
        {V::mismatched("1.9", 2, 3), "version 1.9, protocol mismatch (running 2, expected 3)"},
        {V::unreachable("Couldn't reach /var/run/helper.sock"),
         "not reachable (Couldn't reach [path])"},
        {V::stale("timed out\nafter 5 s"),
         "not reachable; every connection failed (timed out after 5 s)"},
        {V::notListening("The helper connection was refused."),
         "not listening on its socket (The helper connection was refused.)"},
        {V::notQueried(), "version not checked"},
        {V::legacy(), "older helper, no version reply"},
        {V::notApplicable(), "version not applicable"},
    };
    for (const auto& [state, expected] : cases) {
        EXPECT_EQ(helperVersionText(state), expected);
    }
}

TEST(DiagnosticsReportSanitize, ReplacesAddressesAndPaths) {
    // Punctuation shows where a match ends: the comma after the web address and the full stop
    // after /Volumes/Media go with the match, while a closing parenthesis, a semicolon or a quote
    // stays. A slash after a letter starts no path, so "and/or" is kept, and three dotted numbers
    // are a version, not an address. Carriage return and line feed each become one space, so the
    // pair gives two.
    const std::pair<const char*, const char*> cases[] = {
        // URLs, with or without a user
        {"smb://alice@nas.example.com/Media", "[address]"},
        {"see https://example.org/a?b=c, then", "see [address] then"},
        // mail addresses and user@host forms
        {"bob@fileserver", "[address]"},
        {"as DOMAIN\\carol@host:/share ok", "as [address] ok"},
        // absolute, home-relative and relative paths
        {"/Volumes/Media", "[path]"},
        {"mounted on /Volumes/Media.", "mounted on [path]"},
        {"(/tmp/x), next; ~/Documents/y; ./rel and ../up",
         "([path]), next; [path]; [path] and [path]"},
        {"'/quoted/path'", "'[path]'"},
        {"and/or stays", "and/or stays"},
        // IPv4 and IPv6
        {"host 192.168.1.20 down", "host [address] down"},
        {"fe80::1 and 2001:db8::7", "[address] and [address]"},
        // dotted host names need a letter in the first label
        {"nas.local", "[address]"},
        {"server-01.corp.example refused", "[address] refused"},
        {"macOS 15.7.0", "macOS 15.7.0"},
        {"Mac14,2 arm64 x86_64", "Mac14,2 arm64 x86_64"},
        {"error 2: No such file or directory", "error 2: No such file or directory"},
        // line breaks
        {"one\r\ntwo\nthree\rfour", "one  two three four"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(sanitize(input), expected) << input;
    }
}

TEST(DiagnosticsReportSanitize, KeepsTheFirstTwoHundredCharacters) {
    EXPECT_EQ(sanitize(std::string(300, 'a')), std::string(200, 'a'));
    EXPECT_EQ(sanitize(std::string(200, 'b')), std::string(200, 'b'));

    // User-perceived characters, not bytes: e + combining acute is one character of 3 bytes.
    std::string accented;
    for (int i = 0; i < 300; ++i) accented += "e\xCC\x81";
    const std::string kept = sanitize(accented);
    // A cut at 200 bytes would keep only 66 whole characters and split the next; counted by
    // graphemes, 200 of them are 600 bytes.
    EXPECT_EQ(text::graphemeCount(kept), 200u);
    EXPECT_EQ(kept.size(), 600u);

    // The cut comes after the replacements.
    const std::string longPath = "/" + std::string(400, 'p') + " tail";
    // 406 characters go in and 11 come out. Cut first, the text would be all path and the tail
    // would be lost.
    EXPECT_EQ(sanitize(longPath), "[path] tail");
}

TEST(DiagnosticsReportSanitize, AgreesWithTheWrittenPatternsOnEveryShortText) {
    // Texts built from the pieces the patterns turn on: ASCII letters, digits and hex digits,
    // the punctuation they name, white space of several kinds, a combining mark and a format
    // character (which word boundaries look through), letters and digits of other scripts, and
    // bytes that are no UTF-8.
    const char* const pieces[] = {"a",
                                  "Z",
                                  "F",
                                  "x",
                                  "0",
                                  "1",
                                  "9",
                                  ".",
                                  ":",
                                  "/",
                                  "~",
                                  "@",
                                  "-",
                                  "+",
                                  "_",
                                  " ",
                                  "\n",
                                  "\r",
                                  "\t",
                                  "\"",
                                  "'",
                                  ")",
                                  ",",
                                  ";",
                                  "://",
                                  "..",
                                  "e\xCC\x81",
                                  "\xCC\x81",
                                  "\xE2\x80\x8B",
                                  "\xE2\x80\x8D",
                                  "\xC2\xA0",
                                  "\xD9\xA3",
                                  "\xC3\xA9",
                                  "\xFF"};
    // A fixed seed gives the same texts in every run, so a difference can be repeated.
    std::mt19937 random(53);
    int differences = 0;
    for (int round = 0; round < 20'000 && differences < 5; ++round) {
        std::string text;
        // From 0 to 39 pieces of at most 3 bytes each, so the empty text can occur and none
        // exceeds 117 bytes.
        const std::size_t length = random() % 40;
        // Pieces are glued without separators, so longer forms arise across the joins, and a lone
        // combining mark or the invalid byte can land inside a would-be match.
        for (std::size_t k = 0; k < length; ++k) text += pieces[random() % std::size(pieces)];
        // The reference result stands as the right answer, so a change to the patterns has to be
        // made in both places.
        const std::string expected = testing::referenceAddressAndPathReplacements(text);
        const std::string replaced = replaceAddressesAndPaths(text);
        if (replaced != expected) {
            ++differences;
            ADD_FAILURE() << "text \"" << text << "\"\n gives \"" << replaced << "\"\n not \""
                          << expected << "\"";
        }
    }
}

TEST(DiagnosticsReportSanitize, NoAddressSurvivesInPartWhereverItStands) {
    // Six items, one for each placeholder in the next string and in the same order: mail address,
    // IPv4, IPv6, host name, home path and URL. A lost or merged match therefore shows as a wrong
    // count.
    const std::string secrets =
        "alice@nas.example 10.1.2.3 fe80::1:7 nas.local ~/Secret smb://bob@host/Media";
    const std::string hidden = "[address] [address] [address] [address] [path] [address]";
    // Short pieces rather than whole secrets, so what a match cut in half leaves behind is seen as
    // well.
    const char* const fragments[] = {"alice", "10.1", "fe80", "nas", "Secret", "bob", "host"};
    const auto leaks = [&](const std::string& text) {
        for (const char* fragment : fragments)
            if (text.find(fragment) != std::string::npos) return true;
        return false;
    };
    // Behind a long path that shrinks to "[path]", the secrets stand at every position around
    // the first thousand characters, where a cleaner that reads only a prefix cuts them apart.
    for (std::size_t length = 900; length < 1100; ++length) {
        const std::string text = "/" + std::string(length, 'p') + " " + secrets;
        const std::string sanitized = sanitize(text);
        // Only 63 characters remain after the replacements, so the 200-character cut plays no part
        // in this loop.
        EXPECT_EQ(sanitized, "[path] " + hidden) << length;
        if (leaks(sanitized)) break;
    }
    // Behind plain words, the replacements straddle every position of the 200-character cut.
    for (std::size_t length = 130; length < 210; ++length) {
        // The placeholders with their spaces are 56 characters. With 130 letters in front the
        // result has 187 and stays whole; with 143 it fills 200 exactly; from 144 the cut runs
        // into the placeholders, and from 199 none of them is left.
        const std::string words(length, 'w');
        const std::string sanitized = sanitize(words + " " + secrets);
        // The expected value is cut after replacing, so half a placeholder such as "[addr" may end
        // the text, but no piece of a secret.
        EXPECT_EQ(sanitized, text::graphemePrefix(words + " " + hidden, 200)) << length;
        if (leaks(sanitized)) break;
    }
}

TEST(DiagnosticsReportSanitize, LongTextsCostLittle) {
    // Shapes on which the patterns take time in the square of the length, a megabyte each, as
    // an activity file may hold them.
    const std::size_t size = 1'000'000;
    std::string colons = "a" + std::string(size, ':');
    std::string hyphens;
    while (hyphens.size() < size) hyphens += "1-";
    std::string pairs;
    while (pairs.size() < size) pairs += "a:";
    const std::string shapes[] = {std::string(size, 'x'), colons, hyphens, pairs + ":",
                                  std::string(size, '/')};
    Inputs inputs = plainInputs();
    // Five shapes over twenty events use each shape four times, and twenty is also the number of
    // events printed, so none is dropped unread.
    for (int i = 0; i < 20; ++i) {
        inputs.events.push_back({.date = static_cast<double>(i),
                                 .outcome = "mountFailed",
                                 .output = shapes[i % std::size(shapes)]});
    }
    std::string report;
    const auto cost = testing::cpuTimeOf([&] { report = text(inputs); });
    // Every shape is read whole: about 0.5 s for the twenty optimised. Run through a
    // backtracking engine, a letter and 20,000 colons alone took 12 s, growing with the square
    // of the length.
    EXPECT_LT(cost.count(), 10.0);
    const std::vector<std::string> lines = eventLinesOf(report);
    ASSERT_EQ(lines.size(), 20u);
    // A path a megabyte long is one path.
    EXPECT_EQ(lines[0], "2001-01-01T00:00:19Z mountFailed output=\"[path]\"");
}

// An activity log that answers on the caller's thread (a worker, through offload) from a script,
// and notes each share it was asked about. A hook runs inside a chosen fetch.
class ScriptedActivity final : public ShareActivityServing {
  public:
    std::map<Uuid, std::vector<ConnectionEvent>> events;
    std::function<void(const Uuid&)> duringFetch;

    std::vector<ConnectionEvent> fetchEvents(const Uuid& shareID) override {
        {
            // The lock covers only the note, so a hook can take its time or call fetched() without
            // a deadlock.
            std::lock_guard lock(mutex_);
            fetched_.push_back(shareID);
        }
        if (duringFetch) duringFetch(shareID);
        const auto found = events.find(shareID);
        return found == events.end() ? std::vector<ConnectionEvent>{} : found->second;
    }
    void clearEvents(const Uuid&) override { ADD_FAILURE() << "the report clears nothing"; }
    std::optional<std::string> currentWarning() override { return std::nullopt; }
    void resetStore() override { ADD_FAILURE() << "the report resets nothing"; }

    std::vector<Uuid> fetched() const {
        std::lock_guard lock(mutex_);
        return fetched_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Uuid> fetched_;
};

// The application state as make() sees it. Guarded, since a fetch hook may change it from the
// log's thread.
class ScriptedSource final : public Source {
  public:
    LibraryDocument document;
    std::vector<MountRecord> records;
    std::shared_ptr<ScriptedActivity> log = std::make_shared<ScriptedActivity>();
    // False makes activity() return null, the state of an application without an activity log; the
    // log object stays, so a test can still see what it was asked.
    bool hasActivity = true;
    platform::InertSystemFacts facts;
    mutable std::mutex mutex;

    LibraryDocument library() const override {
        std::lock_guard lock(mutex);
        // Handed out by value under the lock, so a library that make() already holds does not
        // change when a hook edits this one.
        return document;
    }
    std::vector<MountRecord> mountRecords() const override {
        std::lock_guard lock(mutex);
        return records;
    }
    std::shared_ptr<ShareActivityServing> activity() const override {
        return hasActivity ? log : nullptr;
    }
    MountFolderHelperState helperState() const override { return MountFolderHelperState::enabled; }
    MountFolderHelperVersionState helperVersion() const override {
        return MountFolderHelperVersionState::legacy();
    }
    FinderNameSupport finderName() const override { return {true, false, ""}; }
    const platform::SystemFacts& systemFacts() const override { return facts; }
};

ConnectionEvent event(const Uuid& shareID, double date, ConnectionEvent::Kind kind) {
    ConnectionEvent result;
    result.id = Uuid::random();
    result.shareID = shareID;
    result.date = date;
    result.kind = kind;
    return result;
}

Share share(const std::string& name) {
    return Share(Uuid::random(), name, "server-" + name, name, "user", name, false);
}

// A mount of the share at its default folder.
MountRecord defaultMount(const Share& share) {
    return {text::lowercased(share.server), share.shareName, share.username,
            "/Volumes/" + share.mountFolderName, "1:2"};
}

class DiagnosticsReportMake : public ::testing::Test {
  protected:
    std::string make(double generatedAt = 0) {
        std::optional<std::string> report;
        // Takes everything as parameters, which the coroutine frame copies; captures would stay in
        // the lambda object and not in the frame.
        auto gather = [](std::shared_ptr<const Source> source, double date,
                         std::optional<std::string>* out) -> Task<void> {
            *out = co_await DiagnosticsReport::make(std::move(source), date);
        };
        auto handle = spawn(executor, gather(source, generatedAt, &report));
        // Runs the executor until the task ends, with the fetches answering from workers in
        // between. A failed run is recorded and yields an empty text, so later line checks fail
        // too.
        EXPECT_TRUE(executor.runUntil([&] { return handle.done(); }));
        EXPECT_FALSE(handle.error());
        return report.value_or("");
    }

    ManualExecutor executor;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
};

TEST_F(DiagnosticsReportMake, FetchesEachShareInLibraryOrderAndNumbersThemFromOne) {
    const Share first = share("alpha");
    const Share second = share("beta");
    const Share third = share("gamma");
    source->document = LibraryDocument({first, second, third}, {});
    // The dates of the first and third share interleave, so the report has to merge the logs and
    // not list share after share. The second share has no events but is still asked and still
    // counts, which makes the third one share 3.
    source->log->events[first.id] = {event(first.id, 10, ConnectionEvent::Kind::mounting),
                                     event(first.id, 30, ConnectionEvent::Kind::mounted)};
    ConnectionEvent failed = event(third.id, 20, ConnectionEvent::Kind::mountFailed);
    failed.reason = ConnectionEventReason::timedOut;
    failed.status = 0xC00000B5;
    failed.posixErrno = 60;
    source->log->events[third.id] = {failed};

    const std::string report = make(100);
    EXPECT_EQ(source->log->fetched(), (std::vector<Uuid>{first.id, second.id, third.id}));
    const std::vector<std::string> expected = {
        "2001-01-01T00:00:30Z share 1 mounted",
        "2001-01-01T00:00:20Z share 3 mountFailed code=timedOut status=0xC00000B5 errno=60",
        "2001-01-01T00:00:10Z share 1 mounting",
    };
    EXPECT_EQ(eventLinesOf(report), expected);
    EXPECT_NE(report.find("Generated: 2001-01-01T00:01:40Z\n"), std::string::npos);
}

TEST_F(DiagnosticsReportMake, AsksNoLogWithoutSharesOrWithoutAnActivityService) {
    const std::string empty = make();
    // The source does offer a log here; it is the empty library that leaves nothing to ask.
    EXPECT_TRUE(source->log->fetched().empty());
    EXPECT_NE(empty.find("Shares: 0\nGroups: 0\n\nShare status\nnone\n"), std::string::npos);
    EXPECT_EQ(eventLinesOf(empty), std::vector<std::string>{"none"});

    const Share only = share("alpha");
    source->document = LibraryDocument({only}, {});
    // This event would be listed if the log were asked, so the "none" below shows that it was not.
    source->log->events[only.id] = {event(only.id, 10, ConnectionEvent::Kind::mounted)};
    source->hasActivity = false;
    const std::string withoutLog = make();
    EXPECT_TRUE(source->log->fetched().empty());
    EXPECT_NE(withoutLog.find("Shares: 1\n"), std::string::npos);
    EXPECT_EQ(eventLinesOf(withoutLog), std::vector<std::string>{"none"});
}

TEST_F(DiagnosticsReportMake, ShareLinesDescribeTheMomentTheLastFetchAnswered) {
    Share plain = share("alpha");
    plain.finderName = "";  // empty: off
    Share guest = share("beta");
    guest.connectAs = ShareConnectAs::guest;
    guest.finderName = "Beta Disk";
    guest.mountAtPath = "";  // present, even empty: custom
    source->document = LibraryDocument({plain, guest}, {ShareGroup{Uuid::random(), "g", {}}});

    // While the log answers for the last share, the library loses that share, gains a group,
    // and the first share becomes mounted.
    source->log->duringFetch = [&](const Uuid& id) {
        // Only the fetch for the last share makes the change, so the fetch before it ran against
        // the old state.
        if (id != guest.id) return;
        std::lock_guard lock(source->mutex);
        source->document.shares.pop_back();
        source->document.groups.push_back(ShareGroup{Uuid::random(), "h", {}});
        source->records = {defaultMount(plain)};
    };
    const std::vector<std::string> lines = linesOf(make());
    // The share list is fixed before the fetches, so the removed share still counts and keeps its
    // number. The groups and mount records are read afterwards, giving 2 groups and share 1
    // mounted.
    const std::vector<std::string> expected = {
        "Shares: 2",
        "Groups: 2",
        "",
        "Share status",
        "share 1: mounted, volume-name off, mount-at default",
        "share 2: not mounted, volume-name on, mount-at custom, connect-as guest",
    };
    ASSERT_GE(lines.size(), 15u);
    // The nine lines from the title to the update feed are passed over, and six are compared.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.begin() + 15), expected);
    EXPECT_EQ(source->log->fetched(), (std::vector<Uuid>{plain.id, guest.id}));
}

TEST_F(DiagnosticsReportMake, SystemFactsAndBundleVersions) {
    // The build is a number here rather than a string and is reported as unknown.
    source->facts.bundleInfo = {{"CFBundleShortVersionString", "3.2"}, {"CFBundleVersion", 41}};
    // Values carry a trailing NUL that must not reach the report. At 300 characters this one is
    // answered with unknown, while the 14 characters set further down are printed.
    source->facts.kernelVariables["kern.osrelease"] = std::string(300, 'B') + '\0';
    // The explicit length of 8 keeps the NUL after the 7 characters, which construction from a
    // plain literal would drop.
    source->facts.kernelVariables["hw.machine"] = std::string("aarch64\0", 8);
    std::vector<std::string> lines = linesOf(make());
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[3], "App: 3.2 (build unknown)");
    EXPECT_EQ(lines[4], "System: unknown (kernel unknown)");
    EXPECT_EQ(lines[5], "Computer: unknown, aarch64");
    EXPECT_EQ(lines[6], "Mount folder helper: enabled; older helper, no version reply");

    // The same source is changed and asked again, so each report must read the facts afresh.
    source->facts.distributionName = "Debian GNU/Linux 12 (bookworm)";
    source->facts.kernelVariables["kern.osrelease"] = std::string("6.1.0-18-amd64\0", 15);
    source->facts.product = "Standard PC (Q35 + ICH9, 2009)";
    lines = linesOf(make());
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[4], "System: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)");
    EXPECT_EQ(lines[5], "Computer: Standard PC (Q35 + ICH9, 2009), aarch64");
}

TEST(DiagnosticsReportSystem, NamesTheRunningMachine) {
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    Inputs inputs;
    readSystemFacts(platform::LiveSystemFacts(), inputs);
    EXPECT_EQ(inputs.architecture, names.machine);
    EXPECT_EQ(inputs.macOSBuild, names.release);
    // Every system this runs on names itself in an os-release file.
    EXPECT_NE(inputs.macOSVersion, "unknown");
    // The raw names go into Inputs and are cleaned when the text is written, so the expected line
    // passes through sanitize too.
    EXPECT_EQ(linesOf(text(inputs))[4], "System: " + sanitize(inputs.macOSVersion) + " (kernel " +
                                            sanitize(names.release) + ")");
}

TEST_F(DiagnosticsReportMake, LeaksNoNameServerAccountOrPath) {
    // Rare words stand for names, server, account and folders, so a hit in the list at the end
    // cannot be ordinary report text and points to its field.
    Share vault(Uuid::random(), "Narwhal Files", "kestrel7", "Platypus", "CORP\\wombat", "Quokka",
                false, "/srv/Zebra Vault/Quokka", "Ibis Disk");
    Share archive(Uuid::random(), "Heron Archive", "osprey.lan", "Marmot", "lemming@corp.example",
                  "Marmot", false, "/mnt/tapir store", std::nullopt);
    source->document = LibraryDocument({vault, archive}, {});
    // The record writes the account with a semicolon where the share has a backslash; share 1 must
    // still count as mounted.
    source->records = {{"kestrel7", "Platypus", "CORP;wombat", "/srv/Zebra Vault/Quokka", "3:4"}};

    // Outputs as the mount policy records them.
    const auto recorded = [](const char* output, const Share& share) {
        ConnectionEvent failed = event(share.id, 50, ConnectionEvent::Kind::mountFailed);
        failed.reason = ConnectionEventReason::authentication;
        // The share is passed along because its own names can be recognised only by comparing with
        // it; a pattern cannot tell that Narwhal is a name.
        failed.commandOutput = SMBMountPolicy::redactedCommandOutput(output, share, std::nullopt);
        return failed;
    };
    source->log->events[vault.id] = {
        recorded("mount_smbfs: //CORP;wombat@kestrel7/Platypus on /srv/Zebra Vault/Quokka: "
                 "Authentication error\nNarwhal Files, Ibis Disk",
                 vault),
        recorded("cannot reach kestrel7 (10.20.30.40) at smb://kestrel7.example.org/Platypus",
                 vault),
    };
    // The folder has a space in it, and for the sanitizer a path ends at a space: alone, it would
    // turn /mnt/tapir store into "[path] store".
    source->log->events[archive.id] = {
        recorded("mount error: \"/mnt/tapir store\" busy; lemming@corp.example at osprey.lan "
                 "fe80::1:2",
                 archive),
    };
    // Without the share's own path taken out first, its tail would remain.
    ASSERT_NE(sanitize(*source->log->events[archive.id][0].commandOutput).find("store"),
              std::string::npos);

    const std::string report = make();
    // Three events must still be three lines, although the first output holds a line break.
    ASSERT_EQ(eventLinesOf(report).size(), 3u) << report;
    // Makes sure that the mount record was used, so the absence checked below is not owed to a
    // share without a mount.
    ASSERT_NE(report.find("share 1: mounted, volume-name on, mount-at custom"), std::string::npos)
        << report;
    const std::string folded = text::lowercased(report);
    // Parts of words and addresses are enough here, since a piece left over counts as much as the
    // whole.
    for (const char* secret :
         {"narwhal", "kestrel", "platypus", "wombat", "corp",    "quokka", "zebra", "vault",
          "ibis",    "heron",   "osprey",   "marmot", "lemming", "tapir",  "store", "srv",
          "mnt",     "10.20",   "fe80",     ".lan",   ".org",    "example"}) {
        EXPECT_EQ(folded.find(secret), std::string::npos) << secret << " in\n" << report;
    }
}

}  // namespace
}  // namespace drivlet::DiagnosticsReport
