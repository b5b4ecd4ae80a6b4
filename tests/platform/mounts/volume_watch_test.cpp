#include "platform/mounts/volume_watch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace drivlet::platform {
namespace {

using namespace std::string_literals;

// The servers as a test scripts them: which processes a look finds serving each folder, and
// which of them still serve.
struct ScriptedServers : FuseServerLookup {
    std::map<std::string, std::vector<pid_t>> serving;
    std::set<pid_t> running;
    // Processes found only because they name the folder (the kernel names no connection).
    std::set<pid_t> unnamed;
    // The kernel's count of waiting requests per folder; absent where it tells nothing.
    std::map<std::string, unsigned long> waiting;
    int looks = 0;

    std::vector<std::vector<FuseServer>> serversOf(
        const std::vector<FuseVolume>& volumes) override {
        ++looks;
        std::vector<std::vector<FuseServer>> found;
        for (const FuseVolume& volume : volumes) {
            found.emplace_back();
            for (const pid_t pid : serving[volume.path])
                found.back().push_back({{pid, 1}, 5, !unnamed.contains(pid)});
        }
        return found;
    }
    bool isServing(const FuseServer& server, const FuseVolume&) override {
        return running.contains(server.process.pid);
    }
    std::optional<unsigned long> requestsWaiting(const FuseVolume& volume) override {
        const auto found = waiting.find(volume.path);
        if (found == waiting.end()) return std::nullopt;
        return found->second;
    }
};

// A question as a test answers it: it has ended or not, with an answer or without.
struct ScriptedQuestion : PendingAnswer<int> {
    std::optional<int> value;
    bool over = false;
    bool withdrawn = false;

    std::optional<int> answerBy(Clock::time_point) override { return over ? value : std::nullopt; }
    bool ended() override { return over; }
    void withdraw() override {
        withdrawn = true;
        over = true;
    }
    void answer(std::optional<int> given) {
        value = given;
        over = true;
    }
};

class VolumeWatchTest : public ::testing::Test {
  protected:
    std::shared_ptr<ScriptedServers> servers = std::make_shared<ScriptedServers>();
    std::map<std::string, std::vector<std::shared_ptr<ScriptedQuestion>>> asked;
    // The watch's clock, which only the test moves.
    VolumeWatch::Clock::time_point now{std::chrono::hours(1)};
    // A volume that kept a question taken back is known not to answer, as the disk's questions
    // know it: a question there ends at once, unanswered.
    VolumeWatch watch{servers,
                      [this](const WatchedVolume& volume) {
                          auto question = std::make_shared<ScriptedQuestion>();
                          for (const auto& earlier : asked[volume.volume.path])
                              if (earlier->withdrawn) question->answer({});
                          asked[volume.volume.path].push_back(question);
                          return question;
                      },
                      [this] { return now; }};

    void pass(double seconds) {
        now += std::chrono::duration_cast<VolumeWatch::Clock::duration>(
            std::chrono::duration<double>(seconds));
    }

    static WatchedVolume volume(const std::string& name, int id = 40) {
        return {std::to_string(id) + ":" + std::to_string(id) + "\n/Volumes/" + name,
                {"/Volumes/" + name, static_cast<std::uint32_t>(id)}};
    }
    // The names of the volumes that read as gone.
    std::set<std::string> goneAmong(const std::vector<WatchedVolume>& volumes,
                                    bool changed = false) {
        std::set<std::string> names;
        for (const std::string& key : watch.gone(volumes, changed))
            names.insert(key.substr(key.rfind('/') + 1));
        return names;
    }
    std::size_t questions(const std::string& name) { return asked["/Volumes/" + name].size(); }
    ScriptedQuestion& lastQuestion(const std::string& name) {
        return *asked["/Volumes/" + name].back();
    }
};

// A volume whose server can be seen is never asked while it runs. Its end is a reason to ask,
// never a verdict: the volume reads as it did until the kernel's answer has come, ENOTCONN makes
// it gone, and that verdict then holds, without more questions or looks, until the table changes.
TEST_F(VolumeWatchTest, AServedVolumeIsNeverAskedAndItsServersEndIsAReasonToAsk) {
    const WatchedVolume media = volume("media");
    servers->serving[media.volume.path] = {100};
    servers->running = {100};
    for (int read = 0; read < 5; ++read) EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    EXPECT_EQ(servers->looks, 1);
    EXPECT_EQ(questions("media"), 0u);

    servers->running.clear();
    servers->serving.clear();
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    EXPECT_EQ(servers->looks, 2);
    ASSERT_EQ(questions("media"), 1u);
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    lastQuestion("media").answer(ENOTCONN);
    for (int read = 0; read < 3; ++read) EXPECT_EQ(goneAmong({media}), std::set{"media"s});
    EXPECT_EQ(servers->looks, 2);
    EXPECT_EQ(questions("media"), 1u);
}

// A server hands its device to another process: one already holding it is followed to at once;
// one that takes it only later (the device in flight meanwhile, as the mount helper and some
// servers hand it over) leaves the volume asked, mounted meanwhile, and followed to the server it
// has once it answers, whose end is again a reason to ask.
TEST_F(VolumeWatchTest, AVolumeHandedOverLivesThroughTheGapAndIsFollowedToItsNewServer) {
    const WatchedVolume share = volume("share", 41);
    servers->serving[share.volume.path] = {200};
    servers->running = {200};
    EXPECT_EQ(goneAmong({share}), std::set<std::string>());
    servers->serving[share.volume.path] = {201};
    servers->running = {201};
    EXPECT_EQ(goneAmong({share}), std::set<std::string>());
    EXPECT_EQ(questions("share"), 0u);

    // In flight: nobody holds the device for a while.
    servers->serving.clear();
    servers->running.clear();
    for (int read = 0; read < 4; ++read) {
        EXPECT_EQ(goneAmong({share}), std::set<std::string>()) << read;
        pass(VolumeWatch::askAgainSeconds);
    }
    // One question at a time, one a period: the first, unanswered a period after it was put, was
    // taken back, and its volume, known not to answer from then on, answered each later one so at
    // once.
    const std::size_t asked = questions("share");
    ASSERT_EQ(asked, 4u);
    EXPECT_TRUE(this->asked["/Volumes/share"].front()->withdrawn);
    for (const auto& question : this->asked["/Volumes/share"]) EXPECT_TRUE(question->over);
    servers->serving[share.volume.path] = {202};
    servers->running = {202};
    lastQuestion("share").answer(0);
    EXPECT_EQ(goneAmong({share}), std::set<std::string>());
    const int looks = servers->looks;
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(goneAmong({share}), std::set<std::string>());
        pass(VolumeWatch::askAgainSeconds);
    }
    EXPECT_EQ(servers->looks, looks);
    EXPECT_EQ(questions("share"), asked);

    servers->running.clear();
    servers->serving.clear();
    EXPECT_EQ(goneAmong({share}), std::set<std::string>());
    ASSERT_EQ(questions("share"), asked + 1);
    lastQuestion("share").answer(ENOTCONN);
    EXPECT_EQ(goneAmong({share}), std::set{"share"s});
}

// A volume with no server in sight is asked once, and counts as it did until the answer has come:
// ENOTCONN or ECONNABORTED (a question cut off with the connection) make it gone, any other
// answer lets it live. A question that ends without an answer (its child killed, or unable to
// ask) is asked again at the next read; one that has not ended is never asked twice.
TEST_F(VolumeWatchTest, AVolumeWithoutAServerInSightIsAskedUntilItAnswers) {
    struct Case {
        std::optional<int> answer;
        bool gone;
    };
    const std::vector<Case> cases = {{0, false},       {EACCES, false},      {ENOENT, false},
                                     {ENOTCONN, true}, {ECONNABORTED, true}, {std::nullopt, false}};
    int id = 40;
    for (const Case& c : cases) {
        const std::string name = "v" + std::to_string(id);
        const WatchedVolume asking = volume(name, id++);
        EXPECT_EQ(goneAmong({asking}), std::set<std::string>()) << name;
        EXPECT_EQ(goneAmong({asking}), std::set<std::string>()) << name;
        ASSERT_EQ(questions(name), 1u) << name;
        lastQuestion(name).answer(c.answer);
        const std::set<std::string> expected =
            c.gone ? std::set<std::string>{name} : std::set<std::string>{};
        EXPECT_EQ(goneAmong({asking}), expected) << name;
        // Answered: asked no more; ended without an answer: asked again.
        EXPECT_EQ(questions(name), c.answer ? 1u : 2u) << name;
        EXPECT_EQ(goneAmong({asking}), expected) << name;
        EXPECT_EQ(questions(name), c.answer ? 1u : 2u) << name;
    }
}

// A volume first read while the mount helper hands its device to the server has no server in
// sight: it is asked, and the read that takes its answer finds the server, whose end then makes
// it asked at once. One whose server stays out of sight lives by its answer and is asked again
// once a period, no sooner, so that its death shows within two periods of the last answer.
TEST_F(VolumeWatchTest, AVolumeThatAnswersIsFollowedToItsServerOrAskedAgainOnceAPeriod) {
    const WatchedVolume media = volume("media");
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    ASSERT_EQ(questions("media"), 1u);
    servers->serving[media.volume.path] = {100};
    servers->running = {100};
    lastQuestion("media").answer(0);
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    const int looks = servers->looks;
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(goneAmong({media}), std::set<std::string>());
        pass(VolumeWatch::askAgainSeconds);
    }
    EXPECT_EQ(servers->looks, looks);
    EXPECT_EQ(questions("media"), 1u);

    const WatchedVolume hidden = volume("hidden", 41);
    EXPECT_EQ(goneAmong({hidden}), std::set<std::string>());
    ASSERT_EQ(questions("hidden"), 1u);
    lastQuestion("hidden").answer(0);
    EXPECT_EQ(goneAmong({hidden}), std::set<std::string>());
    // Read after read within a period: neither asked nor looked for.
    const int hiddenLooks = servers->looks;
    for (int read = 0; read < 3; ++read) {
        pass(VolumeWatch::askAgainSeconds / 4);
        EXPECT_EQ(goneAmong({hidden}), std::set<std::string>());
    }
    EXPECT_EQ(servers->looks, hiddenLooks);
    EXPECT_EQ(questions("hidden"), 1u);
    // A period after the question: asked again, and again while it keeps answering, at the
    // read that takes the answer when that read comes a period after the question.
    pass(VolumeWatch::askAgainSeconds / 4);
    EXPECT_EQ(goneAmong({hidden}), std::set<std::string>());
    ASSERT_EQ(questions("hidden"), 2u);
    lastQuestion("hidden").answer(0);
    pass(VolumeWatch::askAgainSeconds / 2);
    EXPECT_EQ(goneAmong({hidden}), std::set<std::string>());
    EXPECT_EQ(questions("hidden"), 2u);
    pass(VolumeWatch::askAgainSeconds / 2);
    EXPECT_EQ(goneAmong({hidden}), std::set<std::string>());
    ASSERT_EQ(questions("hidden"), 3u);
    lastQuestion("hidden").answer(0);
    pass(VolumeWatch::askAgainSeconds);
    EXPECT_EQ(goneAmong({hidden}), std::set<std::string>());
    ASSERT_EQ(questions("hidden"), 4u);
    // Its server dies now: the question put at this read says so, and the next read shows it.
    lastQuestion("hidden").answer(ENOTCONN);
    pass(VolumeWatch::askAgainSeconds);
    EXPECT_EQ(goneAmong({hidden}), std::set{"hidden"s});
    for (int read = 0; read < 3; ++read) {
        pass(VolumeWatch::askAgainSeconds);
        EXPECT_EQ(goneAmong({hidden}), std::set{"hidden"s});
    }
    EXPECT_EQ(questions("hidden"), 4u);
}

// A process found only because it names the volume's folder among its arguments may hold a device
// that serves nothing: the volume is asked, and a dead one reads as gone while that process runs.
TEST_F(VolumeWatchTest, AServerFoundOnlyByItsArgumentsIsConfirmedByAnAnswer) {
    const WatchedVolume dead = volume("dead"), alive = volume("alive", 41);
    servers->serving[dead.volume.path] = {100};
    servers->serving[alive.volume.path] = {101};
    servers->unnamed = {100, 101};
    servers->running = {100, 101};
    EXPECT_EQ(goneAmong({dead, alive}), std::set<std::string>());
    ASSERT_EQ(questions("dead"), 1u);
    ASSERT_EQ(questions("alive"), 1u);
    lastQuestion("dead").answer(ENOTCONN);
    lastQuestion("alive").answer(0);
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(goneAmong({dead, alive}), std::set{"dead"s});
        pass(VolumeWatch::askAgainSeconds);
    }
    EXPECT_EQ(questions("dead"), 1u);
    EXPECT_EQ(questions("alive"), 1u);
}

// The kernel counts the requests that wait for a connection; an aborted one counts none. Requests
// that waited and went are a reason to ask a served volume, at most once a period: a connection
// aborted while its stuck server keeps the device reads as gone. At rest (no request waiting)
// nothing is asked.
TEST_F(VolumeWatchTest, RequestsThatWaitedAndWentAreAReasonToAskAServedVolume) {
    const WatchedVolume stuck = volume("stuck"), quiet = volume("quiet", 41);
    servers->serving[stuck.volume.path] = {100};
    servers->serving[quiet.volume.path] = {101};
    servers->running = {100, 101};
    servers->waiting[stuck.volume.path] = 2;
    servers->waiting[quiet.volume.path] = 0;
    for (int read = 0; read < 4; ++read) {
        EXPECT_EQ(goneAmong({stuck, quiet}), std::set<std::string>());
        pass(VolumeWatch::askAgainSeconds);
    }
    EXPECT_EQ(questions("stuck"), 0u);

    // Aborted: the requests end, the server still holds the device.
    servers->waiting[stuck.volume.path] = 0;
    EXPECT_EQ(goneAmong({stuck, quiet}), std::set<std::string>());
    ASSERT_EQ(questions("stuck"), 1u);
    lastQuestion("stuck").answer(ENOTCONN);
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(goneAmong({stuck, quiet}), std::set{"stuck"s});
        pass(VolumeWatch::askAgainSeconds);
    }
    EXPECT_EQ(questions("stuck"), 1u);
    EXPECT_EQ(questions("quiet"), 0u);

    // A busy volume whose requests come and go is asked at most once a period.
    const WatchedVolume busy = volume("busy", 42);
    servers->serving[busy.volume.path] = {102};
    servers->running.insert(102);
    for (int read = 0; read < 8; ++read) {
        servers->waiting[busy.volume.path] = read % 2 == 0 ? 3 : 0;
        goneAmong({busy});
        if (!asked["/Volumes/busy"].empty()) lastQuestion("busy").answer(0);
        pass(VolumeWatch::askAgainSeconds / 4);
    }
    EXPECT_EQ(questions("busy"), 2u);
}

// A mount's identifier and folder pass to the next mount at the folder: once the table has
// changed, a verdict that rested on an answer is found again, and an answer to a question put
// before the change is not taken. A dead volume's successor with a server lives at the read that
// first sees the change (and is asked once to confirm it).
TEST_F(VolumeWatchTest, AVerdictHoldsOnlyUntilTheTableChanges) {
    const WatchedVolume media = volume("media");
    servers->serving[media.volume.path] = {100};
    servers->running = {100};
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    servers->running.clear();
    servers->serving.clear();
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    lastQuestion("media").answer(ENOTCONN);
    EXPECT_EQ(goneAmong({media}), std::set{"media"s});

    // Remounted at the same folder, with the same numbers, between two reads.
    servers->serving[media.volume.path] = {300};
    servers->running = {300};
    EXPECT_EQ(goneAmong({media}, true), std::set<std::string>());
    ASSERT_EQ(questions("media"), 2u);
    lastQuestion("media").answer(0);
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());

    // A dead volume found after a change with no server in sight is asked, and stays gone
    // meanwhile.
    servers->running.clear();
    servers->serving.clear();
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    lastQuestion("media").answer(ENOTCONN);
    EXPECT_EQ(goneAmong({media}), std::set{"media"s});
    EXPECT_EQ(goneAmong({media}, true), std::set{"media"s});
    ASSERT_EQ(questions("media"), 4u);
    EXPECT_EQ(goneAmong({media}), std::set{"media"s});
    lastQuestion("media").answer(0);
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());

    // An answer to a question put before the change is asked again.
    const WatchedVolume share = volume("share", 41);
    EXPECT_EQ(goneAmong({media, share}), std::set<std::string>());
    ASSERT_EQ(questions("share"), 1u);
    EXPECT_EQ(goneAmong({media, share}, true), std::set<std::string>());
    lastQuestion("share").answer(ENOTCONN);
    EXPECT_EQ(goneAmong({media, share}), std::set<std::string>());
    EXPECT_EQ(questions("share"), 2u);
    lastQuestion("share").answer(ENOTCONN);
    EXPECT_EQ(goneAmong({media, share}), std::set{"share"s});

    // A gone volume whose stuck server still holds the device is asked again after a change.
    const WatchedVolume stuck = volume("stuck", 42);
    servers->serving[stuck.volume.path] = {400};
    servers->running = {400};
    servers->waiting[stuck.volume.path] = 1;
    goneAmong({stuck});
    goneAmong({stuck});
    servers->waiting[stuck.volume.path] = 0;
    goneAmong({stuck});
    ASSERT_EQ(questions("stuck"), 1u);
    lastQuestion("stuck").answer(ENOTCONN);
    EXPECT_EQ(goneAmong({stuck}), std::set{"stuck"s});
    EXPECT_EQ(goneAmong({stuck}, true), std::set{"stuck"s});
    ASSERT_EQ(questions("stuck"), 2u);
    lastQuestion("stuck").answer(0);
    EXPECT_EQ(goneAmong({stuck}), std::set<std::string>());
}

// However many volumes have no server in sight, at most maximumQuestions are outstanding; the
// others are asked as earlier questions end. A volume that leaves the table lets its question
// go, and release() takes it back at once.
TEST_F(VolumeWatchTest, BoundsTheQuestionsAndLetsGoOfThoseNoLongerWanted) {
    std::vector<WatchedVolume> volumes;
    for (int index = 0; index < 20; ++index)
        volumes.push_back(volume("v" + std::to_string(index), 40 + index));
    const auto outstanding = [&] {
        std::size_t count = 0;
        for (const auto& [path, list] : asked)
            for (const auto& question : list)
                if (!question->over && question.use_count() > 1) ++count;
        return count;
    };
    EXPECT_TRUE(goneAmong(volumes).empty());
    EXPECT_EQ(outstanding(), VolumeWatch::maximumQuestions);
    EXPECT_EQ(watch.questionsOutstanding(), VolumeWatch::maximumQuestions);
    for (int read = 0; read < 5; ++read) {
        for (auto& [path, list] : asked)
            for (auto& question : list)
                if (!question->over) question->answer(0);
        goneAmong(volumes);
        EXPECT_LE(outstanding(), VolumeWatch::maximumQuestions);
    }
    std::size_t total = 0;
    for (const auto& [path, list] : asked) total += list.size();
    EXPECT_EQ(total, volumes.size());

    const WatchedVolume hung = volume("hung", 90), left = volume("left", 91);
    goneAmong({hung, left});
    const std::weak_ptr<ScriptedQuestion> letGo = asked["/Volumes/left"].back();
    asked["/Volumes/left"].back().reset();
    goneAmong({hung});
    EXPECT_TRUE(letGo.expired());

    watch.release(hung.key);
    EXPECT_TRUE(lastQuestion("hung").withdrawn);
    EXPECT_EQ(watch.questionsOutstanding(), 0u);
}

// Volumes that keep the watch's questions unanswered hold no place: a question without an answer
// a period after it was put is taken back (its child then counts against no bound) and put again,
// and a volume known not to answer is answered so at once; the other volumes are asked meanwhile,
// and one of them whose server died reads as gone.
TEST_F(VolumeWatchTest, VolumesThatDoNotAnswerHoldNoPlaceOfAnother) {
    std::vector<WatchedVolume> volumes;
    for (int index = 0; index < 17; ++index)
        volumes.push_back(volume("stuck" + std::to_string(index), 40 + index));
    const WatchedVolume dying = volume("dying", 90);
    volumes.push_back(dying);
    EXPECT_TRUE(goneAmong(volumes).empty());
    EXPECT_EQ(watch.questionsOutstanding(), VolumeWatch::maximumQuestions);

    const std::size_t rounds =
        (volumes.size() + VolumeWatch::maximumQuestions - 1) / VolumeWatch::maximumQuestions;
    for (std::size_t period = 1; period < rounds; ++period) {
        pass(VolumeWatch::askAgainSeconds);
        EXPECT_TRUE(goneAmong(volumes).empty());
        std::size_t open = 0;
        for (const auto& [path, list] : asked) {
            // Each question put a period ago or more has ended, answered or taken back.
            for (std::size_t index = 0; index + 1 < list.size(); ++index)
                EXPECT_TRUE(list[index]->over) << path;
            if (!list.back()->over) ++open;
        }
        EXPECT_EQ(open, watch.questionsOutstanding());
        EXPECT_LE(open, VolumeWatch::maximumQuestions);
    }
    ASSERT_GT(questions("dying"), 0u) << "the volume whose server died was never asked";
    lastQuestion("dying").answer(ENOTCONN);
    EXPECT_EQ(goneAmong(volumes), std::set{"dying"s});
}

}  // namespace
}  // namespace drivlet::platform
