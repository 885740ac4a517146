/*
 * Tests the quick-login group store: the entry rules of TUserWebGameGroup, and
 * TUserWebGameGroupManager, which loads ZNGroup.bin when constructed and saves it on each change.
 * The fixture gives each test a fresh folder and a manual clock, and constructing a manager again
 * reads back what earlier ones saved. Saves are compared with a golden file and exchanged with the
 * Python tool. Refused files must be set aside unchanged, and a save killed at any moment must
 * leave a loadable file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Envelope.h"
#include "common/FileOps.h"
#include "common/GlobalFunc.h"
#include "common/MD5Buffer.h"
#include "data/UserWebGameGroupManager.h"
#include "support/ChildProcess.h"
#include "support/LogProbe.h"
#include "support/ManualClock.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
// The key, IV and identifier that tests/data/golden/ZNGroup.bin was made with (see
// tests/data/golden/README).
const TEnvelopeKey kKey{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
                        {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
const std::string kKeyHex = "0123456789ABCDEF";
const std::string kIvHex = "1122334455667788";
// The identifier bound into the file's check value; loading with another identifier, even an empty
// one, refuses the file.
const std::string kGuid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
const std::string kPassword = "a\"b\\c&d\xF0\x9F\x98\x80"; // a"b\c&d and an emoji
const fs::path kGolden = fs::path(ZENLA_SOURCE_DIR) / "tests/data/golden";
const std::string kGroupFileTool = std::string(ZENLA_SOURCE_DIR) + "/devportal/groupfile.py";

// Reads at most 16 MiB (1 << 24); a failed read marks the test failed but still returns.
std::string ReadBytes(const fs::path& file)
{
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(file, bytes, 1 << 24)) << file;
    return bytes;
}

// Gives the permission bits including setuid, setgid and sticky (mask 07777), or 0 when stat
// fails, so a missing file never matches 0600.
unsigned ModeOf(const fs::path& file)
{
    struct stat info
    {
    };
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
}

// The two groups of the golden file, built through the group's own operations.
std::vector<TUserWebGameGroup> GoldenGroups()
{
    // The tab and space around the group name are trimmed by the setter, as ExpectGolden checks.
    TUserWebGameGroup accounts;
    accounts.GroupType = TUserWebGameGroup::kAccountGroup;
    accounts.SetGroupName(" 测试组\t");
    accounts.Password = "pw1";
    accounts.SetGameName("Game");
    accounts.SetServerName("S1");
    accounts.GameIntID = 12;
    accounts.SetWebGameID(345);
    EXPECT_EQ(accounts.AddAccount("玩家a", kPassword, 10001), 0);

    TUserWebGameGroup servers;
    servers.GroupType = TUserWebGameGroup::kServerGroup;
    servers.SetGroupName("Fav");
    // 4294967303 is 2^32 + 7, so the web game ID must keep more than 32 bits through save, load
    // and the Python tool.
    servers.SetWebGameID(4294967303LL);
    // The trailing space of the server name is trimmed, leaving "Server 2".
    EXPECT_EQ(servers.AddServer(7, "游戏", "Server 2 ", 4294967303LL), 0);
    return {accounts, servers};
}

void ExpectGolden(const std::vector<TUserWebGameGroup>& groups)
{
    ASSERT_EQ(groups.size(), 2u);
    const TUserWebGameGroup& a = groups[0];
    EXPECT_EQ(a.GroupType, 1);
    EXPECT_EQ(a.GroupName(), "测试组");
    EXPECT_EQ(a.Password, "pw1");
    EXPECT_EQ(a.GameName(), "Game");
    EXPECT_EQ(a.ServerName(), "S1");
    EXPECT_EQ(a.GameIntID, 12);
    EXPECT_EQ(a.WebGameID, 345);
    ASSERT_EQ(a.EntryCount(), 1);
    EXPECT_EQ(a.GetEntry(0).UserName, "玩家a");
    EXPECT_EQ(a.GetEntry(0).UserID, 10001);
    EXPECT_EQ(a.GetEntry(0).Password, kPassword);
    const TUserWebGameGroup& s = groups[1];
    EXPECT_EQ(s.GroupType, 2);
    EXPECT_EQ(s.GroupName(), "Fav");
    EXPECT_EQ(s.WebGameID, 4294967303LL);
    ASSERT_EQ(s.EntryCount(), 1);
    EXPECT_EQ(s.GetEntry(0).GameIntID, 7);
    EXPECT_EQ(s.GetEntry(0).WebGameID, 4294967303LL);
    EXPECT_EQ(s.GetEntry(0).GameName, "游戏");
    EXPECT_EQ(s.GetEntry(0).ServerName, "Server 2");
}

// Runs groupfile.py under python3 with the subcommand and paths first and the identifier, key and
// IV last, so every call uses the golden file's values.
TChildResult RunTool(std::vector<std::string> args)
{
    args.insert(args.begin(), {"/usr/bin/python3", kGroupFileTool});
    args.insert(args.end(), {"--guid", kGuid, "--key", kKeyHex, "--iv", kIvHex});
    return RunChild(args);
}

class GroupTest : public ::testing::Test
{
protected:
    fs::path File() const { return m_folder / "ZNGroup.bin"; }
    // Constructing a manager loads File(), so each call sees what earlier managers saved there.
    std::unique_ptr<TUserWebGameGroupManager> Make(const std::string& guid = kGuid)
    {
        return std::make_unique<TUserWebGameGroupManager>(File(), guid, kKey, m_clock);
    }
    // Lists the set-aside copies by name prefix (rfind at 0 tests a prefix), sorted so the result
    // does not depend on directory order.
    std::vector<fs::path> Rejected() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(m_folder.Path()))
            if (entry.path().filename().string().rfind("ZNGroup.bin.rejected-", 0) == 0)
                found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    TTempFolder m_folder;
    TManualClock m_clock;
};

TEST_F(GroupTest, UniqueGroupNames)
{
    struct TCase
    {
        std::vector<std::string> existing;
        std::string base;
        std::string expected;
    };
    // The cases fix these rules: an empty base becomes the default name; a name counts when it is
    // the base followed by (N) or by at least three bare digits; the result takes the highest N
    // plus one, so Alpha and Alpha(2) give Alpha(3); a number beyond int is ignored, yet
    // 2147483647 still gives 2147483648; the prefix is matched with case.
    const TCase cases[] = {
        {{}, "", "新建快捷登录"},
        {{"新建快捷登录"}, "", "新建快捷登录(1)"},
        {{}, "Alpha", "Alpha"},
        {{"Alpha", "Alpha(2)"}, "Alpha", "Alpha(3)"},
        {{"Alpha123"}, "Alpha", "Alpha(124)"}, // bare digits
        {{"Alpha12"}, "Alpha", "Alpha"},       // fewer than three characters
        {{"Alpha(1x)"}, "Alpha", "Alpha"},     // no number
        {{"Alpha(1x)", "Alpha"}, "Alpha", "Alpha(1)"},
        {{"Alpha(99999999999)"}, "Alpha", "Alpha"}, // beyond int
        {{"Alpha(2147483647)"}, "Alpha", "Alpha(2147483648)"},
        {{"alpha(4)", "Beta(5)"}, "Alpha", "Alpha"}, // another prefix
    };
    for (const TCase& c : cases)
    {
        // Removing the file first keeps the previous case's groups out, since Make would load
        // them.
        fs::remove(File());
        auto groups = Make();
        for (const std::string& name : c.existing)
        {
            TUserWebGameGroup group;
            group.SetGroupName(name);
            groups->AddGroup(group);
        }
        EXPECT_EQ(groups->UniqueGroupName(c.base), c.expected) << c.base << " after " << c.existing.size();
    }
}

TEST_F(GroupTest, EntriesAreTrimmedMatchedInAsciiCaseAndNeedANameOrAnId)
{
    TUserWebGameGroup group;
    EXPECT_EQ(group.AddAccount(" \t\x01", "pw", 11), -1); // blank after trimming, id 0
    EXPECT_EQ(group.AddServer(1, "", "", 0), -1);
    EXPECT_EQ(group.EntryCount(), 0);
    // A trailing DEL is trimmed along with the spaces, leaving Bob.
    EXPECT_EQ(group.AddAccount("  Bob\x7F ", "pw", 11), 0);
    EXPECT_EQ(group.GetEntry(0).UserName, "Bob");
    EXPECT_EQ(group.AddAccount("Émile", "pw", 12), 1);
    EXPECT_EQ(group.AddServer(3, " G ", " S ", 99), 2);
    EXPECT_EQ(group.GetEntry(2).GameName, "G");

    // Id 0 matches on the trimmed, case-folded name alone, although Bob was stored with id 11.
    EXPECT_EQ(group.FindEntry(" bOB ", 0), 0);
    EXPECT_EQ(group.FindEntry("Bob", 99), -1);  // the id must be equal too
    EXPECT_EQ(group.FindEntry("émile", 0), -1); // only ASCII letters fold
    // An empty name with id 99 finds the server entry by the WebGameID it was added with.
    EXPECT_EQ(group.FindEntry("", 99), 2);

    // The name matches without regard to ASCII case, and both password and user id are replaced.
    EXPECT_TRUE(group.UpdateAccount("BOB", "new", 21));
    EXPECT_EQ(group.GetEntry(0).Password, "new");
    EXPECT_EQ(group.GetEntry(0).UserID, 21);
    EXPECT_FALSE(group.UpdateAccount("nobody", "x", 1));

    EXPECT_TRUE(group.RemoveEntry("bob", 0));
    EXPECT_FALSE(group.RemoveEntry("bob", 0));
    EXPECT_EQ(group.EntryCount(), 2);

    EXPECT_FALSE(group.NeedsPassword()); // locked, but no password
    group.Password = "p";
    EXPECT_TRUE(group.NeedsPassword());
}

TEST_F(GroupTest, SaveMatchesTheGoldenFileAndLoadsIt)
{
    {
        auto groups = Make();
        int notified = 0;
        // The callback runs once per AddGroup, and each AddGroup saves; leaving the block destroys
        // the manager before the bytes are compared.
        groups->SetOnGroupsChanged([&] { ++notified; });
        for (const TUserWebGameGroup& group : GoldenGroups())
            groups->AddGroup(group);
        EXPECT_EQ(notified, 2);
    }
    // Byte equality with the golden file means that a save with the same key and identifier gives
    // the same bytes, envelope included.
    EXPECT_EQ(ReadBytes(File()), ReadBytes(kGolden / "ZNGroup.bin"));
    EXPECT_EQ(ModeOf(File()), 0600u);

    fs::copy_file(kGolden / "ZNGroup.bin", File(), fs::copy_options::overwrite_existing);
    auto groups = Make();
    ExpectGolden(groups->Groups());
    EXPECT_TRUE(Rejected().empty());
}

TEST_F(GroupTest, PythonToolReadsAndWritesTheSameFile)
{
    {
        auto groups = Make();
        for (const TUserWebGameGroup& group : GoldenGroups())
            groups->AddGroup(group);
    }
    // C++ -> Python: every field arrives.
    const TChildResult decoded = RunTool({"decode", File().string()});
    ASSERT_EQ(decoded.ExitCode, 0);
    const auto json = nlohmann::json::parse(decoded.Output);
    // Group and entry fields sit under numbered keys; the password with quote, backslash and emoji
    // comes through unchanged.
    EXPECT_EQ(json["gi0"]["ii0"]["iupw"], kPassword);
    EXPECT_EQ(json["gi0"]["gn"], "测试组");
    EXPECT_EQ(json["gi1"]["gwgi"], 4294967303LL);
    EXPECT_EQ(json["gi1"]["ii0"]["isn"], "Server 2");

    // Python -> C++: the tool writes it again from the decoded document.
    const fs::path text = m_folder.Write("groups.json", decoded.Output);
    // The tool encodes the decoded JSON again over File(), and a fresh manager must read the same
    // groups back.
    ASSERT_EQ(RunTool({"encode", text.string(), File().string()}).ExitCode, 0);
    ExpectGolden(Make()->Groups());

    // Raw UTF-8 in the JSON text, spaces and another key order: any JSON is read.
    const fs::path raw = m_folder.Write(
        "raw.json", "{ \"gi0\": {\"ic\": 1, \"gt\": 1, \"gn\": \"组\", \"ii0\": {\"iupw\": \"密码\", \"iun\": \"名\", "
                    "\"iui\": 12345}}, \"gc\": 1 }");
    // The tool encodes this hand-written text; the load shows that key order, spacing and raw
    // UTF-8 do not matter to the reader.
    ASSERT_EQ(RunTool({"encode", raw.string(), File().string(), "--raw"}).ExitCode, 0);
    const auto loaded = Make()->Groups();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].GroupName(), "组");
    EXPECT_EQ(loaded[0].GetEntry(0).UserName, "名");
    EXPECT_EQ(loaded[0].GetEntry(0).Password, "密码");
    EXPECT_EQ(loaded[0].GetEntry(0).UserID, 12345);
}

TEST_F(GroupTest, ARefusedFileIsSetAsideUnchanged)
{
    // The golden file splits into a 32-character header and the encrypted body after it.
    const std::string golden = ReadBytes(kGolden / "ZNGroup.bin");
    const std::string header = golden.substr(0, 32);
    const std::string body = golden.substr(32);
    // A file whose check value and envelope are right around text.
    const auto fileFor = [](const std::string& text, const std::string& guid)
    {
        const std::string bound = text + guid;
        const TFileHash hash = MD5Buffer(bound.data(), bound.size());
        return TextToHex(std::string(hash.begin(), hash.end())) + EncryptEnvelope(text, kKey);
    };
    struct TCase
    {
        const char* name;
        std::string bytes;
        std::string guid;
    };
    // Each case breaks one layer: the identifier bound into the check, the header's length or
    // digits, the envelope padding, the JSON inside, or the presence of any body.
    const TCase cases[] = {
        {"another guid", TUserWebGameGroupManager::EncodeFile(GoldenGroups(), "{OTHER}", kKey), kGuid},
        {"empty guid", golden, ""},
        {"31-digit header", header.substr(1) + body, kGuid},
        {"non-hex header", "G" + header.substr(1) + body, kGuid},
        {"bad padding", header + EncryptEnvelope("12345678", kKey).substr(0, 16), kGuid},
        {"broken JSON", fileFor("{\"gc\":1,\"gi0\":{\"iupw\":\"secret-pw\"", kGuid), kGuid},
        {"32 bytes", header, kGuid},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Copies from earlier cases are removed so that each case sees exactly one set-aside file.
        for (const fs::path& old : Rejected())
            fs::remove(old);
        m_clock.Advance(std::chrono::seconds(1)); // a new name for each case
        m_folder.Write("ZNGroup.bin", c.bytes);
        ::chmod(File().c_str(), 0644);
        FreshLog();
        auto groups = Make(c.guid);
        // A refused file loads as no groups and is gone from its own name, its bytes moved
        // unchanged into one set-aside copy.
        EXPECT_EQ(groups->GroupCount(), 0);
        EXPECT_FALSE(fs::exists(File()));
        const auto aside = Rejected();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ReadBytes(aside[0]), c.bytes);
        EXPECT_EQ(ModeOf(aside[0]), 0600u);
        // The log names the file and the refusal, but must not contain the password or any JSON
        // text from the file.
        EXPECT_TRUE(LogHas({"ZNGroup.bin", "refused"}));
        EXPECT_EQ(LogCount({"secret-pw"}), 0);
        EXPECT_EQ(LogCount({"\"gc\""}), 0);

        // The next save writes a fresh file, which loads.
        groups->AddGroup(GoldenGroups()[0]);
        EXPECT_EQ(Make(c.guid)->GroupCount(), 1);
        EXPECT_EQ(Rejected().size(), 1u);
    }
}

TEST_F(GroupTest, OnlyTheNewestRefusedFilesAreKept)
{
    // Twelve refusals in one second, then one a second later.
    for (int i = 0; i < 13; ++i)
    {
        if (i == 12)
            m_clock.Advance(std::chrono::seconds(1));
        // Each file fails to load, so every Make sets one aside; the text after the 25-character
        // prefix is its number.
        m_folder.Write("ZNGroup.bin", "not a group file, number " + std::to_string(i));
        Make();
    }
    std::vector<std::string> kept;
    for (const fs::path& path : Rejected())
        kept.push_back(ReadBytes(path).substr(25));
    // Paths sort as text, so the kept numbers are sorted as integers; only the five newest of the
    // thirteen remain.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return std::stoi(a) < std::stoi(b); });
    EXPECT_EQ(kept, (std::vector<std::string>{"8", "9", "10", "11", "12"}));
}

TEST_F(GroupTest, LoadKeepsGroupsPresentDropsEmptyOnesAndLocksAgain)
{
    const fs::path text = m_folder.Write(
        "groups.json",
        "{\"gc\":5000,\"gi0\":{\"gt\":1,\"gn\":\"A\",\"gpw\":\"pw\",\"ic\":1,\"ii0\":{\"iun\":\"u\",\"iui\":\"x\"}},"
        "\"gi1\":{\"gt\":2,\"gn\":\"B\",\"ic\":1,\"ii0\":{\"iwgi\":5,\"ign\":7}}}");
    ASSERT_EQ(RunTool({"encode", text.string(), File().string(), "--raw"}).ExitCode, 0);
    ::chmod(File().c_str(), 0644); // as a copy from the program folder may be
    auto groups = Make();
    // Loading tightens the file's mode to 0600 even when it finds it at 0644.
    EXPECT_EQ(ModeOf(File()), 0600u);
    const auto loaded = groups->Groups();
    ASSERT_EQ(loaded.size(), 2u);                  // "gc" says 5000
    EXPECT_EQ(loaded[0].GetEntry(0).UserID, 0);    // a number given as text reads as 0
    EXPECT_EQ(loaded[1].GetEntry(0).GameName, ""); // text given as a number reads as ""
    const int protectedId = loaded[0].GroupID;

    EXPECT_TRUE(groups->NeedsPassword(protectedId));
    // UpdateGroup takes a whole changed copy; here the copy gets the account's password and user
    // id 10001.
    groups->UpdateGroup(
        [&]
        {
            TUserWebGameGroup withNumber = loaded[0];
            withNumber.UpdateAccount("u", "account-pw", 10001);
            return withNumber;
        }());
    EXPECT_FALSE(groups->AccountLogin(protectedId, 0)); // the password first
    FreshLog();
    EXPECT_FALSE(groups->Unlock(protectedId, "PW"));
    EXPECT_TRUE(groups->Unlock(protectedId, "pw"));
    EXPECT_FALSE(groups->NeedsPassword(protectedId));
    // After Unlock, AccountLogin returns entry 0 with the updated user id and password; index 1
    // lies past the single entry.
    const auto login = groups->AccountLogin(protectedId, 0);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->UserID, 10001);
    EXPECT_EQ(login->Password, "account-pw");
    EXPECT_FALSE(groups->AccountLogin(protectedId, 1));
    EXPECT_FALSE(groups->AccountLogin(loaded[1].GroupID, 0)); // favourites hold no account

    // Removing the server group's only entry, by id 5, leaves it empty; the manager keeps it for
    // this run, as GroupCount shows.
    TUserWebGameGroup emptied = loaded[1];
    ASSERT_TRUE(emptied.RemoveEntry("", 5));
    EXPECT_EQ(groups->UpdateGroup(emptied), 1);
    EXPECT_EQ(groups->GroupCount(), 2); // still there in this run
    EXPECT_EQ(groups->DeleteGroup(999), -1);
    EXPECT_EQ(ModeOf(File()), 0600u);
    EXPECT_EQ(LogCount({"pw"}), 0);
    EXPECT_EQ(LogCount({"account-pw"}), 0);

    // On reload the empty group is dropped and the protected group is locked again.
    groups = Make();
    ASSERT_EQ(groups->GroupCount(), 1);
    EXPECT_TRUE(groups->NeedsPassword(groups->GetGroup(0)->GroupID));
}

// A child that saves groups in a loop is killed at random moments; the file it leaves
// always loads (old or new groups), and a load removes what a killed write left.
TEST_F(GroupTest, AKilledSaveNeverLeavesABrokenFile)
{
    // A fixed seed makes the kill moments repeat from one run of the test to the next.
    std::mt19937 random(12345);
    for (int round = 0; round < 50; ++round)
    {
        TChildProcess child({ZENLA_GROUP_SAVE_CHILD, File().string(), kGuid});
        // Waiting for ready means the first save is done, so a file with at least one group exists
        // before any kill.
        ASSERT_TRUE(child.WaitForLine([](const std::string& l) { return l == "ready"; })) << "the child ended early";
        ::usleep(std::uniform_int_distribution<unsigned>(0, 20000)(random));
        ASSERT_EQ(child.Kill().Signal, SIGKILL);

        auto groups = Make();
        ASSERT_GE(groups->GroupCount(), 1) << "round " << round;
        ASSERT_TRUE(Rejected().empty()) << "round " << round;
        // Only ZNGroup.bin may remain, so the load removed anything a killed write left in the
        // folder.
        for (const auto& entry : fs::directory_iterator(m_folder.Path()))
            ASSERT_EQ(entry.path().filename(), "ZNGroup.bin") << "round " << round;
    }
}
} // namespace
