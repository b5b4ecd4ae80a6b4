// Live tests of the Secret Service Keychain layer and of the credential store on top of it.
// They run only in their own executable (see extra.cmake), each test inside
// with_keyring.sh: a private session bus with a fresh gnome-keyring and a stand-in prompter
// that records prompts in $DRIVLET_TEST_PROMPT_LOG.
#include <gtest/gtest.h>

#ifdef DRIVLET_KEYCHAIN_LIVE

// The calls that place many items (keyring_items.hpp) are among libsecret's unstable ones.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keyring_items.hpp"
#include "library/keychain_credential_store.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "platform/keychain/keychain_secret_service.hpp"
#include "platform/keychain/keyring_answers.hpp"
#include "platform/keychain/keyring_watch.hpp"
#include "support/mount_failure_thrown.hpp"

namespace drivlet {
namespace {

using platform::KeychainDictionary;
using platform::KeychainKey;
using platform::SecretServiceKeychain;
using Policy = KeychainCredentialStore::Policy;
using testing::mountFailure;
using Clock = std::chrono::steady_clock;

const std::string service = "local.pondrix.Pondrix";

// Direct access to the test keyring, independent of the layer under test.
class TestKeyring {
  public:
    TestKeyring() {
        GError* error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (error != nullptr) {
            ADD_FAILURE() << "no test keyring: " << error->message;
            g_error_free(error);
        }
    }
    ~TestKeyring() {
        if (service_ != nullptr) g_object_unref(service_);
    }

    // The stored items with these attributes, by the plain attribute search of the service.
    int count(const std::string& account, const char* store) const {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"),
                            const_cast<char*>(service.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"),
                            const_cast<char*>(account.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("store"), const_cast<char*>(store));
        GError* error = nullptr;
        GList* items = secret_service_search_sync(service_, nullptr, attributes, SECRET_SEARCH_ALL,
                                                  nullptr, &error);
        g_hash_table_unref(attributes);
        EXPECT_EQ(error, nullptr);
        if (error != nullptr) g_error_free(error);
        int result = static_cast<int>(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        return result;
    }

    void lockDefaultCollection() const {
        GError* error = nullptr;
        SecretCollection* collection = secret_collection_for_alias_sync(
            service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_NE(collection, nullptr);
        GList* objects = g_list_append(nullptr, collection);
        gint locked = secret_service_lock_sync(service_, objects, nullptr, nullptr, &error);
        g_list_free(objects);
        g_object_unref(collection);
        ASSERT_EQ(error, nullptr);
        ASSERT_EQ(locked, 1);
    }

    std::string sessionAlgorithm() const {
        const gchar* algorithms = secret_service_get_session_algorithms(service_);
        return algorithms != nullptr ? algorithms : "";
    }

  private:
    SecretService* service_ = nullptr;
};

int promptsShown() {
    const char* path = std::getenv("DRIVLET_TEST_PROMPT_LOG");
    if (path == nullptr) {
        ADD_FAILURE() << "not run by with_keyring.sh";
        return -1;
    }
    std::ifstream log(path);
    int lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    return lines;
}

template <typename F>
std::string pondrixMessage(F&& call) {
    try {
        call();
    } catch (const PondrixError& error) {
        return error.description();
    }
    ADD_FAILURE() << "no PondrixError";
    return {};
}

class KeychainLiveTest : public ::testing::Test {
  protected:
    KeychainCredentialStore store(Policy policy) {
        return KeychainCredentialStore(
            service, policy, std::make_shared<SystemKeychainItemClient>(keychain), keychain);
    }

    std::shared_ptr<SecretServiceKeychain> keychain = std::make_shared<SecretServiceKeychain>();
    Uuid shareID = Uuid::random();
    std::string account = shareID.text();
};

TEST_F(KeychainLiveTest, StoresReadsUpdatesAndDeletesRealItems) {
    TestKeyring keyring;
    auto modern = store(Policy::modern);
    EXPECT_FALSE(modern.hasPassword(shareID));

    modern.save(SecretString("pässwörd one"), shareID);
    EXPECT_TRUE(modern.hasPassword(shareID));
    EXPECT_EQ(modern.password(shareID)->reveal(), "pässwörd one");
    EXPECT_EQ(keyring.count(account, "modern"), 1);
    EXPECT_EQ(keyring.count(account, "legacy"), 0);

    modern.save(SecretString("second"), shareID);
    EXPECT_EQ(keyring.count(account, "modern"), 1);
    EXPECT_EQ(modern.password(shareID)->reveal(), "second");
    EXPECT_EQ(modern.password(shareID, CredentialAccessPolicy::noninteractive)->reveal(), "second");

    modern.remove(shareID);
    EXPECT_EQ(keyring.count(account, "modern"), 0);
    EXPECT_FALSE(modern.hasPassword(shareID));
    EXPECT_EQ(modern.password(shareID), std::nullopt);
    modern.remove(shareID);  // nothing left: still success

    // Our calls used an encrypted session.
    EXPECT_NE(keyring.sessionAlgorithm(), "plain");
    EXPECT_NE(keyring.sessionAlgorithm(), "");
    EXPECT_EQ(promptsShown(), 0);
}

TEST_F(KeychainLiveTest, LayerStatusesAndBytesWithTheirLength) {
    auto query = store(Policy::modern).itemQuery(shareID, true);
    KeychainDictionary attributes = query;
    const std::string bytes("a\0b\xff", 4);  // a NUL inside, and not UTF-8
    attributes.set(KeychainKey::valueData, SecretString(bytes));

    EXPECT_EQ(keychain->update(query,
                               KeychainDictionary().set(KeychainKey::valueData, SecretString("x"))),
              platform::errSecItemNotFound);
    EXPECT_EQ(keychain->remove(query), platform::errSecItemNotFound);
    EXPECT_EQ(keychain->add(attributes), platform::errSecSuccess);
    EXPECT_EQ(keychain->add(attributes), platform::errSecDuplicateItem);
    EXPECT_EQ(TestKeyring().count(account, "modern"), 1);

    KeychainDictionary read = query;
    read.set(KeychainKey::returnData, true);
    auto result = keychain->copyMatching(read);
    ASSERT_EQ(result.status, platform::errSecSuccess);
    ASSERT_TRUE(result.data);
    EXPECT_EQ(result.data->reveal(), bytes);

    auto modern = store(Policy::modern);
    EXPECT_EQ(pondrixMessage([&] { modern.password(shareID); }),
              "The saved password could not be decoded.");
    EXPECT_EQ(
        mountFailure([&] { modern.password(shareID, CredentialAccessPolicy::noninteractive); }),
        MountFailure(ConnectionEventReason::configuration,
                     "The saved password could not be decoded."));

    KeychainDictionary malformed = query;
    malformed.set(KeychainKey::account, std::string("bad\xff"));
    EXPECT_EQ(keychain->copyMatching(malformed).status, platform::errSecParam);
}

TEST_F(KeychainLiveTest, MigratesALegacyItemOnTheFirstInteractiveRead) {
    TestKeyring keyring;
    store(Policy::legacyOnly).save(SecretString("legacy secret"), shareID);
    EXPECT_EQ(keyring.count(account, "legacy"), 1);

    auto modern = store(Policy::modern);
    EXPECT_TRUE(modern.hasPassword(shareID));
    EXPECT_EQ(modern.password(shareID, CredentialAccessPolicy::noninteractive), std::nullopt);
    EXPECT_EQ(keyring.count(account, "modern"), 0);

    EXPECT_EQ(modern.password(shareID)->reveal(), "legacy secret");
    EXPECT_EQ(keyring.count(account, "modern"), 1);
    EXPECT_EQ(keyring.count(account, "legacy"), 1);
    EXPECT_EQ(modern.password(shareID, CredentialAccessPolicy::noninteractive)->reveal(),
              "legacy secret");

    modern.remove(shareID);
    EXPECT_EQ(keyring.count(account, "modern"), 0);
    EXPECT_EQ(keyring.count(account, "legacy"), 0);
}

TEST_F(KeychainLiveTest, LockedKeyringFailsUnattendedReadsWithoutAPrompt) {
    TestKeyring keyring;
    auto modern = store(Policy::modern);
    modern.save(SecretString("secret"), shareID);
    keyring.lockDefaultCollection();

    auto started = Clock::now();
    auto failure =
        mountFailure([&] { modern.password(shareID, CredentialAccessPolicy::noninteractive); });
    EXPECT_EQ(failure, MountFailure(ConnectionEventReason::keychainLocked,
                                    "Unlock the keyring, then reconnect manually."));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(promptsShown(), 0);

    // Existence needs no unlocking.
    EXPECT_TRUE(modern.hasPassword(shareID));
    EXPECT_EQ(promptsShown(), 0);

    // An interactive read asks the keyring to unlock; our stand-in prompter refuses.
    EXPECT_EQ(pondrixMessage([&] { modern.password(shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecUserCanceled));
    EXPECT_GE(promptsShown(), 1);

    // Deleting a locked item that stays locked fails and leaves the item in place.
    EXPECT_EQ(pondrixMessage([&] { modern.remove(shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecUserCanceled));
    EXPECT_EQ(keyring.count(account, "modern"), 1);
}

// The Keychain layer with a count of every call made through it.
class CountingKeychain final : public platform::KeychainItems {
  public:
    explicit CountingKeychain(std::shared_ptr<platform::KeychainItems> inner)
        : inner_(std::move(inner)) {}

    platform::OSStatus add(const KeychainDictionary& attributes) override {
        ++calls;
        return inner_->add(attributes);
    }
    platform::OSStatus update(const KeychainDictionary& query,
                              const KeychainDictionary& attributes) override {
        ++calls;
        return inner_->update(query, attributes);
    }
    platform::OSStatus remove(const KeychainDictionary& query) override {
        ++calls;
        return inner_->remove(query);
    }
    platform::KeychainReadResult copyMatching(const KeychainDictionary& query) override {
        ++calls;
        return inner_->copyMatching(query);
    }
    platform::KeychainListResult listItems(const std::string& itemService) override {
        ++calls;
        return inner_->listItems(itemService);
    }

    int calls = 0;

  private:
    std::shared_ptr<platform::KeychainItems> inner_;
};

// A thousand shares against a real keyring holding modern items, legacy items, both, none,
// and items of another service under the shares' accounts (a hundred items in all): the
// saved-password set takes one call and equals the answer of hasPassword share by share, also once
// the keyring is locked.
TEST_F(KeychainLiveTest, SavedPasswordSetOfAThousandSharesInOneCall) {
    TestKeyring keyring;
    const int shares = 1000;
    std::vector<Uuid> ids;
    std::set<Uuid> modernExpected;
    std::set<Uuid> legacyExpected;
    KeychainCredentialStore otherService("other.service", Policy::modern,
                                         std::make_shared<SystemKeychainItemClient>(keychain),
                                         keychain);
    for (int i = 0; i < shares; ++i) {
        const Uuid id = Uuid::random();
        ids.push_back(id);
        // Every tenth share of each kind keeps placing items quick: each is a keyring change.
        const int kind = i % 40;
        if (kind == 0 || kind == 2) store(Policy::modern).save(SecretString("new"), id);
        if (kind == 1 || kind == 2) store(Policy::legacyOnly).save(SecretString("old"), id);
        if (kind == 3) otherService.save(SecretString("elsewhere"), id);
        if (kind <= 2) modernExpected.insert(id);
        if (kind == 1 || kind == 2) legacyExpected.insert(id);
    }
    ASSERT_EQ(keyring.count(ids[0].text(), "modern"), 1);
    ASSERT_EQ(keyring.count(ids[1].text(), "legacy"), 1);

    auto counting = std::make_shared<CountingKeychain>(keychain);
    const auto countingStore = [&](Policy policy) {
        return KeychainCredentialStore(
            service, policy, std::make_shared<SystemKeychainItemClient>(counting), counting);
    };
    for (const Policy policy : {Policy::modern, Policy::legacyOnly}) {
        SCOPED_TRACE(policy == Policy::modern ? "modern" : "legacy only");
        auto subject = countingStore(policy);
        counting->calls = 0;
        const std::set<Uuid> listed = subject.sharesWithPasswords(ids);
        EXPECT_EQ(counting->calls, 1);
        counting->calls = 0;
        const std::set<Uuid> oneByOne = subject.sharesWithPasswords(ids, std::nullopt);
        EXPECT_GE(counting->calls, shares);
        EXPECT_EQ(listed, oneByOne);
        EXPECT_EQ(listed, policy == Policy::modern ? modernExpected : legacyExpected);
    }

    // Locked: the listing is not trusted, the shares are asked one by one, nothing prompts.
    keyring.lockDefaultCollection();
    EXPECT_EQ(countingStore(Policy::modern).sharesWithPasswords(ids), modernExpected);
    EXPECT_EQ(promptsShown(), 0);
}

// Stops the test keyring for the span of a test and always lets it run on again.
class StoppedKeyring {
  public:
    StoppedKeyring() {
        const char* text = std::getenv("DRIVLET_TEST_KEYRING_PID");
        pid_ = text != nullptr ? static_cast<pid_t>(std::atoi(text)) : 0;
        if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    ~StoppedKeyring() {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }
    bool stopped() const { return pid_ > 0; }

  private:
    pid_t pid_ = 0;
};

TEST_F(KeychainLiveTest, UnattendedReadOfAHungServiceGivesUpAtItsDeadline) {
    keychain = std::make_shared<SecretServiceKeychain>(std::chrono::milliseconds(300));
    auto modern = store(Policy::modern);
    modern.save(SecretString("secret"), shareID);
    {
        StoppedKeyring stopped;
        ASSERT_TRUE(stopped.stopped());
        auto started = Clock::now();
        auto failure =
            mountFailure([&] { modern.password(shareID, CredentialAccessPolicy::noninteractive); });
        EXPECT_EQ(failure,
                  MountFailure(ConnectionEventReason::timedOut,
                               "Saved password could not be read: the keyring did not answer in "
                               "time."));
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    }
    // The service answers again once it runs.
    EXPECT_EQ(modern.password(shareID, CredentialAccessPolicy::noninteractive)->reveal(), "secret");
}

// The processor time the process has used so far, in nanoseconds, summed over its threads; 0
// where the kernel does not tell it.
std::uint64_t processorTimeOf(pid_t pid) {
    std::uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t onProcessor = 0;
        if (schedstat >> onProcessor) total += onProcessor;
    }
    return total;
}

// Lets the test keyring run only in short bursts, as a keyring does that other busy programs
// starve of the processor, over and over until the object goes; it always runs on afterwards.
// Each burst lasts until the keyring has used `budget` of processor time or this process has read
// `answers` more of its replies, and the next one begins `pause` later, or sooner once this
// process has heard nothing from the keyring for twice that. A burst is measured by the keyring's
// own work, never by the clock: on a loaded machine a burst may wait long for the processor, and
// its replies may still wait in the keyring for its sending thread when the burst ends; pauses
// that followed such bursts one after another would add up to a silent keyring, not a busy one.
// The replies are counted only as this process reads them, which a loaded machine delays while
// the keyring answers on; its processor time, watched by a thread that the scheduler runs first,
// ends the burst on time all the same.
class StarvedKeyring {
  public:
    StarvedKeyring(std::chrono::milliseconds pause, std::uint64_t answers,
                   std::chrono::microseconds budget) {
        const char* text = std::getenv("DRIVLET_TEST_KEYRING_PID");
        const pid_t pid = text != nullptr ? static_cast<pid_t>(std::atoi(text)) : 0;
        if (pid <= 0) return;
        pulses_ = std::thread([this, pid, pause, answers, budget] {
            // Where real-time scheduling is not allowed, the burst ends as soon as this thread
            // runs again.
            const sched_param first{.sched_priority = 1};
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &first);
            const platform::KeyringAnswers& replies = platform::KeyringAnswers::shared();
            const auto budgetNanoseconds =
                static_cast<std::uint64_t>(std::chrono::nanoseconds(budget).count());
            std::unique_lock lock(mutex_);
            // Follows the keyring's answers as this process reads them, for the longest silence.
            const auto follow = [&] {
                if (!listening_) return;
                heard_ = std::max(heard_, replies.lastAnswer());
                longestSilence_ = std::max(longestSilence_, Clock::now() - heard_);
            };
            while (!ended_) {
                kill(pid, SIGSTOP);
                const Clock::time_point stoppedAt = Clock::now();
                const auto resumeAt = [&] {
                    return std::min(stoppedAt + pause, replies.lastAnswer() + 2 * pause);
                };
                while (!ended_ && Clock::now() < resumeAt()) {
                    ended_changed_.wait_for(lock, std::chrono::milliseconds(1));
                    follow();
                }
                const std::uint64_t before = replies.answerCount();
                const std::uint64_t used = processorTimeOf(pid);
                kill(pid, SIGCONT);
                while (!ended_ && replies.answerCount() < before + answers &&
                       processorTimeOf(pid) - used < budgetNanoseconds) {
                    ended_changed_.wait_for(lock, std::chrono::microseconds(200));
                    follow();
                }
            }
            follow();
        });
    }
    ~StarvedKeyring() { end(); }
    bool starving() const { return pulses_.joinable(); }
    // From now on, follows how long this process hears nothing from the keyring.
    void listen() {
        std::lock_guard lock(mutex_);
        listening_ = true;
        heard_ = Clock::now();
    }
    // Lets the keyring run on. Returns the longest time this process heard nothing from it since
    // listen().
    Clock::duration end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ended_changed_.notify_all();
        if (pulses_.joinable()) pulses_.join();
        return longestSilence_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
    bool listening_ = false;
    Clock::time_point heard_;
    Clock::duration longestSilence_{};
    std::thread pulses_;
};

// An unattended read that waits behind our own listing of a keyring holding many items, while
// the keyring gets the processor only in short bursts: the keyring answers something in every
// burst, so the read waits its turn, for longer in all than the keyring may stay silent, and
// gets the password. Once the keyring answers nothing at all (stopped), the next read gives up
// after that silence with its sentence.
TEST_F(KeychainLiveTest, UnattendedReadWaitsForABusyKeyringAndGivesUpOnASilentOne) {
    const auto silence = std::chrono::milliseconds(1000);
    keychain = std::make_shared<SecretServiceKeychain>(silence);
    auto modern = store(Policy::modern);
    modern.save(SecretString("secret"), shareID);
    // Enough items that the keyring needs longer than one burst for the listing's reads that
    // each of our calls queues behind.
    const int others = 600;
    ASSERT_TRUE(bench::placeKeyringItems(others));

    platform::KeychainListResult listing;
    std::jthread listingThread;
    {
        // This process hears from the keyring at least every two pauses, well within the
        // silence, and each burst answers a few of the listing's reads (the keyring takes about a
        // quarter of a millisecond of processor time for one): a call queued behind them waits
        // several pauses, longer than the silence, for its turn.
        StarvedKeyring starved(std::chrono::milliseconds(300), 16, std::chrono::microseconds(4000));
        ASSERT_TRUE(starved.starving());
        const platform::KeyringAnswers& answers = platform::KeyringAnswers::shared();
        const std::uint64_t answersBefore = answers.answerCount();
        listingThread = std::jthread([&] { listing = keychain->listItems(service); });
        // The listing is reading items once the keyring has answered more than its search.
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (answers.answerCount() < answersBefore + 3 && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(answers.answerCount(), answersBefore + 3) << "the listing did not begin";

        starved.listen();
        auto started = Clock::now();
        std::optional<SecretString> password;
        std::string gaveUp;
        try {
            password = modern.password(shareID, CredentialAccessPolicy::noninteractive);
        } catch (const MountFailure& failure) {
            gaveUp = failure.message();
        }
        const auto took = Clock::now() - started;
        const auto longestSilence = starved.end();
        // The longest time the read heard nothing tells a fault (shorter than the silence) from
        // a keyring that the machine starved for longer than the bursts meant to.
        EXPECT_EQ(gaveUp, "")
            << "the read gave up on a busy keyring; the longest time it heard "
               "nothing from it was "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longestSilence).count()
            << " ms";
        ASSERT_TRUE(password.has_value());
        EXPECT_EQ(password->reveal(), "secret");
        // It waited longer in all than the keyring may stay silent.
        EXPECT_GT(took, silence) << "the read was never kept waiting: nothing was tested";
    }
    listingThread.join();
    ASSERT_EQ(listing.status, platform::errSecSuccess);
    EXPECT_GE(listing.items.size(), static_cast<std::size_t>(others + 1));
    EXPECT_NE(std::find(listing.items.begin(), listing.items.end(),
                        platform::KeychainItemIdentity{account, true}),
              listing.items.end());

    // Silent while another listing waits for it: the read gives up after the silence.
    std::jthread second([&] { keychain->listItems(service); });
    {
        StoppedKeyring stopped;
        ASSERT_TRUE(stopped.stopped());
        auto started = Clock::now();
        auto failure =
            mountFailure([&] { modern.password(shareID, CredentialAccessPolicy::noninteractive); });
        const auto took = Clock::now() - started;
        EXPECT_EQ(failure,
                  MountFailure(ConnectionEventReason::timedOut,
                               "Saved password could not be read: the keyring did not answer in "
                               "time."));
        EXPECT_GE(took, silence);
        EXPECT_LT(took, silence + std::chrono::seconds(2));
    }
    second.join();
}

// What keeps an unattended read waiting is the keyring's answers to this process alone. Another
// program that the keyring answers all along, results and errors alike, adds nothing to them:
// those replies go to that program's connection and never reach ours, so they cannot put off a
// read's giving up on a keyring that answers us nothing. Our own calls' answers do count.
TEST_F(KeychainLiveTest, TheKeyringsAnswersToAnotherProgramAreNoAnswersToUs) {
    auto modern = store(Policy::modern);
    modern.save(SecretString("secret"), shareID);
    const platform::KeyringAnswers& answers = platform::KeyringAnswers::shared();
    ASSERT_GT(answers.answerCount(), 0u) << "our calls to the keyring are not followed";

    // The other program: a connection of its own to the same bus.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr) << (error != nullptr ? error->message : "");
    GDBusConnection* other = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_NE(other, nullptr) << (error != nullptr ? error->message : "");
    // The keyring's reply to the other program: "result", or the name of the error it answered.
    const auto ask = [&](const char* interface, const char* method, GVariant* parameters) {
        GError* failure = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            other, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
            parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
        std::string answer = "result";
        if (reply != nullptr) g_variant_unref(reply);
        if (failure != nullptr) {
            gchar* name = g_dbus_error_get_remote_error(failure);
            answer = name != nullptr ? name : failure->message;
            g_free(name);
            g_error_free(failure);
        }
        return answer;
    };

    const std::uint64_t countBefore = answers.answerCount();
    const Clock::time_point lastBefore = answers.lastAnswer();
    int results = 0;
    int errors = 0;
    for (int i = 0; i < 100; ++i) {
        results +=
            ask("org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections")) == "result";
        // A method the keyring does not have: it answers with an error.
        errors += ask("org.freedesktop.Secret.Service", "NoSuchMethod", nullptr) ==
                  "org.freedesktop.DBus.Error.UnknownMethod";
    }
    g_dbus_connection_close_sync(other, nullptr, nullptr);
    g_object_unref(other);
    EXPECT_EQ(results, 100) << "the keyring did not answer the other program";
    EXPECT_EQ(errors, 100) << "the keyring did not answer the other program";
    EXPECT_EQ(answers.answerCount(), countBefore);
    EXPECT_EQ(answers.lastAnswer(), lastBefore);

    EXPECT_TRUE(modern.hasPassword(shareID));
    EXPECT_GT(answers.answerCount(), countBefore);
    EXPECT_GT(answers.lastAnswer(), lastBefore);
}

// The watch tells of the owner it finds when it begins and of every new owner after it; once
// cancelled it tells nothing more. A name of the test's own stands in for the keyring's.
TEST(KeyringWatchLiveTest, TellsOfEveryNewOwnerOfTheNameUntilCancelled) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error != nullptr ? error->message : "");
    const std::string name = "local.pondrix.test.Keyring" + std::to_string(::getpid());
    const auto call = [&](const char* method) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            std::string_view(method) == "RequestName" ? g_variant_new("(su)", name.c_str(), 0u)
                                                      : g_variant_new("(s)", name.c_str()),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_NE(reply, nullptr) << method;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        EXPECT_EQ(result, 1u) << method;  // primary owner; released
    };
    std::mutex mutex;
    std::condition_variable changed;
    int appeared = 0;
    const auto reaches = [&](int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return appeared >= count; });
    };

    call("RequestName");
    platform::SecretServiceNameWatch watch(name);
    watch.start([&] {
        std::lock_guard lock(mutex);
        ++appeared;
        changed.notify_all();
    });
    EXPECT_TRUE(reaches(1, std::chrono::seconds(5)));
    call("ReleaseName");
    call("RequestName");
    EXPECT_TRUE(reaches(2, std::chrono::seconds(5)));

    watch.cancel();
    call("ReleaseName");
    call("RequestName");
    EXPECT_FALSE(reaches(3, std::chrono::milliseconds(500)));
    EXPECT_EQ(appeared, 2);
    call("ReleaseName");
    g_object_unref(bus);
}

// Runs in a fresh process (a death-test child) whose session bus address leads nowhere, so
// that no connection made by another test is reused.
TEST(KeychainWithoutSecretServiceTest, EveryCallFailsFastWithAClearError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/drivlet-no-bus", 1);
            auto keychain = std::make_shared<SecretServiceKeychain>();
            KeychainCredentialStore store(service, Policy::modern,
                                          std::make_shared<SystemKeychainItemClient>(keychain),
                                          keychain);
            const Uuid shareID = Uuid::random();
            const std::string expected =
                KeychainCredentialStore::errorMessage(platform::errSecNotAvailable);
            int failures = 0;
            auto check = [&](const char* what, const std::string& got, const std::string& want) {
                if (got != want) {
                    std::fprintf(stderr, "%s: got \"%s\"\n", what, got.c_str());
                    ++failures;
                }
            };
            auto started = Clock::now();
            check("save", pondrixMessage([&] { store.save(SecretString("pw"), shareID); }),
                  expected);
            check("hasPassword", pondrixMessage([&] { store.hasPassword(shareID); }), expected);
            check("sharesWithPasswords",
                  pondrixMessage([&] { store.sharesWithPasswords({shareID}); }), expected);
            check("password", pondrixMessage([&] { store.password(shareID); }), expected);
            check("remove", pondrixMessage([&] { store.remove(shareID); }), expected);
            check("unattended", mountFailure([&] {
                                    store.password(shareID, CredentialAccessPolicy::noninteractive);
                                }).message(),
                  "Saved password could not be read: the keyring service (Secret Service) is "
                  "not available.");
            if (Clock::now() - started > std::chrono::seconds(2)) {
                std::fprintf(stderr, "too slow\n");
                ++failures;
            }
            std::fflush(stderr);
            std::_Exit(failures == 0 && !::testing::Test::HasFailure() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace drivlet

#endif  // DRIVLET_KEYCHAIN_LIVE
