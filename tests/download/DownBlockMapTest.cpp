/*
 * Tests the download block map: counting the 1024-byte blocks of a size, tracking which blocks are
 * present, encoding the map file with its leading check bytes, taking a saved map only when it
 * fits the data file, and the paths of the working files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "download/DownBlockMap.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}
} // namespace

TEST(DownBlockMapFile, GoldenBytes)
{
    // An empty map still gets the four leading check bytes, and map entries follow them unchanged;
    // a flipped bit in the first byte or a three-byte file is refused.
    EXPECT_EQ(EncodeBlockMapFile({}), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(EncodeBlockMapFile({0xFF, 0x00}), Bytes({0x72, 0x10, 0x02, 0x2D, 0xFF, 0x00}));

    std::vector<std::uint8_t> map;
    ASSERT_TRUE(DecodeBlockMapFile(Bytes({0x72, 0x10, 0x02, 0x2D, 0xFF, 0x00}), map));
    EXPECT_EQ(map, (std::vector<std::uint8_t>{0xFF, 0x00}));
    EXPECT_FALSE(DecodeBlockMapFile(Bytes({0x73, 0x10, 0x02, 0x2D, 0xFF, 0x00}), map));
    EXPECT_FALSE(DecodeBlockMapFile(Bytes({0xFF, 0xFF, 0xFF}), map));
}

TEST(DownBlockMap, BlockCountAndLastBlockLength)
{
    struct TCase
    {
        std::int64_t Size;
        std::int64_t Count;
        std::int64_t LastLength;
    };
    // Blocks are 1024 bytes: 1025 bytes need two, the last of 1 byte, and 2^32 + 1 bytes need 2^22
    // + 1 blocks, past 32 bits; a block index equal to the count has length 0.
    const TCase cases[] = {
        {0, 0, 0},
        {1, 1, 1},
        {1024, 1, 1024},
        {1025, 2, 1},
        {(std::int64_t{1} << 32) + 1, (std::int64_t{1} << 22) + 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Size);
        EXPECT_EQ(BlockCount(c.Size), c.Count);
        EXPECT_EQ(BlockLength(c.Size, c.Count - 1), c.LastLength);
        EXPECT_EQ(BlockLength(c.Size, c.Count), 0);
    }
}

TEST(DownBlockMap, PresentBytesCountTheShortLastBlockAndRunsFollowTheMap)
{
    TBlockMap map(5 * 1024 + 10); // 6 blocks, the last of 10 bytes
    map.MarkPresent(5);
    map.MarkPresent(0);
    map.MarkPresent(2);
    EXPECT_EQ(map.PresentBytes(), 2 * 1024 + 10);
    // PrefixEnd is the last index of the present run that starts at block 0: 0 while block 1 is
    // missing, 2 once it is marked.
    EXPECT_EQ(map.PrefixEnd(), 0);
    EXPECT_EQ(map.Highest(), 5);
    // Runs hold inclusive first and last indexes: missing blocks 1, and 3 to 4, give {1, 1} and
    // {3, 4}, and the present block 5 ends the second run.
    EXPECT_EQ(map.MissingRuns(), (std::vector<TBlockRun>{{1, 1}, {3, 4}}));
    map.MarkPresent(1);
    EXPECT_EQ(map.PrefixEnd(), 2);
    map.MarkMissing(5);
    EXPECT_EQ(map.Highest(), 2);
    map.MarkAllPresent();
    EXPECT_TRUE(map.AllPresent());
    EXPECT_EQ(map.PresentBytes(), 5 * 1024 + 10);
    EXPECT_TRUE(map.MissingRuns().empty());
}

TEST(DownBlockMap, SavedMapIsTakenOnlyWhenItsCheckSizeAndDataFileHold)
{
    TTempFolder folder;
    const std::int64_t size = 3 * 1024 + 1; // 4 blocks
    const fs::path data = folder / "a.qb!";
    const fs::path mapFile = DownMapFilePath(data);
    auto writeData = [&](std::int64_t bytes)
    { folder.Write("a.qb!", std::string(static_cast<std::size_t>(bytes), 'x')); };
    struct TCase
    {
        const char* Name;
        std::string MapFile;
        std::int64_t DataBytes; // -1: no data file
        std::vector<std::uint8_t> Expected;
    };
    const std::string good = EncodeBlockMapFile({0xFF, 0x00, 0xFF});
    std::string badCheck = good;
    badCheck[0] = static_cast<char>(badCheck[0] ^ 1);
    // A saved map shorter than the block count is taken for the blocks it covers; a longer one, a
    // failed check, or a missing or short data file gives an empty map, with the reason in why.
    const TCase cases[] = {
        {"shorter map covers its blocks", good, size, {0xFF, 0x00, 0xFF}},
        {"bad check", badCheck, size, {}},
        {"longer than the block count", EncodeBlockMapFile({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), size, {}},
        {"data file missing", good, -1, {}},
        {"data file short", good, size - 1, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        fs::remove(data);
        if (c.DataBytes >= 0)
            writeData(c.DataBytes);
        folder.Write(mapFile.filename().string(), c.MapFile);
        std::string why;
        EXPECT_EQ(LoadSavedBlockMap(mapFile, data, size, &why), c.Expected) << why;
    }

    TBlockMap map(size);
    EXPECT_FALSE(map.Apply({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(map.PresentCount(), 0);
    // 0x07 does not mark block 1 present, so two blocks are present and the prefix ends at 0.
    EXPECT_TRUE(map.Apply({0xFF, 0x07, 0xFF}));
    EXPECT_EQ(map.PresentCount(), 2);
    EXPECT_EQ(map.PrefixEnd(), 0);
}

TEST(DownBlockMap, WorkingFilesLieInTheDestinationsTempFolder)
{
    const TFileHash hash = TextToHash("00112233445566778899aabbccddeeff");
    const fs::path data = DownDataFilePath("/games/x/setup.rar", "setup.rar", hash);
    // The data file goes into Temp beside the destination, named from the stem of the name and the
    // hash in hex with .qb!, and the map file adds .cfg to that path.
    EXPECT_EQ(data, fs::path("/games/x/Temp/setup00112233445566778899aabbccddeeff.qb!"));
    EXPECT_EQ(DownMapFilePath(data), fs::path("/games/x/Temp/setup00112233445566778899aabbccddeeff.qb!.cfg"));
}
