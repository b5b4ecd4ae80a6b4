#pragma once
// The share editor sheet: a window-modal dialog of fixed size with a scrolling form in four
// sections (connection, credentials, organization, the connection test), an error line and the
// Cancel and Save buttons. It keeps no state of its own: edits go to the ShareEditor state,
// and every change of that state is pushed back into the widgets.
//
// Edits are forwarded from the user's own input only (textEdited, activated, clicked), and the
// state is pushed into a widget only where it differs, under a signal blocker, so that a push
// never reads as an edit and never moves the cursor of the field being typed in.

#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>
#include <set>

#include "base/signal.hpp"
#include "library/share.hpp"
#include "ui/share/share_editor_folder_chooser.hpp"
#include "ui/share/share_editor_state.hpp"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QTimer;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace drivlet {

class AppModel;

class ShareEditorSheet final : public QDialog {
    Q_OBJECT

  public:
    static constexpr int sheetWidth = 560;
    static constexpr int sheetHeight = 760;

    // `chooser` answers "Choose Folder…"; Qt's folder dialog over the sheet when null.
    ShareEditorSheet(std::shared_ptr<AppModel> model, Share share, bool isNew,
                     std::optional<std::set<Uuid>> initialGroupIDs, QWidget* parent = nullptr,
                     std::shared_ptr<ShareEditorFolderChooser> chooser = nullptr);
    ~ShareEditorSheet() override;

    // Opens a sheet over `parent` (window-modal, deleted once closed) and returns it.
    static ShareEditorSheet* present(std::shared_ptr<AppModel> model, Share share, bool isNew,
                                     std::optional<std::set<Uuid>> initialGroupIDs,
                                     QWidget* parent);

    ShareEditor& state() { return *state_; }

    // While a save runs the sheet stays: Escape and the close button do nothing.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildConnection(QVBoxLayout* form);
    void buildCredentials(QVBoxLayout* form);
    void buildOrganization(QVBoxLayout* form);
    void buildTest(QVBoxLayout* form);
    void buildFooter(QVBoxLayout* root);
    void connectEdits();

    // Pushes the whole state into the widgets.
    void refresh();
    void refreshListing();
    void refreshDefaultPreview();
    // Gives a caption that comes and goes under a field the room its sentence takes.
    static void fitIssue(QLabel* issue);
    void refreshGroupsMenu();
    void revealNewGroupField();
    void rebuildPasswordControl(const std::string& help);

    std::shared_ptr<ShareEditor> state_;
    std::shared_ptr<ShareEditorFolderChooser> chooser_;
    Connection changedConnection_;
    Connection revealConnection_;
    bool appeared_ = false;
    bool refreshing_ = false;
    QTimer* folderCheck_ = nullptr;

    QLabel* title_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* form_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;

    // Connection.
    QLineEdit* name_ = nullptr;
    QLabel* nameIssue_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLabel* addressError_ = nullptr;
    QLineEdit* shareName_ = nullptr;
    QPushButton* ping_ = nullptr;
    QWidget* pinging_ = nullptr;
    QPushButton* browse_ = nullptr;
    QWidget* listingProgress_ = nullptr;
    QPushButton* cancelBrowse_ = nullptr;
    QWidget* pingResult_ = nullptr;
    QLabel* pingResultIcon_ = nullptr;
    QLabel* pingResultText_ = nullptr;
    QLabel* browseReason_ = nullptr;
    QWidget* listing_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* listedShares_ = nullptr;
    QVBoxLayout* listedSharesLayout_ = nullptr;
    QLabel* noShares_ = nullptr;
    QLabel* listingCaption_ = nullptr;

    // Credentials.
    QComboBox* connectAs_ = nullptr;
    QWidget* usernameRow_ = nullptr;
    QLineEdit* username_ = nullptr;
    QWidget* passwordRow_ = nullptr;
    QLineEdit* password_ = nullptr;
    QWidget* passwordControl_ = nullptr;
    std::string passwordHelp_;

    // Organization.
    QComboBox* mountLocation_ = nullptr;
    QLabel* defaultPreview_ = nullptr;
    QWidget* customLocation_ = nullptr;
    QWidget* localPathIssueRoom_ = nullptr;
    QLabel* localPathIssue_ = nullptr;
    // The caption under the path says that a look is under way (secondary), not a problem (red).
    bool localPathLooking_ = false;
    QLineEdit* localPath_ = nullptr;
    QPushButton* chooseFolder_ = nullptr;
    QCheckBox* customFinderName_ = nullptr;
    QLabel* finderNameUnavailable_ = nullptr;
    QWidget* finderNameRow_ = nullptr;
    QLineEdit* finderName_ = nullptr;
    QPushButton* useDrivletName_ = nullptr;
    QLabel* finderNote_ = nullptr;
    QCheckBox* autoReconnect_ = nullptr;
    QPushButton* groups_ = nullptr;
    QMenu* groupsMenu_ = nullptr;
    QCheckBox* createNewGroup_ = nullptr;
    QWidget* newGroupRow_ = nullptr;
    QLineEdit* newGroupName_ = nullptr;

    // The connection test.
    QPushButton* test_ = nullptr;
    QWidget* testing_ = nullptr;
    QWidget* testResult_ = nullptr;
    QLabel* testResultIcon_ = nullptr;
    QLabel* testResultText_ = nullptr;

    // The listing the buttons were last built for, and the search they were filtered by.
    std::optional<std::vector<std::string>> shownListing_;
    std::string shownShareName_;
};

// The ping result's text: the message, and the latency in milliseconds rounded to one decimal
// in the current locale (" (12.3 ms)", " (12 ms)").
QString pingResultText(const ServerPingResult& result);

}  // namespace drivlet
