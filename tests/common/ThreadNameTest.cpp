#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

#include "common/ThreadName.h"

namespace
{
std::string NameGivenTo(const std::string& name)
{
    std::string seen;
    std::thread worker(
        [&]
        {
            SetThreadName(name);
            char text[64] = {};
            if (::pthread_getname_np(::pthread_self(), text, sizeof text) == 0)
                seen = text;
        });
    worker.join();
    return seen;
}
} // namespace

TEST(ThreadName, NamesTheCallingThreadAndCutsLongNames)
{
    EXPECT_EQ(NameGivenTo("HttpQueue"), "HttpQueue");
    EXPECT_EQ(NameGivenTo("123456789012345"), "123456789012345");
    // The system refuses more than 15 bytes; the name is cut to them instead of being lost.
    EXPECT_EQ(NameGivenTo("CalcHashThreadNumberTwo"), "CalcHashThreadN");
}
