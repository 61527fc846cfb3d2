/*
 * Checks where an alert's text and sound go: to the object installed by ScopedAlerts, otherwise to
 * the default. The scoped object serves for one block only, and the default takes over again when
 * the block ends.
 */
#include "platform/Alerts.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

namespace {

// Counts the sounds as well as the texts.
class CountingAlerts : public RecordingAlerts
{
public:
    int rings = 0;

protected:
    void ring() override { ++rings; }
};

} // namespace

TEST(Alerts, RecordingSeamReplacesTheBoxes)
{
    RecordingAlerts recorder;
    {
        ScopedAlerts scope(recorder);
        Alerts::alert(QStringLiteral("Database Error: disk I/O error"));
    }
    EXPECT_EQ(recorder.shown, QStringList{QStringLiteral("Database Error: disk I/O error")});
}

TEST(Alerts, TheProgramsDefaultServesUntilSomethingIsPutInFront)
{
    // Nothing installed: texts go to standard error only, and the sound is silent.
    EXPECT_FALSE(Alerts::isOverridden());
    Alerts::alert(QStringLiteral("nowhere to show this"));
    Alerts::beep();

    CountingAlerts program;
    CountingAlerts startup;
    Alerts::setDefault(&program);
    Alerts::alert(QStringLiteral("first"));
    Alerts::beep();
    {
        ScopedAlerts scope(startup);
        EXPECT_TRUE(Alerts::isOverridden());
        Alerts::alert(QStringLiteral("second"));
        Alerts::beep();
    }
    EXPECT_FALSE(Alerts::isOverridden());
    Alerts::alert(QStringLiteral("third"));
    // program is a local object, so the default pointer must be cleared before it is destroyed.
    Alerts::setDefault(nullptr);

    EXPECT_EQ(program.shown, (QStringList{QStringLiteral("first"), QStringLiteral("third")}));
    // Only the beep before the inner block counts here; the one inside it rang startup.
    EXPECT_EQ(program.rings, 1);
    EXPECT_EQ(startup.shown, QStringList{QStringLiteral("second")});
    EXPECT_EQ(startup.rings, 1);
}
