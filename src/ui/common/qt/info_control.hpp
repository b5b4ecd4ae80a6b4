#pragma once
// Any control the caller builds (a toggle, a picker, a group of fields) followed by a help
// button. The pair is one accessible group whose two children stay separate elements, so
// assistive technologies reach the control and then its help, one after the other.

#include <QWidget>

#include "ui/common/qt/info_button.hpp"

namespace drivlet::ui {

class InfoControl : public QWidget {
    Q_OBJECT
  public:
    // Takes ownership of content.
    InfoControl(const QString& title, const QString& text, QWidget* content,
                QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    template <class Content>
    Content* content() const {
        return qobject_cast<Content*>(content_);
    }
    InfoButton* button() const { return button_; }

  private:
    QWidget* content_;
    InfoButton* button_ = nullptr;
};

}  // namespace drivlet::ui
