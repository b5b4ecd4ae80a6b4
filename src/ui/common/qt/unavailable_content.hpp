#pragma once
// The labels of a view shown in place of content that is not there (an empty library, a search
// with no results): a symbol, a larger semibold title and a description, centred and wrapped,
// their texts shown as typed.

#include <QLabel>
#include <QVBoxLayout>

namespace drivlet::ui {

struct UnavailableContentLabels {
    QLabel* symbol;
    QLabel* title;
    QLabel* description;
};

// Creates the three labels in `parent` and adds them to `layout` in order.
UnavailableContentLabels addUnavailableContentLabels(QVBoxLayout* layout, QWidget* parent);

}  // namespace drivlet::ui
