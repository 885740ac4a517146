/*
 * Runs a hidden portal page and turns its command 101 calls into login results. The constructor
 * connects window.external calls to ParseLoginResult and starts a single-shot lifetime timer
 * before loading. A finished load (or a call to Shorten) cuts the remaining time to kAfterLoadMs,
 * and the timer's end emits OnFinished.
 */
#include "app/LoginCheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>

#include "common/QbLog.h"
#include "hosting/HostRecords.h"
#include "web/WebCallExternal.h"

namespace
{
constexpr int kLoginResultCommand = 101;
}

bool ParseLoginResult(const QString& param, TLoginResult& result)
{
    const QJsonDocument doc = QJsonDocument::fromJson(param.toUtf8());
    if (!doc.isObject())
        return false;
    const QJsonObject object = doc.object();
    result.UserId = static_cast<int>(static_cast<qint64>(object.value(QStringLiteral("uid")).toDouble()));
    result.UserName = object.value(QStringLiteral("uname")).toString();
    result.Token = object.value(QStringLiteral("token")).toString();
    // Only exactly 1 marks a temporary account; a missing "temp" gives false.
    result.IsTemp = object.value(QStringLiteral("temp")).toInteger() == 1;
    return true;
}

TLoginCheck::TLoginCheck(QWebEngineProfile* profile, const QStringList& allowedOrigins, int parentId, const QUrl& url,
                         QObject* parent)
    : QObject(parent)
{
    m_page = new QWebEnginePage(profile, this);
    m_external =
        new TWebCallExternal(allowedOrigins, parentId, kMaxWebCallChars, TWebCallExternal::TCallTypes::Lenient, this);
    m_external->Attach(m_page);
    connect(m_external, &TWebCallExternal::WebCall, this,
            [this](int cmdId, const QString& param, const QString&)
            {
                TLoginResult result;
                if (cmdId == kLoginResultCommand && ParseLoginResult(param, result))
                    emit OnLoginResult(result);
            });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool) { Shorten(); });
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TLoginCheck::OnFinished);
    m_timer.start(kLifetimeMs);
    m_page->load(url);
}

TLoginCheck::~TLoginCheck() = default;

void TLoginCheck::Shorten()
{
    // Only ever shortens: with 9000 ms left the timer restarts at 100 ms. Once it has fired,
    // remainingTime is -1 and nothing restarts.
    if (m_timer.remainingTime() > kAfterLoadMs)
        m_timer.start(kAfterLoadMs);
}
