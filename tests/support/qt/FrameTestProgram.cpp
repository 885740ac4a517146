// The main program's browser frame alone, for the end-to-end tests: a window with one
// TfmWeb (an off-the-record profile, window.external for --origin), that writes what it
// sees as one JSON object per line to --log and takes commands line by line from its
// standard input:
//
//   navigate URL                       TfmWeb::Navigate
//   downloadinfo CODE RATE PERCENT     TfmWeb::CallDownloadInfo
//   ping                               logs "pong" with "ready" (TfmWeb::IsReady)
//
// Logged: {"event": "loaded", "url", "ready"}, {"event": "command", "id", "param"},
// {"event": "pong", "ready"}.
// Options: --url U (the first page), --log FILE, --origin O (repeatable).
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QWebEngineProfile>

#include <unistd.h>

#include "qtsys/QtEnvironment.h"
#include "web/WebCallLimits.h"
#include "web/fmWeb.h"

namespace
{
class TFrameTest final : public QObject
{
public:
    TFrameTest(const QString& logFile, const QStringList& origins) : m_log(logFile)
    {
        m_log.open(QIODevice::WriteOnly | QIODevice::Append);
        TWebFrameSettings settings;
        settings.AllowedOrigins = origins;
        settings.ParentId = 1003;
        settings.MaxParamChars = kMaxWebCallChars;
        m_frame = new TfmWeb(&m_profile, settings);
        m_frame->setWindowTitle(QStringLiteral("Frame test"));
        m_frame->resize(800, 600);
        m_frame->show();
        connect(m_frame, &TfmWeb::OnLoaded, this,
                [this](const QUrl& url) {
                    Log({{"event", "loaded"}, {"url", url.toString()}, {"ready", m_frame->IsReady()}});
                });
        connect(m_frame, &TfmWeb::OnCommand, this,
                [this](int id, const QString& param) {
                    Log({{"event", "command"}, {"id", id}, {"param", param}});
                });
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, &TFrameTest::ReadCommands);
    }
    ~TFrameTest() override { delete m_frame; }

    TfmWeb& Frame() { return *m_frame; }

private:
    void Log(const QJsonObject& entry)
    {
        m_log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        m_log.flush();
    }

    void ReadCommands()
    {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0)
        {
            m_input->setEnabled(false);
            QApplication::quit();
            return;
        }
        m_pending.append(buffer, static_cast<int>(got));
        for (int end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n'))
        {
            const QStringList words = QString::fromUtf8(m_pending.left(end)).split(' ', Qt::SkipEmptyParts);
            m_pending.remove(0, end + 1);
            if (words.size() == 2 && words[0] == u"navigate")
                m_frame->Navigate(QUrl(words[1]));
            else if (words.size() == 4 && words[0] == u"downloadinfo")
                m_frame->CallDownloadInfo(words[1].toInt(), words[2].toDouble(), words[3].toDouble());
            else if (words.size() == 1 && words[0] == u"ping")
                Log({{"event", "pong"}, {"ready", m_frame->IsReady()}});
        }
    }

    QFile m_log;
    QWebEngineProfile m_profile;
    TfmWeb* m_frame = nullptr;
    QSocketNotifier* m_input = nullptr;
    QByteArray m_pending;
};
} // namespace

int main(int argc, char** argv)
{
    PrepareQtEnvironment();
    QApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("url"), QStringLiteral("first page"), QStringLiteral("url")});
    options.addOption({QStringLiteral("log"), QStringLiteral("event log"), QStringLiteral("file")});
    options.addOption({QStringLiteral("origin"), QStringLiteral("operator origin"), QStringLiteral("origin")});
    options.process(app);
    if (!options.isSet(QStringLiteral("log")))
        return 2;
    TFrameTest test(options.value(QStringLiteral("log")), options.values(QStringLiteral("origin")));
    if (options.isSet(QStringLiteral("url")))
        test.Frame().Navigate(QUrl(options.value(QStringLiteral("url"))));
    return app.exec();
}
