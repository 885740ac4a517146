// The Flash game window's pure parts: the player's layout by scale mode, the movie's
// address, and which files the host's URL scheme hands out.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/TempFolder.h"
#include "vantor/FlashLayout.h"
#include "vantor/FlashRunWindow.h"
#include "vantor/FlashScheme.h"

namespace fs = std::filesystem;

TEST(FlashLayoutTest, MulDivRoundsToNearestWithHalvesAwayFromZero)
{
    struct TCase
    {
        int A, B, C, Expected;
    };
    // Rounding is to nearest, with halves away from zero. For example, 800*800/600 = 1066.67
    // rounds to 1067, and -3*1/2 = -1.5 rounds to -2. A divisor of 0 gives -1.
    const TCase cases[] = {
        {800, 600, 600, 800}, {800, 800, 600, 1067}, {100, 20, 30, 67}, {1, 1, 2, 1},
        {-1, 1, 2, -1},       {-3, 1, 2, -2},        {3, -1, 2, -2},    {7, 3, 0, -1},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MulDiv(c.A, c.B, c.C), c.Expected) << c.A << "*" << c.B << "/" << c.C;
}

TEST(FlashLayoutTest, PlayerRectangleFollowsTheScaleMode)
{
    struct TCase
    {
        const char* Name;
        int W, H, W0, H0;
        std::uint32_t Mode;
        std::optional<TFlashRect> Expected;
    };
    // Modes 0 to 3 are show all, no border, exact fit and no scale. Show all keeps the design's
    // shape: for a 1000x20 window and a 100x30 design, the height limits the scale to 20/30, so
    // the width is MulDiv(100, 20, 30) = 67. The offset is (1000-67)/2 = 466.5, halved down to
    // 466. No scale centres the design at its own size: (500-801)/2 = -150.5 becomes -150.
    const TCase cases[] = {
        {"show all, wider window: centred across", 1000, 600, 800, 600, 0, TFlashRect{100, 0, 800, 600}},
        {"show all, taller window: centred down", 800, 800, 800, 600, 0, TFlashRect{0, 100, 800, 600}},
        {"show all, same shape", 400, 300, 800, 600, 0, TFlashRect{0, 0, 400, 300}},
        {"show all, width rounded up, offset halved down", 1000, 20, 100, 30, 0, TFlashRect{466, 0, 67, 20}},
        {"show all, design size 0 leaves the player", 1000, 600, 0, 600, 0, std::nullopt},
        {"show all, design height 0 leaves the player", 1000, 600, 800, 0, 0, std::nullopt},
        {"show all, empty window leaves the player", 0, 600, 800, 600, 0, std::nullopt},
        {"no border fills", 1000, 600, 800, 600, 1, TFlashRect{0, 0, 1000, 600}},
        {"exact fit fills", 1000, 600, 800, 600, 2, TFlashRect{0, 0, 1000, 600}},
        {"exact fit fills without a design size", 640, 480, 0, 0, 2, TFlashRect{0, 0, 640, 480}},
        {"no scale, smaller movie centred", 1000, 600, 800, 400, 3, TFlashRect{100, 100, 800, 400}},
        {"no scale, larger movie cut on both sides", 500, 400, 800, 600, 3, TFlashRect{-150, -100, 800, 600}},
        {"no scale, odd overhang halves toward zero", 500, 400, 801, 601, 3, TFlashRect{-150, -100, 801, 601}},
        {"unknown mode leaves the player", 1000, 600, 800, 600, 4, std::nullopt},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // An empty result means the caller leaves the player where it is. This happens for a zero
        // design or window size in show all, and for any unknown mode.
        const auto rect = FlashLayout(c.W, c.H, c.W0, c.H0, c.Mode);
        ASSERT_EQ(rect.has_value(), c.Expected.has_value());
        if (rect)
        {
            EXPECT_EQ(rect->X, c.Expected->X);
            EXPECT_EQ(rect->Y, c.Expected->Y);
            EXPECT_EQ(rect->Width, c.Expected->Width);
            EXPECT_EQ(rect->Height, c.Expected->Height);
        }
    }
}

TEST(FlashMovieTest, WebAddressesStayAndLocalFilesGoThroughTheHostScheme)
{
    struct TCase
    {
        const char* Value;
        const char* Url;
        const char* Folder;
    };
    const TCase cases[] = {
        {"http://games.example/f/a.swf?t=1", "http://games.example/f/a.swf?t=1", ""},
        {"https://games.example/a.swf", "https://games.example/a.swf", ""},
        {"/home/u/games/flash game.swf", "vantor://movie/flash%20game.swf", "/home/u/games"},
        {"file:///home/u/games/b.swf", "vantor://movie/b.swf", "/home/u/games"},
        {"c:\\games\\a.swf", "", ""},
        {"games/a.swf", "", ""},
        {"ftp://games.example/a.swf", "", ""},
        {"javascript:alert(1)", "", ""},
        {"/home/u/games/", "", ""},
        {"", "", ""},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Value);
        // The folder starts as "stale" to prove MovieUrl overwrites it on every path, failures
        // included.
        fs::path folder = "stale";
        const QUrl url = CFlashRunWindow::MovieUrl(c.Value, folder);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.Url);
        EXPECT_EQ(folder, fs::path(c.Folder));
    }
}

TEST(FlashMovieTest, PageMessagesAreLoggedWithoutAddressQueries)
{
    // Each address's query or fragment is replaced with "?...". A '?' outside an address stays,
    // and an address without a query is kept whole.
    const std::pair<const char*, const char*> cases[] = {
        {"Failed to fetch http://g.example/a.swf?session=s3cr3t&u=1", "Failed to fetch http://g.example/a.swf?..."},
        {"\"https://g.example/a.swf#token=x\" failed", "\"https://g.example/a.swf?...\" failed"},
        {"two: http://a/x?k=1 and wss://b/y?k=2", "two: http://a/x?... and wss://b/y?..."},
        {"no address, only a ? mark", "no address, only a ? mark"},
        {"http://g.example/plain.swf", "http://g.example/plain.swf"},
    };
    for (const auto& [message, expected] : cases)
        EXPECT_EQ(CFlashRunWindow::LoggableMessage(QString::fromUtf8(message)).toStdString(), expected);
}

TEST(FlashSchemeTest, OnlyRegularFilesInsideTheFolderAreServed)
{
    TTempFolder temp;
    const fs::path root = temp / "movie";
    fs::create_directories(root / "assets");
    temp.Write("movie/game.swf", "FWS");
    temp.Write("movie/assets/level1.xml", "<level/>");
    temp.Write("secret.txt", "not for the game");
    fs::create_symlink(temp / "secret.txt", root / "link-out.txt");
    fs::create_symlink(root / "game.swf", root / "link-in.swf");

    struct TCase
    {
        const char* Path;
        std::optional<fs::path> Expected;
    };
    // Expected paths are canonical because ResolveInside returns link-resolved paths, as the
    // link-in.swf row shows.
    const fs::path base = fs::canonical(root);
    // Doubled slashes collapse, and a link that stays inside resolves to its target. Several paths
    // are refused: any ".." or "." segment, a link leading out, a directory, the root, an empty
    // path and a missing file.
    const TCase cases[] = {
        {"/game.swf", base / "game.swf"},
        {"/assets/level1.xml", base / "assets" / "level1.xml"},
        {"//assets//level1.xml", base / "assets" / "level1.xml"},
        {"/link-in.swf", base / "game.swf"},
        {"/../secret.txt", std::nullopt},
        {"/assets/../../secret.txt", std::nullopt},
        {"/assets/./level1.xml", std::nullopt},
        {"/link-out.txt", std::nullopt},
        {"/assets", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/missing.swf", std::nullopt},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(ResolveInside(root, QString::fromUtf8(c.Path)), c.Expected);
    }
    // With no root folder, nothing is served.
    EXPECT_EQ(ResolveInside({}, QStringLiteral("/game.swf")), std::nullopt);
}

TEST(FlashSchemeTest, ContentTypes)
{
    // The content type follows the file extension, matched in any case, as GAME.SWF shows. An
    // unknown extension gets application/octet-stream.
    EXPECT_EQ(FlashContentType("core.ruffle.js"), "text/javascript");
    EXPECT_EQ(FlashContentType("72a2.wasm"), "application/wasm"); // streamed compilation needs it
    EXPECT_EQ(FlashContentType("GAME.SWF"), "application/x-shockwave-flash");
    EXPECT_EQ(FlashContentType("data.bin"), "application/octet-stream");
}
