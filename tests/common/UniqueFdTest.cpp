#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "common/UniqueFd.h"

namespace
{
bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}
} // namespace

TEST(UniqueFd, ClosesWhatItOwnsExactlyOnce)
{
    int first = -1;
    {
        TUniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        first = fd.Get();
        ASSERT_TRUE(IsOpen(first));
    }
    EXPECT_FALSE(IsOpen(first)); // closed at the end of the scope

    TUniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int old = owner.Get();
    const int replacement = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    owner.Reset(replacement);
    EXPECT_FALSE(IsOpen(old));
    EXPECT_TRUE(IsOpen(replacement));

    TUniqueFd moved(std::move(owner));
    EXPECT_EQ(owner.Get(), -1); // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(moved.Get(), replacement);

    const int released = moved.Release();
    EXPECT_EQ(moved.Get(), -1);
    EXPECT_TRUE(IsOpen(released)); // Release hands it over open
    ::close(released);
}
