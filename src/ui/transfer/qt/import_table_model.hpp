#pragma once
// The review table's rows: one line per row of the reviewed preview, eight columns, painted by
// ImportTableDelegate. Cells are read from each row's presentation, kept until that row changes,
// so scrolling a large file recomputes nothing and a keystroke redraws one row.

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <memory>
#include <optional>
#include <vector>

#include "base/signal.hpp"
#include "ui/transfer/import_editor_controller.hpp"
#include "ui/transfer/import_row_presentation.hpp"

namespace drivlet::ui {

class ImportTableModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column {
        select,
        name,
        serverShare,
        action,
        existingShare,
        mountLocation,
        groups,
        password
    };
    static constexpr int columnCount_ = 8;

    explicit ImportTableModel(std::shared_ptr<ImportEditorController> controller,
                              QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const ImportRowPresentation& row(int index) const;
    ImportEditorController& controller() const { return *controller_; }

  private:
    std::shared_ptr<ImportEditorController> controller_;
    mutable std::vector<std::optional<ImportRowPresentation>> rows_;
    Connection rowChanged_;
    Connection rowsChanged_;
};

// The column titles and widths of the table, in column order; a column is wider than its own
// width where its own words need it in the table's font (`metrics`).
QString importColumnTitle(int column);
int importColumnWidth(int column, const QFontMetrics& metrics);

// The widths of all columns in `available` points: each column its width, and the name and the
// mount location the rest between them; where that does not fit, every column gives up the same
// share of its width, so that the last column still ends inside the table. No column narrower
// than 42.
std::vector<int> importColumnWidths(int available, const QFontMetrics& metrics);

}  // namespace drivlet::ui
