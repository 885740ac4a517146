// Until it is killed, round after round: stamps "WebGames.xml" (a new day at every round)
// and fetches the picture of game 1 from the portal (a new picture at every request),
// which also remakes its icon file (alternating between two large fake icons).
// Usage: lists_kill_child <folder> <API server base address>. Prints "round" after every round.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "download/InternetDownloader.h"
#include "services/ImageManager.h"
#include "services/ServerApi.h"
#include "services/ServerMsgManager.h"
#include "support/TestMainLoop.h"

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
    if (argc != 3)
        return 2;
    const std::filesystem::path folder = argv[1];
    TTestMainLoop loop;
    TInternetDownloader downloader;
    const TServerApi api(std::vector<std::string>(8, argv[2]), {});
    TDayClock clock;
    TServerMsgManager games(folder, api, nullptr, clock);
    // Icons large enough that a kill often lands while one is being written.
    const std::string icons[2] = {std::string(300000, 'A'), std::string(300000, 'B')};
    for (int round = 0;; ++round)
    {
        clock.Day = round;
        if (!games.LoadWebGames())
            return 3;
        // A new run of the icon cache each round: it asks once per run.
        TImageManager images(folder / "jpgs", api, &downloader);
        images.SetDecoder({}, [&](std::string_view, const TPictureInfo&) { return icons[round % 2]; });
        bool stored = false, done = false;
        images.OnRequestDone = [&](std::int64_t, bool s) { stored = s, done = true; };
        images.GetImage("jpg", true, 1);
        if (!loop.RunUntil([&] { return done; }) || !stored)
            return 4;
        std::printf("round\n");
        std::fflush(stdout);
    }
}
