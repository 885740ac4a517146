#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

// Keeps one Zenlabox per user and hands later starts' requests to it. The running
// instance holds a lock file and listens on a per-user local socket; a later start
// connects, sends its request as one record (framed like the game host's records) and
// ends: id 10 for a command line (UTF-16LE text with its terminating zero) and id 701 for
// a game description from another program (UTF-16LE JSON text).
class TInstanceChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TInstanceChannel)

public:
    static constexpr quint32 kCommandLineRecord = 10; // CDID_COMMANDLINE
    static constexpr quint32 kGameInfoRecord = 701;   // CDID_GAMEINFO
    static constexpr quint32 kCloseTipRecord = 16;    // asks a waiting desktop tip to close
    static constexpr int kLockWaitMs = 2000;

    enum class TStart
    {
        First,     // this process holds the lock and must run
        Forwarded, // the request went to the running instance; this process ends
        Silent,    // neither: end without a word
    };

    explicit TInstanceChannel(QObject* parent = nullptr);
    ~TInstanceChannel() override;

    // The per-user folder of the lock and sockets: $ZENLA_HOME/run, else $XDG_RUNTIME_DIR,
    // else a private folder under the temporary folder.
    static QString RuntimeFolder();
    static QString ServerName();
    static QString TipServerName();

    // Decides this start's role: forwards argument to a running instance, or takes the
    // lock. A start that meets an instance still starting up retries for a bounded time.
    TStart Acquire(const QString& argument);
    // Starts listening for records (after Acquire returned First).
    bool Listen();
    // Lets go of the lock (the after-loop step); the server stops listening.
    void Release();

    static QByteArray EncodeText(const QString& text);    // UTF-16LE with terminating zero
    static QString DecodeText(const QByteArray& payload); // "" when it is no such text
    // Sends one record to the server at name; true once it was written completely.
    static bool SendRecord(const QString& name, quint32 id, const QByteArray& payload, int timeoutMs);

signals:
    // A copy of a received record, delivered from the event loop after the sender is done.
    void RecordReceived(quint32 id, const QByteArray& payload);

private:
    void OnNewConnection();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
