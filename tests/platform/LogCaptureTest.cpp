#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

// A capture of the system's log turns its debug lines on while it lives and
// leaves the run's rules as the test main set them, so the tests after it
// log as they would alone: the network manager's lines stay off throughout.
TEST(LogCapture, LeavesTheRunsLogRulesAsTheyWere)
{
    if (!qEnvironmentVariableIsEmpty("KOVA_TEST_LOG"))
        GTEST_SKIP() << "KOVA_TEST_LOG logs everything";
    const QLoggingCategory system("kova");
    const QLoggingCategory network("nm.eth");
    ASSERT_FALSE(system.isDebugEnabled());
    ASSERT_FALSE(network.isDebugEnabled());
    {
        LogCapture log;
        EXPECT_TRUE(system.isDebugEnabled());
        EXPECT_FALSE(network.isDebugEnabled());
    }
    EXPECT_FALSE(system.isDebugEnabled());
    EXPECT_FALSE(network.isDebugEnabled());
}

// A scope of the system's debug lines sets them on or off whatever the run's
// rules say (KOVA_TEST_LOG too), nested or under a capture, and each scope
// leaves the rules it found.
TEST(LogCapture, ADebugScopeSetsTheSystemsLinesWhateverTheRunsRules)
{
    const QLoggingCategory system("kova");
    const bool run = system.isDebugEnabled();
    {
        const SystemDebugLog off(false);
        EXPECT_FALSE(system.isDebugEnabled());
        {
            const SystemDebugLog on(true);
            EXPECT_TRUE(system.isDebugEnabled());
        }
        EXPECT_FALSE(system.isDebugEnabled()) << "after the inner scope";
        {
            LogCapture log;
            EXPECT_TRUE(system.isDebugEnabled());
        }
        EXPECT_FALSE(system.isDebugEnabled()) << "after the capture";
    }
    EXPECT_EQ(system.isDebugEnabled(), run);
}
