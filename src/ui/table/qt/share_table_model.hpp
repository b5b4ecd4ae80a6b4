#pragma once
// The rows of the share table: the sorted visible shares, each with its facts and presentation
// read from the app model the first time the row is asked for (only drawn rows pay for them).
// A new id list resets the model; the same list updates the rows whose facts changed in place.

#include <QAbstractTableModel>
#include <QMimeData>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "library/share.hpp"
#include "library/share_scope.hpp"
#include "library/share_selection.hpp"
#include "ui/main/share_group_drag_item.hpp"
#include "ui/table/share_row_facts.hpp"
#include "ui/table/share_row_presentation.hpp"

namespace drivlet {

class ShareTableModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { nameColumn = 0, serverColumn, statusColumn, actionsColumn, columnCount_ };
    static constexpr int shareIDRole = Qt::UserRole + 1;

    struct Row {
        Share share;
        ShareRowFacts facts;
        ShareRowPresentation presentation;
    };

    using FactsSource = std::function<ShareRowFacts(const Share&)>;

    explicit ShareTableModel(FactsSource facts, QObject* parent = nullptr);

    // Shows `shares` in this order. Returns true when the model was reset (the id list changed);
    // otherwise every row already read is read again and announced when it changed.
    bool setShares(ShareSelection shares, ShareRowDensity density);
    // Reads every row already read again and announces the ones that changed.
    void refreshRows();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The row's snapshot, read now when it was not read since the last change.
    const Row& row(int position) const;
    std::optional<int> rowOf(const Uuid& id) const;
    const ShareSelection& shares() const { return shares_; }
    ShareRowDensity density() const { return density_; }
    // How many rows were read from the app model since the model was built.
    std::size_t factReads() const { return factReads_; }

  Q_SIGNALS:
    // Dragged shares dropped on the row of `target`.
    void sharesDropped(const std::vector<ui::ShareGroupDragItem>& items, const Share& target);

  private:
    FactsSource facts_;
    // Positions into the library's list: the table keeps no copy of a share it does not draw.
    ShareSelection shares_;
    ShareRowDensity density_ = ShareRowDensity::comfortable;
    // Read rows only; a pointer each, so that a reset of thousands of rows stays cheap.
    mutable std::vector<std::unique_ptr<Row>> rows_;
    mutable std::size_t factReads_ = 0;
};

}  // namespace drivlet
