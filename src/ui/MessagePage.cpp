#include "ui/MessagePage.h"

#include "core/MainModule.h"
#include "scheduler/Scheduler.h"
#include "ui/PageControls.h"
#include "ui/WindowLayout.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

MessagePage::MessagePage(QWidget *window, Scheduler *scheduler, std::function<void(int)> showPage)
    : QObject(window), m_scheduler(scheduler), m_showPage(std::move(showPage)),
      m_from(pageControl<QLineEdit>(window, QStringLiteral("MsgFrom"))),
      m_to(pageControl<QLineEdit>(window, QStringLiteral("MsgTo"))),
      m_cc(pageControl<QLineEdit>(window, QStringLiteral("MsgCC"))),
      m_subject(pageControl<QLineEdit>(window, QStringLiteral("MsgSubject"))),
      m_text(pageControl<QPlainTextEdit>(window, QStringLiteral("MsgText")))
{
    connect(pageControl<QPushButton>(window, QStringLiteral("MsgSave")), &QPushButton::clicked, this,
            &MessagePage::MsgSave_Action);
    connect(pageControl<QPushButton>(window, QStringLiteral("MsgCancel")), &QPushButton::clicked, this,
            &MessagePage::MsgCancel_Action);
}

void MessagePage::load(const Msg *m)
{
    if (!m) {
        m_recNum = 0;
        m_from->setText(MainModule::Preferences().LastFrom);
        m_to->clear();
        m_cc->clear();
        m_subject->clear();
        m_text->setPlainText(QString());
        return;
    }
    // The working list holds no message texts: the editor reads the one it shows.
    Msg whole = *m;
    if (!MainModule::LoadMessageText(whole))
        MainModule::LogIt(QStringLiteral("Message %1: its text could not be read").arg(m->RecNum));
    m_recNum = m->RecNum;
    m_from->setText(m->MsgFrom);
    m_to->setText(m->MsgTo);
    m_cc->setText(m->MsgCC);
    m_subject->setText(m->MsgSubject);
    m_text->setPlainText(whole.MsgText);
}

void MessagePage::MsgSave_Action()
{
    const qint32 n = m_recNum;
    Msg m; // a new message: idle, inactive, never sent, no start or end date
    bool found = true;
    if (n != 0) {
        // The message as last loaded: the fields the page does not show (schedule, active flag,
        // kind, file) are kept from there.
        const std::shared_ptr<Msg> loaded = m_scheduler ? m_scheduler->findMessage(n) : nullptr;
        found = loaded != nullptr;
        if (found)
            m = *loaded;
    } else {
        m.RecNum = 0;
        m.Active = false;
        m.MsgType = MsgTypeComposed;
    }

    m.MsgCC = m_cc->text().replace(QLatin1Char(';'), QLatin1Char(','));
    m.MsgFrom = m_from->text();
    m.MsgSubject = m_subject->text();
    m.MsgText = m_text->toPlainText();
    m.TextLoaded = true;
    m.MsgTo = m_to->text();
    m.LastSend = FwDate(0);

    // A record number that is no longer listed (its row was deleted meanwhile) changes no row.
    if (found)
        MainModule::SaveRecord(m);
    else
        MainModule::LogIt(QStringLiteral("Message %1 is no longer in the list: the editor did not store it").arg(n));

    m_showPage(WindowLayout::PageMailList);
    MainModule::Preferences().LastFrom = m_from->text();
    MainModule::WritePreferences();
}

void MessagePage::MsgCancel_Action()
{
    m_showPage(WindowLayout::PageMailList);
}
