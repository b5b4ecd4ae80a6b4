// The menu-bar item's picture and spoken label, by the first rule that applies.

#include "ui/menu/status_label.hpp"

#include <gtest/gtest.h>

#include "model/model_fixture.hpp"

namespace drivlet {
namespace {

TEST(StatusLabelTest, FirstRuleThatAppliesPicksTheSymbol) {
    struct Case {
        bool unavailable, running;
        std::size_t mounted;
        StatusLabel expected;
    };
    // The symbol for running operations is handed in by the caller, so the table uses one name for
    // both sides.
    const std::string active = "externaldrive.badge.timemachine";
    // The rules rank as unavailable, then running, then the mounted count. With all three present,
    // as in true, true, 2, the warning wins and the count leaves the label. Running changes only
    // the symbol, and the count stays.
    const Case cases[] = {
        {false, false, 0, {"externaldrive.connected.to.line.below", "Drivlet, 0 shares mounted"}},
        {false,
         false,
         3,
         {"externaldrive.connected.to.line.below.fill", "Drivlet, 3 shares mounted"}},
        {false, true, 2, {active, "Drivlet, 2 shares mounted"}},
        {false, true, 0, {active, "Drivlet, 0 shares mounted"}},
        {true, true, 2, {"exclamationmark.triangle", "Drivlet, mount status unavailable"}},
        {true, false, 0, {"exclamationmark.triangle", "Drivlet, mount status unavailable"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusLabel::of(c.unavailable, c.running, c.mounted, active), c.expected);
}

class StatusLabelModelTest : public testing::ModelTest {};

TEST_F(StatusLabelModelTest, ReadsTheModelsCountOperationsAndStatus) {
    const Share a = testing::makeShare("A");
    const Share b = testing::makeShare("B");
    writeLibrary({a, b});
    // Set before the start, so that the model's first reading of the mounts already finds A.
    mounts->setTable({testing::recordOf(a)});
    startAndLoad();
    EXPECT_EQ(StatusLabel::read(*model), (StatusLabel{"externaldrive.connected.to.line.below.fill",
                                                      "Drivlet, 1 shares mounted"}));

    // A lease on B alone counts as a running operation. Nothing is really mounted.
    const auto lease = model->operationCoordinator->acquire({model->operationKey(b)},
                                                            MountOperationKind::manualMount);
    ASSERT_TRUE(lease);
    model->refreshActiveIdentities();
    EXPECT_EQ(StatusLabel::read(*model).symbol, "externaldrive.badge.timemachine");

    // The lease is still held, so two rules apply at once and the unreadable status must win.
    model->statusError.set("Mount status is unavailable: no table");
    EXPECT_EQ(StatusLabel::read(*model),
              (StatusLabel{"exclamationmark.triangle", "Drivlet, mount status unavailable"}));
    model->operationCoordinator->release(*lease);
}

}  // namespace
}  // namespace drivlet
