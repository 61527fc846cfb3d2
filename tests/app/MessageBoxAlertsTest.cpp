#include "app/MessageBoxAlerts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Captures what is written to standard error while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    QByteArray finish()
    {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

TEST(MessageBoxAlerts, BoxesDoNotBlockShowPlainTextAndAreNotRepeated)
{
    MessageBoxAlerts alerts;
    StderrCapture err;
    alerts.show(QStringLiteral("<b>550 mailbox unavailable</b>"));
    alerts.show(QStringLiteral("<b>550 mailbox unavailable</b>"));
    alerts.show(QStringLiteral("Error: 103"));
    const QByteArray echoed = err.finish();

    // show() returned without a nested event loop; two distinct texts give two open boxes.
    const QList<QMessageBox *> boxes = alerts.openBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->text(), "<b>550 mailbox unavailable</b>");
    EXPECT_EQ(boxes[0]->textFormat(), Qt::PlainText);
    EXPECT_NE(boxes[0]->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(boxes[1]->text(), "Error: 103");

    // Every call is echoed, repeats included (Qt may write its own lines in between).
    QList<QByteArray> ours;
    for (const QByteArray &line : echoed.split('\n')) {
        if (line.startsWith("Tessavar: "))
            ours.append(line);
    }
    EXPECT_EQ(ours, (QList<QByteArray>{"Tessavar: <b>550 mailbox unavailable</b>",
                                       "Tessavar: <b>550 mailbox unavailable</b>", "Tessavar: Error: 103"}));

    // Once the box is closed, the same text opens a new one.
    boxes[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    alerts.show(QStringLiteral("<b>550 mailbox unavailable</b>"));
    EXPECT_EQ(alerts.openBoxes().size(), 2);
    for (QMessageBox *box : alerts.openBoxes())
        box->close();
}
