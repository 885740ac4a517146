/*
 * Carries window.external calls from game pages to Qt through two injected scripts and this
 * object. The page script runs in the main world of each frame whose origin is allowed. It defines
 * a frozen window.external whose DoWebCall and ReadyNotify dispatch a custom event that carries
 * the call as JSON. The bridge script runs in the isolated application world and relays a
 * sub-frame's events to the top frame by postMessage with a marker. The top frame checks origin
 * and shape and forwards each call over a QWebChannel, queueing calls until the channel connects.
 * The slots check origin and length again and emit WebCall or ReadyNotified.
 */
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
// Shared by both scripts: the page script dispatches events of this name, and the bridge listens
// for them in its own frame and in each allowed sub-frame.
constexpr const char* kEventName = "zenla-webcall";
// Prefix of the relay messages that allowed frames post to the top frame.
constexpr const char* kRelayMarker = "\u0001zenla-webcall\u0001";

// Makes a quoted, escaped JavaScript string literal for the scripts: text a"b becomes the JSON
// array ["a\"b"], and dropping its first and last characters leaves "a\"b".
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
    var eventName = %2, maxChars = %3, version = %4, parentId = %5, lenient = %6;
    var dispatch = EventTarget.prototype.dispatchEvent, EventType = CustomEvent;
    var stringify = JSON.stringify, isInteger = Number.isInteger, target = window;
    var decimal = /^[+-]?[0-9]{1,10}$/, parseDecimal = parseInt, toText = String;
    function post(call) {
        dispatch.call(target, new EventType(eventName, {detail: stringify(call)}));
    }
    // Frames take what an automation object took: the command id as a decimal string and
    // numbers where text is expected. The game host keeps strict types.
    function commandId(value) {
        if (lenient && typeof value === 'string' && decimal.test(value))
            value = parseDecimal(value, 10);
        return typeof value === 'number' && isInteger(value) && value >= -2147483648 && value <= 2147483647
            ? value : null;
    }
    function text(value) {
        if (typeof value === 'string')
            return value;
        return lenient && typeof value === 'number' ? toText(value) : null;
    }
    var external = {
        DoWebCall: function (cmdId, param, param2) {
            var id = commandId(cmdId), first = text(param), second = text(param2);
            if (arguments.length !== 3 || id === null || first === null || second === null)
                return lenient ? '' : undefined;
            if (first.length + second.length > maxChars)
                throw new RangeError('DoWebCall: the parameters hold more than ' + maxChars + ' characters');
            post([id, first, second]);
            return lenient ? '' : undefined;
        },
        GetVersion: function () { return version; },
        ReadyNotify: function (isReady) {
            // Travels with the calls, so it arrives in the order the page made them.
            post(['ready', !!isReady]);
        },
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
        if (Array.isArray(call) && call.length === 2)
            return call[0] === 'ready' && typeof call[1] === 'boolean';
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
        if (!bridge)
            pending.push([origin, call]);
        else if (call.length === 2)
            bridge.ReadyNotify(origin, call[1]);
        else
            bridge.DoWebCall(origin, call[0], call[1], call[2]);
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

TWebCallExternal::TWebCallExternal(QStringList allowedOrigins, int parentId, std::size_t maxParamChars,
                                   TCallTypes types, QObject* parent)
    : QObject(parent),
      m_allowedOrigins(std::move(allowedOrigins)),
      m_parentId(parentId),
      m_maxParamChars(maxParamChars),
      m_types(types)
{
}

QString TWebCallExternal::OriginOf(const QUrl& url)
{
    // Builds the origin string a browser reports as self.origin. It is empty for anything but http
    // or https with a host, and BuildAllowedOrigins then skips it.
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return {};
    // The encoded form is the ASCII form an origin uses. An IPv6 host comes without brackets and
    // gets them back on the next line.
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = scheme == u"http" ? 80 : 443;
    const int port = url.port(defaultPort);
    QString origin = scheme + QStringLiteral("://") + host;
    if (port != defaultPort)
        origin += ':' + QString::number(port);
    return origin;
}

QStringList TWebCallExternal::BuildAllowedOrigins(const QUrl& start, const std::vector<std::string>& serverBases)
{
    QStringList origins;
    // Each origin is kept once, in order: the start address's origin first, then the server bases
    // in the order given.
    auto add = [&origins](const QUrl& url)
    {
        const QString origin = OriginOf(url);
        if (!origin.isEmpty() && !origins.contains(origin))
            origins.append(origin);
    };
    add(start);
    for (const auto& base : serverBases)
        add(QUrl(QString::fromStdString(base)));
    return origins;
}

QString TWebCallExternal::PageScript() const
{
    // Fills the page script's six markers: the allowed origins as a JSON array, the event name as
    // a literal, the length limit, the client version, the parent id and the lenient flag. The
    // multi-argument arg replaces every marker in one pass, so a % inside an origin is not read as
    // a marker. The script keeps its own copies of dispatchEvent, CustomEvent and JSON.stringify,
    // so a page that replaces those globals later cannot change how calls are posted.
    return QString::fromUtf8(kPageScript)
        .arg(QString::fromUtf8(
                 QJsonDocument(QJsonArray::fromStringList(m_allowedOrigins)).toJson(QJsonDocument::Compact)),
             JsString(QString::fromUtf8(kEventName)), QString::number(m_maxParamChars), QString::number(kClientVersion),
             QString::number(m_parentId),
             m_types == TCallTypes::Lenient ? QStringLiteral("true") : QStringLiteral("false"));
}

QString TWebCallExternal::BridgeScript() const
{
    // The web channel library comes from Qt's resources. Without it the bridge script is empty, so
    // window.external still exists but its calls reach no listener.
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!library.open(QIODevice::ReadOnly))
    {
        QbLog().Log("window.external: the web channel library is missing, pages get no DoWebCall");
        return {};
    }
    // The library goes first so QWebChannel is defined in the isolated world before the bridge
    // uses it. The top frame accepts a relayed message only from an allowed e.origin, and only
    // when the call is [integer, string, string] or ['ready', boolean].
    return QString::fromUtf8(library.readAll()) +
           QString::fromUtf8(kBridgeScript)
               .arg(QString::fromUtf8(
                        QJsonDocument(QJsonArray::fromStringList(m_allowedOrigins)).toJson(QJsonDocument::Compact)),
                    JsString(QString::fromUtf8(kEventName)), JsString(QString::fromUtf8(kRelayMarker)));
}

void TWebCallExternal::Attach(QWebEnginePage* page)
{
    // One channel serves every attached page, with this object registered as external, the name
    // the bridge reads from channel.objects.
    if (!m_channel)
    {
        m_channel = new QWebChannel(this);
        m_channel->registerObject(QStringLiteral("external"), this);
    }
    // The transport exists only in the isolated world, so page scripts cannot reach
    // qt.webChannelTransport and call this object around the bridge's checks.
    page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);

    QWebEngineScript pageScript;
    pageScript.setName(QStringLiteral("zenla-external"));
    pageScript.setWorldId(QWebEngineScript::MainWorld);
    // At document creation, window.external exists before any script of the document runs, and the
    // origin check reads self.origin before the page can act.
    pageScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Each allowed frame gets its own window.external, and the bridge in that frame relays its
    // calls to the top frame, the only frame with a channel.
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

void TWebCallExternal::DoWebCall(const QString& origin, int cmdId, const QString& param, const QString& param2)
{
    // The isolated script checked this already; a second look costs nothing.
    if (!m_allowedOrigins.contains(origin))
    {
        QbLog().Log("window.external: refused a call from a document of another host");
        return;
    }
    // The sum is taken as size_t. With a limit of 1000, parameters of 600 and 500 characters
    // (1100) are refused, the same bound the page script enforces by throwing RangeError.
    if (static_cast<std::size_t>(param.size()) + static_cast<std::size_t>(param2.size()) > m_maxParamChars)
    {
        QbLogFmt("window.external: refused call %d with parameters longer than %zu characters", cmdId, m_maxParamChars);
        return;
    }
    // Emitted only after both checks; CWebBrowerWindow turns it into an HM_WEBCALL record.
    emit WebCall(cmdId, param, param2);
}

void TWebCallExternal::ReadyNotify(const QString& origin, bool isReady)
{
    if (!m_allowedOrigins.contains(origin))
    {
        QbLog().Log("window.external: refused a ready notice from a document of another host");
        return;
    }
    emit ReadyNotified(isReady);
}
