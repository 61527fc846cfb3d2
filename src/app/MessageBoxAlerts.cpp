/*
 * Shows each alert as a message box that does not block, and remembers the boxes through weak
 * pointers so that a repeated text raises its box.
 */
#include "app/MessageBoxAlerts.h"

#include <QApplication>
#include <QMessageBox>

QList<QMessageBox *> MessageBoxAlerts::openBoxes() const
{
    QList<QMessageBox *> open;
    for (const QPointer<QMessageBox> &box : m_boxes) {
        if (box && box->isVisible())
            open.append(box.data());
    }
    return open;
}

void MessageBoxAlerts::present(const QString &text)
{
    // Without a widget application (a command-line helper) there is nowhere to show a box.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;

    // A closed box deletes itself (WA_DeleteOnClose below), which turns its QPointer null.
    // Dropping the null entries here keeps the list from growing with every alert.
    m_boxes.removeAll(QPointer<QMessageBox>());
    for (QMessageBox *box : openBoxes()) {
        if (box->text() == text) {
            box->raise();
            box->activateWindow();
            return;
        }
    }

    auto *box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_boxes.append(box);
    box->open();
}

void MessageBoxAlerts::ring()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::beep();
}
