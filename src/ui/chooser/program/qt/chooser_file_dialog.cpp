#include "ui/chooser/program/qt/chooser_file_dialog.hpp"

#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <set>
#include <string>
#include <utility>

#include "ui/chooser/program/qt/volume_view.hpp"
#include "ui/chooser/program/volume_words.hpp"

namespace drivlet::chooser {

namespace {

// Leaves out the folders whose volumes do not answer.
class SilentFoldersLeftOut final : public QSortFilterProxyModel {
  public:
    explicit SilentFoldersLeftOut(const VolumeView& volumes, QObject* parent)
        : QSortFilterProxyModel(parent), volumes_(volumes) {}

    void refresh() { invalidateRowsFilter(); }

    // The folder model's own order (folders first, names as the desktop sorts them), for every
    // column: the rows stand as the model sorts them.
    void sort(int column, Qt::SortOrder order) override {
        if (sourceModel() != nullptr) sourceModel()->sort(column, order);
        QSortFilterProxyModel::sort(-1);
    }

  protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files == nullptr) return true;
        const std::set<std::string> silent = volumes_.gate().silentMasks();
        if (silent.empty()) return true;
        return !silent.contains(files->filePath(files->index(row, 0, parent)).toStdString());
    }

  private:
    const VolumeView& volumes_;
};

}  // namespace

ChooserFileDialog::ChooserFileDialog(VolumeView& volumes) : volumes_(volumes) {
    // Qt's own dialog always: a desktop's dialog would be another program still, whose window
    // this program could not place or follow, nor keep from the volumes that do not answer.
    setOption(QFileDialog::DontUseNativeDialog);
    auto* leftOut = new SilentFoldersLeftOut(volumes, this);
    leftOut_ = leftOut;
    setProxyModel(leftOut);
    word_ = new QLabel(this);
    word_->setObjectName(QStringLiteral("volumeWord"));
    word_->setTextFormat(Qt::PlainText);
    word_->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(word_, grid->rowCount(), 0, 1, grid->columnCount());
    connect(this, &QFileDialog::directoryEntered, this, [this] { follow(); });
    volumes.whenChanged([this, leftOut] {
        leftOut->refresh();
        follow();
    });
    follow();
}

void ChooserFileDialog::follow() {
    const std::string word =
        wordUnderList(QDir::cleanPath(directory().absolutePath()).toStdString(), volumes_.gate());
    word_->setText(QString::fromStdString(word));
    word_->setVisible(!word.empty());
}

void ChooserFileDialog::accept() {
    for (const QString& file : selectedFiles()) {
        const std::optional<std::string> why =
            whyNotChosen(QDir::cleanPath(file).toStdString(), volumes_.gate());
        if (!why) continue;
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(*why));
        return;
    }
    QFileDialog::accept();
}

void ChooserFileDialog::done(int result) {
    if (closing_) std::exchange(closing_, {})(result);
    QFileDialog::done(result);
}

}  // namespace drivlet::chooser
