#include "app/InstanceChannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QMetaObject>
#include <QThread>
#include <QtEndian>

#include <unistd.h>

#include "common/QbLog.h"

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

QByteArray TInstanceChannel::EncodeRecord(quint32 id, const QByteArray& payload)
{
    QByteArray record(8, Qt::Uninitialized);
    qToLittleEndian<quint32>(id, record.data());
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), record.data() + 4);
    return record + payload;
}

QByteArray TInstanceChannel::EncodeText(const QString& text)
{
    QByteArray bytes(static_cast<qsizetype>(text.size()) * 2 + 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), bytes.data() + 2 * i);
    return bytes;
}

QString TInstanceChannel::DecodeText(const QByteArray& payload)
{
    QString text;
    text.reserve(payload.size() / 2);
    for (qsizetype i = 0; i + 1 < payload.size(); i += 2)
    {
        const auto unit = qFromLittleEndian<quint16>(payload.constData() + i);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

bool TInstanceChannel::SendRecord(const QString& name, quint32 id, const QByteArray& payload, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::WriteOnly);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(EncodeRecord(id, payload));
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
                        if (length > kMaxRecordLength)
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
