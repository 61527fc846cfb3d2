#pragma once

#include "platform/Alerts.h"

#include <QList>
#include <QPointer>

class QMessageBox;

// The program's alerts: non-blocking, window-modal QMessageBox windows opened with open(),
// showing plain text. A text that is already showing in an open box brings that box to the front
// instead of opening another one. The sound is the desktop's beep.
class MessageBoxAlerts : public Alerts
{
public:
    // The boxes that are open now.
    QList<QMessageBox *> openBoxes() const;

protected:
    void present(const QString &text) override;
    void ring() override;

private:
    QList<QPointer<QMessageBox>> m_boxes;
};
