// The game host manager against a scripted stand-in host (fake_game_host): host ids and
// lookups, commands before the host is ready, scale modes, pause, the records a host
// sends, and a host that dies.
#include <gtest/gtest.h>

#include <csignal>

#include <QApplication>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>

#include "hosting/CoreManager.h"
#include "hosting/HostProcessWatch.h"
#include "hosting/WebCallDispatcher.h"
#include "qtsys/QtEnvironment.h"
#include "support/qt/QtTestLoop.h"

namespace
{
void EnsureApplication()
{
    static QApplication* app = []
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        PrepareQtEnvironment();
        static int argc = 1;
        static char name[] = "hosting_manager_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

struct TCall
{
    std::int64_t HostId;
    int CmdId;
    QString Param;
    QString Param2;
};

class TDispatcher final : public IWebCallDispatcher
{
public:
    void DoWebCall(std::int64_t hostId, int cmdId, const QString& param, const QString& param2) override
    {
        Calls.push_back({hostId, cmdId, param, param2});
    }
    std::vector<TCall> Calls;
};

// A record as the stand-in host echoed it.
struct TEcho
{
    quint32 Id;
    QByteArray Payload;
    bool operator==(const TEcho&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TEcho& echo)
{
    return out << echo.Id << ":" << echo.Payload.toHex().toStdString();
}

class CoreManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureApplication();
        qunsetenv("FAKE_HOST_DELAY_MS");
        m_panel = std::make_unique<QWidget>();
        m_panel->resize(640, 480);
        m_manager = std::make_unique<TCoreManager>(ZENLA_FAKE_HOST);
        m_manager->SetWebCallDispatcher(&m_dispatcher);
        TCoreManager::THooks hooks;
        hooks.OpenUrl = [this](const QString& address)
        {
            const QUrl url(address);
            const QUrlQuery query(url);
            if (url.path() == u"/before")
            {
                m_before.push_back(query.queryItemValue("ids"));
                m_commandLineUrls.push_back(query.queryItemValue("url", QUrl::FullyDecoded));
            }
            else if (url.path() == u"/echo")
                m_echoes.push_back({query.queryItemValue("id").toUInt(),
                                    QByteArray::fromHex(query.queryItemValue("payload").toLatin1())});
            else
                m_opened.push_back(address);
        };
        hooks.PortalCookies = [] { return std::vector<std::string>{"session=abc; Domain=127.0.0.1; Path=/"}; };
        m_manager->SetHooks(hooks);
    }

    void TearDown() override
    {
        m_manager.reset();
        m_panel.reset();
    }

    TVantor* StartWeb(int userId, std::int64_t gameId)
    {
        TVantor* game = nullptr;
        m_manager->StartWebGame(m_panel.get(), "Game", false, game, userId, {}, "http://127.0.0.1/game", gameId);
        return game;
    }

    TVantor* StartFlash(std::int64_t gameId, bool* isNew = nullptr)
    {
        TVantor* game = nullptr;
        const bool started = m_manager->StartFlashGame(m_panel.get(), "/tmp/game.swf", game, {800, 600}, gameId);
        if (isNew)
            *isNew = started;
        return game;
    }

    static bool WaitReady(TVantor* game)
    {
        return RunQtUntil([game] { return game->State() == TVantor::TState::Ready; });
    }

    // The echoes of the stand-in host from the first one with id `from` on.
    std::vector<TEcho> EchoesFrom(quint32 from) const
    {
        auto first = std::find_if(m_echoes.begin(), m_echoes.end(), [from](const TEcho& e) { return e.Id == from; });
        return {first, m_echoes.end()};
    }

    static QByteArray Bytes(const TBytes& bytes)
    {
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    std::unique_ptr<QWidget> m_panel;
    std::unique_ptr<TCoreManager> m_manager;
    TDispatcher m_dispatcher;
    std::vector<QString> m_before;
    std::vector<QString> m_commandLineUrls;
    std::vector<TEcho> m_echoes;
    std::vector<QString> m_opened;
};

TEST_F(CoreManagerTest, HostIdsAndLookups)
{
    // Web hosts count from 501 in the order of starts; user 0 always gets a new host, the
    // same user and game the running one, another user a host of his own.
    TVantor* a = StartWeb(0, 77);
    TVantor* b = StartWeb(0, 77);
    TVantor* c = StartWeb(42, 77);
    TVantor* d = StartWeb(43, 77);
    TVantor* again = nullptr;
    EXPECT_FALSE(m_manager->StartWebGame(m_panel.get(), "Game", false, again, 42, {}, "http://127.0.0.1/g", 77));
    EXPECT_EQ(again, c);
    EXPECT_EQ(std::vector<std::int64_t>({a->HostId(), b->HostId(), c->HostId(), d->HostId()}),
              std::vector<std::int64_t>({501, 502, 503, 504}));

    // A removed host's id is not given out again.
    m_manager->RemoveGame(504);
    EXPECT_EQ(m_manager->FindByHostId(504), nullptr);
    EXPECT_EQ(StartWeb(44, 77)->HostId(), 505);

    // The same Flash game twice: one game, one process. A Flash game whose id equals a web
    // host id is a game of its own; an id beyond 32 bits keeps all its bits.
    bool isNew = false;
    TVantor* flash = StartFlash(501, &isNew);
    EXPECT_TRUE(isNew);
    EXPECT_NE(flash, a);
    EXPECT_EQ(StartFlash(501, &isNew), flash);
    EXPECT_FALSE(isNew);
    constexpr std::int64_t wide = (std::int64_t{1} << 32) + 7;
    TVantor* wideGame = StartFlash(wide);
    EXPECT_EQ(wideGame->HostId(), wide);
    EXPECT_EQ(m_manager->FindByHostId(7), nullptr);
    EXPECT_EQ(m_manager->Games().size(), 6u);
    // The stand-in answers with the full id, and the game takes its ready record.
    EXPECT_TRUE(WaitReady(wideGame));
    EXPECT_TRUE(WaitReady(flash));
    EXPECT_NE(flash->ProcessId(), 0);
}

TEST_F(CoreManagerTest, CommandsBeforeReadyWaitAndKeepTheirOrder)
{
    qputenv("FAKE_HOST_DELAY_MS", "400");
    TVantor* game = StartFlash(9001);
    game->SetSound(false);
    game->SendResize(QRect(0, 0, 300, 200));
    game->SetScaleMode(1);
    game->Reload();
    EXPECT_EQ(game->QueuedCommands(), 4u);
    ASSERT_TRUE(RunQtUntil([this] { return m_echoes.size() >= 4; }));
    // Only the portal's cookies reached the host before it was ready.
    EXPECT_EQ(m_before, std::vector<QString>({"120"}));
    EXPECT_EQ(m_echoes, std::vector<TEcho>({{HC_SOUND_OFF, {}},
                                            {HC_RESIZE, Bytes(EncodeResize({0, 0, 300, 200}))},
                                            {HC_SCALE_MODE, Bytes(EncodeScaleMode(2))},
                                            {HC_RELOAD, {}}}));
    EXPECT_EQ(game->QueuedCommands(), 0u);
}

TEST_F(CoreManagerTest, StartAddressWithALoginStaysOffTheCommandLine)
{
    // Every local user can read a command line: the query travels over the channel.
    TVantor* game = nullptr;
    m_manager->StartWebGame(m_panel.get(), "Game", false, game, 0, {}, "http://127.0.0.1:81/login?data=SECRET&md5=0f",
                            77);
    TVantor* plain = nullptr;
    m_manager->StartWebGame(m_panel.get(), "Game", false, plain, 0, {}, "http://127.0.0.1:81/game", 78);
    ASSERT_TRUE(RunQtUntil([this] { return m_before.size() == 2; }));
    std::vector<std::pair<QString, QString>> seen;
    for (std::size_t i = 0; i < 2; ++i)
        seen.emplace_back(m_before[i], m_commandLineUrls[i]);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<QString, QString>>{{"120", "http://127.0.0.1:81/game"},
                                                              {"120,121", "http://127.0.0.1:81/login"}}));
}

TEST_F(CoreManagerTest, ScaleModeMapping)
{
    const std::pair<int, std::uint32_t> cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 0}, {-1, 0}};
    for (const auto& [choice, mode] : cases)
        EXPECT_EQ(HostScaleMode(choice), mode) << choice;
}

TEST_F(CoreManagerTest, PauseDetachesAndClosingResumesFirst)
{
    TVantor* game = StartFlash(9002);
    ASSERT_TRUE(WaitReady(game));
    game->SetScaleMode(2);
    game->Pause();
    EXPECT_TRUE(game->Paused());
    EXPECT_FALSE(game->Snapshot().isNull());
    // While paused: no sound change (mute-all leaves the game's state), no scale mode.
    m_manager->SetMuteAll(true);
    EXPECT_FALSE(game->Muted());
    EXPECT_EQ(game->SetScaleMode(1), 2);
    game->CloseHost();
    ASSERT_TRUE(RunQtUntil([this] { return !EchoesFrom(HC_DETACH).empty() && m_echoes.back().Id == HC_CLOSE; }));
    EXPECT_EQ(EchoesFrom(HC_DETACH),
              std::vector<TEcho>(
                  {{HC_DETACH, {}}, {HC_ATTACH, {}}, {HC_SCALE_MODE, Bytes(EncodeScaleMode(3))}, {HC_CLOSE, {}}}));
    EXPECT_FALSE(game->Paused());
    EXPECT_EQ(game->State(), TVantor::TState::Closed);
}

TEST_F(CoreManagerTest, HiddenGameIsSilentAndShownGameGetsItsSoundBack)
{
    m_panel->show();
    TVantor* game = StartWeb(5, 321);
    ASSERT_TRUE(WaitReady(game));
    m_echoes.clear();
    game->SetGameVisible(false); // not muted, yet silent while hidden
    game->SetGameVisible(true);
    game->SetSound(false);
    game->SetGameVisible(false);
    game->SetGameVisible(true); // muted: stays silent
    ASSERT_TRUE(RunQtUntil([this] { return m_echoes.size() >= 7; }));
    EXPECT_EQ(m_echoes, std::vector<TEcho>({{HC_SOUND_OFF, {}},
                                            {HC_SOUND_ON, {}},
                                            {HC_FOCUS, {}},
                                            {HC_SOUND_OFF, {}},
                                            {HC_SOUND_OFF, {}},
                                            {HC_SOUND_OFF, {}},
                                            {HC_FOCUS, {}}}));
    EXPECT_TRUE(game->Muted());
}

TEST_F(CoreManagerTest, HostRecordsReachTheirReceivers)
{
    std::vector<quint32> keys;
    QObject::connect(m_manager.get(), &TCoreManager::OnHostKey, [&keys](quint32 key) { keys.push_back(key); });
    TVantor* game = StartWeb(5, 321);
    ASSERT_TRUE(RunQtUntil([this] { return m_dispatcher.Calls.size() >= 2; }));
    EXPECT_EQ(keys, std::vector<quint32>({kVkF11}));
    // Command 101 tells the game's user before it is dispatched like every other command.
    EXPECT_EQ(game->UserId(), 42);
    EXPECT_TRUE(game->TempUser());
    ASSERT_EQ(m_dispatcher.Calls.size(), 2u);
    EXPECT_EQ(m_dispatcher.Calls[0].HostId, game->HostId());
    EXPECT_EQ(m_dispatcher.Calls[0].CmdId, 101);
    EXPECT_EQ(m_dispatcher.Calls[1].CmdId, 7);
    EXPECT_EQ(m_dispatcher.Calls[1].Param, "\"a\"");
    EXPECT_EQ(m_dispatcher.Calls[1].Param2, "b");
    // Record 203 went to the open-address hook (the stand-in's reports travel that way).
    EXPECT_EQ(m_before.size(), 1u);
}

TEST_F(CoreManagerTest, DeadHostEndsTheGameAndCanStartAgain)
{
    TVantor* game = StartWeb(5, 321);
    ASSERT_TRUE(WaitReady(game));
    const std::int64_t hostId = game->HostId();
    ASSERT_EQ(::kill(game->ProcessId(), SIGKILL), 0);
    ASSERT_TRUE(RunQtUntil([game] { return game->State() == TVantor::TState::Ended; }, 2000));
    EXPECT_FALSE(game->IsHostOpen());
    // Commands to an ended game go nowhere and wait for nothing.
    game->Reload();
    EXPECT_EQ(game->QueuedCommands(), 0u);

    auto* restart = game->findChild<QPushButton*>("restartGame");
    ASSERT_NE(restart, nullptr);
    restart->click();
    ASSERT_TRUE(RunQtUntil([this, hostId] { return m_manager->FindByHostId(hostId) == nullptr; }));
    ASSERT_EQ(m_manager->Games().size(), 1u);
    TVantor* second = m_manager->Games().front();
    EXPECT_EQ(second->GameId(), 321);
    EXPECT_NE(second->HostId(), hostId);
    EXPECT_EQ(second->parentWidget(), m_panel.get());
    EXPECT_TRUE(WaitReady(second));

    // A new start request for a game whose host ended starts it again as well.
    ASSERT_EQ(::kill(second->ProcessId(), SIGKILL), 0);
    ASSERT_TRUE(RunQtUntil([second] { return second->State() == TVantor::TState::Ended; }, 2000));
    TVantor* third = nullptr;
    EXPECT_TRUE(m_manager->StartWebGame(m_panel.get(), "Game", false, third, 42, {}, "http://127.0.0.1/g", 321));
    EXPECT_EQ(m_manager->Games(), std::vector<TVantor*>({third}));
    EXPECT_TRUE(WaitReady(third));
}

TEST_F(CoreManagerTest, RemovedGameEndsItsHost)
{
    TVantor* game = StartWeb(5, 321);
    ASSERT_TRUE(WaitReady(game));
    const pid_t pid = game->ProcessId();
    m_manager->RemoveGame(game->HostId());
    EXPECT_TRUE(m_manager->Games().empty());
    // The host got its close record and ended by itself; the manager reaped it.
    ASSERT_TRUE(RunQtUntil([pid] { return ::kill(pid, 0) != 0; }, TVantor::kCloseGraceMs));
}
} // namespace
