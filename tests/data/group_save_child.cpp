// Saves quick-login groups in a loop until it is killed. Usage: group_save_child <file> <guid>
// Writes one byte to its standard output once the first save is done.
#include <string>
#include <unistd.h>

#include "data/UserWebGameGroupManager.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const TEnvelopeKey key{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
                           {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
    TUserWebGameGroupManager groups(argv[1], argv[2], key);
    for (int round = 0;; ++round)
    {
        TUserWebGameGroup group;
        group.SetGroupName("group " + std::to_string(round));
        // Files of changing length, large enough that a write takes a while.
        for (int i = 0; i < 50 + round % 50; ++i)
            group.AddAccount("user" + std::to_string(i), std::string(40, 'p'), 10 + i);
        groups.AddGroup(group);
        if (groups.GroupCount() > 3)
            groups.DeleteGroup(groups.GetGroup(0)->GroupID);
        if (round == 0 && ::write(STDOUT_FILENO, "ready\n", 6) != 6)
            return 3;
    }
}
