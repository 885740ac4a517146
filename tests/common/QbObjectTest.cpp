#include <gtest/gtest.h>

#include <string>

#include "common/QbObject.h"

namespace
{
struct TMethodName
{
    int* TextCalls;
    std::string Text() const
    {
        ++*TextCalls;
        return "TOwner.OnEvent";
    }
};

class TOwner final : public TQbObject
{
public:
    ~TOwner() override { ReleaseTasks(); }
    void BeginDestruction() { ReleaseTasks(); }
};
} // namespace

// Every path that runs work for an owner refuses it the same way once the owner's
// destruction has begun; the method's name is only built for the refusal's log line.
TEST(QbObject, WorkForADestroyingOwnerIsRefused)
{
    int textCalls = 0;
    const TMethodName method{&textCalls};
    TOwner owner;
    EXPECT_FALSE(RefuseForDestroyingOwner(nullptr, method));
    EXPECT_FALSE(RefuseForDestroyingOwner(&owner, method));
    EXPECT_EQ(textCalls, 0);

    owner.BeginDestruction();
    EXPECT_TRUE(RefuseForDestroyingOwner(&owner, method));
    EXPECT_EQ(textCalls, 1);
}
