#include "vantor/NetworkSwitch.h"

#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "common/QbLog.h"
#include "web/BrowserDataClear.h"

CNetworkSwitch::CNetworkSwitch(bool netOn, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), m_netOn(netOn)
{
}

void CNetworkSwitch::SetNetOn(bool on)
{
    m_netOn.store(on);
    QbLogFmt("network %s", on ? "on" : "off");
}

void CNetworkSwitch::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (m_netOn.load())
        return;
    const QString scheme = info.requestUrl().scheme();
    if (scheme == u"http" || scheme == u"https" || scheme == u"ws" || scheme == u"wss" || scheme == u"ftp")
        info.block(true);
}

QWebEngineProfile* CreateGameProfile(CNetworkSwitch* netSwitch, QObject* parent)
{
    // No storage name: an off-the-record profile that keeps everything in memory.
    auto* profile = new QWebEngineProfile(parent);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    new TCookieKeeper(profile); // its cookies outlive a cache clear
    profile->setUrlRequestInterceptor(netSwitch);
    // A game's sound starts with the game, without a click first.
    profile->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // A link of another scheme (mailto:, another program's) would be handed straight to the
    // desktop's opener; an address leaves the game only as a checked open-address record.
    profile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    return profile;
}
