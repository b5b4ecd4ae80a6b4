// The row actions over a started test-host app model on a manual executor.

#include "ui/table/share_table_actions.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/atomic_write.hpp"
#include "base/manual_executor.hpp"
#include "base/private_file.hpp"
#include "library/library_document_codec.hpp"
#include "model/app_model.hpp"
#include "model/composition_root.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

// The name fills three of the constructor's arguments, so two guests with different names differ
// in all of them while sharing the host and user.
Share guest(const std::string& name) {
    Share share(Uuid::random(), name, "nas.local", name, "guest", name, false);
    share.connectAs = ShareConnectAs::guest;
    return share;
}

class ShareTableActionsTest : public ::testing::Test {
  protected:
    // Saves the library where the graph expects it before starting the model, so the first load
    // finds these shares and groups. It then runs the executor until loading has ended and mounts
    // have been observed, since the tests act on both.
    void start(const LibraryDocument& library) {
        const std::filesystem::path file(graph.libraryURL);
        createPrivateFolder(file.parent_path().string());
        AtomicWrite::replaceFile(LibraryDocumentCodec::encode(library), file.string(), ".lib-");
        model->start();
        ASSERT_TRUE(executor.runUntil(
            [&] { return !model->isLoading.value() && model->hasObservedMounts; }, 10));
    }
    // The predicate is never true, so the executor keeps running for the full 0.05 and work left
    // over from stop can finish while the fixture's members still exist.
    void TearDown() override {
        model->stop();
        executor.runUntil([] { return false; }, 0.05);
    }

    testing::TemporaryFolder temporary{"ui-table-actions"};
    ManualExecutor executor;
    // The aliasing constructor with an empty owner gives a pointer that never deletes the clock.
    // The executor must therefore outlive every user of it, which the member order ensures: it is
    // declared before the graph and destroyed after it.
    std::shared_ptr<const Clock> clock{std::shared_ptr<void>(), &executor.clock()};
    AppModelGraph graph = makeTestHostGraph(executor, temporary.path().string(), clock);
    std::shared_ptr<AppModel> model = graph.model;
};

TEST_F(ShareTableActionsTest, AFailedReorderLeavesItsErrorInTheNotice) {
    const Share a = guest("A"), b = guest("B");
    const ShareGroup group{Uuid::random(), "G", {a.id, b.id}};
    start(LibraryDocument({a, b}, {group}));

    // The list leaves out b, so it no longer matches the group's members and the reorder is
    // refused.
    ShareTableActions::reorderGroup(model, group.id, {a.id});
    ASSERT_TRUE(executor.runUntil([&] { return model->notice->has_value(); }, 10));
    EXPECT_EQ(model->notice.value(), "The group changed. Try reordering again.");

    // Without this reset the next wait would end at once on the previous message.
    model->notice.set(std::nullopt);
    ShareTableActions::reorderGroup(model, Uuid::random(), {b.id, a.id});
    ASSERT_TRUE(executor.runUntil([&] { return model->notice->has_value(); }, 10));
    EXPECT_EQ(model->notice.value(), "This group no longer exists.");

    model->notice.set(std::nullopt);
    ShareTableActions::reorderGroup(model, group.id, {b.id, a.id});
    // Success leaves no notice to wait for, so the wait watches the stored member order instead.
    ASSERT_TRUE(executor.runUntil(
        [&] {
            return model->library->groups.at(0).memberIDs == std::vector<Uuid>{b.id, a.id};
        },
        10));
    EXPECT_FALSE(model->notice->has_value());
}

TEST_F(ShareTableActionsTest, MountRunsOnlyForSharesTheModelGrants) {
    const Share a = guest("A"), b = guest("B");
    start(LibraryDocument({a, b}, {}));
    // Holding a lease on b makes it busy before the mount request arrives, while a stays free.
    const auto lease = model->operationCoordinator->acquire({MountOperationKey(b)},
                                                            MountOperationKind::manualMount);
    ASSERT_TRUE(lease);
    ShareTableActions::mountShares(*model, {a, b});
    // The error recorded for a shows that its mount was attempted.
    ASSERT_TRUE(executor.runUntil([&] { return model->operationErrors->contains(a.id); }, 10));
    // Lets the remaining tasks drain first, so a late error for b would still be seen by the next
    // check.
    executor.runUntil([&] { return model->operationTasks.empty(); }, 10);
    EXPECT_FALSE(model->operationErrors->contains(b.id)) << "a busy share is left out";
    model->operationCoordinator->release(*lease);

    ShareTableActions::showNotice(*model, "Shown.");
    EXPECT_EQ(model->notice.value(), "Shown.");
}

}  // namespace
}  // namespace drivlet
