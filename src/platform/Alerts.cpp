#include "platform/Alerts.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {
Alerts *g_current = nullptr;
}

void Alerts::show(const QString &text)
{
    const QByteArray line = QByteArrayLiteral("Tessavar: ") + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    present(text);
}

Alerts &Alerts::current()
{
    static MessageBoxAlerts boxes;
    return g_current ? *g_current : boxes;
}

void Alerts::setCurrent(Alerts *a)
{
    g_current = a;
}

void Alerts::alert(const QString &text)
{
    current().show(text);
}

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
