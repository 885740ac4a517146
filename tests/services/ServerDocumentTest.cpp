/*
 * Tests the URL list and net options, which are cached on disk and refreshed from the portal. In
 * each variant round, a version 3 copy is written and the portal's answer is set through its
 * control endpoint. Then the manager is constructed: it reads the cache and requests the document.
 * The loop runs until OnRequestDone, and the test checks the version sent, the version held, the
 * file and the parsed values. Tests without a downloader cover broken, partial or unreadable
 * cached files, and FindDepthFirst's search order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "download/InternetDownloader.h"
#include "services/NetOptions.h"
#include "services/ServerApi.h"
#include "services/ServerDocument.h"
#include "services/UrlListManager.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace
{
// The URL list names its version in a lower-case "version" attribute, while the options use
// "Version". Both copies are at version 3.
const char* kCachedUrlList = R"(<?xml version="1.0"?>
<UrlList version="3"><WhiteList><Url url="cached.example"/></WhiteList><BlackList/></UrlList>)";
const char* kCachedOptions = R"(<?xml version="1.0"?>
<Options Version="3"><TempLogin><Interval>1000</Interval><Maximum>2000</Maximum><Chanel>7</Chanel></TempLogin></Options>)";

// The portal's answer for a document request, set through its control endpoint.
struct TVariant
{
    const char* name;
    const char* answer;      // "document", "empty", "broken", "html", "error"
    int portalVersion;       // the portal's document version
    std::optional<int> kept; // the version the client holds afterwards; nullopt: the portal's
};

// Only a "document" answer is taken, even at the same version 3, where OnRequestDone reports true
// and the values change. Every other answer leaves version 3 and the cached file as they were.
const TVariant kVariants[] = {
    {"same version", "document", 3, std::nullopt},
    {"newer document", "document", 5, std::nullopt},
    {"empty body", "empty", 5, 3},
    {"broken XML", "broken", 5, 3},
    {"HTML error page", "html", 5, 3},
    {"HTTP 500", "error", 5, 3},
};

class ServerDocumentTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp skips the test body. The empty key is enough because document
    // requests carry no envelope.
    void SetUp() override
    {
        ASSERT_TRUE(m_portal.Running());
        m_api = std::make_unique<TServerApi>(m_portal.ServerBases(), TEnvelopeKey{});
    }

    void SetAnswer(const std::string& fun, const TVariant& variant)
    {
        const nlohmann::json control = {{"fun", fun}, {"answer", variant.answer}, {"version", variant.portalVersion}};
        // Every later request for fun gets this answer until it is set again.
        ASSERT_EQ(m_portal.Control("api", control.dump()), 200);
    }

    // The "version" of the last request for fun in the portal's log.
    std::string SentVersion(const std::string& fun) const
    {
        // Each log line is one JSON object whose query values are arrays. The last match wins, and
        // the result is empty if fun was never requested.
        std::string version;
        for (const auto& line : m_portal.LogLines())
        {
            const auto entry = nlohmann::json::parse(line);
            if (entry["path"] == m_portal.ServerPath(TServerKind::Api, "api/game/Handler.ashx") &&
                entry["query"]["fun"][0] == fun)
                version = entry["query"]["version"][0];
        }
        return version;
    }

    TTestMainLoop m_loop;
    TTestPortal m_portal;
    TTempFolder m_folder;
    TInternetDownloader m_downloader;
    // Members are destroyed in reverse order, so m_api and the downloader go before the folder,
    // the portal and the loop.
    std::unique_ptr<TServerApi> m_api;
};
} // namespace

TEST_F(ServerDocumentTest, UrlListVariants)
{
    for (const auto& variant : kVariants)
    {
        SCOPED_TRACE(variant.name);
        // The same folder serves every variant, so the cached copy is rewritten each round,
        // undoing any document stored before.
        m_folder.Write("UrlList.xml", kCachedUrlList);
        SetAnswer("GetUrlList", variant);
        std::optional<bool> replaced;
        // The fourth argument is false here, so the request sends the cached version.
        // FirstRunAsksForVersionZero passes true.
        TUrlListManager lists(m_folder.Path(), *m_api, &m_downloader, false);
        lists.OnRequestDone = [&replaced](bool r) { replaced = r; };
        EXPECT_EQ(lists.Version(), 3); // the cached copy first
        ASSERT_TRUE(m_loop.RunUntil([&] { return replaced.has_value(); }));
        EXPECT_EQ(SentVersion("GetUrlList"), "3");
        // For "newer document", kept is empty, so 5 is expected. For "broken XML", the expected
        // value is 3.
        const int expected = variant.kept.value_or(variant.portalVersion);
        EXPECT_EQ(lists.Version(), expected);
        EXPECT_EQ(*replaced, !variant.kept.has_value());
        if (variant.kept)
        {
            EXPECT_EQ(ReadFileText(m_folder / "UrlList.xml"), kCachedUrlList);
            EXPECT_EQ(lists.WhiteList(), std::vector<std::string>{"cached.example"});
        }
        else
        {
            EXPECT_EQ(lists.CheckUrl("http://127.0.0.1/x"), TUrlListManager::kOpenInTab);
            EXPECT_EQ(lists.CheckUrl("http://blocked.example/"), TUrlListManager::kDrop);
            // cached.example is not on the portal's white list, so it now goes to the browser.
            // This shows the cached list was fully replaced.
            EXPECT_EQ(lists.CheckUrl("http://cached.example/"), TUrlListManager::kOpenInBrowser);
            // A new manager reads what was stored.
            const TUrlListManager reread(m_folder.Path(), *m_api, nullptr, false);
            EXPECT_EQ(reread.Version(), expected);
        }
    }
}

TEST_F(ServerDocumentTest, FirstRunAsksForVersionZero)
{
    m_folder.Write("UrlList.xml", kCachedUrlList);
    SetAnswer("GetUrlList", kVariants[1]);
    std::optional<bool> replaced;
    // With true, version 0 is sent although the cache holds 3, and the portal's version 5 document
    // is taken.
    TUrlListManager lists(m_folder.Path(), *m_api, &m_downloader, true);
    lists.OnRequestDone = [&replaced](bool r) { replaced = r; };
    ASSERT_TRUE(m_loop.RunUntil([&] { return replaced.has_value(); }));
    EXPECT_EQ(SentVersion("GetUrlList"), "0");
    EXPECT_EQ(lists.Version(), 5);
}

TEST_F(ServerDocumentTest, NetOptionsVariants)
{
    for (const auto& variant : kVariants)
    {
        SCOPED_TRACE(variant.name);
        m_folder.Write("NetOptions.xml", kCachedOptions);
        SetAnswer("getNetOptions", variant);
        std::optional<bool> replaced;
        int changes = 0;
        TNetOptions options(m_folder.Path(), *m_api, &m_downloader);
        options.OnRequestDone = [&replaced](bool r) { replaced = r; };
        options.OnChange = [&changes] { ++changes; };
        EXPECT_EQ(options.Version(), 3);
        ASSERT_TRUE(m_loop.RunUntil([&] { return replaced.has_value(); }));
        EXPECT_EQ(SentVersion("getNetOptions"), "3");
        // OnChange runs once when a document is applied and never when the cached copy is kept.
        EXPECT_EQ(changes, variant.kept ? 0 : 1);
        if (variant.kept)
        {
            EXPECT_EQ(options.Version(), 3);
            EXPECT_EQ(options.TempLogin().Interval, 1000);
            EXPECT_EQ(options.TempLogin().Maximum, 2000);
            EXPECT_EQ(options.TempLogin().Chanel, std::vector<int>{7});
            EXPECT_EQ(ReadFileText(m_folder / "NetOptions.xml"), kCachedOptions);
        }
        else
        {
            const int v = variant.portalVersion;
            EXPECT_EQ(options.Version(), v);
            // The portal derives its values from the version. For v = 5 these are Interval 300000,
            // Maximum 900000 and Chanel {1006, 1005}.
            EXPECT_EQ(options.TempLogin().Interval, v * 60000);
            EXPECT_EQ(options.TempLogin().Maximum, v * 180000);
            EXPECT_EQ(options.TempLogin().Chanel, (std::vector<int>{1006, 1000 + v}));
        }
    }
}

TEST(NetOptions, CachedFileEdgeCases)
{
    // No downloader is passed anywhere in this test, so only the cached file is read.
    const TServerApi api(std::vector<std::string>(8, "http://127.0.0.1:9/"), {});
    struct TCase
    {
        const char* name;
        const char* file; // nullptr: no file
        int version;
        std::int64_t interval, maximum;
        std::vector<int> chanel;
        bool fileStays;
    };
    // The broken file yields version 0 and is removed, while a parsed root without TempLogin keeps
    // its version with zero values. TempLogin is found under any root name and at any depth. A
    // non-number such as "abc" or "x" reads as 0, " 90 " reads as 90, and each Chanel element adds
    // one entry.
    const TCase cases[] = {
        {"missing file", nullptr, 0, 0, 0, {}, false},
        {"broken file is deleted", "<Options Version=\"4\"><TempLogin>", 0, 0, 0, {}, false},
        {"no TempLogin", "<Options Version=\"4\"/>", 4, 0, 0, {}, true},
        {"TempLogin found deep, bad numbers read as 0",
         "<X Version=\"6\"><A><TempLogin><Interval>abc</Interval><Maximum> 90 </Maximum><Chanel>2</Chanel>"
         "<Chanel>x</Chanel></TempLogin></A></X>",
         6,
         0,
         90,
         {2, 0},
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        if (c.file != nullptr)
            folder.Write("NetOptions.xml", c.file);
        const TNetOptions options(folder.Path(), api, nullptr);
        EXPECT_EQ(options.Version(), c.version);
        EXPECT_EQ(options.TempLogin().Interval, c.interval);
        EXPECT_EQ(options.TempLogin().Maximum, c.maximum);
        EXPECT_EQ(options.TempLogin().Chanel, c.chanel);
        EXPECT_EQ(std::filesystem::exists(folder / "NetOptions.xml"), c.fileStays);
    }
}

TEST(NetOptions, CachedFileThatCannotBeReadIsKept)
{
    // Only a copy that was read and is not the document is deleted: one that could not be
    // read at all (an I/O error, no access, over the size cap) may be whole, and is kept.
    const TServerApi api(std::vector<std::string>(8, "http://127.0.0.1:9/"), {});
    struct TCase
    {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const TCase cases[] = {
        {"read error", [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }},
        {"over the size cap",
         [](const std::filesystem::path& file)
         {
             std::ofstream(file) << kCachedOptions;
             // resize_file pads with zero bytes, one past the cap.
             std::filesystem::resize_file(file, TServerDocument::kMaxDocumentBytes + 1);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        c.make(folder / "NetOptions.xml");
        const TNetOptions options(folder.Path(), api, nullptr);
        EXPECT_EQ(options.Version(), 0) << "the defaults apply";
        EXPECT_TRUE(std::filesystem::exists(folder / "NetOptions.xml"));
    }
}

// Lists and options may sit at any depth below the root; the first element in document
// order wins, text and the root's own name do not count.
TEST(FindDepthFirst, FindsTheFirstElementAtAnyDepth)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<List><A><B n="deep"/></A><B n="shallow"/><C>B</C></List>)"));
    const pugi::xml_node root = document.document_element();
    // The search is pre-order, so the B inside A is reached before the B that follows A.
    EXPECT_STREQ(FindDepthFirst(root, "B").attribute("n").value(), "deep");
    EXPECT_TRUE(FindDepthFirst(root, "C"));
    EXPECT_FALSE(FindDepthFirst(root, "List")); // the root itself is not searched
    EXPECT_FALSE(FindDepthFirst(root, "b"));    // names compare exactly
    EXPECT_FALSE(FindDepthFirst(pugi::xml_node(), "B"));
}
