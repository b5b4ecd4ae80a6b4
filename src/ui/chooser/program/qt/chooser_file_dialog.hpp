#pragma once
// The toolkit's file dialog as the chooser shows it, beside volumes that may not answer
// (volume_masks.hpp): a folder whose volume does not answer is left out of the folder that holds
// it, with a line under the list that says so (volume_words.hpp); a path through a volume that
// does not answer, or has not answered yet, is never taken: the dialog says why and stays.

#include <QFileDialog>
#include <functional>

class QLabel;
class QSortFilterProxyModel;

namespace drivlet::chooser {

class VolumeView;

class ChooserFileDialog : public QFileDialog {
  public:
    explicit ChooserFileDialog(VolumeView& volumes);

    void accept() override;
    // `closing` is told the dialog's result the moment it closes, before its window goes: on a
    // slow display the window takes a while to go, and whoever waits for it may see it gone first.
    void done(int result) override;
    void whenClosing(std::function<void(int result)> closing) { closing_ = std::move(closing); }

  private:
    // The folders left out and the line under the list, as the volumes stand now.
    void follow();

    VolumeView& volumes_;
    std::function<void(int)> closing_;
    QSortFilterProxyModel* leftOut_ = nullptr;
    QLabel* word_ = nullptr;
};

}  // namespace drivlet::chooser
