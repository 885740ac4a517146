// The global manager's client games: the transfer manager and its events, the game
// folders, downloads, unpacking, the start of a game file and the removal of a game.
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <system_error>

#include "app/ClientGameStart.h"
#include "app/FileManagerView.h"
#include "app/GameWebCalls.h"
#include "app/GlobalManager.h"
#include "app/Options.h"
#include "common/ClientVersion.h"
#include "common/FileOps.h"
#include "common/Folders.h"
#include "common/GameFolders.h"
#include "common/GlobalFunc.h"
#include "common/Mounts.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"
#include "common/QbMultiNotifier.h"
#include "data/DownHistroyMgr.h"
#include "data/GameManager.h"
#include "data/QbDatabase.h"
#include "download/DownRows.h"
#include "download/DownTask.h"
#include "download/FtpManager.h"
#include "download/InternetDownloader.h"
#include "download/SeedFileParser.h"
#include "download/Unrar.h"
#include "services/ServerApi.h"
#include "ui/DownCompleteNotify.h"
#include "ui/dialogs/frmDownTip.h"
#include "ui/frmMain.h"
#include "ui/images/GameImageCache.h"
#include "web/WebCommandDispatcher.h"

namespace fs = std::filesystem;

namespace
{
// Given to the transfer manager by CreateFtpManager as its client version.
constexpr std::uint16_t kTransferProtocolVersion = 6400;
// Tasks of this type also close the tip when they are removed, and they are never opened after
// unpacking.
constexpr int kGameTypeClientUpgrade = 3; // game type whose download tip the main window shows

// One key per transfer-manager event: each subscription is a handler of its own.
char g_ftpEventKeys[kFtpEventCount];

// The mount point that holds path, standing for its drive in the messages.
std::string DriveOf(const fs::path& path)
{
    // Keeps the longest mount point that contains path. With mounts "/" and "/media/disk",
    // "/media/disk/games/x" gives "/media/disk". Between mount points of equal length, the later
    // one wins. The path's root is used when no mount matches.
    fs::path best;
    for (const auto& mount : SystemMounts())
    {
        const auto relative = path.lexically_relative(mount.MountPoint);
        if (!relative.empty() && *relative.begin() != ".." && mount.MountPoint.string().size() >= best.string().size())
            best = mount.MountPoint;
    }
    return best.empty() ? path.root_path().string() : best.string();
}

// ASCII lowercasing through unsigned char, so bytes above 127 never reach tolower as negative
// values. Hashes and folder names compared with it ignore case.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

// Shared by the main thread, which writes Root in GameRoot, and the transfer manager's worker,
// which reads it through the down-path callback. Both hold Lock.
struct TGlobalManager::TGameRootCopy
{
    std::mutex Lock;
    fs::path Root;
};

// Reads the option on every call and, once the copy exists, stores it there too. Every main-thread
// call therefore refreshes what the worker sees; before CreateFtpManager it only returns the
// option.
fs::path TGlobalManager::GameRoot()
{
    fs::path root = Options().Paths.GamePath();
    if (m_gameRootCopy)
    {
        std::lock_guard guard(m_gameRootCopy->Lock);
        m_gameRootCopy->Root = root;
    }
    return root;
}

// Needs the database, downloader, thread manager and notifier manager to exist already, since it
// dereferences all four. WebCommands() may create the dispatcher here so that it receives the task
// view.
void TGlobalManager::CreateFtpManager()
{
    TFtpManagerConfig config;
    config.ConfigFolder = GetConfigFolder();
    config.ApiServerBase = m_deploy.ServerBase(TServerKind::Api);
    m_ftpManager = std::make_unique<TFtpManager>(*m_database, *m_downloader, *m_threadMgr, *m_notifierMgr, config);
    m_ftpManager->SetClientVersion(kTransferProtocolVersion);
    m_downloadTasks = std::make_unique<TFtpDownloadTasks>(*m_ftpManager);
    WebCommands().SetDownloadTasks(m_downloadTasks.get());
    // The worker asks for the download folder; it reads a copy the main thread keeps.
    m_gameRootCopy = std::make_shared<TGameRootCopy>();
    // The callback holds its own shared_ptr to the copy, so the struct stays alive for the worker
    // whatever happens to the manager's pointer.
    m_ftpManager->SetOnGetDownPath(
        [copy = m_gameRootCopy]
        {
            std::lock_guard guard(copy->Lock);
            return copy->Root;
        });
    // Fills the copy before activation, so the worker's first request does not see an empty path.
    GameRoot();
    // One subscription per event, each keyed by its own byte of g_ftpEventKeys, and each handler
    // passes its event number to OnFtpEvent. FileCompleted gets no subscription.
    for (std::size_t event = 0; event < kFtpEventCount; ++event)
    {
        if (static_cast<TFtpEvent>(event) == TFtpEvent::FileCompleted)
            continue; // the share library joins here when it exists
        m_ftpManager->Notifier(static_cast<TFtpEvent>(event))
            .Subscribe(this, -1, -1, kQbModelMainAsync,
                       TQbMethod(
                           this, &g_ftpEventKeys[event],
                           [this, event](TQbThread*, const void* data, std::size_t len)
                           { OnFtpEvent(static_cast<int>(event), data, len); },
                           "TGlobalManager::OnFtpEvent"));
    }
    // Activated only after the down-path callback and every subscription are in place. The option
    // limits are then applied to the running manager.
    m_ftpManager->SetActive(true);
    ApplyTransferLimits();
}

void TGlobalManager::StopFtpManager()
{
    // Maps saved, rows written and the queue flushed while the database is still open.
    if (m_ftpManager)
        m_ftpManager->SetActive(false);
}

TFtpManager& TGlobalManager::FtpManager() const
{
    QbAssert(m_ftpManager != nullptr, "GlobalManager: transfer manager does not exist");
    return *m_ftpManager;
}

void TGlobalManager::ApplyTransferLimits()
{
    // Does nothing before CreateFtpManager. Both values go from the options to the manager
    // unchanged.
    if (!m_ftpManager)
        return;
    const TDownOption& limits = Options().Down;
    m_ftpManager->SetMaxUpBandwide(limits.UpMaxSpeed);
    m_ftpManager->SetMaxDownBandwide(limits.DownMaxSpeed);
}

// DiskProblem carries the path as len bytes of text, not an event block. Its box names the mount
// point and says either that space is short or that the disk is missing. The box is not modal and
// deletes itself when closed.
void TGlobalManager::OnFtpEvent(int event, const void* data, std::size_t len)
{
    const auto kind = static_cast<TFtpEvent>(event);
    if (kind == TFtpEvent::DiskProblem)
    {
        const std::string path(static_cast<const char*>(data), len);
        const std::string drive = DriveOf(path);
        std::error_code ec;
        // With an error code, a failed check counts as a missing disk instead of throwing.
        const bool exists = fs::exists(drive, ec);
        auto* box = new QMessageBox(QMessageBox::Warning,
                                    exists ? QStringLiteral("磁盘空间不足") : QStringLiteral("磁盘不存在"),
                                    QStringLiteral("磁盘") + QString::fromStdString(drive) +
                                        (exists ? QStringLiteral(" 剩余空间不足，\r\n请清理磁盘后进行下载。")
                                                : QStringLiteral(" 不存在，\r\n请重新设置下载路径。")));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        return;
    }
    // Every other event carries an encoded block; a block that cannot be decoded drops the event.
    const auto block = DecodeEventBlock(data, len);
    if (!block)
        return;
    switch (kind)
    {
    case TFtpEvent::TaskAdded:
        // The tip appears only for this game type and only while the main window is visible; other
        // added tasks show nothing.
        if (block->GameType == kGameTypeClientUpgrade && !IsMainWindowHidden())
            ShowDownloadTip(TfrmDownTip::dmStarted, block->GameID);
        break;
    case TFtpEvent::TaskCompleted: OnDownloadCompleted(*block); break;
    // The codes follow OnDownloadInfo's list: 3 error, 4 removed, and 8, 9 and 10 for the check's
    // start, success and failure.
    case TFtpEvent::TaskError: emit OnDownloadInfo(block->GameID, 3, 0); break;
    case TFtpEvent::TaskRemoved:
        emit OnDownloadInfo(block->GameID, 4, 0);
        if (block->GameType == kGameTypeClientUpgrade)
            CloseDownloadTip();
        break;
    case TFtpEvent::VerifyBegin: emit OnDownloadInfo(block->GameID, 8, 100); break;
    case TFtpEvent::VerifyOk: emit OnDownloadInfo(block->GameID, 9, 100); break;
    case TFtpEvent::VerifyFailed: emit OnDownloadInfo(block->GameID, 10, 0); break;
    default: break;
    }
}

// Both connections use the main window as receiver or sender, so m_mainWindow must exist before
// this is called. Only a game whose page tab exists gets the calls.
void TGlobalManager::WireGamePageProgress()
{
    // The game's page tab hears what happens to its download and installation, and while it
    // is selected, the download's progress every second.
    connect(this, &TGlobalManager::OnDownloadInfo, m_mainWindow.get(),
            [this](qint64 gameId, int code, int percent)
            {
                if (TfmWeb* frame = m_mainWindow->GamePageFrame(gameId))
                    frame->CallDownloadInfo(code, 0, percent);
            });
    connect(m_mainWindow.get(), &TfrmMain::OnGamePageProgressDue, this,
            [this](qint64 gameId)
            {
                // Skipped when there is no task, no frame, or a TotalSize of 0 or less, which also
                // keeps the division below from dividing by zero. Code 1 means running, 11
                // fetching the seed, and 0 anything else. For example, 25 MB received of 100 MB
                // gives 25.0 percent.
                const auto task = m_ftpManager ? m_ftpManager->TaskInfoByGame(gameId) : std::nullopt;
                TfmWeb* frame = m_mainWindow->GamePageFrame(gameId);
                if (!task || task->TotalSize <= 0 || !frame)
                    return;
                const int code = task->State == kTaskRunning                               ? 1
                                 : task->State == TDownTaskInformation::kStateFetchingSeed ? 11
                                                                                           : 0;
                frame->CallDownloadInfo(code, static_cast<double>(task->Speed),
                                        static_cast<double>(task->RecvSize) * 100.0 /
                                            static_cast<double>(task->TotalSize));
            });
}

void TGlobalManager::StartDownload(int kind, int downType, bool download, const QString& hash, const QString& name,
                                   std::int64_t gameId)
{
    // A game that already has a task only gets it started again; no page is opened and download is
    // ignored.
    if (const auto task = FtpManager().TaskInfoByGame(gameId))
    {
        // Brought forward; the download list shows it once the side views exist.
        FtpManager().StartTask(task->ID);
        return;
    }
    OpenGamePageOf(gameId, name);
    // With force false, files already on disk are unpacked instead of downloaded.
    if (download)
        DownloadGame(name, hash, false, downType, kind, gameId);
}

void TGlobalManager::OpenGamePageOf(std::int64_t gameId, const QString& name)
{
    // An empty name is filled from the catalogue; it stays empty for a game the catalogue does not
    // know.
    QString title = name;
    if (title.isEmpty())
        if (const auto item = GameMgr().FindGame(gameId))
            title = QString::fromStdString(item->GameName);
    const std::string url = ServerApi().Request(TServerKind::Portal, "minihome/GamePage.aspx").Add("id", gameId).Url();
    emit OnOpenGamePage(gameId, title, QString::fromStdString(url));
}

std::vector<fs::path> TGlobalManager::FindDownloadedFiles(std::int64_t gameId, const std::string& hash, int downType)
{
    const fs::path root = GameRoot();
    // downType 1 marks a large game: a per-game backup folder and a seed with parts, instead of a
    // single package in the shared backup folder.
    const bool large = downType == 1;
    const fs::path folder = large ? GameFolders::BackupOf(root, gameId) : GameFolders::Backup(root);
    std::vector<fs::path> candidates;
    // The lines of SourceFile, with any trailing '\r' removed, are the folders where earlier
    // downloads of the game went.
    if (const auto item = GameMgr().FindGame(gameId))
        for (const auto& line : SplitText(item->SourceFile, "\n"))
            if (!line.empty() && line != "\r")
                candidates.emplace_back(line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
    // The backup folder is searched first unless this is a large game with recorded folders; then
    // only the recorded ones are searched. The first candidate that holds a file wins.
    if (candidates.empty() || !large)
        candidates.insert(candidates.begin(), folder);
    auto find = [&](const std::string& name) -> std::optional<fs::path>
    {
        for (const auto& candidate : candidates)
        {
            std::error_code ec;
            if (fs::is_regular_file(candidate / name, ec))
                return candidate / name;
        }
        return std::nullopt;
    };
    // Without the package nothing is returned, and the caller treats that as not downloaded.
    const auto package = find(GameFolders::PackageName(gameId, hash));
    if (!package)
        return {};
    std::vector<fs::path> found{*package};
    if (!large)
        return found;
    // A large game: every part its seed names must be there too.
    TSeedFileParser seed(*package);
    const std::size_t count = seed.FileCount();
    if (count == 0)
        return {};
    for (std::size_t k = 0; k < count; ++k)
    {
        const auto part = find(HashToText(seed.Items(k)->Hash) + ".qb");
        if (!part)
            return {};
        found.push_back(*part);
    }
    return found;
}

void TGlobalManager::DownloadGame(const QString& name, const QString& hash, bool force, int downType, int kind,
                                  std::int64_t gameId)
{
    const bool large = downType == 1;
    // Lowercased so the package name matches the one FindDownloadedFiles is given from the
    // catalogue's hash.
    const std::string hashText = Lower(hash.toStdString());
    const fs::path root = GameRoot();
    const fs::path folder = large ? GameFolders::BackupOf(root, gameId) : GameFolders::Backup(root);
    // A failure is only logged; the task is still added with this folder.
    if (!GameFolders::Create(folder))
        QbLogFmt("DownloadGame: the folder %s cannot be made", folder.c_str());
    // Without force, a complete set of files already present is unpacked and no task is added.
    if (!force)
        if (const auto found = FindDownloadedFiles(gameId, hashText, downType); !found.empty())
        {
            ExtractGame(gameId, found, kind);
            return;
        }
    // A large game requests its seed (isseed 1 with an empty hash); the others request the package
    // itself.
    TServerRequest request = large ? ServerApi()
                                         .Request(TServerKind::Api, "api/game/DownBigGame.aspx")
                                         .Add("id", gameId)
                                         .Add("hash", "")
                                         .Add("isseed", 1)
                                         .Add("ClientVer", kClientVersion)
                                   : ServerApi()
                                         .Request(TServerKind::Api, "api/game/DownGame.aspx")
                                         .Add("id", gameId)
                                         .Add("ClientVer", kClientVersion);
    // The task type chosen here, seed or game, later decides how OnDownloadCompleted records the
    // files.
    FtpManager().AddTask(name.toStdString(), GameFolders::PackageName(gameId, hashText),
                         static_cast<std::uint8_t>(kind), large ? kTaskSeed : kTaskGame, folder, request.Url(), 0,
                         TextToHash(hashText), gameId);
}

void TGlobalManager::OnDownloadCompleted(const TDownEventBlock& block)
{
    const std::int64_t gameId = block.GameID;
    const auto& files = block.DestFileNames;
    // SourceFile records where the files went. A seed task stores its distinct parent folders,
    // compared without case and joined by '\n': "a/x.qb", "A/y.qb" and "b/z.qb" give "a\nb". Other
    // tasks store the first file's full path. FindDownloadedFiles and RemoveGame read these lines
    // back.
    if (gameId > 0 && !files.empty())
    {
        std::string source;
        if (block.TaskType == kTaskSeed)
        {
            std::set<std::string> seen;
            for (const auto& file : files)
                if (seen.insert(Lower(file.parent_path().string())).second)
                    source += (source.empty() ? "" : "\n") + file.parent_path().string();
        }
        else
        {
            source = files.front().string();
        }
        GameMgr().SetSourceFile(source, gameId);
    }
    // Recorded also when the notification is shown: the download happened either way.
    if (gameId > 0)
        DownHistory().AddHistory(block.TaskName, gameId);
    // Only game and seed tasks of a known id, with files, go on to installation.
    if ((block.TaskType == kTaskGame || block.TaskType == kTaskSeed) && gameId > 0 && !files.empty())
    {
        const auto item = GameMgr().FindGame(gameId);
        // Not looked at: asked first, nothing installed until the user says so. (The game's
        // own tab not being the selected one joins this test with the page tabs.)
        if (item && IsMainWindowHidden() && Options().General.DownNotify && m_mainWindow)
        {
            // While the window is hidden and the option DownNotify is on, only the notification is
            // shown. Nothing is emitted or unpacked here; starting the game from the notification
            // goes through OpenGameById.
            ShowDownCompleteNotify(gameId, QString::fromStdString(item->GameName));
            return;
        }
        // The catalogue's hash and DownType are used to find the files, not the block's. Nothing
        // is unpacked when the game is unknown or a file is missing.
        emit OnDownloadInfo(gameId, 2, 100);
        if (item)
            if (const auto found = FindDownloadedFiles(gameId, Lower(item->GameHash), item->DownType); !found.empty())
                ExtractGame(gameId, found, block.GameType);
    }
}

void TGlobalManager::ShowDownCompleteNotify(std::int64_t gameId, const QString& name)
{
    // Nothing is shown when the main window has no screen.
    const QScreen* screen = m_mainWindow->screen();
    if (!screen)
        return;
    auto* notify = new TfrmDownCompleteNotify(gameId, name, ImageCache().GetImage("jpg", false, gameId),
                                              screen->geometry(), screen->availableGeometry());
    connect(notify, &TfrmDownCompleteNotify::OnStartGame, this, [this](qint64 id) { OpenGameById(id); });
    connect(notify, &TfrmDownCompleteNotify::OnClosed, this,
            [this](bool remind)
            {
                // A close during shutdown leaves the option DownNotify untouched.
                if (m_runState == rsRunning)
                    Options().General.DownNotify = remind;
            });
    // Entries whose notification is already deleted are pruned first, so the list does not grow
    // with each download.
    std::erase_if(m_notifications, [](const auto& open) { return open.isNull(); });
    m_notifications.emplace_back(notify);
    notify->Start();
}

std::vector<TfrmDownCompleteNotify*> TGlobalManager::DownCompleteNotifies() const
{
    // Only the notifications still alive are returned.
    std::vector<TfrmDownCompleteNotify*> open;
    for (const auto& notify : m_notifications)
        if (notify)
            open.push_back(notify.data());
    return open;
}

void TGlobalManager::CloseDownCompleteNotifies()
{
    // Closes each notification still alive and then forgets all of them, closed or not.
    for (const auto& notify : m_notifications)
        if (notify)
            notify->close();
    m_notifications.clear();
}

void TGlobalManager::ExtractGame(std::int64_t gameId, const std::vector<fs::path>& files, int gameType)
{
    const fs::path root = GameRoot();
    const fs::path target = GameFolders::Games(root, gameId);
    emit OnDownloadInfo(gameId, 5, 0);
    // The tip follows the installation only for the client-upgrade type.
    const bool tip = gameType == kGameTypeClientUpgrade;
    if (tip)
        ShowDownloadTip(TfrmDownTip::dmInstalling, gameId);
    TUnrarRec job;
    job.ID = gameId;
    // A large game's seed is no volume: its parts, in the seed's order, are.
    job.Volumes.assign(files.size() > 1 ? files.begin() + 1 : files.begin(), files.end());
    job.DestFolder = target;
    job.Owner = this;
    job.OnFail = [this, tip](TUnrar&, const TUnrarNotification& n)
    {
        emit OnDownloadInfo(n.ID, 7, 0);
        if (tip)
            ShowDownloadTip(TfrmDownTip::dmFailed, n.ID);
    };
    job.OnProgress = [this](TUnrar&, const TUnrarNotification& n) { emit OnDownloadInfo(n.ID, 5, n.Percent); };
    // The done callback runs MergeInstalledFolder before the tip says installed. The game is
    // opened only when the folder was accepted, the type is not client upgrade, and the program is
    // still running.
    job.OnDone = [this, root, gameType, tip](TUnrar&, const TUnrarNotification& n)
    {
        emit OnDownloadInfo(n.ID, 6, 100);
        const bool accepted = GameMgr().MergeInstalledFolder(n.ID, n.DestFolder, root, GetDataFolder() / "jpgs");
        // Offered once the folder is examined, so that "启动游戏" finds the game's file.
        if (tip)
            ShowDownloadTip(TfrmDownTip::dmInstalled, n.ID);
        if (accepted && gameType != kGameTypeClientUpgrade && m_runState == rsRunning)
            OpenGameById(n.ID);
    };
    // The result is not checked; the extraction is started either way.
    GameFolders::Create(target);
    Unrar().Extract(job);
}

bool TGlobalManager::LaunchClientGame(const TGameItem& item, bool installer)
{
    // An installer runs InstallName without the catalogue's command string. A game runs GamePath
    // with it. The runner option and the lookup of "wine" are handed to PlanClientStart.
    const std::string file = installer ? item.InstallName : item.GamePath;
    const auto plan = PlanClientStart(GameRoot(), file, installer ? QString() : QString::fromStdString(item.CmdString),
                                      QString::fromStdString(Options().Paths.GameRunner),
                                      [] { return QStandardPaths::findExecutable(QStringLiteral("wine")); });
    QString error = plan.Error;
    qint64 pid = 0;
    // After a start, an installer resets GameState to 0 before PlayGame records the play. When no
    // plan is made or the run fails, the box shows plan.Error or the error RunClientStart
    // reported.
    if (plan.Start && RunClientStart(*plan.Start, &error, &pid))
    {
        emit OnClientGameStarted(item.GameID, pid);
        QbLogFmt("client game %lld started%s", static_cast<long long>(item.GameID), installer ? " (installer)" : "");
        if (installer)
            GameMgr().UpdateGame(item.GameID, [](TGameItem& game) { game.GameState = 0; });
        GameMgr().PlayGame(item.GameID);
        return true;
    }
    auto* box = new QMessageBox(QMessageBox::Critical,
                                installer ? QStringLiteral("初始化失败") : QStringLiteral("错误"), error);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    return false;
}

void TGlobalManager::RemoveGame(std::int64_t gameId)
{
    const auto item = GameMgr().FindGame(gameId);
    // Unknown games and games of type 5 are left untouched.
    if (!item || item->GameType == 5)
        return;
    // The game's transfer task, if any, is removed before its files are deleted.
    if (m_ftpManager)
        if (const auto task = m_ftpManager->TaskInfoByGame(gameId))
            m_ftpManager->RemoveTask(task->ID);
    const fs::path root = GameRoot();
    const auto what = item->DownType == 1 ? TGameDeletion::SeedFolder : TGameDeletion::Package;
    // Each recorded line is deleted only when ConfineGameDeletion accepts it for this game and
    // kind. Other lines are logged and kept, yet SourceFile is cleared in both cases.
    for (const auto& line : SplitText(item->SourceFile, "\n"))
    {
        if (line.empty())
            continue;
        if (const auto path = ConfineGameDeletion(root, gameId, line, what))
        {
            std::error_code ec;
            fs::remove_all(*path, ec); // links inside are removed, never followed
        }
        else
        {
            QbLogFmt("RemoveGame %lld: %s is not the game's own, kept", static_cast<long long>(gameId), line.c_str());
        }
    }
    GameMgr().SetSourceFile("", gameId);
    // The installed folder is derived from GamePath and removed under the same confinement. An
    // empty GamePath removes nothing.
    if (!item->GamePath.empty())
        if (const auto folder = ConfineGameDeletion(root, gameId, item->GamePath, TGameDeletion::GameFolder))
        {
            std::error_code ec;
            fs::remove_all(*folder, ec);
        }
}

void TGlobalManager::OpenGameFolder(std::int64_t gameId)
{
    const auto item = GameMgr().FindGame(gameId);
    std::error_code ec;
    // A file that no longer exists falls through to the folder view, like a game the catalogue
    // does not know.
    if (item && !item->GamePath.empty() && fs::is_regular_file(item->GamePath, ec))
    {
        ShowFileInFileManager(QString::fromStdString(item->GamePath));
        return;
    }
    // The folder of the installed games; made when it is not there yet, so that it opens.
    const fs::path games = GameFolders::Games(GameRoot(), gameId).parent_path();
    GameFolders::Create(games);
    OpenFolderInFileManager(QString::fromStdString(games.string()));
}

TfrmDownTip* TGlobalManager::DownTip() const
{
    // Null once the tip widget has been deleted, and null before it is first shown.
    return m_downTip.data();
}

void TGlobalManager::ShowDownloadTip(int mode, std::int64_t gameId)
{
    // Without a main window no tip is created and the request is dropped.
    if (!m_mainWindow)
        return;
    // Created and wired once; later calls only change its mode and game.
    if (!m_downTip)
    {
        m_downTip = new TfrmDownTip(m_mainWindow.get(), &SkinManager());
        m_downTip->Follow(m_mainWindow->PageArea(), [window = m_mainWindow.get()] { return window->SplitterRight(); });
        // The download list comes with the side views; until then "查看下载" shows the
        // game's page, which follows the download.
        connect(m_downTip, &TfrmDownTip::OnShowDownloadList, this, [this](qint64 id) { OpenGamePageOf(id); });
        connect(m_downTip, &TfrmDownTip::OnShowGamePage, this, [this](qint64 id) { OpenGamePageOf(id); });
        connect(m_downTip, &TfrmDownTip::OnCancelDownload, this,
                [this](qint64 id)
                {
                    if (const auto task = FtpManager().TaskInfoByGame(id))
                        FtpManager().RemoveTask(task->ID);
                });
        connect(m_downTip, &TfrmDownTip::OnStartGame, this, [this](qint64 id) { OpenGameById(id); });
        connect(m_downTip, &TfrmDownTip::OnOpenFolder, this, [this](qint64 id) { OpenGameFolder(id); });
        connect(m_downTip, &TfrmDownTip::OnStatEvent, m_mainWindow.get(), &TfrmMain::OnStatEvent);
        // A fixed view selected closes it.
        connect(m_mainWindow.get(), &TfrmMain::OnFixedTabSelected, m_downTip, &TfrmDownTip::CloseTip);
    }
    const auto item = GameMgr().FindGame(gameId);
    // A game unknown to the catalogue is shown under its id number.
    const QString name = item ? QString::fromStdString(item->GameName) : QString::number(gameId);
    m_downTip->ShowTip(mode, gameId, name, ImageCache().GetImage("jpg", false, gameId));
}

void TGlobalManager::CloseDownloadTip()
{
    if (m_downTip)
        m_downTip->CloseTip();
}
