/*
 * Tests TSeedFileParser, which reads an XML seed whose root carries a Count attribute and whose
 * File1 through File<Count> elements carry Hash and FileSize attributes. The Parse helper flattens
 * each item into hash text and size, so each case compares a whole expected vector. Besides
 * entries, the parser reports counts of zero and repeated hashes. It reads the file once, on first
 * use, and keeps that result, empty or not, for the parser's lifetime.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "download/SeedFileParser.h"
#include "support/TempFolder.h"

namespace
{
// ASCII text as UTF-16LE with a byte order mark.
std::string Utf16(const std::string& ascii)
{
    // FF FE is the little-endian byte order mark. Each ASCII character is then followed by a zero
    // byte, which is its UTF-16LE form.
    std::string out = "\xFF\xFE";
    for (char ch : ascii)
    {
        out += ch;
        out += '\0';
    }
    return out;
}

struct TEntry
{
    std::string Hash; // text form; "" for the all-zero hash
    // 32 bits wide; the cases expect sizes above 4294967295 to come back as 0.
    std::uint32_t FileSize;
};

// Copies every item out, then checks that Items at index FileCount returns nullptr, so every case
// also checks the upper bound.
std::vector<TEntry> Parse(const std::filesystem::path& file)
{
    TSeedFileParser parser(file);
    std::vector<TEntry> entries;
    for (std::size_t i = 0; i < parser.FileCount(); ++i)
    {
        const TSeedFileItem* item = parser.Items(i);
        // A zero hash maps to "", so cases with absent or invalid hashes need not spell out 32
        // zeros.
        entries.push_back({IsZeroHash(item->Hash) ? "" : HashToText(item->Hash), item->FileSize});
    }
    EXPECT_EQ(parser.Items(parser.FileCount()), nullptr);
    return entries;
}

// EXPECT_EQ finds this and PrintTo by argument-dependent lookup, since they share the unnamed
// namespace with TEntry.
bool operator==(const TEntry& a, const TEntry& b)
{
    return a.Hash == b.Hash && a.FileSize == b.FileSize;
}

void PrintTo(const TEntry& e, std::ostream* out)
{
    *out << "{" << e.Hash << ", " << e.FileSize << "}";
}
} // namespace

TEST(SeedFileParser, ReadsEntriesByTheRulesOfTheFormat)
{
    const std::string a = "0123456789abcdef0123456789abcdef";
    const std::string b = "fedcba9876543210fedcba9876543210";
    const std::string c = "00112233445566778899aabbccddeeff";
    struct TCase
    {
        const char* Name;
        std::string Xml;
        std::vector<TEntry> Expected;
    };
    // The results require that any File<k> missing for k in 1..Count empties the whole result,
    // while elements beyond Count are ignored. A bad or absent Hash keeps the entry with the zero
    // hash. A FileSize that is malformed, negative, absent or above 32 bits gives 0, but
    // surrounding spaces are accepted. Hashes compare without regard to letter case.
    const std::vector<TCase> cases = {
        {"two flat entries",
         R"(<Seed Count="2"><File1 Hash="0123456789abcdef0123456789abcdef" FileSize="100"/>)"
         R"(<File2 Hash="FEDCBA9876543210FEDCBA9876543210" FileSize="4294967295"/></Seed>)",
         {{a, 100}, {b, 4294967295u}}},
        {"File3 missing of 3",
         R"(<S Count="3"><File1 Hash="0123456789abcdef0123456789abcdef" FileSize="1"/>)"
         R"(<File2 Hash="0123456789abcdef0123456789abcdef" FileSize="2"/>)"
         R"(<File4 Hash="0123456789abcdef0123456789abcdef" FileSize="4"/></S>)",
         {}},
        {"more elements than Count",
         R"(<S Count="2"><File1 Hash="0123456789abcdef0123456789abcdef" FileSize="1"/>)"
         R"(<File2 Hash="00112233445566778899aabbccddeeff" FileSize="2"/>)"
         R"(<File3 Hash="FEDCBA9876543210FEDCBA9876543210" FileSize="3"/></S>)",
         {{a, 1}, {c, 2}}},
        {"bad hashes",
         R"(<S Count="4"><File1 Hash="0123456789abcdef0123456789abcde" FileSize="1"/>)"
         R"(<File2 Hash="0123456789abcdef0123456789abcdef0" FileSize="2"/>)"
         R"(<File3 Hash="0123456789abcdef0123456789abcdeg" FileSize="3"/><File4 FileSize="4"/></S>)",
         {{"", 1}, {"", 2}, {"", 3}, {"", 4}}},
        {"bad sizes",
         R"(<S Count="6"><File1 Hash="0123456789abcdef0123456789abcdef" FileSize="12x"/>)"
         R"(<File2 Hash="0123456789abcdef0123456789abcdef" FileSize="-5"/>)"
         R"(<File3 Hash="0123456789abcdef0123456789abcdef" FileSize="4294967296"/>)"
         R"(<File4 Hash="0123456789abcdef0123456789abcdef"/>)"
         R"(<File5 Hash="0123456789abcdef0123456789abcdef" FileSize=" 77 "/>)"
         R"(<File6 Hash="0123456789abcdef0123456789abcdef" FileSize="99999999999999999999999"/></S>)",
         {{a, 0}, {a, 0}, {a, 0}, {a, 0}, {a, 77}, {a, 0}}},
        {"nested at any depth, in any order",
         R"(<S Count="3"><Group><Deeper><File3 Hash="00112233445566778899aabbccddeeff" FileSize="3"/></Deeper>)"
         R"(<File1 Hash="0123456789abcdef0123456789abcdef" FileSize="1"/></Group>)"
         R"(<Other x="1"><File2 Hash="FEDCBA9876543210FEDCBA9876543210" FileSize="2"/></Other></S>)",
         {{a, 1}, {b, 2}, {c, 3}}},
        {"names in any case",
         R"(<S Count="3"><file1 Hash="0123456789abcdef0123456789abcdef" FileSize="1"/>)"
         R"(<FILE2 Hash="0123456789abcdef0123456789abcdef" FileSize="2"/>)"
         R"(<fIlE3 Hash="0123456789abcdef0123456789abcdef" FileSize="3"/></S>)",
         {{a, 1}, {a, 2}, {a, 3}}},
        {"the first element in document order counts",
         R"(<S Count="1"><A><B><File1 Hash="0123456789abcdef0123456789abcdef" FileSize="1"/></B></A>)"
         R"(<File1 Hash="FEDCBA9876543210FEDCBA9876543210" FileSize="2"/></S>)",
         {{a, 1}}},
        {"leading zeros make another name",
         R"(<S Count="1"><File01 Hash="0123456789abcdef0123456789abcdef" FileSize="1"/></S>)",
         {}},
        {"the root itself is not searched", R"(<File1 Count="1" Hash="0123456789abcdef0123456789abcdef"/>)", {}},
        {"Count missing", R"(<S><File1 Hash="0123456789abcdef0123456789abcdef" FileSize="1"/></S>)", {}},
        {"Count not a number", R"(<S Count="two"><File1 FileSize="1"/><File2 FileSize="2"/></S>)", {}},
        {"Count 0", R"(<S Count="0"><File1 FileSize="1"/></S>)", {}},
        {"Count negative", R"(<S Count="-1"><File1 FileSize="1"/></S>)", {}},
        {"Count far beyond the document", R"(<S Count="18446744073709551615"><File1 FileSize="1"/></S>)", {}},
        {"Count above 64 bits", R"(<S Count="99999999999999999999999"><File1 FileSize="1"/></S>)", {}},
        {"not well-formed", R"(<S Count="1"><File1 FileSize="1"></S>)", {}},
        {"no root element", "<?xml version=\"1.0\"?>", {}},
        {"empty file", "", {}},
        {"UTF-16 with byte order mark",
         Utf16(R"(<S Count="2"><File1 FileSize="9"/><x><file2 Hash="00112233445566778899AABBCCDDEEFF"/></x></S>)"),
         {{"", 9}, {c, 0}}},
    };
    // The remaining cases require that File<k> is found at any depth below the root, in any order
    // and letter case, with the first in document order winning. The root itself never matches.
    // Count must be a positive number within reach of the document, and ill-formed XML, a missing
    // root or an empty file give no entries.
    TTempFolder folder;
    // Each case rewrites seed.xml, and Parse builds a fresh parser, so no cached result carries
    // over.
    for (const auto& c : cases)
        EXPECT_EQ(Parse(folder.Write("seed.xml", c.Xml)), c.Expected) << c.Name;
    // A missing file gives an empty result, not a failure.
    EXPECT_EQ(Parse(folder / "missing.xml"), std::vector<TEntry>{});
}

TEST(SeedFileParser, ReadsOnceOnFirstUse)
{
    TTempFolder folder;
    const auto file = folder / "seed.xml";
    // The file does not exist yet; FileCount still sees the content written next, so reading waits
    // for first use.
    TSeedFileParser parser(file); // nothing is read yet
    folder.Write("seed.xml", R"(<S Count="1"><File1 Hash="0123456789abcdef0123456789abcdef" FileSize="5"/></S>)");
    ASSERT_EQ(parser.FileCount(), 1u);
    folder.Write("seed.xml", R"(<S Count="0"/>)");
    // Rewriting after the first read changes nothing: the parsed entries are kept.
    EXPECT_EQ(parser.FileCount(), 1u);
    EXPECT_EQ(parser.Items(0)->FileSize, 5u);

    // none.xml is absent at the first query, and that empty result is kept even after the file
    // appears.
    TSeedFileParser empty(folder / "none.xml");
    EXPECT_EQ(empty.FileCount(), 0u);
    folder.Write("none.xml", R"(<S Count="1"><File1 FileSize="5"/></S>)");
    EXPECT_EQ(empty.FileCount(), 0u) << "an empty result is kept too";
    EXPECT_EQ(empty.Items(0), nullptr);
}

TEST(SeedFileParser, ReportsZeroAndRepeatedHashes)
{
    TTempFolder folder;
    TSeedFileParser parser(folder.Write("seed.xml",
                                        R"(<S Count="5"><File1 Hash="0123456789abcdef0123456789abcdef" FileSize="1"/>)"
                                        R"(<File2 Hash="0123456789ABCDEF0123456789ABCDEF" FileSize="2"/>)"
                                        R"(<File3 Hash="bad" FileSize="3"/>)"
                                        R"(<File4 Hash="00000000000000000000000000000000" FileSize="4"/>)"
                                        R"(<File5 Hash="FEDCBA9876543210FEDCBA9876543210" FileSize="5"/></S>)"));
    // File1 and File2 differ only in case, so they form the one duplicate. File3's unparsable hash
    // and File4's all-zeros text both count as zero hashes, and the two zero hashes are not
    // counted as duplicates of each other.
    EXPECT_EQ(parser.FileCount(), 5u);
    EXPECT_EQ(parser.ZeroHashCount(), 2u);
    EXPECT_EQ(parser.DuplicateHashCount(), 1u);
}

// A large game's seed: 10,000 entries, written in reverse order and spread over nested
// groups, so that each File<k> must be found wherever it stands.
TEST(SeedFileParser, TenThousandEntriesInOnePass)
{
    constexpr int kCount = 10000;
    // Returns the hash text as written, with the second group in upper case, and its lower-case
    // form, which HashToText is expected to give.
    auto hashText = [](int k)
    {
        char text[33];
        // Four 8-digit hex groups fill 32 characters, plus the terminator in the 33-byte buffer.
        // The first group is k itself, so every hash differs.
        std::snprintf(text, sizeof text, "%08x%08X%08x%08x", static_cast<unsigned>(k), static_cast<unsigned>(k * 7),
                      0xC0FFEEu, static_cast<unsigned>(k) ^ 0x5A5A5A5Au);
        std::string lower = text;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return std::pair{std::string(text), lower};
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Seed Count=\"10000\" Name=\"game\">\n";
    // Entries are written from File10000 down. A group opens at each multiple of 100 and closes at
    // k % 100 == 1, so each group holds 100 entries, such as File10000 through File9901.
    for (int k = kCount; k >= 1; --k)
    {
        if (k % 100 == 0)
            xml += "<Group>";
        xml += "<File" + std::to_string(k) + " Hash=\"" + hashText(k).first + "\" FileSize=\"" +
               std::to_string(k * 1000) + "\" Name=\"part" + std::to_string(k) + ".bin\"/>\n";
        if (k % 100 == 1)
            xml += "</Group>\n";
    }
    xml += "</Seed>\n";
    // Ensures the document exceeds 102400 bytes.
    ASSERT_GT(xml.size(), 102400u);
    TTempFolder folder;
    TSeedFileParser parser(folder.Write("big.xml", xml));
    ASSERT_EQ(parser.FileCount(), static_cast<std::size_t>(kCount));
    for (int k = 1; k <= kCount; ++k)
    {
        const TSeedFileItem* item = parser.Items(static_cast<std::size_t>(k - 1));
        ASSERT_NE(item, nullptr);
        // Output must be lower case even though the file writes the second group in upper case.
        ASSERT_EQ(HashToText(item->Hash), hashText(k).second) << k;
        // k * 1000 is at most 10,000,000, well within 32 bits.
        ASSERT_EQ(item->FileSize, static_cast<std::uint32_t>(k * 1000)) << k;
    }
    EXPECT_EQ(parser.ZeroHashCount(), 0u);
    EXPECT_EQ(parser.DuplicateHashCount(), 0u);
}
