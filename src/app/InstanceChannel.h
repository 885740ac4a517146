#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalSocket;

// Keeps one Zenlabox per user and hands later starts' requests to it. The running
// instance holds a lock file and listens on a per-user local socket; a later start
// connects, sends its request as one record (framed like the game host's records:
// u32 id | u32 length | payload, little-endian) and waits for the acknowledgement
// before it ends: id 10 for a command line (UTF-16LE text with its terminating zero) and
// id 701 for a game description from another program (UTF-16LE JSON text).
//
// The acknowledgement is record 11 with a 4-byte payload, the id of the record taken
// (for a command line: 0B 00 00 00 04 00 00 00 0A 00 00 00). The running instance sends
// it only when it is about to carry the record out; an instance that is shutting down
// closes the connection without it, so the later start tries again and, once the lock
// is free, runs as the instance itself. A request is thus never dropped in between.
class TInstanceChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TInstanceChannel)

public:
    static constexpr quint32 kCommandLineRecord = 10; // CDID_COMMANDLINE
    static constexpr quint32 kAcknowledgeRecord = 11; // the receiver took the record
    static constexpr quint32 kGameInfoRecord = 701;   // CDID_GAMEINFO
    static constexpr quint32 kCloseTipRecord = 16;    // asks a waiting desktop tip to close
    static constexpr int kLockWaitMs = 2000;
    // How long a start waits for the acknowledgement of a record it sent.
    static constexpr int kAcknowledgeWaitMs = 5000;
    // One command-line argument can hold at most 128 KiB (the kernel's limit), so every
    // argument fits once in UTF-16 with its terminating zero.
    static constexpr qsizetype kMaxPayload = (128 * 1024 + 1) * 2;

    enum class TStart
    {
        First,     // this process holds the lock and must run
        Forwarded, // the running instance took the request; this process ends
        Silent,    // neither: the running instance never answered (logged)
        Refused,   // the argument cannot be handed over (logged)
    };

    // folder: the private folder of the lock and the sockets (see RuntimeFolder).
    explicit TInstanceChannel(QString folder, QObject* parent = nullptr);
    ~TInstanceChannel() override;

    // The per-user folder of the lock and sockets: $ZENLA_HOME/run, else $XDG_RUNTIME_DIR,
    // else "zenla-<uid>" in the temporary folder. A folder of our own making must be a
    // real folder (no link) that belongs to this user and that nobody else may enter
    // (mode 0700); otherwise another local user could hold the lock or take the socket.
    // Empty, with the reason in error, when the folder is refused.
    static QString RuntimeFolder(QString* error);
    QString ServerName() const;
    QString TipServerName() const;

    // Decides this start's role: forwards argument to a running instance, or takes the
    // lock. A start that meets an instance still starting up or shutting down retries for
    // a bounded time.
    TStart Acquire(const QString& argument);
    // Starts listening for records (after Acquire returned First).
    bool Listen();
    // Takes no more records: the socket is closed and records not yet acknowledged are
    // refused, so their senders try again. Called as soon as the program starts to close.
    void StopListening();
    // Lets go of the lock (the after-loop step); stops listening first.
    void Release();

    // UTF-16LE with terminating zero; nullopt when the text holds a zero or is longer
    // than a record may carry.
    static std::optional<QByteArray> EncodeText(const QString& text);
    static QString DecodeText(const QByteArray& payload); // "" when it is no such text
    static QByteArray EncodeRecord(quint32 id, const QByteArray& payload);
    // Sends one record to the server at name; true once the receiver acknowledged it.
    static bool SendRecord(const QString& name, quint32 id, const QByteArray& payload, int timeoutMs);

signals:
    // A copy of a received record, delivered from the event loop after it was acknowledged.
    void RecordReceived(quint32 id, const QByteArray& payload);

private:
    void OnNewConnection();
    void OnReadable(QLocalSocket* socket);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_accepting = false;
};
