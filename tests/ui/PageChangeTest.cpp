#include "ui/MainWindow.h"
#include "ui/PageTransition.h"

#include "core/MainModule.h"
#include "ui/OvalWidget.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(PageChangeDecision, FollowsInitialisingFirstChangeWindowAndDirection)
{
    struct Case
    {
        bool initializing;
        int lastTab;
        int value;
        bool haveWindow;
        PageChangeDecision expected;
    };
    const Case cases[] = {
        {true, -1, 1, true, {0, -1}},  // start-up's change to the list: nothing, nothing recorded
        {true, 3, 1, true, {0, 3}},    // still initialising: the recorded page stays
        {false, -1, 2, true, {0, 2}},  // first change after start-up: recorded, not animated
        {false, -1, 2, false, {0, 2}}, // ... also without a window to animate
        {false, 2, 0, true, {2, 0}},   // to a lower page
        {false, 0, 4, true, {1, 4}},   // to a higher page
        {false, 3, 3, true, {2, 3}},   // the same page counts as "not higher"
        {false, 2, 4, false, {0, 2}},  // no window: nothing plays, the older page stays recorded
    };
    for (const Case &c : cases) {
        const PageChangeDecision d = decidePageChange(c.initializing, c.lastTab, c.value, c.haveWindow);
        EXPECT_EQ(d.option, c.expected.option) << c.initializing << ' ' << c.lastTab << "->" << c.value;
        EXPECT_EQ(d.lastTab, c.expected.lastTab) << c.initializing << ' ' << c.lastTab << "->" << c.value;
    }
}

class RecordingTransition : public PageTransition
{
public:
    explicit RecordingTransition(QList<int> *options) : m_options(options) {}
    void play(QWidget *, const QPixmap &, int option) override { m_options->append(option); }

private:
    QList<int> *m_options;
};

class PageChangeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { QApplication::setStyle(QStringLiteral("Fusion")); }
    void SetUp() override
    {
        MainModule::reset();
        window = std::make_unique<MainWindow>(nullptr);
        window->setTransition(std::make_unique<RecordingTransition>(&played));
        window->open();
    }
    void TearDown() override
    {
        window.reset();
        MainModule::reset();
    }

    QList<int> played;
    std::unique_ptr<MainWindow> window;
};

TEST_F(PageChangeTest, StartUpThenChangesPlayTheTransitionAsTheBookkeepingSays)
{
    window->setPage(1); // start-up, still initialising
    EXPECT_EQ(window->LastTab(), -1);
    window->setInitializing(false);
    window->setPage(2);
    EXPECT_EQ(window->LastTab(), 2);
    EXPECT_TRUE(played.isEmpty());
    window->setPage(0);
    window->setPage(4);
    window->setPage(1);
    EXPECT_EQ(played, (QList<int>{2, 1, 2}));
    EXPECT_EQ(window->LastTab(), 1);
    // Setting the page it already shows is no change.
    window->setPage(1);
    EXPECT_EQ(played.size(), 3);
}

TEST_F(PageChangeTest, AnAnimatedChangeReturnsWithoutRunningTheEventLoop)
{
    window->setTransition(std::make_unique<SlideTransition>());
    window->setInitializing(false);
    window->setHideMinimises(false);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->setPage(1); // first change: recorded
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    window->setPage(3);
    window->setPage(0);
    // A nested event loop or a wait inside the change would have run the timer by now.
    EXPECT_FALSE(ran);
    EXPECT_EQ(window->page(), 0);
    EXPECT_EQ(window->LastTab(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&ran] { return ran; }, 1000));
    // The slide's picture goes once it has run.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return window->PagePanel1()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
        },
        3000));
}

TEST(VersionLine, FourPlainNumbersJoinedByDots)
{
    EXPECT_EQ(MainWindow::versionLine(2, 1, 0, 7), QStringLiteral("Version 2.1.0.7"));
    EXPECT_EQ(MainWindow::versionLine(10, 0, 12, 3), QStringLiteral("Version 10.0.12.3"));
    EXPECT_EQ(MainWindow::versionLine(1, 0, 0, 0), QStringLiteral("Version 1.0.0.0"));
}

TEST_F(PageChangeTest, AClickOnTheOvalHidesTheWindowOnTheAboutPage)
{
    for (const bool minimises : {false, true}) {
        SCOPED_TRACE(minimises);
        window->setHideMinimises(minimises);
        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->setPage(0);
        // On the picture inside the oval: the click reaches the oval all the same.
        QWidget *canvas = window->control(QStringLiteral("Canvas1"));
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(5, 5));
        if (minimises)
            EXPECT_TRUE(window->isMinimized());
        else
            EXPECT_TRUE(window->isHidden());
        EXPECT_EQ(window->page(), 0);
    }
}

TEST_F(PageChangeTest, TheCloseBoxHidesOrMinimisesUntilTheProgramQuits)
{
    window->setHideMinimises(false);
    window->showWindow();
    window->setPage(2);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isHidden());
    window->showWindow();
    EXPECT_EQ(window->page(), 2);

    window->setHideMinimises(true);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    window->showWindow();
    EXPECT_FALSE(window->isMinimized());

    window->setQuitting(true);
    EXPECT_TRUE(window->close());
}

} // namespace
