/*
 * Checks that creating a TempHome points HOME at its folder.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(TestEnvironment, HomeIsRedirected)
{
    testsupport::TempHome home;
    EXPECT_EQ(qgetenv("HOME"), home.path().toLocal8Bit());
}
