/*
 * Sends the start notice and a direct Growl::Notify call to a recording notifier and checks what
 * arrives. MainModule::StartGrowl obeys the UseGrowl preference, while Growl::Notify passes its
 * arguments on whatever that says.
 */
#include "core/Notifications.h"
#include "support/Fakes.h"

#include "core/MainModule.h"
#include "platform/Notifier.h"

#include <gtest/gtest.h>

TEST(Notifications, StartNoticeOnlyWhenSwitchedOn)
{
    MainModule::reset();
    RecordingNotifier recorder;
    ScopedNotifier scope(recorder);

    MainModule::Preferences().UseGrowl = false;
    MainModule::StartGrowl();
    EXPECT_TRUE(recorder.notes.isEmpty());

    MainModule::Preferences().UseGrowl = true;
    MainModule::StartGrowl();
    // Stops the test unless exactly one note came, since notes[0] is read next; the call with the
    // switch off must have added none.
    ASSERT_EQ(recorder.notes.size(), 1);
    const Notifier::Notification &n = recorder.notes[0];
    EXPECT_EQ(n.application, MainModule::applicationName());
    EXPECT_EQ(n.name, "(General)");
    EXPECT_EQ(n.title, MainModule::displayName());
    EXPECT_EQ(n.text, MainModule::displayName() + " Started");
    EXPECT_FALSE(n.sticky);
    EXPECT_EQ(n.priority, 0);

    // Notify itself does not look at the switch; its callers do.
    MainModule::Preferences().UseGrowl = false;
    Growl::Notify(QStringLiteral("Alerts"), QStringLiteral("T"), QStringLiteral("text"), true, 2);
    ASSERT_EQ(recorder.notes.size(), 2);
    EXPECT_EQ(recorder.notes[1].name, "Alerts");
    EXPECT_TRUE(recorder.notes[1].sticky);
    EXPECT_EQ(recorder.notes[1].priority, 2);
    MainModule::reset();
}
