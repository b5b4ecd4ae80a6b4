#include "app/update/qt/qt_update_prompts.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <vector>

namespace drivlet {
namespace {

using platform::UpdateChoice;

// The one message box the prompts have open.
QMessageBox* openBox() {
    QMessageBox* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            EXPECT_EQ(found, nullptr) << "more than one box is open";
            found = box;
        }
    return found;
}

QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title) return qobject_cast<QPushButton*>(button);
    return nullptr;
}

struct AnswerCase {
    const char* name;
    std::function<void(QMessageBox*)> answer;
    UpdateChoice expected;
};

TEST(QtUpdatePrompts, EachWayOfClosingTheOfferAnswersOnce) {
    const std::vector<AnswerCase> cases = {
        {"Install", [](QMessageBox* box) { buttonTitled(box, "Install")->click(); },
         UpdateChoice::install},
        {"Skip This Version",
         [](QMessageBox* box) { buttonTitled(box, "Skip This Version")->click(); },
         UpdateChoice::skip},
        {"Later", [](QMessageBox* box) { buttonTitled(box, "Later")->click(); },
         UpdateChoice::dismiss},
        {"Escape",
         [](QMessageBox* box) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(box, &escape);
         },
         UpdateChoice::dismiss},
    };
    QtUpdatePrompts prompts;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<UpdateChoice> answers;
        prompts.offerUpdate({"2.1.0", "2.0.3", 1000},
                            [&](UpdateChoice choice) { answers.push_back(choice); });
        QMessageBox* box = openBox();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->informativeText().contains("2.1.0"));
        EXPECT_TRUE(box->informativeText().contains("2.0.3"));
        EXPECT_TRUE(answers.empty());  // nothing is answered before the user acts
        row.answer(box);
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(answers, std::vector<UpdateChoice>{row.expected});
        EXPECT_EQ(openBox(), nullptr);
    }
}

TEST(QtUpdatePrompts, FailureShowsTheUpdatersSentence) {
    QtUpdatePrompts prompts;
    prompts.showFailure("The update was not signed with the Drivlet release key.");
    QMessageBox* box = openBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), "The update was not signed with the Drivlet release key.");
    box->button(QMessageBox::Ok)->click();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(openBox(), nullptr);
}

}  // namespace
}  // namespace drivlet
