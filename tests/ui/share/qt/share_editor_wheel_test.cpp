// The wheel over the share editor's "Connect As" once the keyboard fell to it by itself: "Browse
// Shares" gives way to the listing's progress, and the keyboard it had goes on to "Connect As".
// A user who then scrolls down the form over it chose nothing, and the switch to Guest, which
// empties the typed user name and password, must not happen.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "ui/share/qt/share_editor_sheet.hpp"
#include "ui/share/share_editor_fixture.hpp"

namespace drivlet::testing {
namespace {

class ShareEditorWheelTest : public ShareEditorFixture {
  protected:
    ~ShareEditorWheelTest() override {
        delete sheet;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ShareEditorSheet* sheet = nullptr;
};

TEST_F(ShareEditorWheelTest, TheKeyboardThatBrowseGaveUpLetsTheWheelTurnNoChoice) {
    const Share share(Uuid::random(), "Media", "nas", "Media", "ann", "Media", false, std::nullopt,
                      "Media on NAS");
    load({share}, {}, {share});
    sheet = new ShareEditorSheet(model, share, false, std::nullopt);
    sheet->show();
    QApplication::setActiveWindow(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    QTest::keyClicks(sheet->findChild<QLineEdit*>("password"), "typed");
    QTest::mouseClick(sheet->findChild<QPushButton*>("browse"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return discovery->replies.waiting() == 1; }));
    auto* connectAs = sheet->findChild<QComboBox*>("connectAs");
    ASSERT_TRUE(connectAs->hasFocus()) << "the keyboard did not fall to Connect As";

    // The user scrolls down the form; the pointer passes over the choice.
    QScrollBar* bar = sheet->findChild<QScrollArea*>("form")->verticalScrollBar();
    ASSERT_LT(bar->value(), bar->maximum());
    const int scrolled = bar->value();
    const QPointF at(connectAs->width() / 2.0, connectAs->height() / 2.0);
    QWheelEvent wheel(at, connectAs->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(connectAs, &wheel);
    EXPECT_EQ(connectAs->currentIndex(), 0);
    EXPECT_EQ(sheet->state().draft.share.connectAs, ShareConnectAs::registeredUser);
    EXPECT_EQ(sheet->state().draft.share.username, "ann");
    EXPECT_EQ(sheet->state().password.reveal(), "typed");
    EXPECT_GT(bar->value(), scrolled) << "the form scrolled";
}

}  // namespace
}  // namespace drivlet::testing
