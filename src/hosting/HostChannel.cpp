/*
 * Wraps one connected SOCK_SEQPACKET socket, each packet being one encoded record, and drives it
 * through two QSocketNotifiers on the event loop. Send encodes a record, appends it to m_queue and
 * calls WritePending. WritePending sends frames until the socket would block, then switches the
 * write notifier on so the loop calls it again. ReadPending takes packets until none are left,
 * decodes each and emits RecordReceived. A fatal error on either side goes to Shutdown, which
 * closes the socket once, empties the queue and emits Closed.
 */
#include "hosting/HostChannel.h"

#include <cerrno>
#include <cstring>

#include <QSocketNotifier>
#include <QtEndian>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/QbLog.h"

namespace
{
// Errors after which nothing more can be sent; any other error concerns one record.
bool IsChannelGone(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == EBADF || error == ENOTSOCK;
}
} // namespace

THostChannel::THostChannel(int fd, QObject* parent) : QObject(parent), m_fd(fd)
{
    // One byte more than the largest record, so an oversized packet shows as truncated.
    m_buffer.resize(static_cast<qsizetype>(kRecordHeaderSize + kMaxRecordPayload + 1));
    // With an invalid fd no notifiers are made, so the channel stays closed and Send refuses every
    // record.
    if (m_fd < 0)
        return;
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    // The write notifier stays off until a send would block. Otherwise a writable socket would
    // wake the loop with nothing to send.
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &THostChannel::ReadPending);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &THostChannel::WritePending);
}

THostChannel::~THostChannel()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool THostChannel::Send(std::uint32_t id, std::span<const std::uint8_t> payload)
{
    if (m_fd < 0)
    {
        QbLogFmt("host channel: record %u not sent, the channel is closed", id);
        return false;
    }
    if (payload.size() > kMaxRecordPayload)
    {
        QbLogFmt("host channel: record %u not sent, payload of %zu bytes is too long", id, payload.size());
        return false;
    }
    const TBytes frame = EncodeRecord(id, payload);
    // The cap counts encoded frames, headers included. With 4 MiB already queued, even an empty
    // record is refused.
    if (m_queuedBytes + frame.size() > kMaxQueuedBytes)
    {
        QbLogFmt("host channel: record %u not sent, the peer is not reading", id);
        return false;
    }
    // Whether the queue was empty decides whether a drop during this call can be blamed on this
    // record.
    const bool first = m_queue.empty();
    m_queue.emplace_back(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    m_queuedBytes += frame.size();
    const int dropped = WritePending();
    // With nothing queued before it, a drop now can only be this record's.
    return IsOpen() && !(dropped > 0 && first);
}

int THostChannel::WritePending()
{
    int dropped = 0;
    while (m_fd >= 0 && !m_queue.empty())
    {
        const QByteArray& frame = m_queue.front();
        if (::send(m_fd, frame.constData(), static_cast<std::size_t>(frame.size()), MSG_NOSIGNAL) < 0)
        {
            // An interrupted send is retried with the same frame still at the front.
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                // The frame stays at the front of the queue, and the notifier calls WritePending
                // again once the socket can take it.
                m_writeNotifier->setEnabled(true);
                return dropped;
            }
            if (IsChannelGone(errno))
            {
                // Shutdown clears the queue, so the loop must return at once and not pop from it.
                Shutdown(std::strerror(errno));
                return dropped;
            }
            // This record cannot go (too large for the socket, say); the channel goes on.
            std::uint32_t id = 0;
            // The record id is the frame's first four bytes, stored little-endian, and is read
            // back only for the log line.
            std::memcpy(&id, frame.constData(), sizeof(id));
            QbLogFmt("host channel: record %u dropped: %s", qFromLittleEndian(id), std::strerror(errno));
            ++dropped;
        }
        // A frame that was sent and a frame that was dropped both leave the queue here, so
        // m_queuedBytes stays equal to the bytes still queued.
        m_queuedBytes -= static_cast<std::size_t>(frame.size());
        m_queue.pop_front();
    }
    // The notifier is null when the channel closed before any notifiers were made or after
    // Shutdown.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    return dropped;
}

void THostChannel::ReadPending()
{
    while (m_fd >= 0)
    {
        // Each recvmsg takes exactly one packet, because SOCK_SEQPACKET keeps record boundaries.
        iovec vector{m_buffer.data(), static_cast<std::size_t>(m_buffer.size())};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        const ssize_t size = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
        if (size < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                Shutdown(std::strerror(errno));
            return;
        }
        // A zero-length read on a connected seqpacket socket means the peer closed its end.
        if (size == 0)
        {
            Shutdown("closed by the peer");
            return;
        }
        // A packet longer than the buffer arrives cut short with MSG_TRUNC set. It is skipped, and
        // reading goes on with the next packet.
        if (message.msg_flags & MSG_TRUNC)
        {
            QbLog().Log("host channel: dropped a packet longer than the largest record");
            continue;
        }
        std::string error;
        // Only the bytes received are decoded, not the whole buffer.
        const auto record = DecodeRecord(AsBytes(m_buffer.first(size)), &error);
        if (!record)
        {
            QbLogFmt("host channel: dropped a malformed record: %s", error.c_str());
            continue;
        }
        // The payload is copied into its own QByteArray, because m_buffer is overwritten by the
        // next recvmsg.
        emit RecordReceived(record->Id, QByteArray(reinterpret_cast<const char*>(record->Payload.data()),
                                                   static_cast<qsizetype>(record->Payload.size())));
    }
}

void THostChannel::Shutdown(const char* reason)
{
    // A closed channel is ignored, so Closed is emitted only once even if both the read and write
    // paths fail.
    if (m_fd < 0)
        return;
    QbLogFmt("host channel: %s", reason);
    // This may run inside a notifier's own signal: switch them off and free them later.
    for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier})
    {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    m_queue.clear();
    m_queuedBytes = 0;
    emit Closed();
}
