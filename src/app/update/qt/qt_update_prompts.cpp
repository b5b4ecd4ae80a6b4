/*
 * Shows the updater's messages in QMessageBox windows that do not block the caller. makeBox() sets
 * up what the boxes share; each method then adds its buttons and calls open(), which returns at
 * once. The answer to an offer therefore arrives later, through the reply callback, once the box
 * has finished.
 */
#include "app/update/qt/qt_update_prompts.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

namespace drivlet {
namespace {

QMessageBox* makeBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                     const QString& details) {
    auto* box = new QMessageBox(parent);
    // The methods return while the box is still on screen and keep no pointer to it, so closing
    // has to delete it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Lets the box take font and palette from its parent although it is a window of its own.
    box->setAttribute(Qt::WA_WindowPropagation);
    box->setWindowTitle(QStringLiteral("Software Update"));
    box->setIcon(icon);
    box->setText(text);
    box->setInformativeText(details);
    return box;
}

}  // namespace

void QtUpdatePrompts::offerUpdate(const platform::ReleaseOffer& offer,
                                  std::function<void(platform::UpdateChoice)> reply) {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the first version
    // text would not be replaced.
    QMessageBox* box = makeBox(
        parent_, QMessageBox::Information, QStringLiteral("A new version of Drivlet is available."),
        QStringLiteral("Drivlet %1 is available; you have %2. Would you like to install it now?")
            .arg(QString::fromStdString(offer.version),
                 QString::fromStdString(offer.currentVersion)));
    QPushButton* install = box->addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
    QPushButton* skip =
        box->addButton(QStringLiteral("Skip This Version"), QMessageBox::RejectRole);
    QPushButton* later = box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(install);
    // With two reject-role buttons Qt cannot choose one for Escape by itself, so it is named here.
    box->setEscapeButton(later);
    // Whatever closes the box answers once; closing it without a button counts as "Later".
    auto pending = std::make_shared<std::function<void(platform::UpdateChoice)>>(std::move(reply));
    // The lambda is not mutable, so the callback sits behind a shared pointer through which it can
    // still be emptied.
    QObject::connect(box, &QMessageBox::finished, box, [box, install, skip, pending] {
        if (!*pending) return;
        const QAbstractButton* clicked = box->clickedButton();
        const platform::UpdateChoice choice = clicked == install ? platform::UpdateChoice::install
                                              : clicked == skip  ? platform::UpdateChoice::skip
                                                                 : platform::UpdateChoice::dismiss;
        // Emptied before the call, so a further finished signal, even one raised from within the
        // reply, finds nothing to answer.
        std::exchange(*pending, nullptr)(choice);
    });
    box->open();
}

void QtUpdatePrompts::showUpToDate(const std::string& currentVersion) {
    QMessageBox* box =
        makeBox(parent_, QMessageBox::Information, QStringLiteral("You're up to date."),
                QStringLiteral("Drivlet %1 is the newest version available.")
                    .arg(QString::fromStdString(currentVersion)));
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

void QtUpdatePrompts::showFailure(const std::string& description) {
    QMessageBox* box =
        makeBox(parent_, QMessageBox::Warning, QStringLiteral("The update did not finish."),
                QString::fromStdString(description));
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

}  // namespace drivlet
