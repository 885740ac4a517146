#include "vantor/NetworkSwitch.h"

#include <QUrl>

#include "common/QbLog.h"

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
