#include "platform/mounts/volume_watch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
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
    int looks = 0;

    std::vector<std::vector<FuseServer>> serversOf(
        const std::vector<FuseVolume>& volumes) override {
        ++looks;
        std::vector<std::vector<FuseServer>> found;
        for (const FuseVolume& volume : volumes) {
            found.emplace_back();
            for (const pid_t pid : serving[volume.path])
                found.back().push_back({{pid, 1}, 5, true});
        }
        return found;
    }
    bool isServing(const FuseServer& server, const FuseVolume&) override {
        return running.contains(server.process.pid);
    }
};

// A question as a test answers it: it has ended or not, with an answer or without.
struct ScriptedQuestion : PendingVolumeAnswer {
    std::optional<int> value;
    bool over = false;
    bool withdrawn = false;

    std::optional<int> answerBy(Clock::time_point) override { return over ? value : std::nullopt; }
    bool ended() override { return over; }
    void withdraw(Clock::time_point) override {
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
    VolumeWatch watch{servers, [this](const std::string& path) {
                          auto question = std::make_shared<ScriptedQuestion>();
                          asked[path].push_back(question);
                          return question;
                      }};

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

// A volume whose server can be seen is never asked: it lives while its server runs, and reads as
// gone at the very read that finds its server ended (after one more look for another server).
// Its verdict then holds, without a question, until the table changes.
TEST_F(VolumeWatchTest, AServedVolumeIsNeverAskedAndIsGoneAtTheReadThatFindsItsServerEnded) {
    const WatchedVolume media = volume("media");
    servers->serving[media.volume.path] = {100};
    servers->running = {100};
    for (int read = 0; read < 5; ++read) EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    EXPECT_EQ(servers->looks, 1);

    servers->running.clear();
    servers->serving.clear();
    EXPECT_EQ(goneAmong({media}), std::set<std::string>{"media"});
    EXPECT_EQ(servers->looks, 2);
    for (int read = 0; read < 3; ++read) EXPECT_EQ(goneAmong({media}), std::set{"media"s});
    EXPECT_EQ(servers->looks, 2);
    EXPECT_EQ(questions("media"), 0u);

    // A server that handed over to another process is followed to it.
    const WatchedVolume share = volume("share", 41);
    servers->serving[share.volume.path] = {200};
    servers->running = {200};
    EXPECT_EQ(goneAmong({media, share}), std::set{"media"s});
    servers->serving[share.volume.path] = {201};
    servers->running = {201};
    EXPECT_EQ(goneAmong({media, share}), std::set{"media"s});
    EXPECT_EQ(questions("share"), 0u);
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
// it gone at once. One whose server stays out of sight lives by its answer, neither asked nor
// looked for again until the table changes.
TEST_F(VolumeWatchTest, AVolumeThatAnswersIsFollowedToTheServerItHasByThen) {
    const WatchedVolume media = volume("media");
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    ASSERT_EQ(questions("media"), 1u);
    servers->serving[media.volume.path] = {100};
    servers->running = {100};
    lastQuestion("media").answer(0);
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    const int looks = servers->looks;
    for (int read = 0; read < 3; ++read) EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    EXPECT_EQ(servers->looks, looks);
    servers->running.clear();
    servers->serving.clear();
    EXPECT_EQ(goneAmong({media}), std::set{"media"s});
    EXPECT_EQ(questions("media"), 1u);

    const WatchedVolume hidden = volume("hidden", 41);
    EXPECT_EQ(goneAmong({hidden}), std::set<std::string>());
    ASSERT_EQ(questions("hidden"), 1u);
    lastQuestion("hidden").answer(0);
    EXPECT_EQ(goneAmong({hidden}), std::set<std::string>());
    const int hiddenLooks = servers->looks;
    for (int read = 0; read < 3; ++read) EXPECT_EQ(goneAmong({hidden}), std::set<std::string>());
    EXPECT_EQ(servers->looks, hiddenLooks);
    EXPECT_EQ(questions("hidden"), 1u);
}

// A mount's identifier and folder pass to the next mount at the folder: once the table has
// changed, a verdict that rested on an answer or on a server's end is found again, and an answer
// to a question put before the change is not taken. A dead volume's successor with a server
// lives at the read that first sees the change.
TEST_F(VolumeWatchTest, AVerdictHoldsOnlyUntilTheTableChanges) {
    const WatchedVolume media = volume("media");
    servers->serving[media.volume.path] = {100};
    servers->running = {100};
    EXPECT_EQ(goneAmong({media}), std::set<std::string>());
    servers->running.clear();
    servers->serving.clear();
    EXPECT_EQ(goneAmong({media}), std::set{"media"s});

    // Remounted at the same folder, with the same numbers, between two reads.
    servers->serving[media.volume.path] = {300};
    servers->running = {300};
    EXPECT_EQ(goneAmong({media}, true), std::set<std::string>());
    EXPECT_EQ(questions("media"), 0u);

    // A dead volume found after a change with no server in sight is asked, and stays gone
    // meanwhile.
    servers->running.clear();
    servers->serving.clear();
    EXPECT_EQ(goneAmong({media}, true), std::set{"media"s});
    ASSERT_EQ(questions("media"), 1u);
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

}  // namespace
}  // namespace drivlet::platform
