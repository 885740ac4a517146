#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "common/Clock.h"
#include "common/FileOps.h"
#include "services/ImageManager.h"
#include "services/ServerApi.h"
#include "services/ServerMsgManager.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/TestPortal.h"

namespace fs = std::filesystem;

// A process killed at any moment while it stamps the web game list and stores pictures
// from the server leaves each file whole: the old bytes or the new ones.
TEST(ListsKill, FilesAreWholeAfterAKillAtAnyMoment)
{
    TTempFolder folder;
    std::string list = "<?xml version=\"1.0\"?>\n<WebGames version=\"v1\" updatetime=\"2000-1-1\">\n";
    for (int i = 1; i <= 400; ++i)
        list += "  <Game id=\"" + std::to_string(i) + "\" caption=\"游戏" + std::to_string(i) +
                "\"><Server gameid=\"1\" caption=\"双线1服\"/></Game>\n";
    list += "</WebGames>\n";
    folder.Write("WebGames.xml", list);
    fs::create_directories(folder / "jpgs");
    // An icon file, so that each new picture remakes it.
    folder.Write("jpgs/1.icon.png", std::string(300000, 'A'));
    TTestPortal portal;
    ASSERT_TRUE(portal.Running());
    ASSERT_EQ(portal.Control("icons", R"({"id": 1, "answer": "rotate"})"), 200);

    const TServerApi api(std::vector<std::string>(8, "http://127.0.0.1:9/"), {});
    std::mt19937 random(12345);
    for (int kill = 0; kill < 50; ++kill)
    {
        SCOPED_TRACE(kill);
        TChildProcess child({ZENLA_LISTS_KILL_CHILD, folder.Path().string(), portal.ServerBase(TServerKind::Api)});
        ASSERT_TRUE(child.WaitForLine([](const std::string& l) { return l == "round"; })) << "the child ended early";
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ASSERT_EQ(child.Kill().Signal, SIGKILL);

        TServerMsgManager games(folder.Path(), api, nullptr, SystemClock());
        ASSERT_TRUE(games.LoadWebGames());
        EXPECT_EQ(games.GroupCount(), 400u);
        EXPECT_EQ(games.Version(), "v1");
        const std::string icon = ReadFileText(folder / "jpgs" / "1.icon.png");
        EXPECT_TRUE(icon == std::string(300000, 'A') || icon == std::string(300000, 'B'));
        // A whole JPEG from the portal: its header, and its end marker last.
        const std::string picture = ReadFileText(folder / "jpgs" / "1.jpg");
        ASSERT_GE(picture.size(), 2u);
        EXPECT_TRUE(SniffPicture(picture).has_value());
        EXPECT_EQ(picture.substr(picture.size() - 2), "\xFF\xD9");
    }
    // Temporary files a kill left behind go when the icon cache starts.
    TImageManager images(folder / "jpgs", api, nullptr);
    for (const auto& entry : fs::directory_iterator(folder / "jpgs"))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}
