#pragma once
// The set-up sheet's content for the mount-folder helper: what it is, what to do next, the last
// error, and "Not Now" beside the primary set-up button (Return runs it unless a change is
// running). The view keeps one height in every state: the error has the room of a few lines,
// and a longer one scrolls there, so that the buttons below stay whole and in place. The
// presenter places it in a sheet of its size and supplies `hide`. It refreshes the controller
// whenever its window becomes active again, not when first shown.

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "mount/folders/mount_folder_helper_controller.hpp"
#include "ui/common/qt/coalesced_refresh.hpp"

class QLabel;
class QPushButton;
class QScrollArea;

namespace drivlet::ui {

class MountFolderHelperGuidanceView final : public QWidget {
    Q_OBJECT
  public:
    MountFolderHelperGuidanceView(std::shared_ptr<MountFolderHelperController> controller,
                                  MainExecutor& executor, std::function<void()> hide,
                                  QWidget* parent = nullptr);

    void redraw();
    QPushButton* primaryButton() const { return primary_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void keepRoomForEveryState();
    void notNow();
    void setUp();

    std::shared_ptr<MountFolderHelperController> controller_;
    MainExecutor& executor_;
    std::function<void()> hide_;
    std::vector<Connection> subscriptions_;
    ::drivlet::ui::CoalescedRefresh redrawLater_{this, [this] { redraw(); }};

    QLabel* nextStep_;
    QLabel* errorText_;
    QScrollArea* errorArea_;
    QPushButton* notNow_;
    QPushButton* primary_;
};

}  // namespace drivlet::ui
