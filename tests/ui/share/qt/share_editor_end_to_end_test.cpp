// The share editor sheet over the real app model with the passwords in memory; the same run
// against a real Secret Service is in the live folder.

#include "ui/share/qt/share_editor_end_to_end.hpp"

#include "support/in_memory_credential_store.hpp"

namespace drivlet::testing {
namespace {

TEST(ShareEditorEndToEndTest, AShareTypedIntoTheSheetIsSavedInItsNewGroupWithItsPassword) {
    auto credentials = std::make_shared<InMemoryCredentialStore>();
    ShareEditorEndToEnd run(credentials);
    ASSERT_TRUE(run.addShareThroughTheSheet("R&D <b>Team</b>"));
    std::string id;
    expectShareInGroup(run.libraryText(), "R&D <b>Team</b>", &id);
    ASSERT_EQ(credentials->passwords.size(), 1u);
    EXPECT_EQ(credentials->passwords.begin()->first.text(), id);
    EXPECT_EQ(credentials->passwords.begin()->second, "pa ss&word");
    EXPECT_TRUE(run.model->passwordIDs->contains(credentials->passwords.begin()->first));
}

TEST(ShareEditorEndToEndTest, PingingTheLoopbackAddressThroughTheLivePingerReplies) {
    ShareEditorEndToEnd run(std::make_shared<InMemoryCredentialStore>());
    const std::string text = run.pingThroughTheSheet("127.0.0.1");
    EXPECT_TRUE(text.starts_with("Server replied to ping.")) << text;
    EXPECT_TRUE(text.ends_with(" ms)")) << text;
}

}  // namespace
}  // namespace drivlet::testing
