// A stand-in for the main program's side of a game host, for the end-to-end tests: it opens
// a window, starts Vantor inside it over a private record channel, writes every record it
// receives (and everything else it sees) as one JSON object per line to --log, and sends
// commands read line by line from its standard input:
//
//   close | reload | sound-on | sound-off | focus | detach | attach | net-on | net-off |
//   block | unblock                    the command records without payload
//   resize L T R B                     HC_RESIZE with that rectangle
//   scale MODE                         HC_SCALE_MODE
//   send ID [HEX]                      any record, payload in hexadecimal
//   cookies LINE                       HC_SET_COOKIES with one Set-Cookie line
//   grab X Y                           logs the colour of the window's pixel at X,Y
//   shot FILE                          saves the window's picture as a PNG file
//   destroy-window                     destroys the window, the program keeps running
//   close-channel                      closes the channel, the window stays
//   ping                               logs "pong" (shows the program still answers)
//
// Options: --url U (required), --log FILE (required), --host PROGRAM (default: Vantor
// beside this program), --id N (501), --mute, --cookie LINE (queued before the start,
// repeatable), --size WxH (800x600), --flash (a Flash game: --url is the movie's address or
// local file), --design WxH (the movie's design size, Flash only), --no-net (start a Flash
// game with its network switched off), --queue ID[:HEX] (a record queued before the start,
// repeatable).
//
// A record 203 is logged with "opens": whether the main program would open its address.
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QColor>
#include <QCommandLineParser>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <sys/wait.h>
#include <unistd.h>

#include "hosting/HostChannel.h"
#include "hosting/HostLaunch.h"
#include "hosting/HostRecords.h"
#include "qtsys/QtEnvironment.h"

namespace
{
class TTestParent final : public QObject
{
public:
    TTestParent(const QString& logFile, QSize size) : m_log(logFile)
    {
        m_log.open(QIODevice::WriteOnly | QIODevice::Append);
        m_window = new QWidget;
        m_window->setAttribute(Qt::WA_NativeWindow);
        m_window->setWindowTitle(QStringLiteral("Vantor test parent"));
        QPalette colours = m_window->palette();
        colours.setColor(QPalette::Window, QColor(255, 0, 255)); // never a game colour
        m_window->setPalette(colours);
        m_window->setAutoFillBackground(true);
        m_window->resize(size);
        m_window->show();

        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, &TTestParent::ReadCommands);
        connect(&m_reaper, &QTimer::timeout, this, &TTestParent::Reap);
        m_reaper.start(50);
    }

    ~TTestParent() override { delete m_window; }

    bool Start(const QString& program, THostStart start, const QStringList& cookies, const QStringList& queued)
    {
        start.ParentWindow = m_window->winId();
        std::vector<TBytes> first;
        for (const QString& record : queued)
        {
            const QByteArray payload = QByteArray::fromHex(record.section(':', 1).toLatin1());
            first.push_back(EncodeRecord(record.section(':', 0, 0).toUInt(), AsBytes(payload)));
        }
        if (!cookies.isEmpty())
        {
            std::vector<std::string> lines;
            for (const QString& cookie : cookies)
                lines.push_back(cookie.toStdString());
            first.push_back(EncodeRecord(HC_SET_COOKIES, *EncodeCookies(lines)));
        }
        std::string error;
        const auto process = LaunchHost(program.toStdString(), start, first, error);
        if (!process)
        {
            Log({{"event", "start-failed"}, {"error", QString::fromStdString(error)}});
            return false;
        }
        m_pid = process->ProcessId;
        m_channel = new THostChannel(process->Channel, this);
        connect(m_channel, &THostChannel::RecordReceived, this, &TTestParent::OnRecord);
        connect(m_channel, &THostChannel::Closed, this, [this] { Log({{"event", "channel-closed"}}); });
        Log({{"event", "started"},
             {"pid", static_cast<qint64>(m_pid)},
             {"window", static_cast<qint64>(m_window->winId())},
             {"parentPid", static_cast<qint64>(::getpid())}});
        return true;
    }

private:
    void Log(const QJsonObject& entry)
    {
        m_log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        m_log.flush();
    }

    void OnRecord(quint32 id, const QByteArray& payload)
    {
        QJsonObject entry{{"event", "record"}, {"id", static_cast<qint64>(id)}, {"size", payload.size()}};
        const auto bytes = AsBytes(payload);
        bool ok = true;
        switch (id)
        {
        case HM_READY:
            if (const auto ready = DecodeReady(bytes))
            {
                entry["hostId"] = static_cast<qint64>(ready->HostId);
                entry["window"] = static_cast<qint64>(ready->Window);
            }
            else
                ok = false;
            break;
        case HM_KEY:
            if (const auto key = DecodeKey(bytes))
            {
                entry["window"] = static_cast<qint64>(key->Window);
                entry["message"] = static_cast<qint64>(key->Message);
                entry["key"] = static_cast<qint64>(key->VirtualKey);
                entry["keyData"] = static_cast<qint64>(key->KeyData);
            }
            else
                ok = false;
            break;
        case HM_WEBCALL:
            if (const auto call = DecodeWebCall(bytes))
            {
                entry["hostId"] = call->HostId;
                entry["cmdId"] = call->CommandId;
                entry["param"] = QString::fromStdU16String(call->Param);
                entry["param2"] = QString::fromStdU16String(call->Param2);
            }
            else
                ok = false;
            break;
        case HM_OPENURL:
            if (const auto url = DecodeText(bytes))
            {
                entry["url"] = QString::fromStdU16String(*url);
                entry["opens"] = IsOpenableAddress(*url);
            }
            else
                ok = false;
            break;
        case HM_BROWSER_DATA_CLEARED:
            if (const auto answer = DecodeBrowserData(bytes))
            {
                entry["request"] = static_cast<qint64>(answer->Request);
                entry["result"] = static_cast<qint64>(answer->Value);
            }
            else
                ok = false;
            break;
        default: break;
        }
        if (!ok)
            entry["malformed"] = true;
        Log(entry);
    }

    void ReadCommands()
    {
        char buffer[4096];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (size <= 0)
        {
            m_input->setEnabled(false); // the test closed our input; keep running
            return;
        }
        m_pending.append(buffer, size);
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0)
        {
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            if (!line.isEmpty())
                Execute(line);
        }
    }

    void Send(std::uint32_t id, const TBytes& payload = {})
    {
        const bool sent = m_channel && m_channel->Send(id, payload);
        Log({{"event", "sent"}, {"id", static_cast<qint64>(id)}, {"ok", sent}});
    }

    void Execute(const QString& line)
    {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        const QString& command = words.front();
        static const QList<QPair<QString, std::uint32_t>> plain = {
            {"close", HC_CLOSE},         {"reload", HC_RELOAD},         {"sound-on", HC_SOUND_ON},
            {"sound-off", HC_SOUND_OFF}, {"focus", HC_FOCUS},           {"detach", HC_DETACH},
            {"attach", HC_ATTACH},       {"net-on", HC_NET_ON},         {"net-off", HC_NET_OFF},
            {"block", HC_BLOCK_INPUT},   {"unblock", HC_UNBLOCK_INPUT},
        };
        for (const auto& [name, id] : plain)
        {
            if (command == name)
            {
                Send(id);
                return;
            }
        }
        if (command == u"resize" && words.size() == 5)
            Send(HC_RESIZE, EncodeResize({words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt()}));
        else if (command == u"scale" && words.size() == 2)
            Send(HC_SCALE_MODE, EncodeScaleMode(words[1].toUInt()));
        else if (command == u"send" && words.size() >= 2)
        {
            const QByteArray payload = QByteArray::fromHex(words.value(2).toLatin1());
            Send(words[1].toUInt(), TBytes(payload.begin(), payload.end()));
        }
        else if (command == u"cookies" && words.size() >= 2)
            Send(HC_SET_COOKIES, *EncodeCookies({line.mid(line.indexOf(' ') + 1).toStdString()}));
        else if (command == u"grab" && words.size() == 3)
            Grab(words[1].toInt(), words[2].toInt());
        else if (command == u"shot" && words.size() == 2 && m_window)
        {
            const bool saved = m_window->screen()->grabWindow(m_window->winId()).save(words[1], "PNG");
            Log({{"event", "shot"}, {"file", words[1]}, {"ok", saved}});
        }
        else if (command == u"destroy-window")
        {
            delete m_window;
            m_window = nullptr;
            Log({{"event", "window-destroyed"}});
        }
        else if (command == u"close-channel")
        {
            delete m_channel;
            m_channel = nullptr;
            Log({{"event", "channel-closed-here"}});
        }
        else if (command == u"ping")
            Log({{"event", "pong"}});
        else
            Log({{"event", "unknown-command"}, {"line", line}});
    }

    // The window's picture as the X server shows it, so the host's child window is in it.
    void Grab(int x, int y)
    {
        if (!m_window)
            return;
        const QImage image = m_window->screen()->grabWindow(m_window->winId(), x, y, 1, 1).toImage();
        const QString colour = image.isNull() ? QString() : QColor(image.pixel(0, 0)).name();
        Log({{"event", "pixel"}, {"x", x}, {"y", y}, {"rgb", colour}});
    }

    void Reap()
    {
        if (m_pid <= 0)
            return;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return;
        m_pid = -1;
        if (WIFEXITED(status))
            Log({{"event", "exited"}, {"code", WEXITSTATUS(status)}});
        else if (WIFSIGNALED(status))
            Log({{"event", "exited"}, {"signal", WTERMSIG(status)}});
    }

    QFile m_log;
    QWidget* m_window = nullptr;
    QSocketNotifier* m_input = nullptr;
    QByteArray m_pending;
    THostChannel* m_channel = nullptr;
    pid_t m_pid = -1;
    QTimer m_reaper;
};
} // namespace

int main(int argc, char** argv)
{
    PrepareQtEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.addOptions({
        {"url", "Game address.", "url"},
        {"log", "Record log (JSON lines).", "file"},
        {"host", "Host program.", "program"},
        {"id", "Host id.", "id", "501"},
        {"mute", "Start muted."},
        {"cookie", "Set-Cookie line queued before the start.", "line"},
        {"size", "Window size WxH.", "size", "800x600"},
        {"flash", "Start a Flash game."},
        {"design", "Design size WxH of the Flash movie.", "size", "0x0"},
        {"no-net", "Start the Flash game with its network off."},
        {"queue", "Record ID[:HEX] queued before the start.", "record"},
    });
    parser.process(app);
    if (!parser.isSet("url") || !parser.isSet("log"))
    {
        std::fprintf(stderr, "vantor_test_parent: --url and --log are required\n");
        return 2;
    }
    const QStringList size = parser.value("size").split('x');
    TTestParent parent(parser.value("log"), QSize(size.value(0).toInt(), size.value(1).toInt()));

    THostStart start;
    start.Kind = parser.isSet("flash") ? THostKind::Flash : THostKind::Web;
    const QStringList design = parser.value("design").split('x');
    start.DesignWidth = design.value(0).toInt();
    start.DesignHeight = design.value(1).toInt();
    start.EnableNet = !parser.isSet("no-net");
    start.HostId = parser.value("id").toLongLong();
    start.Url = parser.value("url").toStdString();
    start.Mute = parser.isSet("mute");
    const QString program = parser.isSet("host") ? parser.value("host")
                                                 : QCoreApplication::applicationDirPath() + QStringLiteral("/Vantor");
    // Start once the window is on the screen, as a game tab's panel would be.
    QTimer::singleShot(0, &parent,
                       [&] { parent.Start(program, start, parser.values("cookie"), parser.values("queue")); });
    return QApplication::exec();
}
