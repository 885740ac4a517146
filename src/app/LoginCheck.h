#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class TWebCallExternal;
class QWebEnginePage;
class QWebEngineProfile;

// The login result a portal page reports with web command 101.
struct TLoginResult
{
    int UserId = 0; // stored as a 32-bit value
    QString UserName;
    QString Token;
    bool IsTemp = false;
};
// The parameter of command 101: a JSON object with "uid" (integer), "uname", "token"
// (texts) and "temp" (1: a temporary account). False when it is no such object.
bool ParseLoginResult(const QString& param, TLoginResult& result);

// The hidden page that lets the portal recognise the user: the login-check address in the
// portal profile, with window.external for the operator's origins. It lives at most
// kLifetimeMs, or kAfterLoadMs after its page has loaded or a login result has arrived;
// then it emits OnFinished and its owner frees it. The page is never shown: a web page
// loads and runs its scripts without a window.
class TLoginCheck final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLoginCheck)

public:
    static constexpr int kLifetimeMs = 15000;
    static constexpr int kAfterLoadMs = 100;

    TLoginCheck(QWebEngineProfile* profile, const QStringList& allowedOrigins, int parentId, const QUrl& url,
                QObject* parent = nullptr);
    ~TLoginCheck() override;

    // A login result arrived: the page goes soon.
    void Shorten();

signals:
    void OnLoginResult(const TLoginResult& result);
    void OnFinished();

private:
    QWebEnginePage* m_page = nullptr;
    TWebCallExternal* m_external = nullptr;
    QTimer m_timer;
};
