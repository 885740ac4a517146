// Entry of the main program: one instance per user, later starts hand their request to it.
#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QSessionManager>
#include <QTimer>

#include <optional>

#include <QPushButton>

#include "app/GameLauncher.h"
#include "app/GlobalManager.h"
#include "app/InstanceChannel.h"
#include "app/Options.h"
#include "app/StartupHooks.h"
#include "app/TestState.h"
#include "app/UnixSignals.h"
#include "app/ZenlaApplication.h"
#include "common/CmdLineParser.h"
#include "common/DeployConfig.h"
#include "common/Folders.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"
#include "data/GameList.h"
#include "data/UserWebGameGroupManager.h"
#include "download/FtpManager.h"
#include "hosting/CoreManager.h"
#include "qtsys/QtEnvironment.h"
#include "services/LinkOpener.h"
#include "services/RecommendListMgr.h"
#include "services/ServerMsgManager.h"
#include "skin/SkinManager.h"
#include "ui/BrowserCleanup.h"
#include "ui/DownCompleteNotify.h"
#include "ui/OperateTip.h"
#include "ui/dialogs/frmDownTip.h"
#include "ui/fmBottom.h"
#include "ui/frmMain.h"
#include "ui/frmPlatform.h"
#include "web/WebCommandDispatcher.h"
#include "web/WebProfile.h"
#include "web/fmWeb.h"

namespace
{
std::optional<TDeployConfig> LoadDeployConfig(TTestState& state)
{
    std::vector<std::string> errors;
    const auto file = TDeployConfig::DefaultPath();
    auto deploy = TDeployConfig::Load(file, errors);
    if (deploy)
        return deploy;
    QString text = QStringLiteral("%1:\n").arg(QString::fromStdString(file.string()));
    for (const auto& error : errors)
    {
        QbLog().Log(error, 0, TQbLog::kOutputThreshold);
        text += QString::fromStdString(error) + '\n';
    }
    state.Set(QStringLiteral("deployErrors"), static_cast<int>(errors.size()));
    if (!state.Enabled())
        QMessageBox::critical(nullptr, QStringLiteral("Zenla"), text);
    return std::nullopt;
}

// The request a first argument stands for. A "zenla://" link (as the desktop hands over a
// link clicked in a browser) is the link to open; anything else is a key:value| text.
QString RequestOf(const QString& argument)
{
    if (!IsZenlaLink(argument.toStdString()))
        return argument;
    return QStringLiteral("openlink:%1|").arg(QString::fromLatin1(argument.toUtf8().toBase64()));
}

// A record from a later start or another program, handled from the event loop.
void OnRecord(TGlobalManager& manager, quint32 id, const QByteArray& payload)
{
    switch (id)
    {
    case TInstanceChannel::kCommandLineRecord:
        manager.ShowMainWindow(false);
        if (!payload.isEmpty())
            manager.MainWindow().ApplyCommandLine(RequestOf(TInstanceChannel::DecodeText(payload)), true);
        break;
    case TInstanceChannel::kGameInfoRecord:
        manager.ShowMainWindow(false);
        manager.OpenGameFromInfo(TInstanceChannel::DecodeText(payload));
        break;
    default: break;
    }
}

// The running games, each with its host and its X window in the main window.
void TrackGames(TGlobalManager& manager, TTestState& state)
{
    if (!state.Enabled())
        return;
    TCoreManager& hosts = manager.CoreManager();
    auto dump = [&manager, &hosts, &state]
    {
        static const char* const kStates[] = {"created", "starting", "ready", "ended", "closed"};
        QJsonArray games;
        for (const TVantor* game : hosts.Games())
        {
            games.append(QJsonObject{{"hostId", static_cast<qint64>(game->HostId())},
                                     {"gameId", static_cast<qint64>(game->GameId())},
                                     {"kind", static_cast<int>(game->Kind())},
                                     {"state", kStates[static_cast<int>(game->State())]},
                                     {"pid", static_cast<qint64>(game->ProcessId())},
                                     {"window", static_cast<qint64>(game->HostWindow())},
                                     {"paused", game->Paused()},
                                     {"muted", game->Muted()},
                                     {"visible", game->isVisible()},
                                     {"userId", game->UserId()}});
            // The "start again" button of an ended game, where a click reaches it.
            if (const auto* restart = game->findChild<QPushButton*>(QStringLiteral("restartGame")))
            {
                const QPoint centre = restart->mapToGlobal(restart->rect().center());
                QJsonObject withButton = games.last().toObject();
                withButton["restart"] = QJsonArray{centre.x(), centre.y(), restart->isVisible()};
                games.replace(games.size() - 1, withButton);
            }
        }
        state.Set(QStringLiteral("games"), games);
        state.Set(QStringLiteral("muteAll"), hosts.MuteAll());
        const TVantor* selected = manager.MainWindow().SelectedGame();
        state.Set(QStringLiteral("selectedGame"), selected ? static_cast<qint64>(selected->HostId()) : 0);
        state.Set(QStringLiteral("mainWindow"), static_cast<qint64>(manager.MainWindow().internalWinId()));
        // The X window that holds the selected game's host window.
        state.Set(QStringLiteral("gameArea"), selected ? static_cast<qint64>(selected->internalWinId()) : 0);
    };
    QObject::connect(&hosts, &TCoreManager::OnGameAdded, &hosts,
                     [dump](TVantor* game)
                     {
                         QObject::connect(game, &TVantor::OnResized, game, [dump] { dump(); });
                         dump();
                     });
    // Once more after the event loop has laid out what the change showed.
    QObject::connect(&hosts, &TCoreManager::OnGameStateChanged, &hosts,
                     [dump, &hosts]
                     {
                         dump();
                         QTimer::singleShot(200, &hosts, dump);
                     });
    QObject::connect(&hosts, &TCoreManager::OnGameRemoved, &hosts, [dump] { dump(); });
    QObject::connect(
        &manager.Launcher(), &TGameLauncher::OnGameShown, &hosts, [dump] { dump(); }, Qt::QueuedConnection);
    QObject::connect(&manager.MainWindow(), &TfrmMain::OnSelectedPageChanged, &hosts, dump, Qt::QueuedConnection);
    dump();
}

// The transfer manager's tasks, the DownloadInfo codes sent so far and the last client
// game started.
void TrackDownloads(TGlobalManager& manager, TTestState& state)
{
    if (!state.Enabled())
        return;
    auto tasks = [&manager, &state]
    {
        QJsonArray list;
        TFtpManager& ftp = manager.FtpManager();
        for (int i = 0, count = ftp.TaskCount(); i < count; ++i)
            if (const auto info = ftp.TaskInfo(i))
                list.append(QJsonObject{{"id", info->ID},
                                        {"gameId", static_cast<qint64>(info->GameID)},
                                        {"name", QString::fromStdString(info->TaskName)},
                                        {"taskType", info->TaskType},
                                        {"state", info->State},
                                        {"error", info->Error},
                                        {"total", static_cast<qint64>(info->TotalSize)},
                                        {"received", static_cast<qint64>(info->RecvSize)},
                                        {"speedLimit", static_cast<qint64>(info->SpeedLimit)}});
        state.Set(QStringLiteral("tasks"), list);
        // The notifications on screen, with where their "启动" button is.
        QJsonArray notifies;
        for (const TfrmDownCompleteNotify* notify : manager.DownCompleteNotifies())
        {
            QJsonObject entry{{"gameId", static_cast<qint64>(notify->GameId())},
                              {"window", static_cast<qint64>(notify->winId())},
                              {"geometry", QJsonArray{notify->x(), notify->y(), notify->width(), notify->height()}}};
            if (const auto* start = notify->findChild<QPushButton*>(QStringLiteral("startGame")))
            {
                const QPoint centre = start->mapToGlobal(start->rect().center());
                entry["start"] = QJsonArray{centre.x(), centre.y()};
            }
            notifies.append(entry);
        }
        state.Set(QStringLiteral("downNotify"), notifies);
        // The download tip, with where its actions are.
        QJsonObject tip;
        if (const TfrmDownTip* downTip = manager.DownTip(); downTip && downTip->isVisible())
        {
            tip =
                QJsonObject{{"gameId", static_cast<qint64>(downTip->GameId())},
                            {"mode", downTip->Mode()},
                            {"text", downTip->Text()},
                            {"geometry", QJsonArray{downTip->x(), downTip->y(), downTip->width(), downTip->height()}}};
            for (const char* name : {"lblAction1", "lblAction2"})
                if (const auto* action = downTip->findChild<QWidget*>(QString::fromLatin1(name));
                    action && action->isVisible())
                {
                    const QPoint centre = action->mapToGlobal(action->rect().center());
                    tip[QString::fromLatin1(name)] = QJsonArray{centre.x(), centre.y()};
                }
        }
        state.Set(QStringLiteral("downTip"), tip);
    };
    auto* timer = new QTimer(&manager);
    QObject::connect(timer, &QTimer::timeout, &manager, tasks);
    timer->start(250);
    auto infos = std::make_shared<QJsonArray>();
    QObject::connect(&manager, &TGlobalManager::OnDownloadInfo, &manager,
                     [&state, infos, tasks](qint64 gameId, int code, int percent)
                     {
                         infos->append(QJsonArray{gameId, code, percent});
                         state.Set(QStringLiteral("downloadInfo"), *infos);
                         tasks();
                     });
    QObject::connect(&manager, &TGlobalManager::OnClientGameStarted, &manager,
                     [&state](qint64 gameId, qint64 pid) {
                         state.Set(QStringLiteral("clientGame"), QJsonObject{{"gameId", gameId}, {"pid", pid}});
                     });
    tasks();
}

// The main window's tabs, selection, login caption and where its named controls are, for
// the tests' clicks.
void TrackTabs(TfrmMain& window, TTestState& state)
{
    const auto dump = [&window, &state]
    {
        QJsonArray tabs;
        for (int i = 0; i < window.PageTabCount(); ++i)
        {
            const TPageObj* page = window.PageOfTab(i);
            if (!page)
                continue;
            const TVantor* host = page->Host();
            static const char* const kKinds[] = {"page", "web game", "flash"};
            QJsonObject tab{{"pageId", static_cast<qint64>(page->PageId())},
                            {"kind", kKinds[static_cast<int>(page->Kind())]},
                            {"caption", window.TabCaption(i)},
                            {"hostPid", host ? static_cast<qint64>(host->ProcessId()) : 0},
                            {"hostId", host ? static_cast<qint64>(host->HostId()) : 0}};
            const QRect rect = window.PageTabScreenRect(i);
            const QRect closeBox = window.PageTabCloseScreenRect(i);
            tab["rect"] = QJsonArray{rect.x(), rect.y(), rect.width(), rect.height()};
            tab["close"] = QJsonArray{closeBox.x(), closeBox.y(), closeBox.width(), closeBox.height()};
            if (const TfmOperateTip* strip = page->Strip())
                tab["strip"] = QJsonObject{{"kind", strip->Kind()}, {"text", strip->Text()}};
            tabs.append(tab);
        }
        state.Set(QStringLiteral("tabs"), tabs);
        state.Set(QStringLiteral("pageTabIndex"), window.PageTabIndex());
        state.Set(QStringLiteral("fixedTabIndex"), window.FixedTabIndex());
        state.Set(QStringLiteral("fullScreen"), window.IsFullScreen());
        // The full-screen window's place on the screen and its X window (the tests look
        // for the game's window inside it).
        if (const TfrmPlatform* platform = window.PlatformWindow(); platform && window.IsFullScreen())
        {
            const QRect place = platform->frameGeometry();
            state.Set(QStringLiteral("platformWindow"),
                      QJsonObject{{"rect", QJsonArray{place.x(), place.y(), place.width(), place.height()}},
                                  {"window", static_cast<qint64>(platform->winId())},
                                  {"gameArea", static_cast<qint64>(platform->GameArea()->winId())},
                                  {"visible", platform->isVisible()}});
        }
        else
            state.Set(QStringLiteral("platformWindow"), QJsonValue());
        state.Set(QStringLiteral("mainWindow"), static_cast<qint64>(window.winId()));
        state.Set(QStringLiteral("loginCaption"), window.LoginCaption());
        QJsonObject controls;
        for (const auto& [name, rect] : window.NamedControlRects())
            controls[name] = QJsonArray{rect.x(), rect.y(), rect.width(), rect.height()};
        state.Set(QStringLiteral("controls"), controls);
    };
    QObject::connect(&window, &TfrmMain::OnPageTabsChanged, &window, dump);
    // Queued: the page area has shown the selected page by then.
    QObject::connect(&window, &TfrmMain::OnSelectedPageChanged, &window, dump, Qt::QueuedConnection);
    QObject::connect(&window, &TfrmMain::OnFixedTabSelected, &window, dump);
    // Once the window manager has placed the full-screen window (or the main window again).
    QObject::connect(&window, &TfrmMain::OnFullScreenChanged, &window,
                     [&window, dump]
                     {
                         dump();
                         QTimer::singleShot(300, &window, dump);
                         QTimer::singleShot(1000, &window, dump);
                     });
    // Once the window manager has placed the window.
    QObject::connect(&window, &TfrmMain::OnVisibleChanged, &window,
                     [&window, dump]
                     {
                         QTimer::singleShot(300, &window, dump);
                         QTimer::singleShot(1500, &window, dump);
                     });
    QObject::connect(&window, &TfrmMain::OnPageLoaded, &window, dump);
    dump();
    if (!state.Enabled())
        return;
    // The modal dialog open now (a question of the window), its caption and where its
    // named controls are; null when none is open.
    auto* dialogs = new QTimer(&window);
    QObject::connect(
        dialogs, &QTimer::timeout, &window,
        [&state]
        {
            const QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible())
            {
                state.Set(QStringLiteral("dialog"), QJsonValue());
                return;
            }
            QJsonObject controls;
            for (const QWidget* child : dialog->findChildren<QWidget*>())
                if (!child->objectName().isEmpty() && child->isVisibleTo(dialog))
                {
                    const QPoint origin = child->mapToGlobal(QPoint(0, 0));
                    controls[child->objectName()] = QJsonArray{origin.x(), origin.y(), child->width(), child->height()};
                }
            state.Set(
                QStringLiteral("dialog"),
                QJsonObject{{"title", dialog->windowTitle()}, {"name", dialog->objectName()}, {"controls", controls}});
        });
    dialogs->start(250);
}

// The cleanup button's last balloon and the text of its end box.
void TrackCleanup(TGlobalManager& manager, TTestState& state)
{
    if (!state.Enabled())
        return;
    auto cleanup = std::make_shared<QJsonObject>();
    QObject::connect(&manager.BrowserCleanup(), &TBrowserCleanup::OnBalloon, &manager,
                     [&state, cleanup](const QString& text)
                     {
                         (*cleanup)[QStringLiteral("balloon")] = text;
                         (*cleanup)[QStringLiteral("balloons")] = (*cleanup)[QStringLiteral("balloons")].toInt() + 1;
                         state.Set(QStringLiteral("cleanup"), *cleanup);
                     });
    QObject::connect(&manager.BrowserCleanup(), &TBrowserCleanup::OnFinished, &manager,
                     [&state, cleanup](const QString& text)
                     {
                         (*cleanup)[QStringLiteral("box")] = text;
                         (*cleanup)[QStringLiteral("finished")] = (*cleanup)[QStringLiteral("finished")].toInt() + 1;
                         state.Set(QStringLiteral("cleanup"), *cleanup);
                     });
}

// The shown game bar: its game and its buttons' states, hints and places (the places are
// in "controls" as well).
void TrackGameBar(TfrmMain& window, TTestState& state)
{
    if (!state.Enabled())
        return;
    auto last = std::make_shared<QJsonObject>();
    const auto dump = [&window, &state, last]
    {
        QJsonObject bar;
        if (const TfmBottom* shown = window.ShownBottomBar())
        {
            QJsonObject buttons;
            for (const TBarButton* button : shown->findChildren<TBarButton*>())
            {
                const QPoint centre = button->mapToGlobal(button->rect().center());
                buttons[button->objectName()] = QJsonObject{{"visible", button->isVisibleTo(shown)},
                                                            {"enabled", button->isEnabled()},
                                                            {"value", button->Value()},
                                                            {"hint", button->Hint()},
                                                            {"centre", QJsonArray{centre.x(), centre.y()}}};
            }
            bar = QJsonObject{
                {"name", shown->objectName()}, {"gameId", static_cast<qint64>(shown->GameId())}, {"buttons", buttons}};
        }
        if (bar == *last)
            return;
        *last = bar;
        state.Set(QStringLiteral("gameBar"), bar);
    };
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, &window, dump);
    timer->start(200);
    dump();
}

void TrackState(TGlobalManager& manager, TTestState& state)
{
    TfrmMain& window = manager.MainWindow();
    QObject::connect(&window, &TfrmMain::OnPageLoaded,
                     [&state](bool ok, const QString& url, const QString& title)
                     {
                         QbLogFmt("portal page %s: %s", ok ? "loaded" : "failed", qPrintable(url));
                         state.Set(QStringLiteral("pageLoaded"), ok);
                         state.Set(QStringLiteral("pageTitle"), title);
                     });
    // Each frame of the window (the portal frame and every page tab's): whether it shows
    // the failure panel, the caption its page asked for (command 104), and where it is on
    // the screen, for the tests' clicks.
    const auto trackFrame = [&state](TfmWeb* frame)
    {
        QObject::connect(frame, &TfmWeb::OnFailedChanged, frame,
                         [&state, frame](bool failed)
                         {
                             const QWidget* refresh = frame->FailurePanel()->RefreshButton();
                             const QPoint centre = refresh->mapToGlobal(refresh->rect().center());
                             state.Set(QStringLiteral("frameRefresh"), QJsonArray{centre.x(), centre.y()});
                             state.Set(QStringLiteral("frameFailed"), failed);
                         });
        QObject::connect(frame, &TfmWeb::OnTitle, frame,
                         [&state](const QString& title) { state.Set(QStringLiteral("webTitle"), title); });
        QObject::connect(frame, &TfmWeb::OnLoaded, frame,
                         [&state, frame]
                         {
                             const QPoint origin = frame->mapToGlobal(QPoint(0, 0));
                             // The frame loaded last is the one the tests look at.
                             state.Set(QStringLiteral("frameFailed"), frame->Failed());
                             state.Set(QStringLiteral("webFrame"),
                                       QJsonArray{origin.x(), origin.y(), frame->width(), frame->height()});
                         });
    };
    trackFrame(&window.WebFrame());
    QObject::connect(&window, &TfrmMain::OnFrameCreated, &window, trackFrame);
    state.Set(QStringLiteral("frameFailed"), window.WebFrame().Failed());
    // The names of the cookies a game host would be given (never their values).
    QObject::connect(&manager.PortalProfile(), &TWebProfile::OnCookiesChanged, &window,
                     [&state, &manager]
                     {
                         QJsonArray names;
                         for (const std::string& line : manager.PortalCookieLines())
                             names.append(QString::fromStdString(line.substr(0, line.find('='))));
                         state.Set(QStringLiteral("webCookies"), names);
                     });
    // The latest page commands and how each ended, oldest first.
    QObject::connect(&manager, &TGlobalManager::OnWebCommandDone,
                     [&state, &manager]
                     {
                         QJsonArray commands;
                         for (const TWebCommandRecord& record : manager.WebCommands().Recent())
                             commands.append(QJsonObject{
                                 {QStringLiteral("id"), record.CmdId},
                                 {QStringLiteral("outcome"), QString::fromUtf8(OutcomeName(record.Outcome))}});
                         state.Set(QStringLiteral("webCommands"), commands);
                     });
    QObject::connect(&window, &TfrmMain::OnVisibleChanged,
                     [&state](bool visible) { state.Set(QStringLiteral("mainWindowVisible"), visible); });
    QObject::connect(&manager, &TGlobalManager::OnRunStateChanged,
                     [&state](int runState)
                     {
                         state.Set(QStringLiteral("runState"), runState == TGlobalManager::rsRunning
                                                                   ? QStringLiteral("running")
                                                                   : QStringLiteral("closing"));
                     });
    QObject::connect(&window, &TfrmMain::OnPageTabOpened,
                     [&state](const QString& title, const QUrl& url, qint64 gameId)
                     {
                         state.Set(QStringLiteral("pageTab"), QJsonObject{{QStringLiteral("title"), title},
                                                                          {QStringLiteral("url"), url.toString()},
                                                                          {QStringLiteral("gameId"), gameId}});
                     });
    QObject::connect(&manager, &TGlobalManager::OnLoginStateChanged,
                     [&state, &manager]
                     {
                         // Never the token: the state file is read by tests and left behind.
                         const TLoginState& login = manager.Login();
                         state.Set(QStringLiteral("login"), QJsonObject{{QStringLiteral("loggedIn"), login.LoggedIn},
                                                                        {QStringLiteral("userId"), login.UserId},
                                                                        {QStringLiteral("userName"), login.UserName},
                                                                        {QStringLiteral("temp"), login.IsTemp}});
                     });
    QObject::connect(&manager, &TGlobalManager::OnBossKeyHiddenChanged,
                     [&state](bool hidden) { state.Set(QStringLiteral("bossKeyHidden"), hidden); });
    QObject::connect(
        &manager, &TGlobalManager::OnRecommendListLoaded,
        [&manager, &state]
        {
            const TRecommendListMgr& list = manager.RecommendListMgr();
            state.Set(QStringLiteral("recommendList"),
                      QJsonObject{{QStringLiteral("version"), list.Version()},
                                  {QStringLiteral("games"), static_cast<qint64>(list.GameCount())},
                                  {QStringLiteral("recommended"), static_cast<qint64>(list.RecommendedCount())}});
        });
    const auto webGames = [&manager, &state]
    {
        const TServerMsgManager& games = manager.ServerMsgMgr();
        state.Set(QStringLiteral("webGames"),
                  QJsonObject{{QStringLiteral("version"), QString::fromStdString(games.Version())},
                              {QStringLiteral("games"), static_cast<qint64>(games.GroupCount())}});
    };
    QObject::connect(&manager, &TGlobalManager::OnWebGamesLoaded, webGames);
    // Nothing of this build opens the web game list yet (the favourites window will): the
    // dump reads it, which creates it.
    if (state.Enabled())
        webGames();
    TrackGames(manager, state);
    TrackDownloads(manager, state);
    TrackCleanup(manager, state);
    TrackTabs(window, state);
    TrackGameBar(window, state);
    state.Set(QStringLiteral("bossKeyHidden"), false);
    state.Set(QStringLiteral("SkinID"), manager.SkinManager().SkinID());
    state.Set(QStringLiteral("portalUrl"), QString::fromStdString(manager.Deploy().ServerBase(TServerKind::Portal)));
    state.Set(QStringLiteral("runState"), QStringLiteral("running"));
    state.Set(QStringLiteral("mainWindowVisible"), false);
    state.Set(QStringLiteral("pid"), static_cast<qint64>(QCoreApplication::applicationPid()));
    // What the side views show: the my-games list, newest first, and the groups (never a
    // password). Only for tests: the lists are otherwise loaded when first needed.
    if (!state.Enabled())
        return;
    const auto dumpMyGames = [&manager, &state]
    {
        QJsonArray ids;
        TGameListManager& lists = manager.GameLists();
        for (const TGameListItem& item : lists.GetListItems(lists.MyGamesListID()))
            ids.append(static_cast<qint64>(item.GameID));
        state.Set(QStringLiteral("myGames"), ids);
    };
    const auto dumpGroups = [&manager, &state]
    {
        QJsonArray groups;
        for (const TUserWebGameGroup& group : manager.GroupMgr().Groups())
            groups.append(QJsonObject{{QStringLiteral("name"), QString::fromStdString(group.GroupName())},
                                      {QStringLiteral("type"), group.GroupType},
                                      {QStringLiteral("entries"), group.EntryCount()},
                                      {QStringLiteral("locked"), group.Locked}});
        state.Set(QStringLiteral("groups"), groups);
    };
    QObject::connect(&manager, &TGlobalManager::OnGameListUpdate,
                     [dumpMyGames](qint64, int phase)
                     {
                         if (phase == TGameListManager::kUpdateEnd)
                             dumpMyGames();
                     });
    QObject::connect(&manager, &TGlobalManager::OnGroupsChanged, dumpGroups);
    dumpMyGames();
    dumpGroups();
}
} // namespace

int main(int argc, char** argv)
{
    if (const auto data = GetDataFolder(); !data.empty())
        InstallFatalSignalHandler(data / "Zenlabox.dmp");
    // Only the first argument counts; taken before the toolkit looks at the command line.
    const QString argument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    PrepareQtEnvironment();
    TZenlaApplication app(argc, argv);

    QString refusal;
    const QString runtimeFolder = TInstanceChannel::RuntimeFolder(&refusal);
    if (runtimeFolder.isEmpty())
    {
        // Another local user could hold the lock or take the socket there.
        QbLogFmt("Zenlabox: refusing the runtime folder: %s", qPrintable(refusal));
        if (!TTestState().Enabled())
            QMessageBox::critical(nullptr, QStringLiteral("Zenla"),
                                  QStringLiteral("Zenla cannot start safely:\n%1").arg(refusal));
        return 3;
    }
    TInstanceChannel channel(runtimeFolder);
    // A previous instance may still wait in its desktop tip: close it first.
    TInstanceChannel::SendRecord(channel.TipServerName(), TInstanceChannel::kCloseTipRecord, {}, 200);

    switch (channel.Acquire(argument))
    {
    case TInstanceChannel::TStart::Forwarded:
    case TInstanceChannel::TStart::Silent: return 0;
    case TInstanceChannel::TStart::Refused:
        if (!TTestState().Enabled())
            QMessageBox::warning(nullptr, QStringLiteral("Zenla"),
                                 QStringLiteral("The command line is too long to be handed to the running Zenla."));
        return 1;
    case TInstanceChannel::TStart::First: break;
    }
    QbLog().Log("Zenlabox starting, version " ZENLA_VERSION);
    // Installed before anything else starts: a stop request that comes during start-up is
    // acted on as soon as the event loop runs.
    TUnixSignals signals_;
    const bool mini = !argument.isEmpty() && TCmdLineParser(argument.toStdString()).GetBool("mini");

    QString caption;
    bool showTip = false;
    if (!UpgradeHandOff())
    {
        TTestState state;
        const auto deploy = LoadDeployConfig(state);
        if (!deploy)
            return 2;
        const QString title = QStringLiteral("Zenla游戏盒 v%1").arg(QStringLiteral(ZENLA_VERSION));
        QApplication::setApplicationDisplayName(title);

        auto manager = std::make_unique<TGlobalManager>(*deploy);
        manager->Init(title);
        TrackState(*manager, state);
        manager->MainWindow().ApplyCommandLine(RequestOf(argument), false);
        // With "mini" the program starts in the tray; the stored request waits for the
        // window's first show.
        if (!mini)
            manager->ShowMainWindow(false);
        else if (!manager->MainWindow().TrayPresent())
            manager->MainWindow().MinimizeWindow(); // no tray to start in: never a program without window

        // Every handler that reaches the manager has it as its context, so none can run
        // once it is gone (the desktop tip runs an event loop after that).
        TGlobalManager* const global = manager.get();
        QObject::connect(&channel, &TInstanceChannel::RecordReceived, global,
                         [global](quint32 id, const QByteArray& payload) { OnRecord(*global, id, payload); });
        // A closing program takes no more requests: their senders wait for the lock instead.
        QObject::connect(global, &TGlobalManager::OnRunStateChanged, &channel,
                         [&channel](int runState)
                         {
                             if (runState == TGlobalManager::rsClosing)
                                 channel.StopListening();
                         });
        channel.Listen();
        QObject::connect(&signals_, &TUnixSignals::OnSignal, global,
                         [global](int signal)
                         {
                             QbLogFmt("Zenlabox: signal %d, quitting", signal);
                             global->Quit();
                         });
        // The end of the desktop session takes the same way out, so queued data is written.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, global,
                         [global](QSessionManager&) { global->Quit(); });

        app.exec();
        channel.StopListening();

        // The one-time desktop tip: the option is cleared before the manager writes the
        // settings, so the tip appears once.
        caption = manager->DesktopCaption();
        showTip = manager->Options().General.DesktopIcoNotify;
        if (showTip)
            manager->Options().General.DesktopIcoNotify = false;
        try
        {
            manager->Destroy();
        }
        catch (const std::exception& e)
        {
            QbLogFmt("GlobalManager.Free Exception %s", e.what());
        }
        catch (...)
        {
            QbLog().Log("GlobalManager.Free Exception (not a standard exception)");
        }
        manager.reset();
        state.Set(QStringLiteral("runState"), QStringLiteral("closed"));
        // Tests: ZENLA_TEST_LINGER_MS keeps the event loop running after the manager is gone,
        // as the desktop tip will, so that signals arriving then can be checked.
        if (const int lingerMs = qEnvironmentVariableIntValue("ZENLA_TEST_LINGER_MS"); lingerMs > 0)
        {
            QbLogFmt("Zenlabox: lingering %d ms after the manager", lingerMs);
            QEventLoop linger;
            QTimer::singleShot(lingerMs, &linger, &QEventLoop::quit);
            linger.exec();
        }
    }
    channel.Release();
    if (showTip && !caption.isEmpty())
        ShowDesktopTip(caption);
    return 0;
}
