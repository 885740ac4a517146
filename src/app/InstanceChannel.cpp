#include "app/InstanceChannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QMetaObject>
#include <QThread>
#include <QtEndian>

#include <unistd.h>

#include "common/QbLog.h"
#include "hosting/HostRecords.h"

namespace
{
// The names of the single-instance lock and the shared hand-over point.
const char* const kMutexName = "{9FDA14C7-38AB-4555-B8FB-B90F02EE367D}";
const char* const kShareName = "{2BF9DC5C-F19F-4884-AC05-C8AF3A02E6AB}";

// How long a start keeps trying to reach an instance that holds the lock but is not yet
// listening (it is still starting up).
constexpr int kStartingInstanceWaitMs = 15000;
constexpr int kSendTimeoutMs = 2000;

QString EnsurePrivateFolder(const QString& path)
{
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}
} // namespace

TInstanceChannel::TInstanceChannel(QObject* parent) : QObject(parent)
{
}

TInstanceChannel::~TInstanceChannel()
{
    Release();
}

QString TInstanceChannel::RuntimeFolder()
{
    if (const QString home = qEnvironmentVariable("ZENLA_HOME"); !home.isEmpty())
        return EnsurePrivateFolder(QDir(home).absoluteFilePath(QStringLiteral("run")));
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); !runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    return EnsurePrivateFolder(QDir::temp().absoluteFilePath(QStringLiteral("zenla-%1").arg(::getuid())));
}

QString TInstanceChannel::ServerName()
{
    return QDir(RuntimeFolder()).absoluteFilePath(QStringLiteral("zenla-%1").arg(QLatin1String(kShareName)));
}

QString TInstanceChannel::TipServerName()
{
    return ServerName() + QStringLiteral("-tip");
}

QByteArray TInstanceChannel::EncodeText(const QString& text)
{
    const auto bytes = ::EncodeText(text.toStdU16String());
    return bytes ? QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()))
                 : QByteArray();
}

QString TInstanceChannel::DecodeText(const QByteArray& payload)
{
    const auto text = ::DecodeText(std::span(reinterpret_cast<const std::uint8_t*>(payload.constData()),
                                             static_cast<std::size_t>(payload.size())));
    return text ? QString::fromStdU16String(*text) : QString();
}

bool TInstanceChannel::SendRecord(const QString& name, quint32 id, const QByteArray& payload, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::WriteOnly);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const auto record = EncodeRecord(id, std::span(reinterpret_cast<const std::uint8_t*>(payload.constData()),
                                                   static_cast<std::size_t>(payload.size())));
    socket.write(reinterpret_cast<const char*>(record.data()), static_cast<qint64>(record.size()));
    const QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return false;
    socket.disconnectFromServer();
    return true;
}

TInstanceChannel::TStart TInstanceChannel::Acquire(const QString& argument)
{
    const QByteArray request = EncodeText(argument);
    if (SendRecord(ServerName(), kCommandLineRecord, request, kSendTimeoutMs))
        return TStart::Forwarded;

    // A lock file whose process is gone counts as stale and is taken over.
    m_lock = std::make_unique<QLockFile>(QDir(RuntimeFolder()).absoluteFilePath(QLatin1String(kMutexName) + ".lock"));
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(kStartingInstanceWaitMs);
    int wait = kLockWaitMs;
    while (!m_lock->tryLock(wait))
    {
        // Another instance holds the lock: once it listens, hand the request over.
        if (SendRecord(ServerName(), kCommandLineRecord, request, kSendTimeoutMs))
        {
            m_lock.reset();
            return TStart::Forwarded;
        }
        if (deadline.hasExpired())
        {
            QbLog().Log("Zenlabox: another instance holds the lock but does not answer; ending");
            m_lock.reset();
            return TStart::Silent;
        }
        wait = 200;
    }
    return TStart::First;
}

bool TInstanceChannel::Listen()
{
    // A socket file left by an instance that crashed would make listening fail; the lock
    // proves that nobody else serves it now.
    QLocalServer::removeServer(ServerName());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &TInstanceChannel::OnNewConnection);
    if (!m_server->listen(ServerName()))
    {
        QbLogFmt("Zenlabox: cannot listen on %s: %s", qPrintable(ServerName()), qPrintable(m_server->errorString()));
        return false;
    }
    return true;
}

void TInstanceChannel::Release()
{
    if (m_server)
    {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

void TInstanceChannel::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection())
    {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket]
                {
                    while (socket->bytesAvailable() >= 8)
                    {
                        char header[8];
                        socket->peek(header, 8);
                        const quint32 id = qFromLittleEndian<quint32>(header);
                        const quint32 length = qFromLittleEndian<quint32>(header + 4);
                        if (length > kMaxRecordPayload)
                        {
                            QbLogFmt("Zenlabox: record %u of %u bytes refused", id, length);
                            socket->abort();
                            return;
                        }
                        if (socket->bytesAvailable() < 8 + static_cast<qint64>(length))
                            return;
                        socket->skip(8);
                        const QByteArray payload = socket->read(length);
                        // The sender must never wait for the work: act on the copy later.
                        QMetaObject::invokeMethod(
                            this, [this, id, payload] { emit RecordReceived(id, payload); }, Qt::QueuedConnection);
                    }
                });
    }
}
