#include "app/shell/qt/main_window.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/common/qt/window_placement.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/sheets/qt/window_presenter.hpp"
#include "ui/sidebar/qt/sidebar_view.hpp"
#include "ui/table/qt/share_table_installer.hpp"
#include "ui/table/qt/share_table_view.hpp"
#include "ui/toolbar/qt/toolbar_installer.hpp"

namespace drivlet {

MainWindow::MainWindow(const std::shared_ptr<AppModel>& model, MainExecutor& executor,
                       std::function<void()> firstShown, std::function<void()> openSettings)
    : firstShown_(std::move(firstShown)) {
    setObjectName("main");
    setWindowTitle("Drivlet");
    setAttribute(Qt::WA_DeleteOnClose);
    // The window's minimum is the content's. The window's settings live in the one defaults
    // store of the process, which the model's helper controller holds for the model's life.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    std::shared_ptr<platform::UserDefaults> defaults(model, &model->mountFolderHelper->defaults());
    content_ = new ui::MainWindowView(model, executor, std::move(defaults), this);
    table_ = installShareTable(*content_)->table();
    table_->installEventFilter(this);
    ui::installToolbar(*content_, openSettings);
    content_->setSidebarWidget(
        new ui::SidebarView(*content_, executor, std::move(openSettings), content_));
    layout->addWidget(content_);
    ui::installPresentations(*content_, executor);
    resize(defaultWidth, defaultHeight);
    // At a large text scale the default size, and even the least, may be more than a small
    // screen's free area: the window opens inside it all the same, never past its edge.
    ui::keepOnScreen(this, ui::Placement::inPlace);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The window opens on its list of shares, which takes the keyboard (arrows, Return); the
    // search field takes it when clicked. Left to itself the focus would fall to the toolbar's
    // search field, whose cursor would blink for as long as the window is in front. The list
    // first shows once the library has loaded; a search already typed keeps the focus.
    if (watched == table_ && event->type() == QEvent::Show) {
        table_->removeEventFilter(this);  // only its first showing counts
        QWidget* focused = QApplication::focusWidget();
        auto* field = qobject_cast<QLineEdit*>(focused);
        if (focused == nullptr || (field && field->text().isEmpty()))
            table_->setFocus(Qt::OtherFocusReason);
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (firstShown_) std::exchange(firstShown_, nullptr)();
}

}  // namespace drivlet
