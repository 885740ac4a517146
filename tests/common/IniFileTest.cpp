/*
 * Tests for TIniFile: parsing with case-insensitive section and key lookup, reading numbers and
 * bools, edits that leave every untouched line byte for byte, refusing writes that would add lines
 * or sections, keeping each file's encoding on save, and the one-shot WriteValue helper. Parse
 * works on text in memory, Load and Save on files, and Text() returns the current document.
 */
#include <gtest/gtest.h>

#include "common/IniFile.h"
#include "support/TempFolder.h"

namespace
{
// A byte string literal with embedded zero bytes.
template <std::size_t N>
std::string Bytes(const char (&text)[N])
{
    // N counts the literal's closing zero, so N - 1 bytes keeps the embedded zeros and drops only
    // that terminator.
    return std::string(text, N - 1);
}
} // namespace

TEST(IniFile, ReadsLikeThePlatformFunctions)
{
    // Line endings mix, blanks round keys and values are trimmed, lines starting with ; or # are
    // comments, and "top" sits before any section, so it is read under the empty section name.
    const auto ini = TIniFile::Parse("top=1\n[Zenla]\r\n  RunCount = 12 \r\nHex=$1F\nNeg=-0x10\nBad=12abc\n"
                                     "Dup=first\nDUP=second\n; comment\n# also comment\n[zenla]\nLate=yes\n");
    EXPECT_EQ(ini.ReadString("", "top"), "1");
    EXPECT_EQ(ini.ReadInteger("ZENLA", "runcount"), 12);
    // $1F and -0x10 show hex prefixes, with a sign, giving 31 and -16; "12abc" is not a whole
    // number, so the default 7 comes back.
    EXPECT_EQ(ini.ReadInteger("Zenla", "Hex"), 31);
    EXPECT_EQ(ini.ReadInteger("Zenla", "Neg"), -16);
    EXPECT_EQ(ini.ReadInteger("Zenla", "Bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Zenla", "Missing", 9), 9);
    // Of two keys that differ only in case, the first one wins.
    EXPECT_EQ(ini.ReadString("Zenla", "dup"), "first");
    EXPECT_EQ(ini.ReadString("Zenla", "late"), "yes"); // a repeated section adds to the first
    // RunCount=12 reads as true; Bad holds no number and reads as false.
    EXPECT_TRUE(ini.ReadBool("Zenla", "RunCount"));
    EXPECT_FALSE(ini.ReadBool("Zenla", "Bad"));
    // The empty section holding "top" is not listed, and [zenla] merges into [Zenla], so one name
    // is listed, spelled as it first appeared.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Zenla"}));
    // Keys keep file order and their first spelling, and DUP is not listed a second time.
    EXPECT_EQ(ini.Keys("zenla"), (std::vector<std::string>{"RunCount", "Hex", "Neg", "Bad", "Dup", "Late"}));
    EXPECT_TRUE(ini.SectionExists("ZENLA"));
    EXPECT_FALSE(ini.SectionExists("Parent"));
    EXPECT_TRUE(ini.Errors().empty());
}

TEST(IniFile, WritingKeepsTheRestOfTheFile)
{
    const std::string original = "; installer data\r\n"
                                 "[Parent]\r\n"
                                 "ID = 42\r\n"
                                 "\r\n"
                                 "[Zenla]\r\n"
                                 "RunCount=1\r\n"
                                 "not a setting\r\n";
    TIniFile ini = TIniFile::Parse(original);
    ASSERT_EQ(ini.Errors().size(), 1u);
    // The line that is neither a setting, a section nor a comment is reported with its 1-based
    // line number and kept as text.
    EXPECT_EQ(ini.Errors()[0].Line, 7);
    EXPECT_EQ(ini.Text(), original); // untouched documents come back byte for byte

    EXPECT_TRUE(ini.WriteInteger("zenla", "runcount", 2));
    EXPECT_TRUE(ini.WriteString("Parent", "Channel", "7"));
    EXPECT_TRUE(ini.WriteBool("Popup", "Shown", true));
    // The value is replaced in place under the key's original spelling, a new key goes after the
    // last setting of its section and before the blank line, a new section is appended after a
    // blank line, and new lines use the file's CRLF.
    EXPECT_EQ(ini.Text(), "; installer data\r\n"
                          "[Parent]\r\n"
                          "ID = 42\r\n"
                          "Channel=7\r\n"
                          "\r\n"
                          "[Zenla]\r\n"
                          "RunCount=2\r\n"
                          "not a setting\r\n"
                          "\r\n"
                          "[Popup]\r\n"
                          "Shown=1\r\n");
    // Deletion looks names up case-insensitively, like reading, and leaves the other keys of the
    // section alone.
    ini.DeleteKey("PARENT", "id");
    ini.EraseSection("popup");
    EXPECT_FALSE(ini.ValueExists("Parent", "ID"));
    EXPECT_FALSE(ini.SectionExists("Popup"));
    EXPECT_EQ(ini.ReadString("Parent", "Channel"), "7");
}

TEST(IniFile, RefusesWhatWouldChangeTheFileStructure)
{
    TIniFile ini;
    ASSERT_TRUE(ini.WriteString("A", "Key", "value"));
    const std::string before = ini.Text();
    struct TCase
    {
        std::string section, key, value;
    };
    const TCase cases[] = {
        {"A", "Key", "x\n[Servers]\nApi=http://evil/"}, // a line break would add settings
        {"A", "Key", "x\ry"},
        {"A", "K\nB", "v"},
        {"A", "K=B", "v"},
        {"A", "[B]", "v"},
        {"A", ";B", "v"},
        {"A", "", "v"},
        {"A]\n[B", "K", "v"},
        {"", "K", "v"},
    };
    // Each write is refused as a whole: a line break in any part, "=", brackets or ";" in a key,
    // an empty key or an empty section name would change how the file parses.
    for (const auto& c : cases)
        EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.section << "/" << c.key << "/" << c.value;
    EXPECT_EQ(ini.Text(), before);
    // A document built from nothing uses plain LF line ends.
    EXPECT_EQ(ini.Text(), "[A]\nKey=value\n");
}

TEST(IniFile, KeepsTheFilesOwnEncoding)
{
    TTempFolder folder;
    struct TCase
    {
        std::string name;
        std::string bytes; // the file as stored
        TIniEncoding encoding;
        std::string written; // after setting [A] N=中 (golden bytes of each encoding)
    };
    // Values go in as UTF-8 and are stored in the file's own encoding; the byte strings are the
    // exact file contents before and after adding N.
    const TCase cases[] = {
        {"utf8.ini", "[A]\nK=\xE6\x96\x87\n", TIniEncoding::Utf8, "[A]\nK=\xE6\x96\x87\nN=\xE4\xB8\xAD\n"},
        {"bom.ini", "\xEF\xBB\xBF[A]\nK=\xE6\x96\x87\n", TIniEncoding::Utf8Bom,
         "\xEF\xBB\xBF[A]\nK=\xE6\x96\x87\nN=\xE4\xB8\xAD\n"},
        {"gbk.ini", "[A]\nK=\xCE\xC4\n", TIniEncoding::Gbk, "[A]\nK=\xCE\xC4\nN=\xD6\xD0\n"},
        {"utf16.ini", Bytes("\xFF\xFE[\0A\0]\0\n\0K\0=\0\x87\x65\n\0"), TIniEncoding::Utf16Le,
         Bytes("\xFF\xFE[\0A\0]\0\n\0K\0=\0\x87\x65\n\0N\0=\0\x2D\x4E\n\0")},
    };
    for (const auto& c : cases)
    {
        auto ini = TIniFile::Load(folder.Write(c.name, c.bytes));
        ASSERT_TRUE(ini) << c.name;
        EXPECT_EQ(ini->Encoding(), c.encoding) << c.name;
        EXPECT_EQ(ini->ReadString("A", "K"), "文") << c.name; // values come out as UTF-8
        ASSERT_TRUE(ini->WriteString("A", "N", "中"));
        // Saving goes back to the same file, so the read below checks exactly what Save wrote.
        ASSERT_TRUE(ini->Save(folder / c.name));
        EXPECT_EQ(ReadFileText(folder / c.name), c.written) << c.name;
    }
}

TEST(IniFile, GbkFileTakesAValueGbkCannotHoldWithoutLosingIt)
{
    TTempFolder folder;
    auto ini = TIniFile::Load(folder.Write("gbk.ini", "[A]\nK=\xCE\xC4\n"));
    ASSERT_TRUE(ini);
    // GBK cannot hold this value, so the file is saved as UTF-8 with a BOM; reloading shows the
    // old value converted and the new one intact.
    ASSERT_TRUE(ini->WriteString("A", "Emoji", "\xF0\x9F\x98\x80"));
    ASSERT_TRUE(ini->Save(folder / "gbk.ini"));
    const auto back = TIniFile::Load(folder / "gbk.ini");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Encoding(), TIniEncoding::Utf8Bom);
    EXPECT_EQ(back->ReadString("A", "K"), "文");
    EXPECT_EQ(back->ReadString("A", "Emoji"), "\xF0\x9F\x98\x80");
}

TEST(IniFile, OpenAndWriteValue)
{
    TTempFolder folder;
    const auto file = folder / "config.ini";
    // The missing file is created with the section and key; the second call finds RUNCOUNT under
    // its existing spelling and replaces the value.
    ASSERT_TRUE(TIniFile::WriteValue(file, "Zenla", "RunCount", "1")); // created
    ASSERT_TRUE(TIniFile::WriteValue(file, "Zenla", "RUNCOUNT", "2"));
    EXPECT_EQ(ReadFileText(file), "[Zenla]\nRunCount=2\n");
    // A file that exists but cannot be read is never replaced by an empty one.
    folder.Write("big.ini", std::string(TIniFile::kMaxFileSize + 1, ';'));
    std::string error;
    // The file is one byte over kMaxFileSize, so loading fails, the error text is filled in and
    // nothing is written.
    EXPECT_FALSE(TIniFile::WriteValue(folder / "big.ini", "A", "B", "C", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFileText(folder / "big.ini").size(), TIniFile::kMaxFileSize + 1);
    // A file that does not exist opens as an empty document rather than a failure.
    EXPECT_TRUE(TIniFile::Open(folder / "none.ini"));
}
