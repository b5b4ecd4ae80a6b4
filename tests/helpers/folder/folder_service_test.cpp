#include "helpers/folder/folder_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "helpers/folder/folder_helper_protocol.hpp"
#include "helpers/folder/folder_test_support.hpp"

namespace drivlet {
namespace {

using json::Json;

class FolderServiceTest : public ::testing::Test {
  protected:
    FolderServiceTest() : service(settings()) {}

    FolderServiceSettings settings() {
        ::mkdir(base().c_str(), 0755);
        FolderServiceSettings result;
        result.basePath = base();
        result.recordFolder = temp / "record";
        result.firstRegularUid = 1000;
        return result;
    }
    std::string base() const { return temp / "base"; }
    std::size_t entryCount() const {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(base())) ++count;
        return count;
    }
    std::optional<FolderHelperFailure> prepare(const Json& names) {
        return service.prepareDirectories(&names, caller);
    }

    testing::TemporaryFolder temp;
    FolderService service;
    std::optional<platform::PeerCredentials> caller =
        platform::PeerCredentials{::getpid(), 4321, 4321, std::nullopt};
};

const FolderHelperFailure kInvalidRequest{2, "Invalid mount folder request."};
const FolderHelperFailure kInvalidName{2, "Invalid or duplicate mount folder name."};

TEST_F(FolderServiceTest, RequestShapeIsChecked) {
    Json tooMany = Json::array();
    for (int i = 0; i < 129; ++i) tooMany.push_back("n" + std::to_string(i));
    EXPECT_EQ(prepare(Json::array()), kInvalidRequest);
    EXPECT_EQ(prepare(tooMany), kInvalidRequest);
    EXPECT_EQ(prepare(Json("one")), kInvalidRequest);
    EXPECT_EQ(prepare(Json::array({"one", 2})), kInvalidRequest);
    EXPECT_EQ(service.prepareDirectories(nullptr, caller), kInvalidRequest);
    EXPECT_EQ(entryCount(), 0u);

    Json most = Json::array();
    for (int i = 0; i < 128; ++i) most.push_back("n" + std::to_string(i));
    EXPECT_EQ(prepare(most), std::nullopt);
    EXPECT_EQ(entryCount(), 128u);
}

TEST_F(FolderServiceTest, NamesAreCheckedBeforeTheWorkerRuns) {
    const std::vector<Json> refused = {
        Json::array({"Share", "share"}),                   // case
        Json::array({"caf\xC3\xA9", "cafe"}),              // diacritic
        Json::array({"caf\xC3\xA9", "cafe\xCC\x81"}),      // canonical equivalence
        Json::array({"Disk", "\xEF\xBC\xA4isk"}),          // full-width D
        Json::array({"ok", ""}),                           // empty
        Json::array({"ok", std::string(256, 'x')}),        // too long
        Json::array({"ok", "new\nline"}),                  // control character
        Json::array({"ok", "zero\xE2\x80\x8Bwidth"}),      // format character
        Json::array({"ok", std::string("nul\0byte", 8)}),  // NUL
    };
    for (const auto& names : refused) {
        EXPECT_EQ(prepare(names), kInvalidName) << names.dump();
        EXPECT_EQ(entryCount(), 0u) << names.dump();
    }
    EXPECT_EQ(prepare(Json::array({std::string(255, 'x')})), std::nullopt);
}

TEST_F(FolderServiceTest, WorkerResultsBecomeCodes) {
    const FolderHelperFailure couldNot{
        EINVAL, "Could not prepare the requested mount folders under /Volumes."};
    for (const char* name : {"a/b", "a\\b", ".", ".."}) {
        EXPECT_EQ(prepare(Json::array({name})), couldNot) << name;
    }
    ASSERT_EQ(prepare(Json::array({"Taken"})), std::nullopt);
    EXPECT_EQ(
        prepare(Json::array({"new", "Taken"})),
        (FolderHelperFailure{
            17, "A mount folder appeared or already exists. Refresh mount status and retry."}));
    EXPECT_EQ(entryCount(), 1u);

    ::chmod(base().c_str(), 0777);
    EXPECT_EQ(prepare(Json::array({"other"})),
              (FolderHelperFailure{
                  EACCES, "Could not prepare the requested mount folders under /Volumes."}));
}

// Every folder made is recorded, in request order, each name followed by a NUL byte, in a file
// of root's alone; names refused, folders not made, and a record in an unsafe place are not.
TEST_F(FolderServiceTest, RecordsEveryFolderItMadeAndOnlyThose) {
    const std::filesystem::path record = std::filesystem::path(temp / "record") / "mount-folders";
    const auto recorded = [&] {
        std::ifstream in(record, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(prepare(Json::array({"Media", "My Files"})), std::nullopt);
    EXPECT_EQ(prepare(Json::array({"Media"})).value().code, EEXIST);
    EXPECT_EQ(prepare(Json::array({"a/b"})).value().code, EINVAL);
    // "Taken" is there already, so nothing of this request is made.
    ASSERT_TRUE(std::filesystem::create_directory(base() + "/Taken"));
    EXPECT_EQ(prepare(Json::array({"Fresh", "Taken"})).value().code, EEXIST);
    EXPECT_EQ(prepare(Json::array({"caf\xC3\xA9"})), std::nullopt);
    EXPECT_EQ(recorded(), std::string("Media\0My Files\0caf\xC3\xA9\0", 21));
    struct stat folder {};
    struct stat file {};
    ASSERT_EQ(::stat((temp / "record").c_str(), &folder), 0);
    ASSERT_EQ(::stat(record.c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(file.st_uid, 0u);

    // A record that is a link, a record folder that others may write or that is a link: the
    // folder is made all the same, and nothing is written through the link.
    const std::filesystem::path elsewhere = temp / "elsewhere";
    std::ofstream(elsewhere) << "";
    std::filesystem::remove(record);
    std::filesystem::create_symlink(elsewhere, record);
    EXPECT_EQ(prepare(Json::array({"Linked"})), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(base() + "/Linked"));
    EXPECT_EQ(std::filesystem::file_size(elsewhere), 0u);
    std::filesystem::remove(record);
    ::chmod((temp / "record").c_str(), 0777);
    EXPECT_EQ(prepare(Json::array({"Open"})), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(record));
    std::filesystem::remove(temp / "record");
    std::filesystem::create_directory_symlink(temp.path(), temp / "record");
    EXPECT_EQ(prepare(Json::array({"Through"})), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(temp / "mount-folders"));
    EXPECT_EQ(entryCount(), 7u);
}

const FolderHelperFailure kTooManyFolders{
    EDQUOT,
    "This account already has as many mount folders under /Volumes as the helper makes for one "
    "account. Give this share a Custom location."};

// Makes `count` folders in the base for the account `uid`, as the daemon hands them over.
void holdFolders(const std::string& base, const std::string& prefix, std::size_t count, uid_t uid) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path = base + "/" + prefix + std::to_string(i);
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
    }
}

// One account holds at most kMostMountFoldersPerAccount folders of the base: a request that
// would take it past that makes nothing and says why; what fits is made, and another account
// is not held back by this one's folders.
TEST_F(FolderServiceTest, OneAccountHoldsNoMoreThanItsShareOfMountFolders) {
    ASSERT_NO_FATAL_FAILURE(holdFolders(base(), "held", kMostMountFoldersPerAccount - 2, 4321));
    ASSERT_NO_FATAL_FAILURE(holdFolders(base(), "root", 3, 0));
    EXPECT_EQ(prepare(Json::array({"a", "b", "c"})), kTooManyFolders);
    EXPECT_FALSE(std::filesystem::exists(base() + "/a"));
    EXPECT_EQ(prepare(Json::array({"a", "b"})), std::nullopt);
    EXPECT_EQ(prepare(Json::array({"c"})), kTooManyFolders);
    caller->uid = caller->gid = 4322;
    EXPECT_EQ(prepare(Json::array({"c"})), std::nullopt);
    EXPECT_EQ(entryCount(), kMostMountFoldersPerAccount + 4);
    // A folder of the account's that someone else removes between requests makes room again.
    caller->uid = caller->gid = 4321;
    ASSERT_EQ(::rmdir((base() + "/held0").c_str()), 0);
    EXPECT_EQ(prepare(Json::array({"d"})), std::nullopt);
    EXPECT_EQ(prepare(Json::array({"e"})), kTooManyFolders);
}

// A name that differs from an entry only by Unicode normalisation is taken, whether the daemon
// made that entry at an earlier request or someone else made it since.
TEST_F(FolderServiceTest, ACanonicalTwinIsTakenWhoeverMadeTheEntry) {
    EXPECT_EQ(prepare(Json::array({"Caf\u00e9"})), std::nullopt);
    const FolderHelperFailure taken{
        17, "A mount folder appeared or already exists. Refresh mount status and retry."};
    EXPECT_EQ(prepare(Json::array({"Cafe\u0301"})), taken);
    ASSERT_EQ(::mkdir((base() + "/Zo\u00eb").c_str(), 0700), 0);
    EXPECT_EQ(prepare(Json::array({"Zoe\u0308"})), taken);
    EXPECT_EQ(prepare(Json::array({"Zoe"})), std::nullopt);
}

// A volume mounted on one of the account's folders counts like any other folder of it, and its
// file system is never asked: here a FUSE volume that every account may enter and that never
// answers.
TEST_F(FolderServiceTest, AFolderWithAVolumeOnItCountsAndTheCountNeverEntersIt) {
    ASSERT_NO_FATAL_FAILURE(holdFolders(base(), "held", kMostMountFoldersPerAccount - 1, 4321));
    const std::string mounted = base() + "/held0";
    const int status = testing::inPrivateMountNamespace([&] {
        const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device < 0) return 77;
        const std::string options = "fd=" + std::to_string(device) +
                                    ",rootmode=40000,user_id=4321,group_id=4321,allow_other";
        if (::mount("drivlet-hung", mounted.c_str(), "fuse", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0)
            return 78;
        ::alarm(30);  // a count that asked the volume would wait for good
        // held0 counts, mounted or not: one more fits.
        if (prepare(Json::array({"a", "b"})) != kTooManyFolders) return 1;
        if (prepare(Json::array({"a"})) != std::nullopt) return 2;
        return prepare(Json::array({"c"})) == kTooManyFolders ? 0 : 3;
    });
    if (status == 77) GTEST_SKIP() << "no FUSE device here";
    EXPECT_EQ(status, 0);
}

TEST_F(FolderServiceTest, UnverifiedCallersGetCodeOneOrNoVersion) {
    const Json names = Json::array({"x"});
    EXPECT_EQ(service.prepareDirectories(&names, std::nullopt),
              (FolderHelperFailure{1, "Drivlet could not verify the requesting account."}));
    EXPECT_EQ(entryCount(), 0u);
    EXPECT_EQ(service.reportVersion(false), std::make_pair(std::string("unverified"), 0L));
    EXPECT_EQ(service.reportVersion(true), std::make_pair(std::string("3"), 2L));

    FolderServiceSettings odd = settings();
    odd.infoDictionary = Json{{"CFBundleVersion", 3}};
    EXPECT_EQ(FolderService(odd).reportVersion(true), std::make_pair(std::string("unknown"), 2L));
}

TEST_F(FolderServiceTest, RespondSpeaksTheWireFormat) {
    EXPECT_EQ(service.respond(Json{{"method", "reportVersion"}}, caller),
              (Json{{"version", "3"}, {"protocol", 2}}));
    EXPECT_EQ(service.respond(Json{{"method", "prepareDirectories"}, {"names", {"a"}}}, caller),
              (Json{{"error", nullptr}}));
    EXPECT_EQ(
        service.respond(Json{{"method", "prepareDirectories"}, {"names", Json::array()}}, caller),
        (Json{{"error",
               {{"domain", "local.pondrix.MountFolderHelper"},
                {"code", 2},
                {"message", "Invalid mount folder request."}}}}));
    for (const Json& malformed : {Json::array(), Json{{"method", 1}}, Json{{"names", {"a"}}},
                                  Json{{"method", "removeDirectories"}}}) {
        EXPECT_EQ(service.respond(malformed, caller), std::nullopt) << malformed.dump();
    }
}

}  // namespace
}  // namespace drivlet
