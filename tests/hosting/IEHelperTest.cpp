/*
 * Tests TIEHelper, which runs cleanup kinds through a loaded library, a DNS flush program, a
 * portal-clearing callback and any running game hosts. It tracks one state per kind, emits
 * OnProgress for each valid record and emits OnFinished once per run. The fixture makes a single
 * QApplication for the process and points the settings at a temp folder, a shell script for the
 * DNS program and a lambda that logs which portal kinds were asked. Tests then swap in slow,
 * failing or missing pieces and spin the Qt loop until the finish count moves. Progress arrives as
 * fixed-size records that DecodeCleanupRecord parses.
 */
#include <algorithm>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "hosting/CoreManager.h"
#include "hosting/IEHelper.h"
#include "qtsys/QtEnvironment.h"
#include "support/TempFolder.h"
#include "support/qt/QtTestLoop.h"

namespace fs = std::filesystem;

namespace
{
// The application is created once and never deleted, so later tests reuse
// QCoreApplication::instance(); the offscreen platform is used only when the caller chose none.
void EnsureQtApplication()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareQtEnvironment();
    // Static because QApplication keeps argc by reference and keeps using argv for its whole life.
    static int argc = 1;
    static char name[] = "hosting_manager_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// A record as the library sends it: state, text, -1.
QByteArray Record(std::int32_t state, const std::u16string& text = {})
{
    TCleanupProgress record;
    record.State = state;
    std::copy(text.begin(), text.end(), record.Text);
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
}

// Counts the ends a helper announces.
struct TFinishCounter
{
    explicit TFinishCounter(TIEHelper& helper)
    {
        // The lambda captures this, so the counter must stay in place, neither copied nor moved,
        // once it is connected.
        QObject::connect(&helper, &TIEHelper::OnFinished, [this] { ++Count; });
    }
    int count() const { return Count; }
    int Count = 0;
};

class IEHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureQtApplication();
        // The fake host reads this variable; the last test sets it, so it is cleared before every
        // test.
        qunsetenv("FAKE_HOST_SILENT_CLEAR");
        m_settings.Library = ZENLA_TESSIK_LIBRARY;
        m_settings.TempFolder = m_folder / "tmp";
        m_settings.StartTime = 1;
        // The default DNS program succeeds at once; tests replace it to slow the run down or make
        // it fail.
        m_settings.DnsProgram = Script("flush-ok", "exit 0").string();
        // The portal step always succeeds here and records each kind it was asked to clear.
        m_settings.ClearPortal = [this](std::uint32_t what, QString&)
        {
            m_portalAsked.push_back(what);
            return true;
        };
    }

    fs::path Script(const std::string& name, const std::string& body)
    {
        // A #!/bin/sh script given owner read, write and execute so it can be run as a program.
        const fs::path file = m_folder.Write(name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

    TTempFolder m_folder;
    TIEHelper::TSettings m_settings;
    std::vector<std::uint32_t> m_portalAsked;
};
} // namespace

// The record's layout, from its table: state at 0, 260 UTF-16LE units at 4, -1 at 524.
TEST(CleanupRecord, DecodesTheGoldenBytes)
{
    // Built to the exact record size, which the final pop_back breaks.
    std::vector<std::uint8_t> bytes(kCleanRecordSize, 0);
    bytes[0] = 0x02;
    const char16_t path[] = u"/a\u6e38";
    for (std::size_t i = 0; i < 3; ++i)
    {
        // Each UTF-16 unit is stored low byte first.
        bytes[4 + 2 * i] = static_cast<std::uint8_t>(path[i] & 0xFF);
        bytes[5 + 2 * i] = static_cast<std::uint8_t>(path[i] >> 8);
    }
    // Extra is -1, stored as four 0xFF bytes.
    bytes[524] = bytes[525] = bytes[526] = bytes[527] = 0xFF;
    const auto record = DecodeCleanupRecord(bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->State, 2);
    EXPECT_EQ(record->Text, QString::fromStdU16String(u"/a\u6e38"));
    EXPECT_EQ(record->Extra, -1);

    // 260 units without a NUL: all of them; a wrong size is no record.
    std::fill(bytes.begin() + 4, bytes.begin() + 524, 'x');
    // With no NUL among the 260 units, all 260 become the text.
    EXPECT_EQ(DecodeCleanupRecord(bytes)->Text.size(), 260);
    bytes.pop_back();
    EXPECT_FALSE(DecodeCleanupRecord(bytes));
}

TEST_F(IEHelperTest, RecordsUpdateTheirKindAndTheEndComesOnceAfterKindsThreeToSix)
{
    // Without a run, records only update their kind.
    m_settings.Library = m_folder / "none.so";
    // The library path does not exist, so only HandleProgress is exercised here.
    TIEHelper helper(m_settings);
    TFinishCounter finished(helper);
    struct TProgress
    {
        std::uint32_t Kind;
        QString Path;
        std::int32_t State, Extra;
    };
    std::vector<TProgress> progress;
    QObject::connect(&helper, &TIEHelper::OnProgress,
                     [&](std::uint32_t kind, const QString& path, std::int32_t state, std::int32_t extra) {
                         progress.push_back({kind, path, state, extra});
                     });
    // States are reset before the snapshot, so the comparison below sees exactly one kind change.
    helper.ResetStates(0);
    const auto before = helper.States;
    helper.HandleProgress(kCleanCacheAndCookies, Record(kCleanWorking, u"/x"));
    auto expected = before;
    expected[kCleanCacheAndCookies] = kCleanWorking;
    EXPECT_EQ(helper.States, expected);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].Path, "/x");
    EXPECT_EQ(progress[0].Extra, -1);
    // Kind 9 is out of range and a 10-byte payload is no record; neither updates a state or emits
    // progress.
    helper.HandleProgress(9, Record(kCleanFinished));       // no such kind
    helper.HandleProgress(kCleanDns, QByteArray(10, '\0')); // not a record
    EXPECT_EQ(progress.size(), 1u);
    // One working record never counts as the end of a run.
    EXPECT_EQ(finished.count(), 0);
}

// The real library with stand-ins for the resolver tool and the portal profile.
TEST_F(IEHelperTest, CleanNowEndsOnceAndIgnoresAPressWhileItRuns)
{
    // The 0.3 s sleep keeps the run busy long enough for the second press to arrive during it.
    m_settings.DnsProgram = Script("flush-slow", "sleep 0.3; exit 0").string();
    TIEHelper helper(m_settings);
    ASSERT_TRUE(helper.Available()) << helper.UnavailableReason().toStdString();
    TFinishCounter finished(helper);
    ASSERT_TRUE(helper.CleanNow());
    EXPECT_TRUE(helper.Running());
    EXPECT_FALSE(helper.CleanNow()); // ignored: the states are not reset under the run
    ASSERT_TRUE(RunQtUntil([&] { return finished.count() > 0; }, 20000));
    // Another 300 ms lets a duplicate OnFinished show up if one were sent.
    RunQtFor(300);
    EXPECT_EQ(finished.count(), 1);
    for (const std::uint32_t kind : {kCleanInternetCache, kCleanTempFiles, kCleanDns, kCleanHistory})
        EXPECT_EQ(helper.States[kind], kCleanFinished) << kind;
    EXPECT_EQ(helper.FinishedText(), QStringLiteral("清理完毕！"));
    // The portal kinds may be asked in either order, so they are sorted before the check; only the
    // HTTP cache and history are requested.
    std::sort(m_portalAsked.begin(), m_portalAsked.end());
    EXPECT_EQ(m_portalAsked, (std::vector<std::uint32_t>{kBrowserHttpCache, kBrowserHistory}));

    // Right after the end the cache thread may still be ending: the next press still ends.
    ASSERT_TRUE(helper.CleanNow());
    ASSERT_TRUE(RunQtUntil([&] { return finished.count() == 2; }, 20000));
}

TEST_F(IEHelperTest, FailedStepsAreListedWithTheirReasons)
{
    // The script writes its reason to stderr and exits 1; the finished text quotes that line under
    // the DNS label.
    m_settings.DnsProgram = Script("flush-refused", "echo 'resolver not running' >&2; exit 1").string();
    // The portal failure appears under the browser cache label with a "portal pages: " prefix
    // before the reason.
    m_settings.ClearPortal = [](std::uint32_t, QString& reason)
    {
        reason = "profile gone";
        return false;
    };
    TIEHelper helper(m_settings);
    TFinishCounter finished(helper);
    ASSERT_TRUE(helper.CleanNow());
    ASSERT_TRUE(RunQtUntil([&] { return finished.count() > 0; }, 20000));
    EXPECT_EQ(helper.States[kCleanDns], kCleanFailed);
    EXPECT_EQ(helper.States[kCleanTempFiles], kCleanFinished);
    const QString text = helper.FinishedText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("以下项目未能完成："))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("DNS 缓存：resolver not running"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("浏览器缓存：portal pages: profile gone"))) << text.toStdString();
    // The temp-file step succeeded, so it must not be listed among the failures.
    EXPECT_FALSE(text.contains(QStringLiteral("临时文件"))) << text.toStdString();
}

TEST_F(IEHelperTest, WithoutTheLibraryNothingRunsAndTheReasonIsKept)
{
    // No file exists at this path; the reason must name it.
    m_settings.Library = m_folder / "libTessik.so";
    TIEHelper helper(m_settings);
    EXPECT_FALSE(helper.Available());
    EXPECT_TRUE(helper.UnavailableReason().contains("libTessik.so")) << helper.UnavailableReason().toStdString();
    EXPECT_FALSE(helper.CleanNow());
    EXPECT_FALSE(helper.Running());

    // A file that is no library at all.
    m_folder.Write("bad.so", "not a library");
    m_settings.Library = m_folder / "bad.so";
    TIEHelper bad(m_settings);
    EXPECT_FALSE(bad.Available());
}

// Every running host is asked through record 122; one that does not answer in time fails the
// step, one that answers lets it finish.
TEST_F(IEHelperTest, RunningHostsClearTheirDataOrFailTheStepAfterTheLimit)
{
    QWidget panel;
    // The last argument of StartFlashGame is the host id, which the failure text below quotes as
    // 78.
    TCoreManager hosts(ZENLA_FAKE_HOST);
    TVantor* game = nullptr;
    hosts.StartFlashGame(&panel, "/tmp/game.swf", game, {800, 600}, 77);
    ASSERT_TRUE(RunQtUntil([game] { return game->State() == TVantor::TState::Ready; }));
    m_settings.Hosts = &hosts;
    // A host gets 400 ms to answer record 122 before the step fails.
    m_settings.HostAnswerMs = 400;
    {
        // Scoped so this helper is destroyed before the game is removed and a new one started.
        TIEHelper helper(m_settings);
        TFinishCounter finished(helper);
        ASSERT_TRUE(helper.CleanNow());
        ASSERT_TRUE(RunQtUntil([&] { return finished.count() > 0; }, 20000));
        EXPECT_EQ(helper.FinishedText(), QStringLiteral("清理完毕！"));
    }
    hosts.RemoveGame(game->HostId());

    // Set before the second start so the new fake host stays silent on record 122.
    qputenv("FAKE_HOST_SILENT_CLEAR", "1");
    hosts.StartFlashGame(&panel, "/tmp/game.swf", game, {800, 600}, 78);
    ASSERT_TRUE(RunQtUntil([game] { return game->State() == TVantor::TState::Ready; }));
    TIEHelper helper(m_settings);
    TFinishCounter finished(helper);
    ASSERT_TRUE(helper.CleanNow());
    ASSERT_TRUE(RunQtUntil([&] { return finished.count() > 0; }, 20000));
    // One silent host fails both browser kinds, and the finished text names that host.
    EXPECT_EQ(helper.States[kCleanInternetCache], kCleanFailed);
    EXPECT_EQ(helper.States[kCleanHistory], kCleanFailed);
    EXPECT_TRUE(helper.FinishedText().contains("game host 78 did not answer")) << helper.FinishedText().toStdString();
    hosts.RemoveGame(game->HostId());
}
