#pragma once
// The library's empty state: the symbol, "Your shares, a click away" or "No shares in this
// group" with its description, the primary "Add Share" button and "Import Shares…" or "Edit
// Group…". It redraws after every refresh of the window.

#include <QWidget>
#include <vector>

#include "base/signal.hpp"
#include "ui/toolbar/import_picker.hpp"
#include "ui/toolbar/library_empty_state.hpp"

class QLabel;
class QPushButton;

namespace drivlet::ui {

class MainWindowView;

class LibraryEmptyStateView final : public QWidget {
    Q_OBJECT

  public:
    LibraryEmptyStateView(MainWindowView& window, ImportFileChooser chooseFile,
                          QWidget* parent = nullptr);
    ~LibraryEmptyStateView() override;

    void refresh();

    const LibraryEmptyState& content() const { return content_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* descriptionLabel() const { return description_; }
    QPushButton* addShareButton() const { return addShare_; }
    QPushButton* secondButton() const { return second_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void runSecondAction();
    void updateLook();

    MainWindowView& window_;
    ImportFileChooser chooseFile_;
    LibraryEmptyState content_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* description_;
    QPushButton* addShare_;
    QPushButton* second_;
    std::vector<Connection> connections_;
};

}  // namespace drivlet::ui
