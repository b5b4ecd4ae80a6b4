// Pictures of the windows for a person to look at, light and dark, in build/pictures/: the main
// window over a library of a dozen shares, the share editor, the share inspector's sections and
// the import review; a live switch to dark while another window is in use; the share editor as
// the shortcut opens it; the import review on a small screen; a row whose share is busy. Each
// picture is checked for what can go wrong without a person: its size, its lightness, the texts
// it must show, primary buttons whose labels are cut off, and what reads on what.
//
// The pictures are taken on the screens of the sizes people use: a 1440 x 900 desktop and, to
// its right, a 1366 x 768 laptop screen, and two more such laptop screens whose text is scaled
// to 125 % and 150 % (the whole window with it, as the toolkit scales by the screen's logical
// resolution).

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/qt/settings_window.hpp"
#include "app/shell/qt/main_window.hpp"
#include "app/update/update_controller.hpp"
#include "mount/inspect/connection_details_unsupported.hpp"
#include "mount/routes/finder_name_support.hpp"
#include "pictures/main_window_sheets.hpp"
#include "pictures/picture_checks.hpp"
#include "pictures/picture_library.hpp"
#include "platform/desktop/scripted_running_applications.hpp"
#include "support/temporary_folder.hpp"
#include "transfer/import_test_support.hpp"
#include "transfer/portable_import.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/info_control.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/share/qt/share_editor_sheet.hpp"
#include "ui/share/qt/share_inspector.hpp"
#include "ui/sidebar/qt/count_badge.hpp"
#include "ui/sidebar/qt/sidebar_view.hpp"
#include "ui/table/qt/share_row_delegate.hpp"
#include "ui/table/qt/share_table_view.hpp"
#include "ui/transfer/qt/import_editor_sheet.hpp"

namespace drivlet::testing {
namespace {

// Before the application is made (it reads the platform's configuration once). Every test runs
// in a process of its own, and each reads a file of its own: a file they all shared would be
// rewritten by one while another reads it.
const bool kScreens = [] {
    static const TemporaryFolder folder("drivlet-screens");
    const auto path = folder.path() / "screens.json";
    std::ofstream(path) << R"({"windowFrameMargins": false, "screens": [
        {"name": "desktop", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96,
         "logicalBaseDpi": 96, "dpr": 1},
        {"name": "laptop", "x": 1440, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96,
         "logicalBaseDpi": 96, "dpr": 1},
        {"name": "laptop-125", "x": 2806, "y": 0, "width": 1366, "height": 768,
         "logicalDpi": 120, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "laptop-150", "x": 4172, "y": 0, "width": 1366, "height": 768,
         "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1}]})";
    // An X server that a wrapper started for the test (with_window_manager.sh) is kept.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::string_view(platform) != "xcb")
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path.string()).c_str(), 1);
    return true;
}();

QScreen* screenNamed(const char* name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name) return screen;
    return nullptr;
}

// Where a widget lies in its window's picture.
QRect areaOf(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint()), widget->size());
}

using Section = ShareInspectorModel::Section;
using Kind = ConnectionEvent::Kind;

const char* const kAppearances[] = {"light", "dark"};

// Grabs the window, saves it as build/pictures/<name>.png and checks what every picture must
// hold: the window's size, a light or dark look as asked, no cut-off primary button, and the
// expected texts. Returns the primary buttons it checked.
std::vector<QString> takePicture(QWidget* window, const std::string& name, bool dark,
                                 const std::vector<std::string>& texts) {
    SCOPED_TRACE(name);
    const QImage image = window->grab().toImage();
    EXPECT_EQ(image.size(), window->size() * image.devicePixelRatio());
    const auto path = pictureFolder() / (name + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;

    EXPECT_EQ(ui::isDark(window->palette()), dark);
    const int lightness = meanLightness(image);
    if (dark) {
        EXPECT_LT(lightness, 110) << "a dark window drawn mostly light";
    } else {
        EXPECT_GT(lightness, 150) << "a light window drawn mostly dark";
    }
    EXPECT_EQ(missingTexts(window, texts), std::vector<std::string>{});
    const ButtonCheck buttons = checkPrimaryButtons(window, ui::primaryActionFill());
    EXPECT_EQ(buttons.faults, std::vector<std::string>{});
    return buttons.checked;
}

// The check itself must see what a person would: a label wider than its button, a button pushed
// past its container's edge, and texts that are hidden or scrolled away.
TEST(PictureChecks, FindCutOffPrimaryButtonsAndTextsOutsideThePicture) {
    QWidget window;
    window.resize(300, 120);
    auto* narrow = new QPushButton("Connect to every share", &window);
    narrow->setObjectName("narrow");
    narrow->setDefault(true);
    narrow->setGeometry(10, 10, 60, 30);
    auto* holder = new QWidget(&window);
    holder->setGeometry(10, 60, 100, 40);
    auto* outside = new QPushButton("Save", holder);
    outside->setObjectName("outside");
    ui::applyDrivletPrimaryAction(outside);
    outside->setGeometry(60, 5, 90, 30);
    auto* fine = new QPushButton("OK", &window);
    fine->setObjectName("fine");
    fine->setDefault(true);
    fine->setGeometry(200, 60, 90, 30);
    auto* plain = new QPushButton("An ordinary button with a long label", &window);
    plain->setGeometry(120, 10, 20, 30);
    auto* hidden = new QLabel("Hidden", &window);
    hidden->hide();
    auto* away = new QLabel("Away", holder);
    away->move(200, 0);
    window.show();
    QCoreApplication::processEvents();

    const ButtonCheck check = checkPrimaryButtons(&window, ui::primaryActionFill());
    EXPECT_EQ(std::set<QString>(check.checked.begin(), check.checked.end()),
              (std::set<QString>{"narrow", "outside", "fine"}));
    ASSERT_EQ(check.faults.size(), 2u);
    EXPECT_NE(check.faults[0].find("(narrow) needs"), std::string::npos) << check.faults[0];
    EXPECT_NE(check.faults[1].find("(outside) is cut off"), std::string::npos) << check.faults[1];

    EXPECT_EQ(missingTexts(&window, {"OK", "Save", "Hidden", "Away", "Connect to every share"}),
              (std::vector<std::string>{"Hidden", "Away"}));
}

class Pictures : public PictureLibrary {
  protected:
    // The main window on the screen named, whose text is scaled by `scale`, and every sheet
    // over it.
    void showWindowAndSheetsOn(const char* screenName, double scale);
};

TEST_F(Pictures, MainWindow) {
    auto* window = new MainWindow(model, executor, nullptr, nullptr);
    std::unique_ptr<MainWindow> owner(window);
    ASSERT_TRUE(showActive(window));
    ui::MainWindowView& content = window->content();
    auto* table = window->findChild<ShareTableView*>();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !content.isRefreshPending(); }));
    content.state().selectedShare.set(photos.id);
    // The focus sits in the search field, as after typing a search.
    content.searchField()->setFocus();

    std::vector<std::string> texts = allNames();
    texts.insert(texts.end(), {"All shares", "12 shares", "Connection issue · Backups: " + issue});
    for (const char* appearance : kAppearances) {
        content.state().appearance.set(appearance);
        pumpFor(50);
        ASSERT_TRUE(pumpUntil([&] { return !content.isRefreshPending(); }));
        EXPECT_EQ(window->size(), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
        // A screen that holds it gives the view its whole least size.
        EXPECT_EQ(content.minimumSize(), QSize(960, 520));
        takePicture(window, std::string("main-window-") + appearance,
                    std::string(appearance) == "dark", texts);

        // The rows' Mount buttons are drawn by the table, not made of widgets: their labels
        // must read on the fill, in the primary label colour of an active window, wherever
        // the window's focus is (here in the search field).
        SCOPED_TRACE(appearance);
        EXPECT_TRUE(content.searchField()->hasFocus());
        const QImage image = window->grab().toImage();
        const QRect mount = table->controlRect(*table->rows()->rowOf(music.id), RowControl::primary)
                                .translated(table->table()->viewport()->mapTo(window, QPoint()));
        ASSERT_TRUE(window->rect().contains(mount));
        EXPECT_GE(mount.width(), QFontMetrics(table->table()->font()).horizontalAdvance("Mount"));
        const QRect middle(mount.center() - QPoint(mount.width() / 4, mount.height() / 4),
                           mount.size() / 2);
        const QColor ink = inkOn(image, middle, ui::primaryActionFill());
        EXPECT_LE(colourDistance(ink, ui::primaryActionLabel()), 60) << ink.name().toStdString();

        // The bordered Unmount buttons read too, in a plain and in the selected row.
        for (const Share* share : {&media, &photos}) {
            const QRect unmount =
                table->controlRect(*table->rows()->rowOf(share->id), RowControl::primary)
                    .translated(table->table()->viewport()->mapTo(window, QPoint()));
            const QRect label(unmount.center() - QPoint(unmount.width() / 3, unmount.height() / 4),
                              QSize(unmount.width() * 2 / 3, unmount.height() / 2));
            EXPECT_GE(labelContrast(image, label), 3.0) << "Unmount of " << share->name;
        }

        // The selected sidebar entry's title and count read on the selection tint. The entry is
        // painted: its title follows the symbol, its count badge ends the row.
        auto* sidebar = content.sidebarColumn()->findChild<ui::SidebarView*>();
        ASSERT_NE(sidebar, nullptr);
        const int row = sidebar->listModel()->rowOf(ShareScope::all());
        const QRect entry =
            sidebar->list()
                ->visualRect(sidebar->listModel()->index(row))
                .translated(sidebar->list()->viewport()->mapTo(window, QPoint()))
                .adjusted(ui::SidebarDelegate::horizontalInset, ui::SidebarDelegate::verticalInset,
                          -ui::SidebarDelegate::horizontalInset,
                          -ui::SidebarDelegate::verticalInset);
        const QFont font = sidebar->list()->font();
        const QSize badge = ui::CountBadge::size(ui::CountBadge::font(font), QStringLiteral("12"));
        const QRect title(
            entry.left() + ui::SidebarDelegate::symbolSize + ui::SidebarDelegate::spacing,
            entry.top(), QFontMetrics(font).horizontalAdvance("All shares"), entry.height());
        const QRect count(
            entry.right() + 1 - badge.width() + ui::CountBadge::horizontalPadding,
            entry.top() + (entry.height() - badge.height()) / 2 + ui::CountBadge::verticalPadding,
            badge.width() - 2 * ui::CountBadge::horizontalPadding,
            badge.height() - 2 * ui::CountBadge::verticalPadding);
        for (const auto& [text, area] : {std::pair{"All shares", title}, std::pair{"12", count}}) {
            ASSERT_TRUE(window->rect().contains(area)) << text;
            const QColor selectedInk = inkOn(image, area, ui::selectionTint());
            EXPECT_GE(contrastRatio(selectedInk, ui::selectionTint()), 4.5)
                << text << " in " << selectedInk.name().toStdString();
        }
    }
}

TEST_F(Pictures, ShareEditor) {
    const std::optional<std::set<Uuid>> inGroup = std::set<Uuid>{groups[1].id};
    auto sheet = std::make_unique<ShareEditorSheet>(model, teamDocs, false, inGroup);
    ASSERT_TRUE(showActive(sheet.get()));
    for (const char* appearance : kAppearances) {
        ui::applyAppearance(sheet.get(), appearance);
        pumpFor(50);
        EXPECT_EQ(sheet->size(),
                  QSize(ShareEditorSheet::sheetWidth, ShareEditorSheet::sheetHeight));
        const auto primary =
            takePicture(sheet.get(), std::string("share-editor-in-library-") + appearance,
                        std::string(appearance) == "dark",
                        {"Team Docs", "office-files", "alice.m", "Connection", "Credentials",
                         "Cancel", "Save"});
        EXPECT_EQ(primary, std::vector<QString>{"save"});
    }
}

// The volume-name row of a share that has a custom volume name (which this system cannot set:
// the switch turns it off) and of a new share (not offered, with why), and the help of the mount
// location and of the volume name, which say what works here.
TEST_F(Pictures, ShareEditorVolumeNameRowAndMountLocationHelp) {
    const auto helpOf = [](ShareEditorSheet* sheet, const char* control) {
        for (auto* info : sheet->findChildren<ui::InfoControl*>())
            if (info->content()->objectName() == control) return info->button();
        return static_cast<ui::InfoButton*>(nullptr);
    };
    const auto showRow = [](ShareEditorSheet* sheet) {
        auto* custom = sheet->findChild<QWidget*>("customFinderName");
        sheet->findChild<QScrollArea*>()->ensureWidgetVisible(custom, 0, 120);
        pumpFor(50);
    };
    for (const char* appearance : kAppearances) {
        const bool dark = std::string(appearance) == "dark";
        auto saved = std::make_unique<ShareEditorSheet>(model, teamDocs, false, std::nullopt);
        ASSERT_TRUE(showActive(saved.get()));
        ui::applyAppearance(saved.get(), appearance);
        showRow(saved.get());
        takePicture(
            saved.get(), std::string("share-editor-volume-name-set-") + appearance, dark,
            {"Custom volume name", "Team Documents", FinderNameSupport::current().explanation});
        for (const auto& [control, picture] :
             {std::pair{"mountLocation", "share-editor-mount-location-help-"},
              std::pair{"customFinderName", "share-editor-volume-name-help-"}}) {
            ui::InfoButton* help = helpOf(saved.get(), control);
            ASSERT_NE(help, nullptr) << control;
            QTest::mouseClick(help, Qt::LeftButton);
            pumpFor(50);
            ASSERT_TRUE(help->isPresented()) << control;
            const QImage image = help->popover()->grab().toImage();
            const auto path = pictureFolder() / (std::string(picture) + appearance + ".png");
            EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
            EXPECT_EQ(missingTexts(help->popover(), {help->text().toStdString()}),
                      std::vector<std::string>{});
            QTest::mouseClick(help, Qt::LeftButton);
            pumpFor(20);
        }
        saved.reset();

        auto blank = std::make_unique<ShareEditorSheet>(
            model, Share(Uuid::random(), "", "", "", "", "", false), true, std::nullopt);
        ASSERT_TRUE(showActive(blank.get()));
        ui::applyAppearance(blank.get(), appearance);
        showRow(blank.get());
        takePicture(blank.get(), std::string("share-editor-volume-name-unavailable-") + appearance,
                    dark,
                    {"Custom volume name",
                     "Not available on this system: it cannot set the volume name of an SMB "
                     "mount."});
    }
}

TEST_F(Pictures, ShareInspector) {
    const double start = wallDateFromUnix(1736082123);  // 2025-01-05 13:02:03 UTC
    diagnostics->script([start](const MountRecord& record, int) {
        ConnectionDetails details = detailsOf(record, 0);
        details.capturedAt = start + 70;
        details.actualFinderName = "Media";
        details.smbVersion = "3.1.1";
        details.signingOn = true;
        details.signingRequired = false;
        details.encryptionAlgorithm = "AES-128-GCM";
        details.multichannelEnabled = true;
        details.multichannelUnavailable = false;
        details.channels = {
            SMBChannel{"1", "en0", "192.168.1.20", 2'500'000'000, "session active", true}};
        return details;
    });
    processes->script([](const MountRecord& record, int) {
        return BusyProcessReport{
            {BusyProcess{4242, "Editor", {record.path + "/Holiday/cut-03.mov"}},
             BusyProcess{4343, "indexer", {record.path + "/.index"}}},
            false};
    });
    auto applications = std::make_shared<platform::ScriptedRunningApplications>();
    applications->set({4242, start, "/Applications/Editor.app"});
    activity->add(eventOf(media.id, Kind::mounting, start));
    activity->add(eventOf(media.id, Kind::mountFailed, start + 5,
                          ConnectionEvent::Source::automatic,
                          ConnectionEventReason::networkUnavailable));
    activity->add(
        eventOf(media.id, Kind::mounting, start + 60, ConnectionEvent::Source::automatic));
    activity->add(eventOf(media.id, Kind::mounted, start + 65, ConnectionEvent::Source::automatic));

    auto sheet =
        std::make_unique<ShareInspector>(media.id, *model, Section::connection, applications);
    sheet->resize(680, 720);
    ASSERT_TRUE(showActive(sheet.get()));
    const auto shown = [&](const char* name) {
        const auto* widget = sheet->findChild<QWidget*>(name);
        return widget && widget->isVisibleTo(sheet.get());
    };
    const struct {
        Section section;
        const char* name;
        const char* content;  // shows once the section has loaded
        std::vector<std::string> texts;
    } shots[] = {
        {Section::connection,
         "connection",
         "details",
         {"Observed connection", "3.1.1", "AES-128-GCM", "/Volumes/Media"}},
        {Section::activity, "activity", "events", {"Recent activity", "Mount failed", "Mounted"}},
        {Section::apps,
         "apps",
         "processes",
         {"Apps using this share", "Editor (PID 4242)", "indexer (PID 4343)"}},
    };
    for (const auto& shot : shots) {
        sheet->model()->select(shot.section);
        ASSERT_TRUE(pumpUntil([&] { return shown(shot.content); })) << shot.name;
        if (shot.section == Section::activity)
            sheet->findChild<QListWidget*>("events")->setCurrentRow(1);
        for (const char* appearance : kAppearances) {
            ui::applyAppearance(sheet.get(), appearance);
            pumpFor(50);
            std::vector<std::string> texts = {"Media", "Connection information", "Done"};
            texts.insert(texts.end(), shot.texts.begin(), shot.texts.end());
            takePicture(sheet.get(), std::string("share-inspector-") + shot.name + "-" + appearance,
                        std::string(appearance) == "dark", texts);
            const std::string chosen =
                "section:" + std::string(ShareInspectorModel::rawValue(shot.section));
            const char* other =
                shot.section == Section::connection ? "section:Activity" : "section:Connection";
            EXPECT_GE(segmentContrast(sheet.get(), sheet->grab().toImage(), chosen.c_str(), other),
                      1.5)
                << "the section shown stands out in " << appearance;
            if (shot.section == Section::activity) {
                // The selected event reads on the selection.
                auto* events = sheet->findChild<QListWidget*>("events");
                const QRect row = events->visualItemRect(events->item(1))
                                      .translated(events->viewport()->mapTo(sheet.get(), QPoint()));
                EXPECT_GE(labelContrast(sheet->grab().toImage(), row), 4.5) << appearance;
            }
        }
    }
    sheet.reset();
}

// Where the system cannot report a session, the connection section says so with no "Refresh"
// beside it.
TEST_F(Pictures, ShareInspectorWithoutASessionTool) {
    diagnostics->script(
        [](const MountRecord&, int) -> ConnectionDetails { throw ConnectionDetailsUnsupported(); });
    auto sheet =
        std::make_unique<ShareInspector>(media.id, *model, Section::connection,
                                         std::make_shared<platform::ScriptedRunningApplications>());
    sheet->resize(680, 520);
    ASSERT_TRUE(showActive(sheet.get()));
    auto* error = sheet->findChild<QWidget*>("connectionError");
    ASSERT_TRUE(pumpUntil([&] { return error && error->isVisibleTo(sheet.get()); }));
    EXPECT_FALSE(sheet->findChild<QWidget*>("refreshConnection")->isVisibleTo(sheet.get()));
    for (const char* appearance : kAppearances) {
        ui::applyAppearance(sheet.get(), appearance);
        pumpFor(50);
        takePicture(sheet.get(), std::string("share-inspector-no-session-tool-") + appearance,
                    std::string(appearance) == "dark",
                    {"Observed connection", "/Volumes/Media",
                     ConnectionDetailsUnsupported().description()});
    }
    sheet.reset();
}

TEST_F(Pictures, ImportReview) {
    // Two rows meet saved shares (Media under another account, Backups as it is), the others
    // are new, one of them a guest share and one with its password in the file, and the file
    // brings a group of its own.
    const std::string file = portableFile(
        3,
        {fileShare("Media", "nas.local", "bob"), fileShare("Backups", "backup.local", "backup"),
         fileShare("Design", "studio-nas", "alice",
                   {{"finderName", "Design Team"}, {"password", "from-the-file"}}),
         fileShare("Guest Drop", "studio-nas", "guest", {{"connectAs", "guest"}}),
         fileShare("R&D", "lab-server", "alice")},
        {fileGroup("Studio", {"Design", "Guest Drop"})});
    auto sheet = std::make_unique<ui::ImportEditorSheet>(
        model, PortableLibrary::preview(file, model->library.value()));
    ASSERT_TRUE(showActive(sheet.get()));

    // At the review's default size, each column's own words stand whole in every row: the
    // Password column's hints and buttons, the pickers' words, the dashes, the mount
    // destinations' remark (the names are short). The two rows that meet saved shares replace
    // them, keeping the saved passwords.
    sheet->controller().chooseRowAction(0, "replace");
    sheet->controller().chooseRowAction(1, "replace");
    pumpFor(50);
    auto* table = sheet->findChild<QTableView*>("importTable");
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->size(), QSize(1260, 790));
    std::set<QString> drawn;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        for (int column = 0; column < table->model()->columnCount(); ++column) {
            const QModelIndex cell = table->model()->index(row, column);
            for (const QString& text : drawnCellTexts(table, cell)) {
                drawn.insert(text);
                EXPECT_FALSE(text.contains(QChar(0x2026)))
                    << "row " << row << ", column " << column << " cuts \"" << text.toStdString()
                    << "\"";
            }
        }
    }
    for (const char* words : {"Included in file", "Enter password", "Not needed", "Keep saved",
                              "Review", "/Volumes/Backups (Default)"})
        EXPECT_TRUE(drawn.contains(QString::fromUtf8(words))) << words << " was not drawn";
    for (const char* appearance : kAppearances) {
        ui::applyAppearance(sheet.get(), appearance);
        pumpFor(50);
        const auto primary =
            takePicture(sheet.get(), std::string("import-review-") + appearance,
                        std::string(appearance) == "dark",
                        {"Media", "Backups", "Design", "Guest Drop", "R&D", "Cancel", "Import"});
        EXPECT_EQ(primary, std::vector<QString>{"importButton"});
        EXPECT_GE(segmentContrast(sheet.get(), sheet->grab().toImage(), "importViewTable",
                                  "importViewCards"),
                  1.5)
            << "the view shown stands out in " << appearance;
    }
}

// Dark chosen in the settings window while it is the window in use: the main window behind it
// switches as a whole, its primary buttons in the look of an inactive window (label and fill
// together), a disabled primary button plainly disabled, the chosen appearance plainly chosen,
// and the status dot of the selected row visible on the selection.
TEST_F(Pictures, LiveSwitchToDarkWithAnotherWindowActive) {
    // Every share of "Home Server" mounted: its header's "Mount All" is disabled.
    auto records = model->mountRecords.value();
    records.push_back(mountedAtItsPath(music));
    records.push_back(mountedAtItsPath(videoEdits));
    model->mountRecords.set(records);

    auto* window = new MainWindow(model, executor, nullptr, nullptr);
    std::unique_ptr<MainWindow> owner(window);
    ui::MainWindowView& content = window->content();
    ASSERT_TRUE(showActive(window));
    ASSERT_TRUE(pumpUntil([&] { return !content.isRefreshPending(); }));
    content.state().scope.set(ShareScope::group(groups[0].id));
    ASSERT_TRUE(pumpUntil([&] { return !content.isRefreshPending(); }));
    auto* mountAll = window->findChild<QPushButton*>("mountAllButton");
    ASSERT_NE(mountAll, nullptr);
    ASSERT_TRUE(mountAll->isVisibleTo(window));
    ASSERT_FALSE(mountAll->isEnabled());

    UpdateController updater(json::Json::object());
    std::shared_ptr<platform::UserDefaults> defaults(model, &model->mountFolderHelper->defaults());
    SettingsWindow settings(model, executor, updater, defaults);
    ASSERT_TRUE(showActive(&settings));
    ASSERT_FALSE(window->isActiveWindow());
    auto* dark = settings.findChild<QAbstractButton*>("appearance.dark");
    ASSERT_NE(dark, nullptr);
    QTest::mouseClick(dark, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return ui::isDark(window->palette()); }));
    pumpFor(50);
    ASSERT_TRUE(settings.isActiveWindow());

    const QImage settingsImage = settings.grab().toImage();
    EXPECT_TRUE(settingsImage.save(
        QString::fromStdString((pictureFolder() / "settings-dark.png").string())));
    EXPECT_TRUE(ui::isDark(settings.palette()));
    EXPECT_GE(segmentContrast(&settings, settingsImage, "appearance.dark", "appearance.system"),
              1.5)
        << "the chosen appearance stands out";

    takePicture(window, "main-window-dark-behind-settings", true,
                {"Home Server", "Mount All", "Unmount All", "Add Share"});
    const QImage image = window->grab().toImage();
    auto* addShare = window->findChild<QPushButton*>("addShareButton");
    ASSERT_NE(addShare, nullptr);
    // The label's middle: the text, without the button's outline.
    const QRect button = areaOf(addShare, window);
    const QRect label(button.center() - QPoint(button.width() / 4, button.height() / 4),
                      button.size() / 2);
    EXPECT_GE(labelContrast(image, label), 4.5) << "\"Add Share\" in an inactive window";
    const QColor disabledFill =
        dominantColour(image, areaOf(mountAll, window).adjusted(3, 3, -3, -3));
    EXPECT_GT(colourDistance(disabledFill, ui::primaryActionFill()), 150)
        << "a disabled \"Mount All\" is filled " << disabledFill.name().toStdString();

    // A share that is not mounted, selected: its grey dot on the selection tint.
    content.state().scope.set(ShareScope::group(groups[1].id));
    ASSERT_TRUE(pumpUntil([&] { return !content.isRefreshPending(); }));
    content.state().selectedShare.set(scans.id);
    pumpFor(50);
    auto* table = window->findChild<ShareTableView*>();
    ASSERT_NE(table, nullptr);
    const auto row = table->rows()->rowOf(scans.id);
    ASSERT_TRUE(row);
    const QRect cell = table->table()
                           ->visualRect(table->rows()->index(*row, ShareTableModel::statusColumn))
                           .translated(table->table()->viewport()->mapTo(window, QPoint()));
    const QImage selected = window->grab().toImage();
    selected.save(QString::fromStdString((pictureFolder() / "selected-row-dark.png").string()));
    // The dot is the only thing in the cell's first 16 points.
    const QColor dot =
        inkOn(selected, QRect(cell.left() + 2, cell.top() + 2, 14, cell.height() - 4),
              ui::selectionTint());
    EXPECT_GE(contrastRatio(dot, ui::selectionTint()), 3.0)
        << "the dot of a share that is not mounted is " << dot.name().toStdString();
}

// Ctrl+N in the main window: the share editor opens over the window, inside the screen, with
// the keyboard in "Name", so that what is typed at once becomes the name; a ping result that
// comes moves nothing below it.
TEST_F(Pictures, ShareEditorAsTheShortcutOpensIt) {
    auto* window = new MainWindow(model, executor, nullptr, nullptr);
    std::unique_ptr<MainWindow> owner(window);
    ASSERT_TRUE(showActive(window));
    ASSERT_TRUE(pumpUntil([&] { return !window->content().isRefreshPending(); }));
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
    ShareEditorSheet* sheet = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        sheet = window->findChild<ShareEditorSheet*>();
        return sheet != nullptr && sheet->isVisible();
    }));
    QApplication::setActiveWindow(sheet);
    ASSERT_TRUE(pumpUntil([&] { return sheet->isActiveWindow(); }));
    pumpFor(50);
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(sheet->frameGeometry()));
    EXPECT_LE(std::abs(sheet->frameGeometry().center().x() - window->frameGeometry().center().x()),
              1);

    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), "name");
    QTest::keyClicks(focused, "Media");
    auto* name = sheet->findChild<QLineEdit*>("name");
    EXPECT_EQ(name->text(), "Media");
    EXPECT_EQ(sheet->state().draft.share.name, "Media");
    takePicture(sheet, "share-editor-just-opened-light", false, {"Add Share", "Media", "Save"});

    // The server's ping answers at once here (no ping tool); what lies below stays put.
    auto* server = sheet->findChild<QLineEdit*>("server");
    QTest::keyClicks(server, "nas.local");
    pumpFor(20);
    const auto placeOf = [&](const char* objectName) {
        const auto* widget = sheet->findChild<QWidget*>(objectName);
        return widget ? widget->mapTo(sheet, QPoint()) : QPoint(-1, -1);
    };
    const QPoint browse = placeOf("browse"), test = placeOf("test");
    auto* ping = sheet->findChild<QPushButton*>("ping");
    ASSERT_TRUE(ping->isEnabled());
    QTest::mouseClick(ping, Qt::LeftButton);
    auto* result = sheet->findChild<QWidget*>("pingResult");
    ASSERT_TRUE(pumpUntil([&] { return result->isVisible(); }));
    pumpFor(20);
    EXPECT_EQ(placeOf("browse"), browse);
    EXPECT_EQ(placeOf("test"), test);
}

// The import review on a 1366 x 768 screen, in both views, also after switching from the cards
// to the wider table: the whole sheet inside the screen, its buttons and the view picker whole,
// and every column of the table inside the table.
TEST_F(Pictures, ImportReviewOnASmallScreen) {
    QScreen* laptop = screenNamed("laptop");
    ASSERT_NE(laptop, nullptr);
    const QRect screen = laptop->availableGeometry();
    const std::string file = portableFile(
        3,
        {fileShare("Media", "nas.local", "bob"), fileShare("Backups", "backup.local", "backup"),
         fileShare("Design", "studio-nas", "alice", {{"finderName", "Design Team"}}),
         fileShare("Guest Drop", "studio-nas", "guest", {{"connectAs", "guest"}})},
        {fileGroup("Studio", {"Design", "Guest Drop"})});

    auto* window = new MainWindow(model, executor, nullptr, nullptr);
    std::unique_ptr<MainWindow> owner(window);
    window->setScreen(laptop);
    window->move(screen.topLeft());
    ASSERT_TRUE(showActive(window));
    ASSERT_EQ(window->screen(), laptop);
    ASSERT_TRUE(pumpUntil([&] { return !window->content().isRefreshPending(); }));
    window->content().state().editor.set(
        ui::Editor::importLibrary(PortableLibrary::preview(file, model->library.value())));
    ui::ImportEditorSheet* sheet = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        sheet = window->findChild<ui::ImportEditorSheet*>();
        return sheet != nullptr && sheet->isVisible();
    }));

    // Four shares: the review opens on its cards, then the table is chosen.
    for (const char* view : {"importViewCards", "importViewTable"}) {
        SCOPED_TRACE(view);
        QTest::mouseClick(sheet->findChild<QPushButton*>(view), Qt::LeftButton);
        pumpFor(50);
        EXPECT_TRUE(screen.contains(sheet->frameGeometry()))
            << sheet->frameGeometry().x() << "," << sheet->frameGeometry().y() << " "
            << sheet->width() << "x" << sheet->height();
        for (const char* name :
             {"importButton", "importCancel", "importViewCards", "importViewTable"}) {
            const auto* button = sheet->findChild<QWidget*>(name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_EQ(rectInWindow(button, sheet), areaOf(button, sheet)) << name << " is cut off";
        }
        takePicture(sheet, std::string("import-review-1366x768-") + (view + 10), false,
                    {"Media", "Backups", "Design", "Guest Drop", "Cancel", "Import"});
    }
    auto* table = sheet->findChild<QTableView*>("importTable");
    ASSERT_NE(table, nullptr);
    const QHeaderView* header = table->horizontalHeader();
    const int last = table->model()->columnCount() - 1;
    EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last),
              table->viewport()->width())
        << "the Password column runs past the table";
}

// A share whose automatic reconnection is running, waiting for its next attempt after a failed
// one, in the spacious rows of a short list: everything its row says stays inside the row with
// room to spare, each line apart from the next.
TEST_F(Pictures, ABusyRow) {
    model->reconnection->statuses.set(
        {{backups.id, ReconnectStatus::waiting(wallDateFromUnix(1736082123))}});
    auto lease = model->operationCoordinator->acquire({model->operationKey(backups)},
                                                      MountOperationKind::automaticMount);
    ASSERT_TRUE(lease);

    auto* window = new MainWindow(model, executor, nullptr, nullptr);
    std::unique_ptr<MainWindow> owner(window);
    ui::MainWindowView& content = window->content();
    ASSERT_TRUE(showActive(window));
    content.state().scope.set(ShareScope::group(groups[2].id));
    ASSERT_TRUE(pumpUntil([&] { return !content.isRefreshPending(); }));
    pumpFor(50);
    auto* table = window->findChild<ShareTableView*>();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rows()->density(), ShareRowDensity::comfortable);
    const auto row = table->rows()->rowOf(backups.id);
    ASSERT_TRUE(row);
    takePicture(window, "main-window-busy-row-light", false,
                {"Archives", "0 of 2 mounted", "Unmount All"});

    const ShareTableModel::Row& shown = table->rows()->row(*row);
    for (int column = 0; column < ShareTableModel::columnCount_; ++column) {
        SCOPED_TRACE(column);
        const QRect cell = table->table()->visualRect(table->rows()->index(*row, column));
        int lastBottom = cell.top();
        for (const auto& part : ShareRowDelegate::layout(
                 shown, column, cell, table->rows()->density(), table->table()->font())) {
            SCOPED_TRACE(part.text.toStdString());
            EXPECT_GE(part.rect.top(), cell.top() + 6) << "crowds the row's top";
            EXPECT_LE(part.rect.bottom(), cell.bottom() - 6) << "crowds the row's bottom";
            if (column == ShareTableModel::statusColumn &&
                part.kind == ShareRowDelegate::Part::Kind::detailLine) {
                EXPECT_GT(part.rect.top(), lastBottom) << "runs into the line above";
                lastBottom = part.rect.bottom();
            } else if (column == ShareTableModel::statusColumn) {
                lastBottom = std::max(lastBottom, part.rect.bottom());
            }
        }
    }
    model->operationCoordinator->release(*lease);
}

// The Status column's own words stand whole in it, in compact and comfortable rows, at the
// window's default size and at its smallest: "Selected path not mounted" under a "Mounted
// elsewhere" row, the reconnection titles, the issue. Pictures of both sizes, light.
TEST_F(Pictures, StatusWordsWholeAtTheDefaultAndSmallestSizes) {
    // Home is mounted, but at another path than its own; Backups waits to reconnect and Media
    // needs attention.
    std::vector<MountRecord> records = model->mountRecords.value();
    records.push_back(
        MountRecord{home.server, home.shareName, home.username, "/Volumes/Home-1", "0:99"});
    model->mountRecords.set(records);
    model->reconnection->statuses.set(
        {{backups.id, ReconnectStatus::waiting(wallDateFromUnix(1736082123))},
         {media.id, ReconnectStatus::needsAttention(ConnectionEventReason::unknown)}});

    auto* window = new MainWindow(model, executor, nullptr, nullptr);
    std::unique_ptr<MainWindow> owner(window);
    ui::MainWindowView& content = window->content();
    ASSERT_TRUE(showActive(window));
    auto* table = window->findChild<ShareTableView*>();
    ASSERT_NE(table, nullptr);
    const struct {
        const char* name;
        QSize size;
    } sizes[] = {{"default", QSize(MainWindow::defaultWidth, MainWindow::defaultHeight)},
                 {"smallest", window->minimumSize()}};
    std::set<std::string> seen;
    for (const auto& size : sizes) {
        window->resize(size.size);
        for (const char* density : {"compact", "comfortable"}) {
            content.state().rowDensityRawValue.set(density);
            ASSERT_TRUE(pumpUntil([&] { return !content.isRefreshPending(); }));
            pumpFor(50);
            SCOPED_TRACE(std::string(size.name) + ", " + density);
            ASSERT_EQ(window->size(), size.size);
            const ShareRowDensity rows = table->rows()->density();
            ASSERT_EQ(rows == ShareRowDensity::comfortable, std::string(density) == "comfortable");
            table->table()->scrollTo(table->rows()->index(*table->rows()->rowOf(home.id), 0));
            if (rows == ShareRowDensity::compact)
                takePicture(window, std::string("main-window-status-words-") + size.name, false,
                            {"All shares"});
            for (int index = 0; index < table->rows()->rowCount(); ++index) {
                const ShareTableModel::Row& row = table->rows()->row(index);
                const QRect cell = table->table()->visualRect(
                    table->rows()->index(index, ShareTableModel::statusColumn));
                for (const auto& part : ShareRowDelegate::layout(
                         row, ShareTableModel::statusColumn, cell, rows, table->table()->font())) {
                    using Kind = ShareRowDelegate::Part::Kind;
                    if (part.kind != Kind::statusText && part.kind != Kind::detailLine) continue;
                    SCOPED_TRACE(row.share.name + ": " + part.text.toStdString());
                    seen.insert(part.text.toStdString());
                    EXPECT_EQ(ShareRowDelegate::drawnText(part, rows, table->table()->font())
                                  .toStdString(),
                              part.text.toStdString())
                        << "cut short";
                    EXPECT_LE(part.rect.right(), cell.right()) << "runs past the column";
                }
            }
        }
    }
    for (const char* word : {"Mounted elsewhere", "Selected path not mounted",
                             "Waiting to reconnect", "Needs attention", "Connection issue"})
        EXPECT_EQ(seen.count(word), 1u) << word << " was not shown";
}

// At 125 % and 150 % on a 1366 x 768 screen (1093 x 614 and 911 x 512 of the toolkit's points,
// less than the main window's default size, and at 150 % less than its least size too), the main
// window opens inside the screen's free area with every part whole: each column of the share
// table with its Mount button, the search field, the toolbar's buttons and the bottom bar; and
// every sheet opens inside it over the window, its buttons whole.
TEST_F(Pictures, MainWindowAndItsSheetsAtLargeTextScalesOnASmallScreen) {
    for (const auto& [name, scale] : {std::pair{"laptop-125", 1.25}, std::pair{"laptop-150", 1.5}})
        showWindowAndSheetsOn(name, scale);
}

void Pictures::showWindowAndSheetsOn(const char* screenName, double scale) {
    SCOPED_TRACE(screenName);
    QScreen* scaled = screenNamed(screenName);
    ASSERT_NE(scaled, nullptr);
    ASSERT_DOUBLE_EQ(scaled->devicePixelRatio(), scale);
    const QRect screen = scaled->availableGeometry();
    ASSERT_LT(screen.height(), MainWindow::defaultHeight);
    const std::string percent = std::to_string(static_cast<int>(scale * 100)) + "-percent";
    const auto whole = [](const QWidget* part, const QWidget* window) {
        return rectInWindow(part, window) == areaOf(part, window);
    };
    const auto geometry = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
               std::to_string(r.width()) + "x" + std::to_string(r.height());
    };

    auto* window = new MainWindow(model, executor, nullptr, nullptr);
    std::unique_ptr<MainWindow> owner(window);
    window->setScreen(scaled);
    window->move(screen.topLeft());
    ASSERT_TRUE(showActive(window));
    ASSERT_EQ(window->screen(), scaled);
    ui::MainWindowView& content = window->content();
    ASSERT_TRUE(pumpUntil([&] { return !content.isRefreshPending(); }));
    pumpFor(50);
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << geometry(window->frameGeometry()) << " on " << geometry(screen);
    for (const char* name : {"searchField", "bulkMountButton", "addShareButton",
                             "appearanceMenuButton", "moreActionsButton", "bottomBar"}) {
        const auto* part = window->findChild<QWidget*>(name);
        ASSERT_NE(part, nullptr) << name;
        EXPECT_TRUE(part->isVisibleTo(window)) << name;
        EXPECT_TRUE(whole(part, window))
            << name << " is cut off at " << geometry(areaOf(part, window));
    }
    auto* table = window->findChild<ShareTableView*>();
    ASSERT_NE(table, nullptr);
    QWidget* viewport = table->table()->viewport();
    EXPECT_TRUE(whole(viewport, window)) << "the share table is cut off";
    const QHeaderView* header = table->table()->horizontalHeader();
    for (int column = 0; column < ShareTableModel::columnCount_; ++column) {
        EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
                  viewport->width())
            << "column " << column << " runs past the table";
    }
    const QRect mount = table->controlRect(*table->rows()->rowOf(music.id), RowControl::primary)
                            .translated(viewport->mapTo(window, QPoint()));
    EXPECT_TRUE(areaOf(viewport, window).contains(mount)) << "Mount lies at " << geometry(mount);
    takePicture(window, "main-window-" + percent + "-1366x768", false, {"All shares", "12 shares"});

    // Every sheet over it, opened as the window opens it.
    for (const MainWindowSheet& sheet : mainWindowSheets(content.state(), model, media)) {
        SCOPED_TRACE(sheet.name);
        sheet.open();
        QDialog* shown = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (shown = shownSheet(window)) != nullptr; }));
        pumpFor(50);
        EXPECT_TRUE(screen.contains(shown->frameGeometry()))
            << geometry(shown->frameGeometry()) << " on " << geometry(screen);
        // Its buttons whole, but for those in a list or form that scrolls them into view.
        for (const QAbstractButton* button : shown->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(shown)) continue;
            bool scrolls = false;
            for (const QWidget* up = button->parentWidget(); up != nullptr && up != shown;
                 up = up->parentWidget())
                scrolls = scrolls || qobject_cast<const QAbstractScrollArea*>(up) != nullptr;
            if (scrolls) continue;
            EXPECT_TRUE(whole(button, shown))
                << button->objectName().toStdString() << " \"" << button->text().toStdString()
                << "\" is cut off at " << geometry(areaOf(button, shown));
        }
        takePicture(shown, "sheet-" + percent + "-" + sheet.name, false, {});
        sheet.close();
        ASSERT_TRUE(pumpUntil([&] { return shownSheet(window) == nullptr; }));
    }
}

}  // namespace
}  // namespace drivlet::testing
