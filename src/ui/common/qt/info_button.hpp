#pragma once
// A small borderless help button: the "info.circle" symbol, the help text as its tooltip, and a
// click that opens a popover with a heading and a selectable explanation. Forms place it through
// InfoLabel or InfoControl; the button only shows text and reports nothing back.

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QString>

namespace drivlet::ui {

class InfoButton : public QAbstractButton {
    Q_OBJECT
  public:
    InfoButton(QString title, QString text, QWidget* parent = nullptr);
    ~InfoButton() override;

    const QString& title() const { return title_; }
    const QString& text() const { return text_; }

    // True while this button's own popover is open.
    bool isPresented() const { return popover_ != nullptr && popover_->isVisible(); }
    // The open popover (null while closed), so views and tests can look inside it.
    QFrame* popover() const { return popover_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The symbol is drawn at this font's size whatever font the surrounding form sets.
    static QFont symbolFont();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void toggle();
    void present();
    void dismiss();

    QString title_;
    QString text_;
    QPointer<QFrame> popover_;
};

}  // namespace drivlet::ui
