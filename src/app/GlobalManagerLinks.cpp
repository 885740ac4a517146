// The global manager's launch operations for links, pages and the portal login.
#include <QDesktopServices>
#include <QUrl>
#include <QWebEnginePage>

#include "app/GlobalManager.h"
#include "app/LoginCheck.h"
#include "app/Options.h"
#include "common/Folders.h"
#include "common/ParentId.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"
#include "common/WebUrl.h"
#include "services/LaunchRequests.h"
#include "services/LinkOpener.h"
#include "services/ServerApi.h"
#include "services/UrlListManager.h"
#include "ui/frmMain.h"
#include "web/PortalProfile.h"
#include "web/WebCallExternal.h"

namespace
{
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

std::vector<std::string> ServerBases(const TDeployConfig& deploy)
{
    std::vector<std::string> bases;
    for (int kind = 0; kind <= static_cast<int>(TServerKind::InstallStatistics); ++kind)
        bases.push_back(deploy.ServerBase(static_cast<TServerKind>(kind)));
    return bases;
}
} // namespace

void TGlobalManager::CreatePortalProfile()
{
    if (!m_portalProfile)
        m_portalProfile = std::make_unique<TPortalProfile>(GetDataFolder() / "PortalProfile", ServerHosts(m_deploy));
}

TPortalProfile& TGlobalManager::PortalProfile() const
{
    QbAssert(m_portalProfile != nullptr, "GlobalManager: portal profile does not exist");
    return *m_portalProfile;
}

std::vector<std::string> TGlobalManager::PortalCookieLines() const
{
    return m_portalProfile ? m_portalProfile->CookieLines() : std::vector<std::string>();
}

void TGlobalManager::OpenLink(const QString& text)
{
    const TLinkAction action = DecideOpenLink(text.toStdString(), UrlListMgr());
    // A link to a game starts it, or brings the running one forward.
    if (IsZenlaLink(text.toStdString()) && action.GameId > 0)
    {
        OpenGameById(action.GameId);
        return;
    }
    OpenAction(action);
}

void TGlobalManager::OpenUrlByList(const QString& url)
{
    OpenAction(DecideOpenUrl(url.toStdString(), UrlListMgr()));
}

void TGlobalManager::OpenAction(const TLinkAction& action)
{
    const QUrl url(QString::fromStdString(action.Url), QUrl::StrictMode);
    switch (action.Kind)
    {
    case TLinkAction::kPageTab:
        if (!m_mainWindow)
            return;
        ShowMainWindow(false);
        m_mainWindow->OpenPageTab(QString::fromStdString(action.Title), url, action.GameId, true);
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
    m_login.UserId = userId;
    m_login.UserName = name;
    m_login.LoggedIn = loggedIn;
    m_login.IsTemp = isTemp;
    m_login.Token = token;
    if (!Options().General.FirstLogined)
        Options().General.FirstLogined = true;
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
        connect(m_logoutPage, &QWebEnginePage::loadFinished, this,
                [this]
                {
                    m_logoutPage->deleteLater();
                    m_logoutPage = nullptr;
                });
        m_logoutPage->load(QUrl(QString::fromStdString(LogoutRequest(ServerApi()).Url())));
    }
    SetLoginState(-1, QString(), false, false, QString());
}

void TGlobalManager::StartLoginCheck()
{
    if (!m_portalProfile)
        return;
    if (m_loginCheck)
    {
        m_loginCheck->deleteLater();
        m_loginCheck = nullptr;
    }
    const std::vector<std::string> bases = ServerBases(m_deploy);
    const QStringList origins = CWebCallExternal::BuildAllowedOrigins(QUrl(), bases);
    const QUrl url(QString::fromStdString(
        LoginCheckRequest(ServerApi(), Options().General.FirstLogined, ReadParentId(GetConfigFolder())).Url()));
    m_loginCheck = new TLoginCheck(m_portalProfile->Profile(), origins, ReadParentId(GetConfigFolder()), url, this);
    TLoginCheck* const check = m_loginCheck;
    connect(check, &TLoginCheck::OnLoginResult, this,
            [this](const TLoginResult& result)
            { SetLoginState(result.UserId, result.UserName, result.UserId > 0, result.IsTemp, result.Token); });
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
    delete m_loginCheck;
    m_loginCheck = nullptr;
    delete m_logoutPage;
    m_logoutPage = nullptr;
}
