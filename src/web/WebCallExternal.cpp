#include "web/WebCallExternal.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "common/ClientVersion.h"
#include "common/QbLog.h"

namespace
{
constexpr const char* kEventName = "zenla-webcall";
// Prefix of the relay messages that allowed frames post to the top frame.
constexpr const char* kRelayMarker = "\u0001zenla-webcall\u0001";

QString JsString(const QString& text)
{
    const QJsonArray wrapped{text};
    const QByteArray json = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// Defines window.external in the page's world. It runs before any script of the document
// and takes the document's origin before the page could change anything.
constexpr const char* kPageScript = R"JS(
(function () {
    'use strict';
    var allowed = %1;
    if (allowed.indexOf(self.origin) < 0)
        return;
    var eventName = %2, maxChars = %3, version = %4, parentId = %5;
    var dispatch = EventTarget.prototype.dispatchEvent, EventType = CustomEvent;
    var stringify = JSON.stringify, isInteger = Number.isInteger, target = window;
    var external = {
        DoWebCall: function (cmdId, param, param2) {
            if (arguments.length !== 3 || typeof cmdId !== 'number' || !isInteger(cmdId) ||
                cmdId < -2147483648 || cmdId > 2147483647 || typeof param !== 'string' || typeof param2 !== 'string')
                return;
            if (param.length + param2.length > maxChars)
                throw new RangeError('DoWebCall: the parameters hold more than ' + maxChars + ' characters');
            dispatch.call(target, new EventType(eventName, {detail: stringify([cmdId, param, param2])}));
        },
        GetVersion: function () { return version; },
        ReadyNotify: function () {},
        GetParentID: function () { return parentId; }
    };
    Object.freeze(external);
    Object.defineProperty(window, 'external', {value: external, enumerable: true});
})();
)JS";

// Runs in an isolated world of every frame, after the web channel library.
constexpr const char* kBridgeScript = R"JS(
(function () {
    'use strict';
    var allowed = %1, eventName = %2, marker = %3;
    var ownAllowed = allowed.indexOf(self.origin) >= 0;
    function parse(text) {
        try { return typeof text === 'string' ? JSON.parse(text) : null; } catch (e) { return null; }
    }
    function valid(call) {
        return Array.isArray(call) && call.length === 3 && Number.isInteger(call[0]) &&
            typeof call[1] === 'string' && typeof call[2] === 'string';
    }
    if (window !== window.top) {
        if (ownAllowed)
            window.addEventListener(eventName, function (e) {
                if (typeof e.detail === 'string')
                    window.top.postMessage(marker + e.detail, '*');
            }, true);
        return;
    }
    if (typeof qt === 'undefined' || !qt.webChannelTransport)
        return;
    var bridge = null, pending = [];
    function send(origin, call) {
        if (bridge)
            bridge.DoWebCall(origin, call[0], call[1], call[2]);
        else
            pending.push([origin, call]);
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.external;
        var waiting = pending;
        pending = [];
        waiting.forEach(function (item) { send(item[0], item[1]); });
    });
    window.addEventListener('message', function (e) {
        if (typeof e.data !== 'string' || e.data.lastIndexOf(marker, 0) !== 0)
            return;
        e.stopImmediatePropagation();
        if (allowed.indexOf(e.origin) < 0)
            return;
        var call = parse(e.data.substring(marker.length));
        if (valid(call))
            send(e.origin, call);
    }, true);
    if (ownAllowed)
        window.addEventListener(eventName, function (e) {
            var call = parse(e.detail);
            if (valid(call))
                send(self.origin, call);
        }, true);
})();
)JS";
} // namespace

CWebCallExternal::CWebCallExternal(QStringList allowedOrigins, int parentId, std::size_t maxParamChars, QObject* parent)
    : QObject(parent), m_allowedOrigins(std::move(allowedOrigins)), m_parentId(parentId), m_maxParamChars(maxParamChars)
{
}

QString CWebCallExternal::PageScript() const
{
    return QString::fromUtf8(kPageScript)
        .arg(QString::fromUtf8(
                 QJsonDocument(QJsonArray::fromStringList(m_allowedOrigins)).toJson(QJsonDocument::Compact)),
             JsString(QString::fromUtf8(kEventName)), QString::number(m_maxParamChars), QString::number(kClientVersion),
             QString::number(m_parentId));
}

QString CWebCallExternal::BridgeScript() const
{
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!library.open(QIODevice::ReadOnly))
    {
        QbLog().Log("window.external: the web channel library is missing, pages get no DoWebCall");
        return {};
    }
    return QString::fromUtf8(library.readAll()) +
           QString::fromUtf8(kBridgeScript)
               .arg(QString::fromUtf8(
                        QJsonDocument(QJsonArray::fromStringList(m_allowedOrigins)).toJson(QJsonDocument::Compact)),
                    JsString(QString::fromUtf8(kEventName)), JsString(QString::fromUtf8(kRelayMarker)));
}

void CWebCallExternal::Attach(QWebEnginePage* page)
{
    if (!m_channel)
    {
        m_channel = new QWebChannel(this);
        m_channel->registerObject(QStringLiteral("external"), this);
    }
    page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);

    QWebEngineScript pageScript;
    pageScript.setName(QStringLiteral("zenla-external"));
    pageScript.setWorldId(QWebEngineScript::MainWorld);
    pageScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
    pageScript.setRunsOnSubFrames(true);
    pageScript.setSourceCode(PageScript());

    QWebEngineScript bridgeScript;
    bridgeScript.setName(QStringLiteral("zenla-external-bridge"));
    bridgeScript.setWorldId(QWebEngineScript::ApplicationWorld);
    bridgeScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridgeScript.setRunsOnSubFrames(true);
    bridgeScript.setSourceCode(BridgeScript());

    page->scripts().insert(pageScript);
    page->scripts().insert(bridgeScript);
}

void CWebCallExternal::DoWebCall(const QString& origin, int cmdId, const QString& param, const QString& param2)
{
    // The isolated script checked this already; a second look costs nothing.
    if (!m_allowedOrigins.contains(origin))
    {
        QbLog().Log("window.external: refused a call from a document of another host");
        return;
    }
    if (static_cast<std::size_t>(param.size()) + static_cast<std::size_t>(param2.size()) > m_maxParamChars)
    {
        QbLogFmt("window.external: refused call %d with parameters longer than %zu characters", cmdId, m_maxParamChars);
        return;
    }
    emit WebCall(cmdId, param, param2);
}
