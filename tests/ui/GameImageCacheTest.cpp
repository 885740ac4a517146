/*
 * Tests the game picture cache and its image manager against a local test portal. Each test steers
 * the portal's answer for an id, then asks TGameImageCache for a picture, which gives back a
 * default or null image at once while the manager fetches in the background. WaitDone runs the
 * main loop until OnRequestDone has fired a given number of times; m_done keeps whether each
 * finished request stored a file, m_changed which ids got a new icon. NewRun rebuilds the manager
 * and cache over the same folder, as a restart of the program would.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QImage>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/FileOps.h"
#include "download/InternetDownloader.h"
#include "services/ImageManager.h"
#include "services/ServerApi.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"
#include "ui/images/GameImageCache.h"

namespace fs = std::filesystem;

namespace
{
// Saves the image as PNG into memory and returns the bytes, used to write picture files directly.
std::string PngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes.toStdString();
}

// A PNG whose IDAT chunk fails its CRC: the header reads, the picture does not.
std::string CorruptPng()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::green);
    std::string bytes = PngBytes(image);
    const auto idat = bytes.find("IDAT");
    // A PNG chunk is a 4-byte big-endian length, the 4-byte type, the data, then a 4-byte CRC; the
    // length sits just before "IDAT".
    const std::uint32_t length =
        (static_cast<unsigned char>(bytes[idat - 4]) << 24) | (static_cast<unsigned char>(bytes[idat - 3]) << 16) |
        (static_cast<unsigned char>(bytes[idat - 2]) << 8) | static_cast<unsigned char>(bytes[idat - 1]);
    // idat + 4 + length is the first CRC byte, so changing it breaks only the checksum while the
    // header still parses.
    bytes[idat + 4 + length] = static_cast<char>(bytes[idat + 4 + length] ^ 0x5A);
    return bytes;
}

class GameImageCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_portal.Running());
        m_api = std::make_unique<TServerApi>(m_portal.ServerBases(), TEnvelopeKey{});
        NewRun();
    }

    // A new run of the program: a new icon cache (requests once per run) and its decoder.
    void NewRun()
    {
        // The cache holds a reference to the manager, so it must go before the manager it refers
        // to is replaced.
        m_cache.reset();
        m_images = std::make_unique<TImageManager>(m_folder / "jpgs", *m_api, &m_downloader);
        m_images->OnRequestDone = [this](std::int64_t, bool stored) { m_done.push_back(stored); };
        m_images->OnIconChanged = [this](std::int64_t id) { m_changed.push_back(id); };
        m_cache = std::make_unique<TGameImageCache>(*m_images);
    }

    // The portal answers its control call with an HTTP status; any other than 200 fails the test
    // at once.
    void Steer(const nlohmann::json& control) { ASSERT_EQ(m_portal.Control("icons", control.dump()), 200); }

    void WaitDone(std::size_t count)
    {
        // The counts add up over the whole test, so each call passes the running total of finished
        // requests.
        ASSERT_TRUE(m_loop.RunUntil([&] { return m_done.size() >= count; }));
    }

    fs::path File(const std::string& name) const { return m_folder / "jpgs" / name; }

    TTestMainLoop m_loop;
    TTestPortal m_portal;
    TTempFolder m_folder;
    TInternetDownloader m_downloader;
    std::unique_ptr<TServerApi> m_api;
    std::unique_ptr<TImageManager> m_images;
    std::unique_ptr<TGameImageCache> m_cache;
    std::vector<bool> m_done;
    std::vector<std::int64_t> m_changed;
};
} // namespace

TEST_F(GameImageCacheTest, CorruptPicturesAreNeverShownNorStored)
{
    Steer({{"id", 31}, {"answer", "corrupt"}});                    // JPEG with garbage after its frame header
    Steer({{"id", 32}, {"answer", "corrupt"}, {"format", "png"}}); // PNG whose IDAT fails its CRC
    const QImage& fallback = m_cache->DefaultImage();
    ASSERT_FALSE(fallback.isNull());
    // Both calls get the default image at once; the bad downloads come back later without being
    // stored.
    EXPECT_EQ(m_cache->GetImage("jpg", false, 31), fallback);
    EXPECT_EQ(m_cache->GetImage("jpg", false, 32), fallback);
    WaitDone(2);
    EXPECT_EQ(m_done, (std::vector<bool>{false, false}));
    EXPECT_FALSE(fs::exists(File("31.jpg")));
    EXPECT_FALSE(fs::exists(File("32.jpg")));

    // A stored picture that does not decode is removed and fetched again, without MD5.
    WriteFileAtomic(File("33.jpg"), CorruptPng());
    EXPECT_EQ(m_cache->GetImage("jpg", false, 33), fallback);
    // The broken file is removed by the very call that failed to decode it.
    EXPECT_FALSE(fs::exists(File("33.jpg")));
    WaitDone(3);
    EXPECT_TRUE(m_done.back());
    // Only the re-fetched id reports a changed icon; the corrupt downloads reported none.
    EXPECT_EQ(m_changed, std::vector<std::int64_t>{33});
    const QImage fetched = m_cache->GetImage("jpg", false, 33);
    EXPECT_NE(fetched, fallback);
    EXPECT_FALSE(fetched.isNull());
}

TEST_F(GameImageCacheTest, DefaultsAndHandedOutImages)
{
    Steer({{"id", 40}, {"answer", "missing"}});
    Steer({{"id", -100}, {"answer", "missing"}});
    EXPECT_EQ(m_cache->GetImage("jpg", false, 40), m_cache->DefaultImage());
    // Ids below zero stand for special pictures here, and a missing one gives null.
    EXPECT_TRUE(m_cache->GetImage("png", true, -100).isNull()); // special pictures: no default
    EXPECT_TRUE(m_cache->GetImage("jpg", false, 0).isNull());
    WaitDone(2);

    // Run 1 fetches picture 1; run 2 shows it and fetches picture 2.
    m_cache->GetImage("jpg", false, 41);
    WaitDone(3);
    // The portal serves a new version of picture 41 only after the first copy is stored.
    Steer({{"id", 41}, {"version", 2}});
    // The new manager has not requested 41 yet in this run, so it shows the stored copy and asks
    // again.
    NewRun();
    const QImage before = m_cache->GetImage("jpg", true, 41);
    ASSERT_FALSE(before.isNull());
    const QRgb oldPixel = before.pixel(5, 5);
    EXPECT_EQ(m_cache->GetImage("jpg", true, 41), before); // decoded once
    WaitDone(4);
    ASSERT_TRUE(m_done.back());
    const QImage after = m_cache->GetImage("jpg", true, 41);
    // The new download replaces what the cache hands out for 41.
    EXPECT_NE(after.pixel(5, 5), oldPixel);
    EXPECT_EQ(before.pixel(5, 5), oldPixel); // the old image keeps its pixels
}

TEST_F(GameImageCacheTest, IconFilesAreStretchedPngs)
{
    // An id with no stored picture gives an empty path and writes no icon file.
    EXPECT_TRUE(m_images->GetIconFile(50).empty()); // no picture: no icon file
    EXPECT_FALSE(fs::exists(m_images->IconFile(50)));

    // The left half is red and the right half blue, so a crop would lose one colour.
    QImage halves(100, 50, QImage::Format_RGB32);
    halves.fill(Qt::red);
    for (int y = 0; y < 50; ++y)
        for (int x = 50; x < 100; ++x)
            halves.setPixel(x, y, qRgb(0, 0, 255));
    WriteFileAtomic(File("51.jpg"), PngBytes(halves));
    const fs::path icon = m_images->GetIconFile(51);
    ASSERT_EQ(icon, File("51.icon.png"));
    QImage drawn;
    ASSERT_TRUE(drawn.load(QString::fromStdString(icon.string()), "png"));
    // Stretching 100x50 to 72x72 maps icon x 60 to about source x 83 in the blue half, and x 10 to
    // about 14 in the red.
    EXPECT_EQ(drawn.size(), QSize(72, 72));
    EXPECT_TRUE(drawn.hasAlphaChannel());
    EXPECT_EQ(QColor(drawn.pixel(10, 36)), QColor(Qt::red));
    EXPECT_EQ(QColor(drawn.pixel(60, 36)), QColor(0, 0, 255)); // stretched, not cropped

    // A new picture from the server remakes an existing icon file.
    m_cache->GetImage("jpg", true, 51);
    WaitDone(1);
    ASSERT_TRUE(m_done.back());
    QImage remade;
    ASSERT_TRUE(remade.load(QString::fromStdString(icon.string()), "png"));
    const QImage served = m_cache->GetImage("jpg", false, 51);
    EXPECT_EQ(remade.size(), QSize(72, 72));
    // The remade icon's centre matches the served picture's centre, so the icon was drawn from the
    // new download.
    EXPECT_EQ(QColor(remade.pixel(36, 36)).rgb(), QColor(served.pixel(served.width() / 2, served.height() / 2)).rgb());
}

int main(int argc, char** argv)
{
    // The JPEG reader is a plug-in, found through the application.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The QCoreApplication above must exist before any test runs, since the JPEG reader is found
    // through it.
    return RUN_ALL_TESTS();
}
