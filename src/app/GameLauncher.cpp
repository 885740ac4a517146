/*
 * Turns requests to open a game into a start: by catalogue id, from a page's JSON description, or
 * from a catalogue item. Web games get a web host in the game panel. Flash games get a Flash host,
 * and when their movie file is missing it is first fetched, checked and stored. Client games are
 * played, installed or downloaded through hooks. Every hook is optional and checked before use.
 * The asynchronous paths, a server lookup and a movie fetch, capture a QPointer and re-enter
 * OpenGameById or LaunchFlashGame only while the launcher still exists. Each started host is
 * resized to the panel and announced through OnGameShown.
 */
#include "app/GameLauncher.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <system_error>

#include "common/FileOps.h"
#include "common/QbLog.h"
#include "data/GameManager.h"
#include "data/SwfHeader.h"
#include "download/InternetDownloader.h"
#include "hosting/CoreManager.h"
#include "services/GameInfoFetcher.h"
#include "services/LaunchRequests.h"
#include "web/WebCommands.h"

namespace
{
bool IsWebAddress(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url));
    return parsed.isValid() && (parsed.scheme() == u"http" || parsed.scheme() == u"https") && !parsed.host().isEmpty();
}

bool IsFile(const std::string& path)
{
    std::error_code error;
    // An empty path is false at once, and the error_code overload keeps a failing lookup from
    // throwing.
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}
} // namespace

TGameLauncher::TGameLauncher(TServices services, THooks hooks, QObject* parent)
    : QObject(parent), m_services(services), m_hooks(std::move(hooks))
{
}

TGameLauncher::~TGameLauncher()
{
    // Downloads started with this object as owner, such as the movie fetch in InstallMovie, are
    // released with it.
    m_services.Downloader.RemoveOwner(this);
}

void TGameLauncher::OpenGameById(std::int64_t gameId)
{
    const auto item = m_services.Games.FindGame(gameId);
    // A web game found in the catalogue opens with newRequest false, so LaunchGame gets mode 0.
    if (item && item->GameType == kGameTypeWeb)
    {
        OpenWebGame(QString::fromStdString(item->GameName), QString::fromStdString(item->GameUrl), false,
                    QString::fromStdString(item->BBSUrl), QString::fromStdString(item->SupportUrl),
                    QString::fromStdString(item->PayPage), QString::fromStdString(item->HomePage), gameId);
        return;
    }
    if (item)
    {
        OpenOrDownloadGame(item->GameType, item->DownType, QString::fromStdString(item->GameHash),
                           QString::fromStdString(item->GameName), gameId);
        m_services.Fetcher.FetchTipsIfMissing(gameId);
        return;
    }
    // Ids of zero or less that are not in the catalogue are dropped without asking the server.
    if (gameId <= 0)
        return;
    // Unknown here: ask the server, and start again once its answer is in the catalogue.
    QbLogFmt("game %lld is not in the catalogue, asking the server", static_cast<long long>(gameId));
    m_services.Fetcher.FetchGameInfo(gameId,
                                     [self = QPointer<TGameLauncher>(this)](std::int64_t id)
                                     {
                                         // The QPointer turns the callback into a no-op once the
                                         // launcher is gone. When the Running hook is set it must
                                         // also return true, while an unset hook counts as
                                         // running.
                                         if (self && (!self->m_hooks.Running || self->m_hooks.Running()))
                                             self->OpenGameById(id);
                                     });
}

bool TGameLauncher::OpenGameFromInfo(const QString& json)
{
    const auto param = TWebParam::Parse(json.toStdString());
    const auto info = param ? ReadGameInfo(*param) : std::nullopt;
    if (!info)
    {
        QbLog().Log("game description from a page: no info1 and info2, ignored");
        return false;
    }
    return OpenGameFromInfo(*info);
}

bool TGameLauncher::OpenGameFromInfo(const TGameInfo& info)
{
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    // Types 1 to kLastDownloadGameType take the download path, with the page's Url passed along as
    // the Flash movie address. The web type starts as a new request.
    if (info.Type >= 1 && info.Type <= kLastDownloadGameType)
        OpenOrDownloadGame(static_cast<int>(info.Type), static_cast<int>(info.DownType), text(info.Hash),
                           text(info.Name), info.GameId, text(info.Url));
    else if (info.Type == kGameTypeWeb)
        OpenWebGame(text(info.Name), text(info.Url), true, text(info.BbsUrl), text(info.SupportUrl), text(info.PayUrl),
                    text(info.HomeUrl), info.GameId);
    else
    {
        QbLogFmt("game description from a page: type %lld is not started", static_cast<long long>(info.Type));
        return false;
    }
    return true;
}

void TGameLauncher::OpenWebGame(const QString& name, const QString& url, bool newRequest, const QString& forum,
                                const QString& support, const QString& pay, const QString& home, std::int64_t gameId)
{
    // Only positive ids have an icon to prefetch.
    if (m_hooks.PrefetchIcon && gameId > 0)
        m_hooks.PrefetchIcon(gameId);
    TGameStartRequest request;
    request.GameID = gameId;
    request.GameType = kGameTypeWeb;
    request.Name = name.toStdString();
    request.Url = url.toStdString();
    request.BbsUrl = forum.toStdString();
    request.SupportUrl = support.toStdString();
    request.PayUrl = pay.toStdString();
    request.HomeUrl = home.toStdString();
    const auto item = m_services.Games.PrepareWebGame(request);
    if (!item)
    {
        QbLogFmt("web game %lld: the request could not be merged, not started", static_cast<long long>(gameId));
        return;
    }
    // mode is 1 for a request from a page and 0 otherwise. userId is -1 when no UserId hook is
    // set. The catalogue's page addresses are updated after the start.
    LaunchGame(*item, m_hooks.UserId ? m_hooks.UserId() : -1, newRequest ? 1 : 0, {});
    m_services.Games.UpdateWebGamePages(request);
}

void TGameLauncher::OpenOrDownloadGame(int kind, int downType, const QString& hash, const QString& name,
                                       std::int64_t gameId, const QString& movieUrl)
{
    TGameStartRequest request;
    request.GameID = gameId;
    request.GameType = kind;
    request.DownType = downType;
    request.Hash = hash.toStdString();
    request.Name = name.toStdString();
    auto item = m_services.Games.MergeDownloadGame(request);
    if (!item)
        return;
    // Marked as played as soon as the merge succeeds, even when the result is an installer run or
    // a download.
    Played(gameId);
    // A Flash game with no stored address adopts the page's movie address. The item is read again
    // afterwards, because the earlier copy does not hold the new GameUrl.
    if (item->GameType == kGameTypeFlash && item->GameUrl.empty() && IsWebAddress(movieUrl.toStdString()))
    {
        m_services.Games.UpdateGame(gameId, [&movieUrl](TGameItem& game) { game.GameUrl = movieUrl.toStdString(); });
        item = m_services.Games.FindGame(gameId);
        if (!item)
            return;
    }
    if (item->GameType != kGameTypeFlash)
    {
        // A client game: play it when installed, else run its installer, else fetch it.
        if (m_services.Games.IsGameAvailable(*item))
            LaunchGame(*item, -1, 0, {});
        else if (IsFile(item->InstallName) && m_hooks.LaunchClientGame)
            m_hooks.LaunchClientGame(*item, true);
        else if (m_hooks.StartDownload)
            m_hooks.StartDownload(kind, downType, hash, name, gameId);
        return;
    }
    LaunchGame(*item, -1, 0, {});
}

void TGameLauncher::LaunchGame(const TGameItem& item, int userId, int mode, const std::string& password)
{
    // The password is used only by web games. Every type other than Flash and web goes to the
    // client hook with false, meaning the game itself rather than its installer.
    switch (item.GameType)
    {
    case kGameTypeFlash: LaunchFlashGame(item); break;
    case kGameTypeWeb: LaunchWebGame(item, userId, mode, password); break;
    default:
        if (m_hooks.LaunchClientGame)
            m_hooks.LaunchClientGame(item, false);
        break;
    }
}

void TGameLauncher::LaunchFlashGame(const TGameItem& item)
{
    if (!m_hooks.GamePanel || !m_hooks.GamePanel())
        return;
    if (!IsFile(item.GamePath))
    {
        InstallMovie(item);
        return;
    }
    int width = item.BestWidth;
    int height = item.BestHeight;
    // With no stored size, it is read from the movie's header in twips and converted at the hook's
    // DPI, or 96 when there is no hook. Width and height stay -1 when the header cannot be read. A
    // size is stored only when both dimensions are positive.
    if (width <= 0 || height <= 0)
    {
        const int dpi = m_hooks.DotsPerInch ? m_hooks.DotsPerInch() : 96;
        width = height = -1;
        if (const auto frame = ReadSwfFrameSize(item.GamePath))
        {
            width = TwipsToPixels(frame->WidthTwips, dpi);
            height = TwipsToPixels(frame->HeightTwips, dpi);
            if (width > 0 && height > 0)
                m_services.Games.SetBestSize(width, height, item.GameID);
        }
    }
    StartFlashHost(item, QString::fromStdString(item.GamePath), width, height);
}

void TGameLauncher::InstallMovie(const TGameItem& item)
{
    const std::filesystem::path root = m_hooks.GameFolder ? m_hooks.GameFolder() : std::filesystem::path();
    if (!IsWebAddress(item.GameUrl) || root.empty())
    {
        QbLogFmt("flash game %lld has no movie file and no web address to fetch it from",
                 static_cast<long long>(item.GameID));
        return;
    }
    const std::int64_t id = item.GameID;
    // For id 42, this is <root>/Games/42/42.swf.
    const std::filesystem::path file = root / "Games" / std::to_string(id) / (std::to_string(id) + ".swf");
    QbLogFmt("flash game %lld: fetching its movie", static_cast<long long>(id));
    m_services.Downloader.DownloadToStream(
        item.GameUrl, this,
        [self = QPointer<TGameLauncher>(this), id, file](TInternetDownloader&, const TDownNotification& done)
        {
            if (!self || !done.Stream)
                return;
            std::error_code ignored;
            std::filesystem::create_directories(file.parent_path(), ignored);
            std::string error;
            // The fetched bytes must parse as a Flash header before anything is written, so a
            // response that is not a movie is never stored as the game's file.
            if (!ParseSwfFrameSize({reinterpret_cast<const std::uint8_t*>(done.Stream->data()), done.Stream->size()}))
            {
                QbLogFmt("flash game %lld: the fetched file is not a Flash movie", static_cast<long long>(id));
                return;
            }
            if (!WriteFileAtomic(file, *done.Stream, &error))
            {
                QbLogFmt("flash game %lld: the movie could not be stored: %s", static_cast<long long>(id),
                         error.c_str());
                return;
            }
            self->m_services.Games.UpdateGame(id, [&file](TGameItem& game) { game.GamePath = file.string(); });
            // The game is relaunched only when the stored path now points to a real file, so
            // LaunchFlashGame cannot fall back into InstallMovie from here.
            if (const auto stored = self->m_services.Games.FindGame(id); stored && IsFile(stored->GamePath))
                self->LaunchFlashGame(*stored);
        },
        [id](TInternetDownloader&, const TDownNotification& failed) {
            QbLogFmt("flash game %lld: the movie could not be fetched: %s", static_cast<long long>(id),
                     failed.Error.c_str());
        },
        std::make_shared<std::string>());
}

void TGameLauncher::StartFlashHost(const TGameItem& item, const QString& movie, int width, int height)
{
    QWidget* panel = m_hooks.GamePanel ? m_hooks.GamePanel() : nullptr;
    if (!panel)
        return;
    TVantor* game = nullptr;
    // isNew is false when a host for this game already existed. Only a newly started game is
    // counted by PlayGame and Played.
    const bool isNew = m_services.Hosts.StartFlashGame(panel, movie, game, QSize(width, height), item.GameID);
    if (isNew)
    {
        m_services.Games.PlayGame(item.GameID);
        Played(item.GameID);
    }
    Show(game, isNew);
}

void TGameLauncher::LaunchWebGame(const TGameItem& item, int userId, int mode, const std::string& password)
{
    QWidget* panel = m_hooks.GamePanel ? m_hooks.GamePanel() : nullptr;
    if (!panel)
        return;
    // kModeSavedAccount logs in with the saved user and password; any other mode goes straight to
    // the game's address.
    const TServerRequest start = mode == kModeSavedAccount
                                     ? LoginWebGameRequest(m_services.Api, userId, password, item.GameID)
                                     : GotoWebGameRequest(m_services.Api, item.GameID, item.GameUrl);
    QbLogFmt("web game %lld starts at %s", static_cast<long long>(item.GameID), start.LogText().c_str());
    const TServiceUrls pages{QString::fromStdString(item.SupportUrl), QString::fromStdString(item.BBSUrl),
                             QString::fromStdString(item.PayPage), QString::fromStdString(item.HomePage)};
    TVantor* game = nullptr;
    const bool isNew = m_services.Hosts.StartWebGame(panel, QString::fromStdString(item.GameName),
                                                     m_hooks.TempUser && m_hooks.TempUser(), game, userId, pages,
                                                     QString::fromStdString(start.Url()), item.GameID);
    if (isNew)
    {
        m_services.Games.PlayGame(item.GameID);
        Played(item.GameID);
        if (m_hooks.ScheduleShortcut)
            m_hooks.ScheduleShortcut(item.GameID);
    }
    Show(game, isNew);
}

void TGameLauncher::Played(std::int64_t gameId)
{
    if (m_hooks.GamePlayed)
        m_hooks.GamePlayed(gameId);
}

void TGameLauncher::Show(TVantor* game, bool isNew)
{
    if (!game)
        return;
    if (QWidget* panel = m_hooks.GamePanel ? m_hooks.GamePanel() : nullptr)
        m_services.Hosts.ResizeHost(QRect(QPoint(0, 0), panel->size()), game->HostId());
    emit OnGameShown(game, isNew);
}
