// The share editor sheet over the real app model with the passwords in a real Secret Service
// (the program runs inside with_keyring.sh).

#include "library/keychain_credential_store.hpp"
#include "ui/share/qt/share_editor_end_to_end.hpp"

namespace drivlet::testing {
namespace {

TEST(ShareEditorKeyringTest, AShareTypedIntoTheSheetKeepsItsPasswordInTheSecretService) {
    auto keychain =
        std::make_shared<KeychainCredentialStore>(std::string(applicationKeychainService));
    ShareEditorEndToEnd run(keychain);
    ASSERT_TRUE(run.addShareThroughTheSheet("Media Team"));
    std::string id;
    expectShareInGroup(run.libraryText(), "Media Team", &id);
    const std::optional<Uuid> shareID = Uuid::parse(id);
    ASSERT_TRUE(shareID.has_value());
    const std::optional<SecretString> saved = keychain->password(*shareID);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->reveal(), "pa ss&word");
    EXPECT_TRUE(run.model->passwordIDs->contains(*shareID));
}

}  // namespace
}  // namespace drivlet::testing
