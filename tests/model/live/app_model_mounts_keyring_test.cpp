// A group mounted through the app model end to end: the live mount service with its real
// pseudo-terminal runner and mount-table reader, a generated mount tool that asks for the password
// on its terminal and records each mount in a mountinfo file, the passwords in a real Secret
// Service and the activity log in its real file. Run only inside with_keyring.sh (see
// ../extra.cmake), which gives each test a private session bus and a fresh keyring.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "library/file_library_store.hpp"
#include "library/keychain_credential_store.hpp"
#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "library/system_mount_table.hpp"
#include "model/app_model.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/native_smb_connector.hpp"
#include "mount/smb_mount_service.hpp"
#include "platform/network/scripted_net_fs.hpp"
#include "reconnect/connection_event_store.hpp"
#include "reconnect/system_reconnect_clock.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

// A fixture builds a throwaway folder with a shell script posing as the mount tool, a mountinfo
// file and a run log, then puts an app model over a mount service pointed at them. The test stores
// the library and the passwords before starting the model, mounts a group of three whose middle
// member has the wrong password, and compares what the script, the mount table, the model's errors
// and the activity log each say about the run. The passwords are pasted into the script between
// single quotes, so they must not contain one.
const std::string kRightPassword = "correct horse";
const std::string kWrongPassword = "battery staple";

class GroupMountEndToEndTest : public ::testing::Test {
  protected:
    // The members are already initialised when this body runs, so the paths below the folder are
    // usable here, while the tool, the shares' mount paths, the service and the model are filled
    // in step by step.
    GroupMountEndToEndTest() {
        std::filesystem::create_directory(folder / "tmp");
        // The root row has id 27, which the script's rows name as their parent. It also makes the
        // file one line long, so the first mount gets id 200 + 1 = 201 and the next one 202.
        std::ofstream(mountTable) << "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
        // The tool mounts //alice@nas/<share> at <folder>/mounts/<share> after the right
        // password, with the next free mount id, and refuses any other password as the server
        // would.
        const std::string mountsFolder = folder / "mounts";
        std::filesystem::create_directory(mountsFolder);
        // The script strips its first argument to the last part, so //alice@nas/One gives One, and
        // exits with 64 if the arguments are not the expected ones. It logs the name before it
        // asks for the password, so refused runs are counted too. Echo is off while it reads,
        // which keeps the typed password out of the terminal output. Only the right password adds
        // a row to the table; any other ends with 77.
        tool("mount_smbfs",
             "case \"$1\" in //alice@nas/*) ;; *) echo \"unexpected $*\"; exit 64;; esac\n"
             "name=${1##*/}\n"
             "[ \"$2\" = " +
                 mountsFolder +
                 "/\"$name\" ] || { echo \"unexpected $*\"; exit 64; }\n"
                 "echo \"$name\" >> " +
                 runs +
                 "\n"
                 "stty -echo\n"
                 "printf 'Password for nas: '\n"
                 "IFS= read -r typed\n"
                 "stty echo\n"
                 "printf '\\n'\n"
                 "if [ \"$typed\" = '" +
                 kRightPassword +
                 "' ]; then\n"
                 "  id=$((200 + $(/usr/bin/wc -l < " +
                 mountTable +
                 ")))\n"
                 "  echo \"$id 27 0:$id / $2 rw,nosuid,nodev - cifs //nas/$name "
                 "rw,vers=3.1.1,username=alice,uid=" +
                 std::to_string(::getuid()) + "\" >> " + mountTable +
                 "\n"
                 "  exit 0\n"
                 "fi\n"
                 "echo 'mount_smbfs: server rejected the connection: Authentication error'\n"
                 "exit 77");
        ToolPaths paths;
        paths.mountSmbfs = folder / "mount_smbfs";
        // Emplaced only now because it needs the finished paths. As a member declared before the
        // service, it is destroyed after it.
        tools.emplace(paths);

        // Each share is rebuilt with a new random id and a mount path, such as mounts/One in the
        // test folder. Ids taken before this loop no longer match any share.
        for (Share* s : {&one, &two, &three}) {
            *s = Share(Uuid::random(), s->name, "nas", s->name, "alice", s->name, false,
                       mountsFolder + "/" + s->name);
            std::filesystem::create_directory(s->mountAtPath.value());
            ::chmod(s->mountAtPath->c_str(), 0700);
        }
        // Built after the loop so that it holds the final ids. The order One, Two, Three is what
        // the test later expects of the tool runs.
        group = ShareGroup{Uuid::random(), "Work", {one.id, two.id, three.id}};

        SMBMountService::Collaborators parts;
        // The repository below gets the same store, so a password saved once is seen by both the
        // model and the mount service.
        parts.credentials = keychain;
        // Reads the very file the script appends to, so a mount shows up through the row written
        // for it.
        parts.table = std::make_shared<SystemMountTable>(mountTable);
        parts.runner = std::make_shared<SecureProcessRunner>();
        // The native layer refuses the sign-in, so every mount goes through the tool.
        parts.native = std::make_shared<NativeSMBConnector>(
            std::make_shared<platform::ScriptedNetFS>(platform::ScriptedNetFS::Script{80}));
        parts.finderName = std::make_shared<service_doubles::RecordingFinderName>();
        parts.volumeNames = std::make_shared<service_doubles::FixedVolumeNames>();
        parts.folderPreparer = std::make_shared<service_doubles::RecordingPreparer>();
        parts.destinations = std::make_shared<MountDestinations>(
            std::string(volumesDirectory),
            std::make_shared<service_doubles::TestFolderProbe>(folder.path().string()));
        parts.temporaryDirectory = folder / "tmp";
        service = std::make_shared<SMBMountService>(std::move(parts));

        AppModel::Services services;
        services.repository = std::make_shared<LibraryRepository>(libraryPath, keychain);
        services.mounts = service;
        // One store serves as both the recorder and the readable log, so the tests can fetch what
        // the model recorded.
        services.activity = activity;
        services.eventRecorder = activity;
        services.clock = std::make_shared<SystemReconnectClock>();
        // This pointer shares no ownership: it points at the executor's clock but never deletes
        // it. The executor must therefore outlive the model, which the member order and the
        // destructor see to.
        services.continuousClock =
            std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock());
        model = AppModel::make(executor, std::move(services));
    }

    ~GroupMountEndToEndTest() override {
        model->cancelOperations();
        model->stop();
        // Cancelled operations still need the executor to run them to their end, so it is driven
        // until none is left, for at most 30 seconds.
        executor.runUntil([&] { return model->operationTasks.empty(); }, 30);
        // The condition never holds, so this just runs the executor for a tenth of a second to
        // drain leftover work. The same is done after the reset, for work that letting go of the
        // model may queue.
        executor.runUntil([] { return false; }, 0.1);
        model.reset();
        executor.runUntil([] { return false; }, 0.1);
    }

    void tool(const std::string& name, const std::string& body) const {
        const std::string path = folder / name;
        // The temporary stream closes the file at the end of this statement, before the script can
        // be run. A new file has no execute permission, hence the chmod that follows.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }

    // One name per run, in the order the runs began. If the tool never ran, the file does not
    // exist and the list is empty.
    std::vector<std::string> toolRuns() const {
        std::ifstream in(runs);
        std::vector<std::string> names;
        for (std::string line; std::getline(in, line);) names.push_back(line);
        return names;
    }

    std::vector<std::string> activityKinds(const Share& s) const {
        std::vector<std::string> kinds;
        for (const ConnectionEvent& event : activity->fetchEvents(s.id))
            kinds.emplace_back(toString(event.kind));
        return kinds;
    }

    // Declared first because the paths below are derived from it, and so destroyed last.
    testing::TemporaryFolder folder{"drivlet-model-mounts"};
    const std::string mountTable = folder / "mountinfo";
    const std::string runs = folder / "runs";
    const std::string libraryPath = folder / "library.json";
    std::optional<ToolPaths::Replacement> tools;
    std::shared_ptr<KeychainCredentialStore> keychain =
        std::make_shared<KeychainCredentialStore>(std::string(applicationKeychainService));
    std::shared_ptr<ConnectionEventStore> activity =
        std::make_shared<ConnectionEventStore>(folder / "connection-events.json");
    std::shared_ptr<SMBMountService> service;
    ManualExecutor executor;
    std::shared_ptr<AppModel> model;
    // The three shares start without a mount path; the constructor replaces them, ids included.
    Share one = Share(Uuid::random(), "One", "nas", "One", "alice", "One", false);
    Share two = Share(Uuid::random(), "Two", "nas", "Two", "alice", "Two", false);
    Share three = Share(Uuid::random(), "Three", "nas", "Three", "alice", "Three", false);
    ShareGroup group;
};

TEST_F(GroupMountEndToEndTest, AGroupWhoseSecondPasswordIsWrongMountsTheOthersInMemberOrder) {
    // The library lists the shares in another order than the group.
    FileLibraryStore(libraryPath)
        .write(LibraryDocumentCodec::encode(LibraryDocument({three, two, one}, {group})));
    keychain->save(SecretString(kRightPassword), one.id);
    // The wrong password sits in the middle, so the test shows both that an earlier mount stays
    // and that a later one is still tried.
    keychain->save(SecretString(kWrongPassword), two.id);
    keychain->save(SecretString(kRightPassword), three.id);

    model->start();
    ASSERT_TRUE(executor.runUntil(
        [&] { return !model->isLoading.value() && model->hasObservedMounts; }, 30));
    ASSERT_EQ(model->passwordIDs.value(), (std::set<Uuid>{one.id, two.id, three.id}));

    const std::vector<PreparedMount> prepared = model->prepareMounts(model->sharesInGroup(group));
    ASSERT_EQ(prepared.size(), 3u);
    // The operation stays in operationTasks until it ends, so an empty collection means that the
    // whole group has been handled.
    model->runOperation(model->performManualMounts(prepared));
    ASSERT_TRUE(executor.runUntil([&] { return model->operationTasks.empty(); }, 60));
    // The activity log is written by tasks of their own.
    ASSERT_TRUE(executor.runUntil([&] { return activityKinds(three).size() == 2; }, 10));

    // Two is listed although it was refused, and each name appears once, so the refusal led to no
    // second run.
    EXPECT_EQ(toolRuns(), (std::vector<std::string>{"One", "Two", "Three"}));
    std::vector<std::string> mountedPaths;
    for (const MountRecord& record : SystemMountTable(mountTable).smbMounts())
        mountedPaths.push_back(record.path);
    EXPECT_EQ(mountedPaths, (std::vector<std::string>{*one.mountAtPath, *three.mountAtPath}));
    EXPECT_TRUE(model->hasMountRecord(one));
    EXPECT_FALSE(model->hasMountRecord(two));
    EXPECT_TRUE(model->hasMountRecord(three));

    EXPECT_EQ(model->operationErrors->size(), 1u);
    ASSERT_TRUE(model->operationErrors->contains(two.id));
    // The message carries the tool's own words but must not contain the password that was sent to
    // it.
    const std::string failure = model->operationErrors->at(two.id);
    EXPECT_NE(failure.find("Authentication error"), std::string::npos) << failure;
    EXPECT_EQ(failure.find(kWrongPassword), std::string::npos);
    EXPECT_EQ(model->operationFailureReasons.at(two.id), ConnectionEventReason::authentication);

    EXPECT_EQ(activityKinds(one), (std::vector<std::string>{"mounting", "mounted"}));
    EXPECT_EQ(activityKinds(two), (std::vector<std::string>{"mounting", "mountFailed"}));
    EXPECT_EQ(activityKinds(three), (std::vector<std::string>{"mounting", "mounted"}));
    // The last of Two's events is the failure, which follows its "mounting" event.
    const ConnectionEvent refused = activity->fetchEvents(two.id).back();
    EXPECT_EQ(refused.reason, ConnectionEventReason::authentication);
    EXPECT_EQ(refused.source, ConnectionEvent::Source::manual);
    EXPECT_TRUE(refused.duration.has_value());

    // And they are in the log's file.
    ConnectionEventStore reread(folder / "connection-events.json");
    // Two events per share: the start and the outcome.
    for (const Share& s : {one, two, three})
        EXPECT_EQ(reread.fetchEvents(s.id).size(), 2u) << s.name;

    // The refused share must give up its operation too, or it could not be tried again.
    for (const Share& s : {one, two, three})
        EXPECT_FALSE(model->operationCoordinator->isBusy(model->operationKey(s))) << s.name;
}

}  // namespace
}  // namespace drivlet
