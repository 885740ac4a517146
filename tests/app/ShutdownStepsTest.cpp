/*
 * Checks TShutdownSteps, which runs each named step at once and catches what it throws so later
 * steps still run; Finish rethrows the first failure once and afterwards throws nothing.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/ShutdownSteps.h"

TEST(ShutdownStepsTest, StepsAfterAFailureStillRunAndTheFirstFailureReachesTheCaller)
{
    std::vector<std::string> ran;
    TShutdownSteps steps("Test.Destroy");
    steps.Run("options", [&] { ran.push_back("options"); });
    steps.Run("logout", [&] { throw std::runtime_error("not closing"); });
    // This int throw is caught too but never reaches Finish, since an earlier failure was already
    // kept.
    steps.Run("network", [&] { throw 42; });
    steps.Run("database", [&] { ran.push_back("database"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"options", "database"}));
    try
    {
        steps.Finish();
        FAIL() << "the failure was swallowed";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "not closing");
    }
    EXPECT_NO_THROW(steps.Finish()); // reported once
}

TEST(ShutdownStepsTest, NothingIsThrownWhenEveryStepSucceeds)
{
    TShutdownSteps steps("Test.Destroy");
    int count = 0;
    steps.Run("a", [&] { ++count; });
    steps.Run("b", [&] { ++count; });
    EXPECT_NO_THROW(steps.Finish());
    EXPECT_EQ(count, 2);
}
