#include "ui/MessagePage.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/Numbers.h"
#include "scheduler/Scheduler.h"
#include "ui/PageControls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int kListPage = 1;
constexpr int kMessagePage = 4;
} // namespace

MessagePage::MessagePage(QWidget *window, Scheduler &core, std::function<void(int)> showPage)
    : QObject(window), m_window(window), m_core(core), m_showPage(std::move(showPage)),
      m_from(pageControl<QLineEdit>(window, QStringLiteral("MsgFrom"))),
      m_to(pageControl<QLineEdit>(window, QStringLiteral("MsgTo"))),
      m_cc(pageControl<QLineEdit>(window, QStringLiteral("MsgCC"))),
      m_subject(pageControl<QLineEdit>(window, QStringLiteral("MsgSubject"))),
      m_text(pageControl<QWidget>(window, QStringLiteral("MsgText"))),
      m_recNum(pageControl<QLabel>(window, QStringLiteral("MsgRecNum")))
{
    auto *save = pageControl<QPushButton>(window, QStringLiteral("MsgSave"));
    auto *cancel = pageControl<QPushButton>(window, QStringLiteral("MsgCancel"));
    save->setText(Languages::XSave());
    cancel->setText(Languages::XCancel());
    connect(save, &QPushButton::clicked, this, &MessagePage::MsgSave_Action);
    connect(cancel, &QPushButton::clicked, this, &MessagePage::MsgCancel_Action);
}

// The body is a plain-text area; both of Qt's text areas carry it in the property "plainText".
QString MessagePage::text() const
{
    return m_text->property("plainText").toString();
}

void MessagePage::setText(const QString &text)
{
    m_text->setProperty("plainText", text);
}

void MessagePage::loadNew()
{
    m_from->setText(MainModule::Preferences().LastFrom);
    m_to->clear();
    m_cc->clear();
    m_subject->clear();
    setText(QString());
    m_recNum->setText(QStringLiteral("0"));
    m_showPage(kMessagePage);
}

void MessagePage::load(const Msg &m)
{
    m_from->setText(m.MsgFrom);
    m_to->setText(m.MsgTo);
    m_cc->setText(m.MsgCC);
    m_subject->setText(m.MsgSubject);
    setText(m.MsgText);
    m_recNum->setText(QString::number(m.RecNum));
    m_showPage(kMessagePage);
}

void MessagePage::MsgSave_Action()
{
    const qint32 n = Numbers::readInt32(m_recNum->text());
    Msg m;
    bool found = true;
    if (n != 0) {
        // The message as last loaded: the fields the page does not show (schedule, active flag,
        // kind, file) are kept from there.
        const std::shared_ptr<Msg> loaded = m_core.findMessage(n);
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
    m.MsgText = text();
    m.MsgTo = m_to->text();
    m.LastSend = FwDate(0);

    // A record number that is no longer listed (the row was deleted meanwhile) changes no row.
    if (found)
        MainModule::SaveRecord(m);
    else
        MainModule::LogIt(QStringLiteral("Message %1 is no longer in the list: the editor did not store it").arg(n));

    m_showPage(kListPage);
    MainModule::Preferences().LastFrom = m_from->text();
    MainModule::WritePreferences();
}

void MessagePage::MsgCancel_Action()
{
    m_showPage(kListPage);
}
