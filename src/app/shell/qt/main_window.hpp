#pragma once
// The main window: the main view with its share table and sidebar. Closing it destroys it and
// all its state; the next opening builds a new one. Its content reports its first showing, which
// starts the services.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "base/main_executor.hpp"
#include "model/app_model.hpp"

namespace drivlet {

namespace ui {
class MainWindowView;
}

class MainWindow final : public QWidget {
  public:
    // The main window's default size.
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 720;

    MainWindow(const std::shared_ptr<AppModel>& model, MainExecutor& executor,
               std::function<void()> firstShown, std::function<void()> openSettings);

    ui::MainWindowView& content() const { return *content_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::function<void()> firstShown_;
    QPointer<QWidget> table_;  // the share list, which takes the focus when it first shows
    ui::MainWindowView* content_ = nullptr;
};

}  // namespace drivlet
