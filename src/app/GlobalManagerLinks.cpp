// The global manager's launch operations for links, pages and the portal login.
#include <QDesktopServices>
#include <QUrl>
#include <QWebEnginePage>
#include <cstring>
#include <optional>

#include "app/GlobalManager.h"
#include "app/LoginCheck.h"
#include "app/Options.h"
#include "common/CmdLineParser.h"
#include "common/DesktopEntry.h"
#include "common/Folders.h"
#include "common/ParentId.h"
#include "common/QbExceptionLog.h"
#include "common/QbExecuteRecord.h"
#include "common/QbLog.h"
#include "common/QbThreadMgr.h"
#include "common/WebUrl.h"
#include "data/GameManager.h"
#include "hosting/CoreManager.h"
#include "hosting/HostRecords.h"
#include "services/ImageManager.h"
#include "services/LaunchRequests.h"
#include "services/LinkOpener.h"
#include "services/OperatorOrigins.h"
#include "services/ServerApi.h"
#include "services/UrlListManager.h"
#include "ui/frmMain.h"
#include "web/WebCallLimits.h"
#include "web/WebProfile.h"
#include "web/fmWeb.h"

namespace
{
// Collects one host for each server kind from 0 through InstallStatistics. A base that does not
// parse is skipped, so the list can be shorter than the number of kinds, and repeated hosts are
// kept.
std::vector<std::string> ServerHosts(const TDeployConfig& deploy)
{
    std::vector<std::string> hosts;
    for (int kind = 0; kind <= static_cast<int>(TServerKind::InstallStatistics); ++kind)
    {
        const auto url = ParseWebUrl(deploy.ServerBase(static_cast<TServerKind>(kind)));
        if (url)
            hosts.push_back(url->LookupHost());
    }
    return hosts;
}

// A value of the key:value| command line cannot hold '|' or a line break.
std::string CmdLineValue(std::string text)
{
    // Each forbidden character becomes a space, so the length does not change: "a|b" becomes "a
    // b".
    for (char& c : text)
        if (c == '|' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

void TGlobalManager::CreatePortalProfile()
{
    // The profile is made only once. A later call keeps the existing profile, even though the
    // server hosts are read only on the first call.
    if (!m_portalProfile)
        m_portalProfile = std::make_unique<TWebProfile>(GetDataFolder() / "PortalProfile", ServerHosts(m_deploy));
}

TWebFrameSettings TGlobalManager::WebFrameSettings() const
{
    // The settings are built fresh on each call, so they follow the current deploy origins and the
    // parent id stored in the config folder.
    TWebFrameSettings settings;
    for (const auto& origin : OperatorOrigins(m_deploy))
        settings.AllowedOrigins.append(QString::fromStdString(origin));
    settings.ParentId = ReadParentId(GetConfigFolder(), kMainProgramParentId);
    settings.MaxParamChars = kMaxWebCallChars;
    return settings;
}

void TGlobalManager::WireWebFrame()
{
    TfmWeb& frame = m_mainWindow->WebFrame();
    // No frame opens a window itself: the address goes where the URL lists send it.
    connect(&frame, &TfmWeb::OnNewWindow, this, &TGlobalManager::OpenUrlByList);
    connect(&frame, &TfmWeb::OnOpenLink, this, &TGlobalManager::OpenLink);
    // Every other command of the page goes to the one dispatcher of page commands; a
    // target's failure ends there.
    connect(&frame, &TfmWeb::OnCommand, this,
            [this](int cmdId, const QString& param) { ExecuteWebCommand(cmdId, param); });
    // The frames of the page tabs, through the window.
    connect(m_mainWindow.get(), &TfrmMain::OnWebCommand, this,
            [this](int cmdId, const QString& param) { ExecuteWebCommand(cmdId, param); });
    connect(m_mainWindow.get(), &TfrmMain::OnNewWindowUrl, this, &TGlobalManager::OpenUrlByList);
    // Closing a host tab removes its game from the host manager, which is built here if it does
    // not exist yet.
    connect(m_mainWindow.get(), &TfrmMain::OnRemoveHost, this,
            [this](std::int64_t hostId) { CoreManager().RemoveGame(hostId); });
}

TWebProfile& TGlobalManager::PortalProfile() const
{
    // The profile must have been created with CreatePortalProfile first. PortalCookieLines, by
    // contrast, returns an empty list when there is no profile.
    QbAssert(m_portalProfile != nullptr, "GlobalManager: portal profile does not exist");
    return *m_portalProfile;
}

std::vector<std::string> TGlobalManager::PortalCookieLines() const
{
    return m_portalProfile ? m_portalProfile->CookieLines() : std::vector<std::string>();
}

void TGlobalManager::OpenLink(const QString& text)
{
    // The decision from the URL lists is made before the game check, so a game link that is not a
    // web or Flash game still opens as that decision says.
    const TLinkAction action = DecideOpenLink(text.toStdString(), UrlListMgr());
    // A link to a web or Flash game of the catalogue starts it, or brings the running one
    // forward; any other link opens its page.
    if (IsZenlaLink(text.toStdString()) && action.GameId > 0)
    {
        const auto item = GameMgr().FindGame(action.GameId);
        if (item && (item->GameType == kGameTypeWeb || item->GameType == kGameTypeFlash))
        {
            // OpenGameById does nothing unless the application is running, and the link is not
            // opened as a page in that case either.
            OpenGameById(action.GameId);
            return;
        }
    }
    OpenAction(action);
}

void TGlobalManager::OpenUrlByList(const QString& url)
{
    OpenAction(DecideOpenUrl(url.toStdString(), UrlListMgr()));
}

void TGlobalManager::OpenAction(const TLinkAction& action)
{
    // The address is parsed strictly. In the page tab case an invalid result is still passed on to
    // the window.
    const QUrl url(QString::fromStdString(action.Url), QUrl::StrictMode);
    switch (action.Kind)
    {
    case TLinkAction::kPageTab:
        if (!m_mainWindow)
            return;
        ShowMainWindow(false);
        {
            const QString title = QString::fromStdString(action.Title);
            // With a game id, the tab uses that id as its page id, which matches ShowGame's use of
            // the game id. Otherwise the window gives it a new page tab.
            if (action.GameId > 0)
                m_mainWindow->OpenPageTab(title, url, false, false, action.GameId);
            else
                m_mainWindow->OpenNewPageTab(title, url, false);
        }
        break;
    case TLinkAction::kSystemBrowser:
        // The lists pass only web addresses; the desktop's handler gets nothing else.
        if (url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https"))
            QDesktopServices::openUrl(url);
        break;
    case TLinkAction::kNothing: QbLog().Log("OpenLink: refused an address or link"); break;
    }
}

void TGlobalManager::SetLoginState(int userId, const QString& name, bool loggedIn, bool isTemp, const QString& token)
{
    // The whole login record is replaced, and Logout clears it through this method as well.
    m_login.UserId = userId;
    m_login.UserName = name;
    m_login.LoggedIn = loggedIn;
    m_login.IsTemp = isTemp;
    m_login.Token = token;
    // FirstLogined is set on the first call and is never cleared here, even by a logout.
    if (!Options().General.FirstLogined)
        Options().General.FirstLogined = true;
    // A running login check is told to shorten its wait after every login state change.
    if (m_loginCheck)
        m_loginCheck->Shorten();
    QbLogFmt("TGlobalManager: login state: user %d%s, %s", userId, isTemp ? " (temporary)" : "",
             loggedIn ? "logged in" : "logged out");
    emit OnLoginStateChanged();
}

void TGlobalManager::Logout()
{
    // The portal ends the session that its cookie names, so the request is made in the
    // portal's profile, which holds that cookie.
    if (m_portalProfile && !m_logoutPage)
    {
        m_logoutPage = new QWebEnginePage(m_portalProfile->Profile(), this);
        // The page deletes itself when loading ends, whether or not the load succeeded.
        connect(m_logoutPage, &QWebEnginePage::loadFinished, this,
                [this]
                {
                    m_logoutPage->deleteLater();
                    m_logoutPage = nullptr;
                });
        m_logoutPage->load(QUrl(QString::fromStdString(LogoutRequest(ServerApi()).Url())));
    }
    // Local state is cleared at once, without waiting for the portal's answer.
    SetLoginState(-1, QString(), false, false, QString());
}

void TGlobalManager::StartLoginCheck()
{
    // Does nothing without the portal profile.
    if (!m_portalProfile)
        return;
    // Before the first page has finished loading, this only records that a check is waiting and
    // returns.
    if (!m_firstPageDone)
    {
        m_loginCheckWaiting = true;
        return;
    }
    // A running check is replaced. It is removed with deleteLater because this method may be
    // called from one of its signals.
    if (m_loginCheck)
    {
        m_loginCheck->deleteLater();
        m_loginCheck = nullptr;
    }
    QStringList origins;
    for (const auto& origin : OperatorOrigins(m_deploy))
        origins.append(QString::fromStdString(origin));
    const QUrl url(QString::fromStdString(LoginCheckRequest(ServerApi(), Options().General.FirstLogined,
                                                            ReadParentId(GetConfigFolder(), kMainProgramParentId))
                                              .Url()));
    m_loginCheck = new TLoginCheck(m_portalProfile->Profile(), origins,
                                   ReadParentId(GetConfigFolder(), kMainProgramParentId), url, this);
    // The check is captured by value. An older check that finishes after being replaced deletes
    // itself without clearing the pointer to the newer one.
    TLoginCheck* const check = m_loginCheck;
    connect(check, &TLoginCheck::OnWebCall, this,
            [this](int cmdId, const QString& param) { ExecuteWebCommand(cmdId, param); });
    connect(check, &TLoginCheck::OnFinished, this,
            [this, check]
            {
                check->deleteLater();
                if (m_loginCheck == check)
                    m_loginCheck = nullptr;
            });
}

void TGlobalManager::FreeLoginPages()
{
    // Deletes at once rather than with deleteLater, so neither page can emit signals into this
    // object afterwards.
    delete m_loginCheck;
    m_loginCheck = nullptr;
    delete m_logoutPage;
    m_logoutPage = nullptr;
}

void TGlobalManager::CreateDesktopShortcut(std::int64_t gameId)
{
    const auto item = GameMgr().FindGame(gameId);
    if (!item)
        return;
    const std::filesystem::path icon = ImageMgr().GetIconFile(gameId);
    // The icon must already be on disk. Without it the method only logs and returns, and nothing
    // retries it from here.
    if (icon.empty())
    {
        QbLogFmt("CreateDesktopShortcut %lld: the game has no icon yet", static_cast<long long>(gameId));
        return;
    }
    const std::string name = item->GameName;
    // The caption is kept only for web games, and the last such shortcut overwrites it.
    if (item->GameType == kGameTypeWeb)
        m_desktopCaption = QString::fromStdString(name);
    TCmdLineParser arguments;
    arguments.SetInt("id", gameId);
    arguments.SetInt("type", item->GameType);
    // The name is passed through CmdLineValue so it cannot break the key:value| format. The
    // marker, for example "game:42", ties the shortcut to its game.
    arguments.SetStr("name", CmdLineValue(name));
    const std::string marker = "game:" + std::to_string(gameId);
    // An empty path means FreeShortcutPath found no free file name on the desktop.
    const std::filesystem::path path = FreeShortcutPath(GetDesktopFolder(), name, marker);
    if (path.empty())
    {
        QbLogFmt("CreateDesktopShortcut %lld: every file name is taken", static_cast<long long>(gameId));
        return;
    }
    const std::filesystem::path exe = GetExePath();
    // The shortcut runs this executable with the game arguments and uses the executable's folder
    // as its working folder.
    const std::filesystem::path written = CreateShellLink(path, "Zenla\xE6\xB8\xB8\xE6\x88\x8F - " + name, exe,
                                                          {arguments.GetText()}, exe.parent_path(), icon, marker);
    if (written.empty())
    {
        QbLogFmt("CreateDesktopShortcut %lld: the shortcut could not be written", static_cast<long long>(gameId));
        return;
    }
    // Only a shortcut that was actually written is remembered.
    m_lastShortcutPath = written;
    QbLogFmt("CreateDesktopShortcut %lld: %s", static_cast<long long>(gameId), written.string().c_str());
}

void TGlobalManager::ScheduleGameShortcut(std::int64_t gameId)
{
    const auto item = GameMgr().FindGame(gameId);
    // Only a positive id of a catalogue game that has no shortcut yet qualifies, and only while
    // automatic shortcuts are enabled.
    if (gameId <= 0 || !item || item->LinkCreated || !Options().General.AutoCreateLink)
        return;
    // The flag is set before the task is posted, so a second call for the same game schedules
    // nothing, even if the shortcut later fails.
    GameMgr().SetLinkCreated(true, gameId);
    TQbExecuteRecord record;
    record.Owner = this;
    record.Method = QbMethod<&TGlobalManager::OnShortcutDue>(this);
    record.Data = &gameId;
    record.Len = sizeof gameId;
    // The task runs on the main thread after kShortcutDelayMs.
    ThreadMgr().PostMainThreadTask(record, kShortcutDelayMs);
}

void TGlobalManager::OnShortcutDue(TQbThread*, const void* data, std::size_t len)
{
    // The payload must be exactly one 64-bit id. memcpy reads it without relying on the buffer's
    // alignment.
    if (m_runState != rsRunning || len != sizeof(std::int64_t))
        return;
    std::int64_t gameId = 0;
    std::memcpy(&gameId, data, sizeof gameId);
    CreateDesktopShortcut(gameId);
}

namespace
{
// A page address taken from the game catalogue: only a web address opens in a tab.
QUrl CatalogueWebPage(const std::string& text)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const bool web = url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
    return web ? url : QUrl();
}
} // namespace

void TGlobalManager::WirePortalPages()
{
    // The game of the selected page tab (its page id is the game id), if any.
    const auto selectedGame = [this]() -> std::optional<TGameItem>
    {
        // A selected page with a positive id is looked up as a game. A page whose id is not in the
        // catalogue gives nothing.
        const TPageObj* page = m_mainWindow->SelectedPage();
        if (!page || page->PageId() <= 0)
            return std::nullopt;
        return GameMgr().FindGame(page->PageId());
    };
    const auto serverPage = [](const TServerRequest& request) { return QUrl(QString::fromStdString(request.Url())); };
    connect(m_mainWindow.get(), &TfrmMain::OnHomePageRequested, this,
            [this]
            {
                // The home page is the portal's base address and is opened with a fresh page id on
                // each request.
                const QUrl home(QString::fromStdString(m_deploy.ServerBase(TServerKind::Portal)));
                m_mainWindow->OpenPageTab(QStringLiteral("Zenla游戏盒"), home, false, false, m_mainWindow->NewPageId());
            });
    connect(m_mainWindow.get(), &TfrmMain::OnPayRequested, this,
            [this, selectedGame, serverPage]
            {
                const std::optional<TGameItem> game = selectedGame();
                // The selected game's catalogue pay page is used first. Failing that, the server's
                // payment page is used with the user id, or 0 when logged out.
                QUrl page = game ? CatalogueWebPage(game->PayPage) : QUrl();
                if (page.isEmpty())
                    page = serverPage(PaymentRequest(ServerApi(), m_login.LoggedIn ? m_login.UserId : 0));
                m_mainWindow->OpenPageTab(QStringLiteral("Qb游戏-充值中心"), page, false, false,
                                          m_mainWindow->NewPageId());
            });
    connect(m_mainWindow.get(), &TfrmMain::OnSupportRequested, this,
            [this, selectedGame, serverPage]
            {
                const std::optional<TGameItem> game = selectedGame();
                // The support page follows the same order: the selected game's catalogue address
                // first, then the server's support request.
                QUrl page = game ? CatalogueWebPage(game->SupportUrl) : QUrl();
                if (page.isEmpty())
                    page = serverPage(SupportRequest(ServerApi()));
                m_mainWindow->OpenPageTab(QStringLiteral("客服中心"), page, false, false, m_mainWindow->NewPageId());
            });
}
