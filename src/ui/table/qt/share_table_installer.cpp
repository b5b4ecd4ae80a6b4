/*
 * Builds the share table and the widgets around it, places them in the window's detail column and
 * keeps the group header and notice in step with the window. The table works through a host
 * adapter, which a child object of the table owns together with the refresh subscription.
 */
#include "ui/table/qt/share_table_installer.hpp"

#include <QObject>

#include "ui/main/detail_column.hpp"
#include "ui/main/qt/detail_column_view.hpp"
#include "ui/table/main_view_table_host.hpp"
#include "ui/table/qt/group_header_bar.hpp"
#include "ui/table/qt/mount_order_notice.hpp"
#include "ui/table/qt/share_empty_state_view.hpp"
#include "ui/table/qt/share_table_view.hpp"

namespace drivlet {
namespace {

// Keeps the table's window-state adapter and the window subscription as long as the table.
class TableBinding final : public QObject {
  public:
    // As a child of the table it is deleted by the table's QObject base, after the table's own
    // members are gone, so the host outlasts them.
    TableBinding(std::unique_ptr<MainViewTableHost> host, QObject* owner)
        : QObject(owner), host(std::move(host)) {}
    std::unique_ptr<MainViewTableHost> host;
    Connection refreshed;
};

}  // namespace

ShareTableView* installShareTable(ui::MainWindowView& window,
                                  std::shared_ptr<platform::Workspace> workspace) {
    const std::shared_ptr<AppModel> model = window.input().sharedModel();
    // The window outlives the table it holds, and its input with it.
    const std::shared_ptr<const ui::MainModelInput> input(std::shared_ptr<void>(), &window.input());
    auto host = std::make_unique<MainViewTableHost>(window.sharedState(), input);
    auto* table = new ShareTableView(model, *host, std::move(workspace));
    // The table was built on *host; moving the pointer changes its owner, not the host's address.
    auto* binding = new TableBinding(std::move(host), table);

    auto* header = new GroupHeaderBar(model);
    auto* notice = new MountOrderNotice(window.sharedState());
    ui::DetailColumnView* detail = window.detailColumn();
    detail->setContentWidget(table);
    detail->setGroupHeaderWidget(header);
    detail->setMountOrderNoticeWidget(notice);
    detail->setLoadingWidget(new ShareLoadingView);
    detail->setEmptyStateWidget(new ShareEmptyStateView(model, window.sharedState()));

    const auto follow = [&window, header, notice] {
        header->setGroup(window.values().selectedGroup);
        notice->setColumnName(ui::sortColumnName(window.state().sortOrder.value()).value_or(""));
    };
    binding->refreshed = window.refreshed.connect(follow);
    // The subscription only reports later refreshes, so this call supplies the first group and
    // column name.
    follow();
    return table;
}

}  // namespace drivlet
