// Stamps "WebGames.xml" (a new day at every round) and remakes an icon file (alternating
// between two pictures) in a loop until it is killed. Usage: lists_kill_child <folder>
// Prints "round" after every round.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/FileOps.h"
#include "services/ImageManager.h"
#include "services/ServerApi.h"
#include "services/ServerMsgManager.h"

namespace
{
// A calendar that moves one day per round.
class TDayClock final : public IClock
{
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    WallTimePoint WallNow() const override { return Start + std::chrono::hours(24) * Day; }
    void WaitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, TimePoint) const override {}

    WallTimePoint Start = std::chrono::system_clock::now();
    int Day = 0;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::filesystem::path folder = argv[1];
    const TServerApi api(std::vector<std::string>(8, "http://127.0.0.1:9/"), {});
    TDayClock clock;
    TServerMsgManager games(folder, api, nullptr, clock);
    TImageManager images(folder / "jpgs", api, nullptr);
    // Two pictures large enough that a kill often lands while one is being written.
    const std::string pictures[2] = {std::string(300000, 'A'), std::string(300000, 'B')};
    int round = 0;
    images.SetDecoder({}, [&](std::string_view, const TPictureInfo&) { return pictures[round % 2]; });
    for (;; ++round)
    {
        clock.Day = round;
        if (!games.LoadWebGames())
            return 3;
        if (!images.MakeIconFile(1))
            return 4;
        std::printf("round\n");
        std::fflush(stdout);
    }
}
