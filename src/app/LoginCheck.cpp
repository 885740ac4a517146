#include "app/LoginCheck.h"

#include <QWebEnginePage>

#include "common/QbLog.h"
#include "hosting/HostRecords.h"
#include "web/WebCallExternal.h"

TLoginCheck::TLoginCheck(QWebEngineProfile* profile, const QStringList& allowedOrigins, int parentId, const QUrl& url,
                         QObject* parent)
    : QObject(parent)
{
    m_page = new QWebEnginePage(profile, this);
    m_external =
        new TWebCallExternal(allowedOrigins, parentId, kMaxWebCallChars, TWebCallExternal::TPageKind::Frame, this);
    m_external->Attach(m_page);
    connect(m_external, &TWebCallExternal::WebCall, this,
            [this](int cmdId, const QString& param, const QString&) { emit OnWebCall(cmdId, param); });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool) { Shorten(); });
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TLoginCheck::OnFinished);
    m_timer.start(kLifetimeMs);
    m_page->load(url);
}

TLoginCheck::~TLoginCheck() = default;

void TLoginCheck::Shorten()
{
    if (m_timer.remainingTime() > kAfterLoadMs)
        m_timer.start(kAfterLoadMs);
}
