/*
 * Exercises TZipFile against fixture archives: the constructor reads and checks the central
 * directory and each entry's local header and data bounds, so faults in the archive as a whole
 * throw while opening, while Extract checks one entry's method, encryption, sizes and CRC when
 * asked for it. Entries are reached by index, from IndexOf or directly, and Entry and Extract both
 * refuse indexes at or past Count. ErrorOf turns what is thrown into text so each expected message
 * can be matched, and Payload gives the bytes each extraction must equal. The last test damages
 * every byte of a small archive to check that failures stay EZipFileError.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/ZipFile.h"
#include "support/TempFolder.h"

// The archives come from tests/common/make_zip_fixtures.py: Python's zipfile wrote them
// (Info-ZIP's zip the ZIP64 one), and the faulty ones have one field patched. payload/ holds what each entry should
// give.
namespace
{
// Fixture folder, taken from ZENLA_ZIP_FIXTURES.
const std::filesystem::path kFixtures = ZENLA_ZIP_FIXTURES;

std::filesystem::path Archive(const std::string& name)
{
    return kFixtures / name;
}

// Expected content of an entry: the file under payload/ at the entry's name, subfolders included,
// as bytes.
std::vector<std::uint8_t> Payload(const std::string& entry)
{
    const std::string text = ReadFileText(kFixtures / "payload" / entry);
    return {text.begin(), text.end()};
}

// What the action throws: "CRC: " and the message for an EZipFileCRCError, the message
// for any other EZipFileError, "no error" when it returns.
template <class Action>
std::string ErrorOf(Action&& action)
{
    try
    {
        action();
    }
    catch (const EZipFileCRCError& e)
    {
        // Placed first so a CRC error still gets its prefix even if the general EZipFileError
        // handler below could also take it.
        return std::string("CRC: ") + e.what();
    }
    catch (const EZipFileError& e)
    {
        return e.what();
    }
    // Reached only when the action returns, so a missing error shows up as a mismatched message.
    return "no error";
}

std::size_t IndexOrFail(const TZipFile& zip, const std::string& name)
{
    const auto index = zip.IndexOf(name);
    if (!index)
        throw std::runtime_error("no entry " + name);
    return *index;
}

// Holds two CJK characters, used both for listing and for case-blind lookup.
const std::string kUnicodeName = "Zenla\u6e38\u620f.txt";
} // namespace

TEST(ZipFile, ListsTheCentralDirectory)
{
    const TZipFile zip(Archive("package.zip"));
    struct Row
    {
        std::string Name;
        std::uint16_t Method;
        bool IsFolder;
    };
    // Central directory order; method 0 is stored and 8 deflated, as the method test's message
    // also states.
    const std::vector<Row> rows = {{"Pictures/", 0, true},
                                   {"Pictures/Button.png", 8, false},
                                   {"Readme.txt", 0, false},
                                   {"Empty.txt", 8, false},
                                   {kUnicodeName, 8, false}};
    ASSERT_EQ(zip.Count(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(rows[i].Name);
        const TZipEntry& entry = zip.Entry(i);
        EXPECT_EQ(entry.Name, rows[i].Name);
        EXPECT_EQ(entry.Method, rows[i].Method);
        EXPECT_EQ(entry.IsFolder, rows[i].IsFolder);
        // Folders must report size 0; files must match their payload length.
        EXPECT_EQ(entry.Size, rows[i].IsFolder ? 0u : Payload(rows[i].Name).size());
        if (entry.Method == 0)
        {
            // A stored entry occupies exactly its own size.
            EXPECT_EQ(entry.CompressedSize, entry.Size);
        }
    }
    // Button.png shrinks to under a third, showing the deflated data is really compressed.
    EXPECT_LT(zip.Entry(1).CompressedSize, zip.Entry(1).Size / 3);

    EXPECT_EQ(TZipFile(Archive("empty.zip")).Count(), 0u);
    // 10000 entries is the limit and still opens; entries-10001.zip is refused in the opening
    // test.
    EXPECT_EQ(TZipFile(Archive("entries-10000.zip")).Count(), 10000u);
}

TEST(ZipFile, ExtractsWhatTheWriterWasGiven)
{
    struct Row
    {
        std::string Archive, Entry;
    };
    for (const Row& row : std::vector<Row>{{"package.zip", "Pictures/Button.png"}, // deflated
                                           {"package.zip", "Readme.txt"},          // stored
                                           {"package.zip", "Empty.txt"},           // deflated, nothing in it
                                           {"package.zip", kUnicodeName},
                                           {"descriptor.zip", "Pictures/Button.png"}, // sizes and CRC after the data
                                           {"descriptor.zip", "Readme.txt"}})
    {
        SCOPED_TRACE(row.Archive + " " + row.Entry);
        const TZipFile zip(Archive(row.Archive));
        EXPECT_EQ(zip.Extract(IndexOrFail(zip, row.Entry)), Payload(row.Entry));
    }
    const TZipFile zip(Archive("package.zip"));
    // A folder entry extracts to nothing rather than throwing.
    EXPECT_TRUE(zip.Extract(IndexOrFail(zip, "Pictures/")).empty());
}

TEST(ZipFile, FindsNamesIgnoringAsciiCase)
{
    const TZipFile zip(Archive("package.zip"));
    EXPECT_EQ(zip.IndexOf("pictures/BUTTON.PNG"), 1u);
    EXPECT_EQ(zip.IndexOf("README.TXT"), 2u);
    // Only ASCII letters fold; the CJK part must match as written.
    EXPECT_EQ(zip.IndexOf("zenla\u6e38\u620f.TXT"), 4u);
    // No prefix, bare file name, trailing slash, backslash form or empty name finds an entry.
    for (const char* absent : {"Readme", "Readme.txt/", "Pictures", "Button.png", "Pictures\\Button.png", ""})
        EXPECT_EQ(zip.IndexOf(absent), std::nullopt) << absent;
}

TEST(ZipFile, RefusesFaultyArchivesOnOpening)
{
    const TTempFolder temp;
    const auto emptyFile = temp.Write("empty-file.zip", "");
    // Sparse: the size alone must refuse it, before anything is read.
    const auto huge = temp.Write("huge.zip", "");
    // One byte past kMaxZipArchiveBytes, the limit the expected message gives as 134217728.
    std::filesystem::resize_file(huge, kMaxZipArchiveBytes + 1);

    struct Row
    {
        std::filesystem::path Archive;
        std::string Message;
    };
    // Messages are matched as substrings, so each row gives only its distinguishing part.
    for (const Row& row : std::vector<Row>{
             {temp / "missing.zip", "Cannot open the ZIP archive"},
             {huge, "is larger than 134217728 bytes"},
             {emptyFile, "not a ZIP archive"},
             {Archive("not-a-zip.zip"), "not a ZIP archive"},
             {Archive("cut.zip"), "not a ZIP archive"},
             {Archive("zip64-real.zip"), "ZIP64 archives are not supported."},
             {Archive("zip64-archive.zip"), "ZIP64 archives are not supported."},
             {Archive("zip64-entry.zip"), "\"Readme.txt\" is a ZIP64 entry"},
             {Archive("split.zip"), "split over several files"},
             {Archive("entries-10001.zip"), "10001 entries, more than 10000"},
             {Archive("truncated-dir.zip"), "central directory is truncated or damaged at entry 5"},
             {Archive("dir-past-end.zip"), "central directory lies outside the archive"},
             {Archive("offset-past-end.zip"), "local header of \"Readme.txt\" lies outside the archive"},
             {Archive("local-signature.zip"), "local header of \"Readme.txt\" lies outside the archive or is damaged"},
             {Archive("data-past-end.zip"), "data of \"Readme.txt\" lies outside the archive"},
         })
    {
        SCOPED_TRACE(row.Archive.string());
        // Constructing alone must raise each of these faults.
        EXPECT_THAT(ErrorOf([&] { TZipFile zip(row.Archive); }), testing::HasSubstr(row.Message));
    }
}

TEST(ZipFile, RefusesFaultyEntriesAndReadsTheOthers)
{
    struct Row
    {
        std::string Archive, Entry, Message;
    };
    // Each archive opens; only the named entry fails on Extract.
    for (const Row& row : std::vector<Row>{
             {"crc.zip", "Readme.txt", "CRC: CRC Error in \"Readme.txt\"."},
             {"crc-data.zip", "Readme.txt", "CRC: CRC Error in \"Readme.txt\"."},
             {"longer.zip", "Pictures/Button.png", "\"Pictures/Button.png\" inflates to more than its declared size"},
             {"shorter.zip", "Pictures/Button.png", "less than its declared size"},
             {"stored-size.zip", "Readme.txt", "\"Readme.txt\" is stored in 37 bytes but declares 36."},
             {"bomb.zip", "Bomb.bin", "\"Bomb.bin\" is 67108865 bytes, more than the 64 MiB an entry may have."},
             {"bomb-declared-small.zip", "Bomb.bin",
              "\"Bomb.bin\" inflates to more than its declared size of 1024 bytes."},
             {"encrypted.zip", "Readme.txt", "\"Readme.txt\" is encrypted; encrypted entries are not supported."},
             {"method.zip", "Readme.txt",
              "\"Readme.txt\" uses compression method 99; only stored (0) and deflated (8)"},
             {"bzip2.zip", "Readme.txt", "\"Readme.txt\" uses compression method 12;"},
         })
    {
        SCOPED_TRACE(row.Archive);
        const TZipFile zip(Archive(row.Archive));
        // IndexOrFail runs inside the action, but its std::runtime_error is not turned into a
        // message.
        const std::string message = ErrorOf([&] { zip.Extract(IndexOrFail(zip, row.Entry)); });
        // CRC rows compare the whole text; the others match a substring and must lack the CRC
        // prefix, so a size or method fault is never reported as a CRC error.
        if (row.Message.starts_with("CRC: "))
            EXPECT_EQ(message, row.Message);
        else
            EXPECT_THAT(message,
                        testing::AllOf(testing::HasSubstr(row.Message), testing::Not(testing::StartsWith("CRC: "))));
        // One bad entry leaves the rest of the package readable.
        for (const std::string other : {"Readme.txt", "Pictures/Button.png"})
        {
            // Some fixtures hold only one of the two entries, so each is looked up before
            // extracting.
            if (other != row.Entry && zip.IndexOf(other))
            {
                EXPECT_EQ(zip.Extract(*zip.IndexOf(other)), Payload(other)) << other;
            }
        }
    }
}

TEST(ZipFile, RefusesAnIndexOutOfRange)
{
    const TZipFile zip(Archive("package.zip"));
    const TZipFile empty(Archive("empty.zip"));
    // 5 is one past package.zip's last index, SIZE_MAX checks that no index arithmetic wraps, and
    // 0 is already out of range in an empty archive.
    for (const auto& [file, index] :
         std::vector<std::pair<const TZipFile*, std::size_t>>{{&zip, 5}, {&zip, SIZE_MAX}, {&empty, 0}})
    {
        // Entry and Extract give the same message.
        EXPECT_EQ(ErrorOf([&] { file->Entry(index); }), "Index out of range.");
        EXPECT_EQ(ErrorOf([&] { file->Extract(index); }), "Index out of range.");
    }
}

// Each byte of a small archive set to 0x00 and to 0xFF in turn: opening and extracting
// either work or throw EZipFileError, and never read outside the archive (the asan run
// checks that part).
TEST(ZipFile, DamagedBytesGiveErrorsNotCrashes)
{
    const std::string original = ReadFileText(Archive("small.zip"));
    ASSERT_GT(original.size(), 500u);
    const TTempFolder temp;
    std::size_t opened = 0;
    for (std::size_t at = 0; at < original.size(); ++at)
    {
        // Each byte takes both extremes in turn.
        for (const char value : {'\x00', '\xFF'})
        {
            std::string damaged = original;
            damaged[at] = value;
            const auto file = temp.Write("damaged.zip", damaged);
            try
            {
                // Opening may throw; once it succeeds every entry is extracted, and ErrorOf
                // swallows any error from Extract.
                const TZipFile zip(file);
                ++opened;
                for (std::size_t i = 0; i < zip.Count(); ++i)
                    ErrorOf([&] { zip.Extract(i); });
            }
            catch (const EZipFileError&)
            {
            }
            // Removed rather than overwritten: the file system flushes a file rewritten in
            // place to disk on closing, which would make this test slow.
            std::filesystem::remove(file);
        }
    }
    // Two damaged copies per byte, so more openings than bytes means over half of all copies must
    // still open.
    EXPECT_GT(opened, original.size()); // most bytes are content, times, attributes and names
}
