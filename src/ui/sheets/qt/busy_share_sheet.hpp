#pragma once
// The busy-share sheet: the volumes an unmount found in use, one selectable path per line, and
// the four choices "Show Apps…", "Retry Unmount", "Keep Mounted" and "Force Unmount…". None of
// them is a default button: Return does nothing here, Escape closes the sheet like any user close.

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "ui/sheets/busy_share_flow.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace drivlet::ui {

class BusyShareSheet final : public QDialog {
    Q_OBJECT

  public:
    static constexpr int minimumSheetWidth = 590;

    struct Actions {
        std::function<void()> showApps;
        std::function<void()> retry;
        std::function<void()> keepMounted;
        std::function<void()> forceUnmount;
    };

    BusyShareSheet(const BusySheetContent& content, Actions actions, QWidget* parent = nullptr);

    // Shows the content in place; nothing changes (a selection in a path stays) when it is what
    // the sheet shows already.
    void updateContent(const BusySheetContent& content);

    QPushButton* showAppsButton() const { return showApps_; }
    QPushButton* retryButton() const { return retry_; }
    QPushButton* keepMountedButton() const { return keep_; }
    QPushButton* forceUnmountButton() const { return force_; }
    // The path lines, in order.
    std::vector<QLabel*> pathLabels() const { return paths_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void applyColors();

    Actions actions_;
    std::vector<std::string> shownPaths_;
    std::optional<Uuid> shownAppsShare_;
    bool hasContent_ = false;
    QLabel* message_ = nullptr;
    QVBoxLayout* pathsLayout_;
    std::vector<QLabel*> paths_;
    QPushButton* showApps_;
    QPushButton* retry_;
    QPushButton* keep_;
    QPushButton* force_;
};

}  // namespace drivlet::ui
