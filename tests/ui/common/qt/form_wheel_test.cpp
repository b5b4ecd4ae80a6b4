// The wheel over a choice in a scrolling form: it changes the choice only once the user put the
// keyboard there, never when the keyboard landed there by itself.

#include "ui/common/qt/form_wheel.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <memory>

namespace drivlet::ui {
namespace {

// A scrolling form: a field, the choice below it, and more below that than the form shows.
struct WheelForm {
    explicit WheelForm(bool spinBox) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        area = new QScrollArea();
        area->setWidgetResizable(true);
        area->setFixedHeight(200);
        auto* content = new QWidget();
        auto* rows = new QVBoxLayout(content);
        field = new QLineEdit();
        rows->addWidget(field);
        if (spinBox) {
            auto* box = new QSpinBox();
            box->setRange(0, 10);
            box->setValue(5);
            value = [box] { return box->value(); };
            choice = box;
        } else {
            auto* box = new QComboBox();
            box->addItems({"Registered User", "Guest", "Other"});
            value = [box] { return box->currentIndex(); };
            choice = box;
        }
        rows->addWidget(choice);
        auto* below = new QWidget();
        below->setMinimumHeight(1000);
        rows->addWidget(below);
        area->setWidget(content);
        layout->addWidget(area);
        scrollFormOnWheelOverControls(content);
        window->show();
        QApplication::setActiveWindow(window.get());
        active = QTest::qWaitFor([&] { return window->isActiveWindow(); }, 5000);
        field->setFocus();
    }

    // One notch down over the choice, as the pointer passes it.
    void turnOver() {
        const QPointF at(choice->width() / 2.0, choice->height() / 2.0);
        QWheelEvent wheel(at, choice->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(choice, &wheel);
    }

    std::unique_ptr<QWidget> window;
    QScrollArea* area = nullptr;
    QLineEdit* field = nullptr;
    QWidget* choice = nullptr;
    std::function<int()> value;
    bool active = false;
};

TEST(FormWheelTest, OnlyAChoiceTheUserPutTheKeyboardInTakesTheWheel) {
    struct Route {
        const char* name;
        std::function<void(WheelForm&)> reach;
        bool focused;  // whether the keyboard is in the choice then
        bool turns;    // whether the wheel changes the choice; else it scrolls the form
    };
    const Route routes[] = {
        {"the keyboard in the field above", [](WheelForm&) {}, false, false},
        {"passed on when the field above was hidden", [](WheelForm& form) { form.field->hide(); },
         true, false},
        {"passed on when the field above was turned off",
         [](WheelForm& form) { form.field->setEnabled(false); }, true, false},
        {"tabbed into from the field above",
         [](WheelForm& form) { QTest::keyClick(form.field, Qt::Key_Tab); }, true, true},
        {"clicked",
         [](WheelForm& form) {
             QTest::mouseClick(form.choice, Qt::LeftButton);
             // A combo box shows its list; the user closes it on the same choice.
             if (auto* box = qobject_cast<QComboBox*>(form.choice)) box->hidePopup();
         },
         true, true},
    };
    for (const bool spinBox : {false, true}) {
        for (const Route& route : routes) {
            SCOPED_TRACE(std::string(spinBox ? "spin box, " : "combo box, ") + route.name);
            WheelForm form(spinBox);
            ASSERT_TRUE(form.active);
            ASSERT_TRUE(form.field->hasFocus());
            route.reach(form);
            QCoreApplication::processEvents();
            ASSERT_EQ(form.choice->hasFocus(), route.focused);
            const int before = form.value();
            const int scrolled = form.area->verticalScrollBar()->value();
            form.turnOver();
            EXPECT_EQ(form.value() != before, route.turns);
            EXPECT_EQ(form.area->verticalScrollBar()->value() > scrolled, !route.turns)
                << "a turn that leaves the choice scrolls the form";
        }
    }
}

}  // namespace
}  // namespace drivlet::ui
