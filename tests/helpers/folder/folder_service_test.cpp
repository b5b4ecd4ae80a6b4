#include "helpers/folder/folder_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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
