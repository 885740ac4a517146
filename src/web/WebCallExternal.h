#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

class QUrl;
class QWebChannel;
class QWebEnginePage;

// window.external of the operator's pages (portal pages in the main program, web games in
// their host): DoWebCall, GetVersion, ReadyNotify and GetParentID, offered only to
// documents whose origin (scheme, host and port) is on the allowed list: the operator's
// servers and, for a game, its start address. Documents of any other origin, in any
// frame, see no DoWebCall.
//
// How a call travels: a script in the page's own world defines window.external (values
// read synchronously are constants in the script) and hands each DoWebCall to a script in
// an isolated world that the page cannot reach, which checks the document's origin and
// passes the call over the web channel (only the top frame has it; allowed frames below
// relay through the top frame, whose script checks the sender's origin as the browser
// reports it). Calls and ready notices arrive in the order a document made them.
class TWebCallExternal final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebCallExternal)

public:
    // How DoWebCall takes its arguments. Strict: a whole number and two texts, anything else
    // is dropped. Lenient (the main program's frames, whose pages were written against an
    // automation object): the command id may also be a decimal text and a text parameter a
    // number; DoWebCall returns "".
    enum class TCallTypes
    {
        Strict,
        Lenient,
    };

    // maxParamChars: the longest pair of parameters (UTF-16 units together) the receiver
    // takes; longer calls are refused.
    TWebCallExternal(QStringList allowedOrigins, int parentId, std::size_t maxParamChars,
                     TCallTypes types = TCallTypes::Strict, QObject* parent = nullptr);

    // Installs the scripts and the channel on page (before its first navigation).
    void Attach(QWebEnginePage* page);

    const QStringList& AllowedOrigins() const { return m_allowedOrigins; }

    // "scheme://host[:port]" as browsers write an origin (lower case, default port left
    // out); empty for anything but http and https.
    static QString OriginOf(const QUrl& url);
    // The start address's origin and those of the server base addresses, without repeats.
    static QStringList BuildAllowedOrigins(const QUrl& start, const std::vector<std::string>& serverBases);

    // Called by the isolated script over the channel; not for pages.
    Q_INVOKABLE void DoWebCall(const QString& origin, int cmdId, const QString& param, const QString& param2);
    Q_INVOKABLE void ReadyNotify(const QString& origin, bool isReady);

signals:
    void WebCall(int cmdId, const QString& param, const QString& param2);
    // The page's ReadyNotify, in order with its calls.
    void ReadyNotified(bool isReady);

private:
    QString PageScript() const;
    QString BridgeScript() const;

    const QStringList m_allowedOrigins;
    const int m_parentId;
    const std::size_t m_maxParamChars;
    const TCallTypes m_types;
    QWebChannel* m_channel = nullptr;
};
