/*
 * Fetches the blocks a file's map lacks over HTTP, one ranged request per missing run.
 * StartNextRun sizes the range and hands the request to the downloader. On the transfer thread,
 * OnHead checks status, size and range, and OnData cuts the body into whole blocks for the file;
 * both record any failure through Fail and return false to break off. OnEnd then either starts the
 * next run or reports the source's end to the file. m_stopped, read under m_lock, keeps anything
 * from starting or being reported after Stop.
 */
#include "download/HttpDownSource.h"

#include <algorithm>
#include <utility>

#include "common/Clock.h"
#include "common/GlobalFunc.h"
#include "common/QbLog.h"
#include "download/DownFile.h"
#include "download/HttpTransfer.h"
#include "download/InternetDownloader.h"

THttpDownSource::THttpDownSource(TDownFile& file, TInternetDownloader& downloader, std::string url, std::string id,
                                 const IClock& clock)
    : m_file(file), m_downloader(downloader), m_url(std::move(url)), m_id(std::move(id)), m_clock(clock)
{
}

THttpDownSource::~THttpDownSource()
{
    // Stopping first cancels the request, so none of its callbacks can reach the source while it
    // is being destroyed.
    Stop();
    m_downloader.RemoveOwner(this);
}

void THttpDownSource::Start()
{
    std::lock_guard guard(m_lock);
    if (m_stopped)
        return;
    if (!StartNextRun())
        m_file.OnSourceEnded(*this, false, false, {});
}

void THttpDownSource::Stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
    }
    // A request started before the flag was set is found by its Id; once this returns
    // none of its calls runs any more.
    m_downloader.CancelTask(m_id, false);
}

void THttpDownSource::SetSpeedLimit(std::int64_t bytesPerSecond)
{
    m_limit = bytesPerSecond;
    // Bytes per second become whole KiB, rounded down but at least 1, so a limit of 500 still caps
    // at 1 KiB/s rather than reading as none; 0 or less lifts the cap. The running request is
    // capped at once, and the stored limit sizes the next run.
    const std::int64_t kib = bytesPerSecond <= 0 ? 0 : std::max<std::int64_t>(1, bytesPerSecond / 1024);
    m_downloader.SetTaskSpeedLimit(m_id, kib);
}

std::int64_t THttpDownSource::Speed() const
{
    std::lock_guard guard(m_speedLock);
    const std::int64_t now = m_clock.NowMs();
    const std::int64_t bytes = m_received.load();
    if (m_speedTickMs == 0)
    {
        m_speedTickMs = now;
        m_speedBytes = bytes;
    }
    else if (now - m_speedTickMs >= 1000)
    {
        // Recomputed only once a second has passed since the last tick, so calls in between return
        // the previous figure: 300,000 bytes over 1,500 ms gives 200,000. The first call just
        // starts the tick and returns 0.
        m_speed = (bytes - m_speedBytes) * 1000 / (now - m_speedTickMs);
        m_speedTickMs = now;
        m_speedBytes = bytes;
    }
    return m_speed;
}

bool THttpDownSource::StartNextRun()
{
    m_fileSize = m_file.FileSize();
    m_unsized = false;
    m_failed = false;
    m_diskFailure = false;
    m_failure.clear();
    m_block.clear();
    m_runReceived = 0;
    // Blocks a request asks for at most; 0: the whole run.
    const std::int64_t limit = m_limit.load();
    // About one second's worth of blocks under a limit, never fewer than kMinLimitedRunBlocks.
    const std::int64_t runBlocks = limit > 0 ? std::max(kMinLimitedRunBlocks, limit / kDownBlockSize) : 0;
    if (m_fileSize > 0)
    {
        const auto runs = m_file.MissingRuns();
        if (runs.empty())
            return false;
        const TBlockRun& run = runs.front();
        const std::int64_t lastBlock = runBlocks > 0 ? std::min(run.Last, run.First + runBlocks - 1) : run.Last;
        m_askFirst = run.First * kDownBlockSize;
        // With runBlocks 8 and a missing run of blocks 10 to 50, the request asks for blocks 10 to
        // 17. The end is left open (-1) when the run reaches the file's last block, which may be
        // short.
        m_askLast = lastBlock + 1 == BlockCount(m_fileSize) ? -1 : (lastBlock + 1) * kDownBlockSize - 1;
    }
    else
    {
        // The answer tells the size (a server that ignores the range sends the whole file).
        m_askFirst = 0;
        m_askLast = runBlocks > 0 ? runBlocks * kDownBlockSize - 1 : -1;
    }
    m_blockIndex = m_askFirst / kDownBlockSize;

    TDownRec rec;
    rec.Mode = kDownThreaded;
    rec.Url = m_url;
    rec.Id = m_id;
    rec.Owner = this;
    rec.RangeStart = m_askFirst;
    rec.RangeEnd = m_askLast;
    // Capped from its first byte: a short run would otherwise be over before a later cap.
    rec.SpeedLimitKiB = limit > 0 ? std::max<std::int64_t>(1, limit / 1024) : 0;
    rec.Sink = std::make_shared<TDownSink>();
    rec.Sink->OnHead = [this](const THttpHead& head) { return OnHead(head); };
    rec.Sink->OnData = [this](std::int64_t offset, const char* data, std::size_t length)
    { return OnData(offset, data, length); };
    rec.OnDone = [this](TInternetDownloader&, const TDownNotification&) { OnEnd(true); };
    rec.OnFail = [this](TInternetDownloader&, const TDownNotification& n)
    {
        // A reason already recorded by OnHead or OnData, which refused the data, is kept over the
        // downloader's own error or status text.
        if (!m_failed)
            Fail(false, n.Error.empty() ? FormatText("the server answered %ld", n.Status) : n.Error);
        OnEnd(false);
    };
    m_downloader.AddTask(std::move(rec));
    return true;
}

void THttpDownSource::Fail(bool disk, std::string why)
{
    m_failed = true;
    m_diskFailure = disk;
    m_failure = std::move(why);
}

bool THttpDownSource::OnHead(const THttpHead& head)
{
    std::int64_t total = -1;
    if (head.Status == 206 && head.HasContentRange)
        total = head.RangeTotal;
    else if (head.Status == 200)
        total = head.ContentLength;
    if (m_fileSize <= 0)
    {
        if (total <= 0)
        {
            m_unsized = true; // fetched whole, mapped when it ends
            // When the size is unknown and the answer gives no total, only a 200 answer is
            // fetched, whole; any other status breaks the request off.
            return head.Status == 200;
        }
        if (!m_file.LearnSize(total))
        {
            Fail(true, "the data file cannot be made ready");
            return false;
        }
        m_fileSize = total;
    }
    else if (total >= 0 && total != m_fileSize)
    {
        Fail(false, FormatText("the server's size %lld is not the file's %lld", static_cast<long long>(total),
                               static_cast<long long>(m_fileSize)));
        return false;
    }
    if (head.Status == 206)
    {
        const std::int64_t last = m_askLast >= 0 ? m_askLast : m_fileSize - 1;
        // A 206 must start exactly at the asked byte; it may end short of the asked end, but never
        // past it.
        if (!head.HasContentRange || head.RangeFirst != m_askFirst || head.RangeLast > last)
        {
            Fail(false, "the server answered another range than was asked for");
            return false;
        }
    }
    else
    {
        // The whole file, from its first byte.
        m_blockIndex = 0;
        m_askFirst = 0;
        m_askLast = -1;
    }
    return true;
}

bool THttpDownSource::OnData(std::int64_t offset, const char* data, std::size_t length)
{
    // Counted before any check, so Speed and ReceivedBytes include bytes the file later refuses.
    m_received += static_cast<std::int64_t>(length);
    m_runReceived += static_cast<std::int64_t>(length);
    if (m_unsized)
    {
        if (!m_file.WriteUnsized(offset, data, length))
        {
            Fail(true, "the data file cannot be written");
            return false;
        }
        return true;
    }
    const std::int64_t end = offset + static_cast<std::int64_t>(length);
    const std::int64_t last = m_askLast >= 0 ? m_askLast : m_fileSize - 1;
    if (end - 1 > last)
    {
        Fail(false, "the server sent more than was asked for");
        return false;
    }
    while (length > 0)
    {
        TBlockResult result;
        const std::int64_t blockLength = BlockLength(m_fileSize, m_blockIndex);
        // Whole blocks skip the assembly buffer only when no partial block is pending. For a block
        // length B, a piece of 2.5 B with an empty buffer goes as 2 B in one OnBlocks call, and
        // its last 0.5 B waits in m_block for the next piece.
        if (m_block.empty() && static_cast<std::int64_t>(length) >= blockLength)
        {
            // The whole blocks of the piece go to the file as they are, in one call.
            const std::int64_t fileLeft = m_fileSize - m_blockIndex * kDownBlockSize;
            auto take = static_cast<std::int64_t>(length) / kDownBlockSize * kDownBlockSize;
            if (static_cast<std::int64_t>(length) >= fileLeft)
                take = fileLeft; // the file's last block, short or not
            result = m_file.OnBlocks(*this, m_blockIndex, std::string_view(data, static_cast<std::size_t>(take)));
            data += take;
            length -= static_cast<std::size_t>(take);
            m_blockIndex += BlockCount(take);
        }
        else
        {
            const std::size_t take = std::min(length, static_cast<std::size_t>(blockLength) - m_block.size());
            m_block.append(data, take);
            data += take;
            length -= take;
            // Stays in the buffer until the block is complete; the next OnData call continues it
            // at the same m_blockIndex.
            if (static_cast<std::int64_t>(m_block.size()) < blockLength)
                break;
            result = m_file.OnBlockData(*this, m_blockIndex, m_block);
            m_block.clear();
            ++m_blockIndex;
        }
        if (result == TBlockResult::WriteFailed)
        {
            Fail(true, "the data file cannot be written");
            return false;
        }
        if (result == TBlockResult::Refused || result == TBlockResult::Ignored)
        {
            Fail(false, "the file takes no more blocks");
            return false;
        }
    }
    return true;
}

void THttpDownSource::OnEnd(bool ok)
{
    std::lock_guard guard(m_lock);
    if (m_stopped)
        return;
    if (!ok)
    {
        m_file.OnSourceEnded(*this, true, m_diskFailure, m_failure);
        return;
    }
    // An unsized fetch is mapped here from its byte count. A good run is followed straight away by
    // the next missing run. The end is reported without a failure reason only when StartNextRun
    // finds nothing left.
    if (m_unsized && !m_file.FinishUnsized(m_runReceived))
    {
        m_file.OnSourceEnded(*this, true, false, "the server sent an empty file");
        return;
    }
    // A run that brought nothing would be asked again forever.
    if (m_runReceived == 0)
        m_file.OnSourceEnded(*this, true, false, "the server sent nothing");
    else if (!StartNextRun())
        m_file.OnSourceEnded(*this, false, false, {});
}
