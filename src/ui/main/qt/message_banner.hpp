#pragma once
// The one banner style of the main window's detail column: an orange warning symbol, the
// message as selectable plain text, and, when the message can be dismissed, an "xmark" button
// at the right; symbol and button stay at the top while a message of several lines grows the
// banner downwards. The band is tinted orange.

#include <QFrame>
#include <QString>
#include <functional>

class QLabel;
class QToolButton;

namespace drivlet::ui {

class MessageBanner final : public QFrame {
  public:
    explicit MessageBanner(QWidget* parent = nullptr);

    // The text is shown verbatim, never as markup.
    void setText(const QString& text);
    QString text() const;
    // A dismiss action shows the button; none hides it.
    void setDismissAction(std::function<void()> action);
    bool isDismissible() const { return static_cast<bool>(dismiss_); }

    // Good news shows a green check mark on a green band instead of the warning.
    void setGoodNews(bool goodNews);
    bool isGoodNews() const { return goodNews_; }

    QLabel* textLabel() const { return text_; }
    QToolButton* dismissButton() const { return button_; }

    // The orange of the symbol and, at 8 % opacity, of the band.
    static QColor orange();
    // The green of good news.
    static QColor green();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void updateSymbols();

    QLabel* symbol_;
    QLabel* text_;
    QToolButton* button_;
    std::function<void()> dismiss_;
    bool goodNews_ = false;
};

}  // namespace drivlet::ui
