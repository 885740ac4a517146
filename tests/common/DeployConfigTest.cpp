/*
 * Checks TDeployConfig::Load, which reads an INI file of server base URLs, an envelope key and IV,
 * an archive password and a database key. When anything is wrong, it returns an empty result and
 * appends messages to the caller's error list. Each test writes its file into a TTempFolder, whose
 * Write returns the written path. Every bad input must produce exactly one message naming the
 * file, section, key and problem, so one table covers all the checks. TIniFile::Parse is checked
 * separately for case and blank handling.
 */
#include <gtest/gtest.h>

#include "common/DeployConfig.h"
#include "common/IniFile.h"
#include "support/TempFolder.h"

namespace
{
const char* kGood = "; deployment\n"
                    "[Servers]\n"
                    "Api = http://127.0.0.1:8080/api-root/\n"
                    "Portal=http://127.0.0.1:8080/\n"
                    "GameHome=http://127.0.0.1:8080/home/\n"
                    "Game=https://game.example/\n"
                    "Payment=https://pay.example/\n"
                    "Statistics=http://127.0.0.1:8080/stat/\n"
                    "Log=http://127.0.0.1:8080/log/\n"
                    "InstallStatistics=http://127.0.0.1:8080/inst/\n"
                    "[Envelope]\n"
                    "Key=0123456789ABCDEF\n"
                    "IV=1122334455667788\n"
                    "[Archive]\n"
                    "Password=Open Sesame 1!\n"
                    "[Database]\n"
                    "Key=Fifteen chars!!\n";

// Replaces only the first occurrence. When from is absent, find yields npos and
// std::string::replace throws std::out_of_range, so each case must quote text that is present in
// kGood.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}
} // namespace

TEST(DeployConfig, LoadsEveryServerBase)
{
    TTempFolder folder;
    std::vector<std::string> errors;
    const auto config = TDeployConfig::Load(folder.Write("deploy.ini", kGood), errors);
    ASSERT_TRUE(config) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(config->ServerBase(TServerKind::Api), "http://127.0.0.1:8080/api-root/");
    EXPECT_EQ(config->ServerBase(TServerKind::Game), "https://game.example/");
    EXPECT_EQ(config->ServerBase(TServerKind::InstallStatistics), "http://127.0.0.1:8080/inst/");
    // Each value's 16 hex digits become 8 bytes in the order written, two digits per byte.
    const std::array<std::uint8_t, 8> key{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const std::array<std::uint8_t, 8> iv{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(config->EnvelopeKey().Key, key);
    EXPECT_EQ(config->EnvelopeKey().Iv, iv);
    EXPECT_EQ(config->ArchivePassword(), "Open Sesame 1!");
    EXPECT_EQ(config->DatabaseKey(), "Fifteen chars!!");
}

TEST(DeployConfig, ShippedFileIsValid)
{
    std::vector<std::string> errors;
    const auto config = TDeployConfig::Load(ZENLA_SHIPPED_DEPLOY, errors);
    ASSERT_TRUE(config) << (errors.empty() ? "" : errors[0]);
    // Only the lengths of the shipped archive password and database key are checked, not their
    // values.
    EXPECT_EQ(config->ArchivePassword().size(), 19u);
    EXPECT_EQ(config->DatabaseKey().size(), 15u);
}

TEST(DeployConfig, ReportsEachBadValueClearly)
{
    struct TCase
    {
        std::string text;
        std::string expected;
    };
    const TCase cases[] = {
        {Replace(kGood, "Api = http://127.0.0.1:8080/api-root/\n", ""), "deploy.ini: [Servers] Api: missing"},
        {Replace(kGood, "Portal=http://127.0.0.1:8080/", "Portal="), "deploy.ini: [Servers] Portal: missing"},
        {Replace(kGood, "https://pay.example/", "ftp://pay.example/"),
         "deploy.ini: [Servers] Payment: 'ftp://pay.example/' must start with http:// or https://"},
        {Replace(kGood, "https://game.example/", "https://game.example"),
         "deploy.ini: [Servers] Game: 'https://game.example' must end with '/'"},
        {Replace(kGood, "http://127.0.0.1:8080/log/", "http:///log/"),
         "deploy.ini: [Servers] Log: 'http:///log/' has no host"},
        {Replace(kGood, "[Servers]\n", "[Servers]\ngarbage line\n"), "deploy.ini: line 3: not a setting: garbage line"},
        {Replace(kGood, "Key=0123456789ABCDEF\n", ""), "deploy.ini: [Envelope] Key: missing"},
        {Replace(kGood, "IV=1122334455667788", "IV="), "deploy.ini: [Envelope] IV: missing"},
        {Replace(kGood, "Key=0123456789ABCDEF", "Key=0123456789ABCD"),
         "deploy.ini: [Envelope] Key: must be 16 hexadecimal digits"},
        {Replace(kGood, "IV=1122334455667788", "IV=11223344556677XY"),
         "deploy.ini: [Envelope] IV: must be 16 hexadecimal digits"},
        {Replace(kGood, "Key=0123456789ABCDEF", "Key=0101010101010101"),
         "deploy.ini: [Envelope] Key: is a weak DES key"},
        {Replace(kGood, "Password=Open Sesame 1!\n", ""), "deploy.ini: [Archive] Password: missing"},
        {Replace(kGood, "Open Sesame 1!", "Offene Tür"),
         "deploy.ini: [Archive] Password: must be printable ASCII characters"},
        {Replace(kGood, "Open Sesame 1!", "tab\there"),
         "deploy.ini: [Archive] Password: must be printable ASCII characters"},
        {Replace(kGood, "Open Sesame 1!", std::string(128, 'x')),
         "deploy.ini: [Archive] Password: must be at most 127 characters"},
        {Replace(kGood, "Key=Fifteen chars!!\n", ""), "deploy.ini: [Database] Key: missing"},
        {Replace(kGood, "Fifteen chars!!", "Fourteen chars"),
         "deploy.ini: [Database] Key: must be exactly 15 characters"},
        {Replace(kGood, "Fifteen chars!!", "Sixteen chars!!!"),
         "deploy.ini: [Database] Key: must be exactly 15 characters"},
        {Replace(kGood, "Fifteen chars!!", "Fifteen chärs!"),
         "deploy.ini: [Database] Key: must be printable ASCII characters"},
    };
    for (const auto& c : cases)
    {
        TTempFolder folder;
        std::vector<std::string> errors;
        EXPECT_FALSE(TDeployConfig::Load(folder.Write("deploy.ini", c.text), errors));
        // Each bad file must give exactly one message, and the ASSERT ends the test on a mismatch,
        // so errors[0] is never read from an empty list.
        ASSERT_EQ(errors.size(), 1u) << c.expected;
        EXPECT_EQ(errors[0], c.expected);
    }
}

TEST(DeployConfig, MissingFileIsAnError)
{
    TTempFolder folder;
    std::vector<std::string> errors;
    EXPECT_FALSE(TDeployConfig::Load(folder / "none.ini", errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cannot read"), std::string::npos);
}

TEST(DeployConfig, EnvironmentSelectsAnotherFile)
{
    // TScopedEnv sets the variable for this scope only. DefaultPath returns its value as given,
    // even though no such file exists.
    TScopedEnv env("ZENLA_DEPLOY", "/somewhere/else.ini");
    EXPECT_EQ(TDeployConfig::DefaultPath(), "/somewhere/else.ini");
}

TEST(IniFile, SectionsAndKeysIgnoreCaseAndBlanks)
{
    // The parser must accept the leading escaped bytes, CRLF line ends, blanks around keys and
    // values, and a '#' comment line. Section and key names then match in any letter case, and the
    // third argument is returned for an absent key.
    const auto ini = TIniFile::Parse("\xEF\xBB\xBF[Parent]\r\n  ID = 42 \r\n# note\n[other]\nid=7\n");
    EXPECT_EQ(ini.ReadString("parent", "id"), "42");
    EXPECT_EQ(ini.ReadString("OTHER", "Id"), "7");
    EXPECT_EQ(ini.ReadString("Parent", "missing", "none"), "none");
    EXPECT_TRUE(ini.Errors().empty());
}
