#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include <QByteArray>
#include <QObject>

#include "hosting/HostRecords.h"

class QSocketNotifier;

// One end of the private record channel between the main program and a game host, driven
// by the owning thread's event loop. Sending never blocks: records the peer has not taken
// yet wait in a queue. Every received record is copied out of the socket and handed to
// RecordReceived; the peer is never kept waiting on the receiver's work.
class THostChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THostChannel)

public:
    // Records waiting to be sent beyond this many bytes are refused (a peer that stopped
    // reading must not make us grow without bound).
    static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

    // Takes ownership of fd (a connected SOCK_SEQPACKET socket); makes it non-blocking and
    // closed on exec.
    explicit THostChannel(int fd, QObject* parent = nullptr);
    ~THostChannel() override;

    bool IsOpen() const { return m_fd >= 0; }
    // Queues one record; false (logged) when the channel is closed, the payload is longer
    // than kMaxRecordPayload, the queue is full or the socket refuses this record (it is
    // dropped alone, the channel goes on).
    bool Send(std::uint32_t id, std::span<const std::uint8_t> payload = {});
    // Reads every record already waiting. The event loop calls it when data arrives; call
    // it directly to take records queued before the loop runs.
    void ReadPending();

signals:
    // The receiver must not delete the channel from here (use deleteLater).
    void RecordReceived(quint32 id, const QByteArray& payload);
    // The peer closed its end, or the channel failed; emitted once.
    void Closed();

private:
    // Sends what the socket takes now; returns how many records it refused and dropped.
    int WritePending();
    void Shutdown(const char* reason);

    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    std::deque<QByteArray> m_queue;
    std::size_t m_queuedBytes = 0;
    QByteArray m_buffer;
};

// A view of a QByteArray's bytes for the record decoders.
inline std::span<const std::uint8_t> AsBytes(const QByteArray& data)
{
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}
