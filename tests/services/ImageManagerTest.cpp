#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/FileOps.h"
#include "download/InternetDownloader.h"
#include "download/QbMD5.h"
#include "services/ImageManager.h"
#include "services/ServerApi.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace fs = std::filesystem;

namespace
{
// The request log's view of one picture request.
struct TIconRequest
{
    std::string Id, Ext, Md5, ClientVer;
};

class ImageManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_portal.Running());
        m_api = std::make_unique<TServerApi>(m_portal.ServerBases(), TEnvelopeKey{});
        m_images = NewManager();
    }

    std::unique_ptr<TImageManager> NewManager()
    {
        auto images = std::make_unique<TImageManager>(Folder(), *m_api, &m_downloader);
        images->OnRequestDone = [this](std::int64_t, bool stored) { m_done.push_back(stored); };
        images->OnIconChanged = [this](std::int64_t id) { m_changed.push_back(id); };
        return images;
    }

    fs::path Folder() const { return m_folder / "jpgs"; }

    void Steer(const nlohmann::json& control) { ASSERT_EQ(m_portal.Control("icons", control.dump()), 200); }

    // The bytes the portal serves for the id now.
    std::string ServedMd5(std::int64_t id, const std::string& ext = "jpg") const
    {
        std::string answer;
        EXPECT_EQ(m_portal.Ask("GET", "/_control/icon?id=" + std::to_string(id) + "&ext=" + ext, "", &answer), 200);
        return nlohmann::json::parse(answer)["md5"];
    }

    std::vector<TIconRequest> Requests() const
    {
        std::vector<TIconRequest> requests;
        for (const auto& line : m_portal.LogLines())
        {
            const auto entry = nlohmann::json::parse(line);
            if (entry["path"] != m_portal.ServerPath(TServerKind::Api, "api/game/DownGameIcon.aspx"))
                continue;
            const auto& q = entry["query"];
            const auto get = [&q](const char* name) { return q.contains(name) ? q[name][0].get<std::string>() : "-"; };
            requests.push_back({get("id"), get("ext"), get("md5"), get("ClientVer")});
        }
        return requests;
    }

    // Runs the loop until count requests have ended.
    void WaitDone(std::size_t count)
    {
        ASSERT_TRUE(m_loop.RunUntil([&] { return m_done.size() >= count; }));
        m_loop.RunFor(std::chrono::milliseconds(50)); // nothing more arrives
        EXPECT_EQ(m_done.size(), count);
    }

    // Downloads the served picture of id into the folder through a manager of its own.
    std::string Prefetch(std::int64_t id)
    {
        auto other = NewManager();
        const std::size_t before = m_done.size();
        other->GetImage("jpg", false, id);
        WaitDone(before + 1);
        return ReadFileText(Folder() / (std::to_string(id) + ".jpg"));
    }

    std::vector<std::string> FolderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TTestMainLoop m_loop;
    TTestPortal m_portal;
    TTempFolder m_folder;
    TInternetDownloader m_downloader;
    std::unique_ptr<TServerApi> m_api;
    std::unique_ptr<TImageManager> m_images;
    std::vector<bool> m_done;
    std::vector<std::int64_t> m_changed;
};

std::string Md5Of(const std::string& bytes)
{
    return HashToText(MD5Buffer(bytes.data(), bytes.size()));
}
} // namespace

TEST_F(ImageManagerTest, AMissingPictureIsAskedForOnceAndArrivesAsANewGeneration)
{
    EXPECT_TRUE(fs::is_directory(Folder())); // created
    EXPECT_EQ(m_images->GetImage("jpg", false, 7), nullptr);
    EXPECT_EQ(m_images->GetImage("jpg", true, 7), nullptr);
    WaitDone(1);
    ASSERT_EQ(Requests().size(), 1u);
    const TIconRequest r = Requests()[0];
    EXPECT_EQ(r.Id, "7");
    EXPECT_EQ(r.Ext, "jpg");
    EXPECT_EQ(r.Md5, ""); // no file: no MD5
    EXPECT_EQ(r.ClientVer, "4000");
    EXPECT_EQ(m_changed, std::vector<std::int64_t>{7});
    const std::string file = ReadFileText(Folder() / "7.jpg");
    EXPECT_EQ(Md5Of(file), ServedMd5(7));
    const auto picture = m_images->GetImage("jpg", false, 7);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Bytes, file);
    EXPECT_EQ(picture->Info.Format, TPictureFormat::Jpeg);
    EXPECT_EQ(Requests().size(), 1u); // once per run

    // A newer picture: asked for with the file's MD5, stored, a new generation.
    Steer({{"id", 7}, {"version", 2}});
    auto fresh = NewManager();
    const auto cached = fresh->GetImage("jpg", true, 7);
    ASSERT_NE(cached, nullptr);
    WaitDone(2);
    EXPECT_EQ(Requests().back().Md5, Md5Of(file));
    EXPECT_EQ(m_changed, (std::vector<std::int64_t>{7, 7}));
    const auto renewed = fresh->GetImage("jpg", true, 7);
    ASSERT_NE(renewed, nullptr);
    EXPECT_NE(renewed->Generation, cached->Generation);
    EXPECT_EQ(Md5Of(renewed->Bytes), ServedMd5(7));
    EXPECT_EQ(cached->Bytes, file); // what was handed out before stays as it was
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(ImageManagerTest, RefreshSendsTheMd5AndNotModifiedKeepsTheFile)
{
    const std::string file = Prefetch(8);
    ASSERT_FALSE(file.empty());
    m_changed.clear();
    ASSERT_NE(m_images->GetImage("jpg", true, 8), nullptr);
    WaitDone(2);
    EXPECT_EQ(Requests().back().Md5, Md5Of(file));
    EXPECT_EQ(ReadFileText(Folder() / "8.jpg"), file);
    EXPECT_TRUE(m_changed.empty());
    EXPECT_EQ(m_done.back(), false); // 304: nothing stored
}

TEST_F(ImageManagerTest, LoadedStates)
{
    const std::string valid = Prefetch(11);
    const std::size_t before = Requests().size();
    // Unreadable: a folder where the file should be (a root user reads every file).
    fs::create_directory(Folder() / "12.jpg");
    // Fails the header check.
    WriteFileAtomic(Folder() / "13.jpg", "<html>not a picture</html>");

    EXPECT_NE(m_images->GetImage("jpg", true, 11), nullptr);  // valid, refresh: with MD5
    EXPECT_EQ(m_images->GetImage("jpg", false, 12), nullptr); // unreadable: nothing asked
    EXPECT_EQ(m_images->GetImage("jpg", false, 13), nullptr); // removed, asked without MD5
    EXPECT_FALSE(fs::exists(Folder() / "13.jpg"));
    WaitDone(3);
    auto requests = Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Id, "11");
    EXPECT_EQ(requests[0].Md5, Md5Of(valid));
    EXPECT_EQ(requests[1].Id, "13");
    EXPECT_EQ(requests[1].Md5, "");
    EXPECT_EQ(Md5Of(ReadFileText(Folder() / "13.jpg")), ServedMd5(13));

    // The unreadable file is tried again at the next request for it, and only then.
    fs::remove(Folder() / "12.jpg");
    WriteFileAtomic(Folder() / "12.jpg", valid);
    const auto now = m_images->GetImage("jpg", false, 12);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->Bytes, valid);

    // A picture the decoder refuses is removed and asked for again once, without MD5.
    m_images->Reject(11, now->Generation + 1000); // a stale report changes nothing
    EXPECT_TRUE(fs::exists(Folder() / "11.jpg"));
    auto rejecting = NewManager();
    const auto shown = rejecting->GetImage("jpg", false, 11);
    ASSERT_NE(shown, nullptr);
    rejecting->Reject(11, shown->Generation);
    EXPECT_FALSE(fs::exists(Folder() / "11.jpg"));
    EXPECT_EQ(rejecting->GetImage("jpg", false, 11), nullptr);
    WaitDone(4);
    EXPECT_EQ(Requests().back().Id, "11");
    EXPECT_EQ(Requests().back().Md5, "");
    EXPECT_EQ(Requests().size(), before + 3);
}

TEST_F(ImageManagerTest, NamesThatCannotBeFilesGiveNothing)
{
    for (const char* ext : {"", "JPG", "../x", "jpg/", "a.b", "toolong12", "jp g"})
    {
        SCOPED_TRACE(ext);
        EXPECT_EQ(m_images->GetImage(ext, true, 5), nullptr);
        EXPECT_TRUE(m_images->PictureFile(5, ext).empty());
    }
    EXPECT_EQ(m_images->GetImage("jpg", false, 0), nullptr); // the server has none for id 0
    EXPECT_EQ(m_images->ReloadImage(999), nullptr);          // unknown id
    // 64-bit ids and special pictures form their names with "%d.%s".
    EXPECT_EQ(m_images->PictureFile(-100, "png").filename(), "-100.png");
    EXPECT_EQ(m_images->PictureFile(9007199254740993, "jpg").filename(), "9007199254740993.jpg");
    ASSERT_EQ(m_images->GetImage("png", true, -100), nullptr);
    WaitDone(2);
    EXPECT_EQ(Requests().back().Id, "-100");
    EXPECT_EQ(Requests().back().Ext, "png");
    const auto special = m_images->GetImage("png", true, -100);
    ASSERT_NE(special, nullptr);
    EXPECT_EQ(special->Info.Format, TPictureFormat::Png);
    // Without a renderer (an engine-only build) there is no icon file.
    EXPECT_TRUE(m_images->GetIconFile(-100).empty());
    EXPECT_FALSE(fs::exists(m_images->IconFile(-100)));
}

TEST_F(ImageManagerTest, EveryBadAnswerKeepsTheCachedBytes)
{
    const std::string answers[] = {"huge", "big", "html", "empty", "error", "missing"};
    std::int64_t id = 20;
    for (const auto& answer : answers)
    {
        SCOPED_TRACE(answer);
        ++id;
        const std::string file = Prefetch(id);
        ASSERT_FALSE(file.empty());
        Steer({{"id", id}, {"answer", answer}, {"version", 2}});
        m_changed.clear();
        auto images = NewManager();
        const std::size_t before = m_done.size();
        ASSERT_NE(images->GetImage("jpg", true, id), nullptr);
        WaitDone(before + 1);
        EXPECT_FALSE(m_done.back());
        EXPECT_EQ(ReadFileText(Folder() / (std::to_string(id) + ".jpg")), file);
        EXPECT_TRUE(m_changed.empty());
    }
    // No temporary file or other leftover.
    std::vector<std::string> expected;
    for (std::int64_t i = 21; i <= id; ++i)
        expected.push_back(std::to_string(i) + ".jpg");
    EXPECT_EQ(FolderNames(), expected);
}

TEST_F(ImageManagerTest, APreviewMovedInIsCheckedAsADownloadIs)
{
    const std::string picture = Prefetch(61); // a real picture to move in as a preview
    Steer({{"id", 60}, {"answer", "missing"}});
    const std::size_t before = m_done.size();
    EXPECT_EQ(m_images->GetImage("jpg", false, 60), nullptr);
    WaitDone(before + 1); // the request for 60 has ended (404)

    WriteFileAtomic(Folder() / "60.jpg", picture);
    const auto moved = m_images->ReloadImage(60);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->Bytes, picture);
    EXPECT_EQ(m_images->GetImage("jpg", false, 60), moved);

    // Something that is no picture is removed; the request of this run was made already.
    WriteFileAtomic(Folder() / "60.jpg", "GIF89a not this");
    EXPECT_EQ(m_images->ReloadImage(60), nullptr);
    EXPECT_FALSE(fs::exists(Folder() / "60.jpg"));
    // The decoder has the last word.
    WriteFileAtomic(Folder() / "60.jpg", picture);
    m_images->SetDecoder([](std::string_view, const TPictureInfo&) { return false; }, {});
    EXPECT_EQ(m_images->ReloadImage(60), nullptr);
    EXPECT_FALSE(fs::exists(Folder() / "60.jpg"));
    m_loop.RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(Requests().size(), 2u);
}
