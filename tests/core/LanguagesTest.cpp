#include "core/Languages.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// Answers every lookup of context "Languages" with the key it was asked for.
class KeyEcho : public QTranslator
{
public:
    QString translate(const char *context, const char *, const char *disambiguation, int) const override
    {
        if (QByteArray(context) != "Languages" || !disambiguation)
            return QString();
        return QStringLiteral("Languages.") + QString::fromLatin1(disambiguation);
    }
    bool isEmpty() const override { return false; }
};

// The English texts themselves are checked where the user sees them (the window's captions, the
// log, the notifications, the web pages). Here: a translation is looked up under the function's
// name, case and all, and asked for again on every call.
TEST(Languages, LookupKeyIsTheExactNameAndIsAskedOnEveryCall)
{
    KeyEcho echo;
    ASSERT_TRUE(QCoreApplication::installTranslator(&echo));
    EXPECT_EQ(Languages::Xhours(), QStringLiteral("Languages.Xhours"));
    EXPECT_EQ(Languages::XNEWSAVED(), QStringLiteral("Languages.XNEWSAVED"));
    EXPECT_EQ(Languages::MnuQuit(), QStringLiteral("Languages.MnuQuit"));
    QCoreApplication::removeTranslator(&echo);
    EXPECT_EQ(Languages::Xhours(), QStringLiteral("Hours"));
    EXPECT_EQ(Languages::XNEWSAVED(), QStringLiteral("New Schedule Saved!"));
    EXPECT_EQ(Languages::MnuQuit(), QStringLiteral("Quit "));
}

} // namespace
