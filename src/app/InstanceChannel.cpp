#include "app/InstanceChannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QMetaObject>
#include <QPointer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "common/QbLog.h"
#include "hosting/HostRecords.h"

namespace
{
// The names of the single-instance lock and the shared hand-over point.
const char* const kMutexName = "{9FDA14C7-38AB-4555-B8FB-B90F02EE367D}";
const char* const kShareName = "{2BF9DC5C-F19F-4884-AC05-C8AF3A02E6AB}";

// How long a start keeps trying to reach an instance that holds the lock but does not
// take records (it is still starting up or is shutting down).
constexpr int kBusyInstanceWaitMs = 15000;
constexpr int kConnectTimeoutMs = 2000;
constexpr qsizetype kHeaderSize = kRecordHeaderSize;
constexpr qsizetype kAcknowledgeSize = kHeaderSize + 4;

// Creates the folder (mode 0700) unless it exists and accepts it only as a real folder
// of this user that nobody else may enter.
bool PrivateFolder(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0)
        ::chmod(native.constData(), 0700); // the creation mode is subject to the umask
    else if (errno != EEXIST)
    {
        *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0)
    {
        *error = QStringLiteral("cannot examine %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(info.st_mode))
        *error = QStringLiteral("%1 is not a folder").arg(path);
    else if (info.st_uid != ::geteuid())
        *error = QStringLiteral("%1 belongs to user %2").arg(path).arg(info.st_uid);
    else if ((info.st_mode & 07777) != 0700)
        *error = QStringLiteral("%1 has mode %2, not 700").arg(path).arg(info.st_mode & 07777, 0, 8);
    else
        return true;
    return false;
}
} // namespace

TInstanceChannel::TInstanceChannel(QString folder, QObject* parent) : QObject(parent), m_folder(std::move(folder))
{
}

TInstanceChannel::~TInstanceChannel()
{
    Release();
}

QString TInstanceChannel::RuntimeFolder(QString* error)
{
    QString path;
    if (const QString home = qEnvironmentVariable("ZENLA_HOME"); !home.isEmpty())
    {
        QDir().mkpath(home);
        path = QDir(home).absoluteFilePath(QStringLiteral("run"));
    }
    else if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
             !runtime.isEmpty() && QDir(runtime).exists())
        return runtime; // the session's own private folder
    else
        path = QDir::temp().absoluteFilePath(QStringLiteral("zenla-%1").arg(::geteuid()));
    QString reason;
    if (PrivateFolder(path, &reason))
        return path;
    if (error)
        *error = reason;
    return {};
}

QString TInstanceChannel::ServerName() const
{
    return QDir(m_folder).absoluteFilePath(QStringLiteral("zenla-%1").arg(QLatin1String(kShareName)));
}

QString TInstanceChannel::TipServerName() const
{
    return ServerName() + QStringLiteral("-tip");
}

std::optional<QByteArray> TInstanceChannel::EncodeText(const QString& text)
{
    if (text.contains(QChar(0)) || (text.size() + 1) * 2 > kMaxPayload)
        return std::nullopt;
    QByteArray bytes((text.size() + 1) * 2, '\0');
    qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
    return bytes;
}

QString TInstanceChannel::DecodeText(const QByteArray& payload)
{
    const auto text = ::DecodeText(std::span(reinterpret_cast<const std::uint8_t*>(payload.constData()),
                                             static_cast<std::size_t>(payload.size())));
    return text ? QString::fromStdU16String(*text) : QString();
}

QByteArray TInstanceChannel::EncodeRecord(quint32 id, const QByteArray& payload)
{
    const auto record = ::EncodeRecord(id, std::span(reinterpret_cast<const std::uint8_t*>(payload.constData()),
                                                     static_cast<std::size_t>(payload.size())));
    return QByteArray(reinterpret_cast<const char*>(record.data()), static_cast<qsizetype>(record.size()));
}

bool TInstanceChannel::SendRecord(const QString& name, quint32 id, const QByteArray& payload, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    if (!socket.waitForConnected(std::min(timeoutMs, kConnectTimeoutMs)))
        return false;
    socket.write(EncodeRecord(id, payload));
    const QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return false;
    // Written is not taken: only the acknowledgement says the request will be carried out.
    while (socket.bytesAvailable() < kAcknowledgeSize)
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    QByteArray expected(4, '\0');
    qToLittleEndian<quint32>(id, expected.data());
    const bool taken = socket.read(kAcknowledgeSize) == EncodeRecord(kAcknowledgeRecord, expected);
    socket.disconnectFromServer();
    return taken;
}

TInstanceChannel::TStart TInstanceChannel::Acquire(const QString& argument)
{
    const auto request = EncodeText(argument);
    if (!request)
    {
        QbLogFmt("Zenlabox: the command line of %lld characters cannot be handed over (at most %lld)",
                 static_cast<long long>(argument.size()), static_cast<long long>(kMaxPayload / 2 - 1));
        return TStart::Refused;
    }
    if (SendRecord(ServerName(), kCommandLineRecord, *request, kAcknowledgeWaitMs))
        return TStart::Forwarded;

    // A lock file whose process is gone counts as stale and is taken over.
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).absoluteFilePath(QLatin1String(kMutexName) + ".lock"));
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(kBusyInstanceWaitMs);
    int wait = kLockWaitMs;
    while (!m_lock->tryLock(wait))
    {
        // Another instance holds the lock: once it takes records, hand the request over;
        // once it has ended, the lock is ours.
        if (SendRecord(ServerName(), kCommandLineRecord, *request, kAcknowledgeWaitMs))
        {
            m_lock.reset();
            return TStart::Forwarded;
        }
        if (deadline.hasExpired())
        {
            QbLog().Log("Zenlabox: another instance holds the lock but does not take the request; ending");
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
    m_accepting = true;
    return true;
}

void TInstanceChannel::StopListening()
{
    m_accepting = false;
    if (!m_server)
        return;
    // Closing removes the socket file, so a later start waits for the lock instead; the
    // connections already taken see their end without an acknowledgement.
    m_server->close();
    for (QLocalSocket* socket : m_server->findChildren<QLocalSocket*>())
        socket->abort();
    // This may run inside a handler of one of those sockets.
    m_server->deleteLater();
    m_server = nullptr;
}

void TInstanceChannel::Release()
{
    StopListening();
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

void TInstanceChannel::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection())
    {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    }
}

void TInstanceChannel::OnReadable(QLocalSocket* socket)
{
    while (socket->bytesAvailable() >= kHeaderSize)
    {
        std::uint8_t bytes[kRecordHeaderSize];
        socket->peek(reinterpret_cast<char*>(bytes), kHeaderSize);
        const TRecordHeader header = *PeekRecordHeader(bytes);
        const quint32 id = header.Id;
        const quint32 length = header.Length;
        if (!m_accepting || length > kMaxPayload)
        {
            if (m_accepting)
                QbLogFmt("Zenlabox: record %u of %u bytes refused", id, length);
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < kHeaderSize + static_cast<qint64>(length))
            return;
        socket->skip(kHeaderSize);
        const QByteArray payload = socket->read(length);
        // The sender waits only for the acknowledgement, never for the work: the record is
        // acknowledged and handled from the event loop, unless the program has begun to
        // close by then (or the sender has given up) - then the sender tries again.
        QMetaObject::invokeMethod(
            this,
            [this, id, payload, connection = QPointer<QLocalSocket>(socket)]
            {
                if (!m_accepting || !connection || connection->state() != QLocalSocket::ConnectedState)
                    return;
                QByteArray taken(4, '\0');
                qToLittleEndian<quint32>(id, taken.data());
                connection->write(EncodeRecord(kAcknowledgeRecord, taken));
                connection->flush();
                if (connection->state() != QLocalSocket::ConnectedState)
                    return;
                emit RecordReceived(id, payload);
            },
            Qt::QueuedConnection);
    }
}
