/*
 * Each Log call stamps an entry with the time, level, category and thread (0 on the main thread),
 * writes it to the sink when one is open or the category reaches the threshold, then appends it to
 * the in-memory list. Sink output and the list use two separate mutexes, m_sinkLock and m_lock.
 * LogFmt and QbLogFmt format through FormatTextV and then go through Log. QbLog() builds the
 * single instance on first use from ZENLA_LOG.
 */
#include "common/QbLog.h"

#include <cstdlib>
#include <ctime>

#include "common/MainThread.h"

std::string FormatTextV(const char* format, std::va_list args)
{
    // vsnprintf consumes the va_list it reads, so the measuring pass uses a copy and leaves args
    // for the real write.
    std::va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative result (an encoding error) and zero (empty output) both give an empty string.
    if (needed <= 0)
        return {};
    std::string text(static_cast<std::size_t>(needed), '\0');
    // size()+1 leaves room for the terminator vsnprintf writes; for "%d" with 42, needed is 2 and
    // the buffer gets "42" plus the terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string FormatText(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

TQbLog::TQbLog(const std::string& sinkSpec)
{
    if (sinkSpec == "stderr")
    {
        m_sink = stderr;
    }
    else if (!sinkSpec.empty())
    {
        m_sink = std::fopen(sinkSpec.c_str(), "a");
        // Only a file that was opened is owned and closed later; stderr never is. When fopen fails
        // m_sink stays null, so only threshold entries are written.
        m_ownsSink = m_sink != nullptr;
        if (!m_sink)
            std::fprintf(stderr, "log: cannot open '%s' for appending\n", sinkSpec.c_str());
    }
    m_entries.reserve(kCapacity);
    // This entry goes through Log, so with a sink set it is the first line written.
    Log("uQbLog.initialization");
}

TQbLog::~TQbLog()
{
    Log("uQbLog.finalization");
    if (m_ownsSink)
        std::fclose(m_sink);
}

void TQbLog::Log(std::string text, std::uint16_t level, std::uint8_t category)
{
    TLogInfo entry;
    entry.Time = std::chrono::system_clock::now();
    entry.Level = level;
    entry.ThreadId = IsMainThread() ? 0 : CurrentOsThreadId();
    entry.Category = category;
    entry.Text = std::move(text);

    // Without a sink only category 255 reaches stderr, because the threshold is 255 and the
    // category is a uint8_t; the default category 127 stays in memory.
    if (m_sink || category >= kOutputThreshold)
        WriteToSink(entry);

    std::lock_guard guard(m_lock);
    // The list is dropped in one block when full, so the log holds at most kCapacity entries
    // and an entry's index is its position in the current list.
    if (m_entries.size() >= kCapacity)
        m_entries.clear();
    entry.Index = static_cast<int>(m_entries.size());
    m_entries.push_back(std::move(entry));
}

void TQbLog::LogFmt(std::uint8_t category, std::uint16_t level, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    Log(std::move(text), level, category);
}

void TQbLog::WriteToSink(const TLogInfo& entry)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(entry.Time);
    // For 1234567 ms since the epoch, millis is 567.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(entry.Time.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);

    std::lock_guard guard(m_sinkLock);
    // Without a sink, this path only runs for threshold entries, which then go to stderr.
    std::FILE* out = m_sink ? m_sink : stderr;
    std::fprintf(out, "%s.%03d [%d] %u/%u %s\n", stamp, static_cast<int>(millis), entry.ThreadId,
                 unsigned{entry.Category}, unsigned{entry.Level}, entry.Text.c_str());
    std::fflush(out);
    // Entries above the threshold also reach standard error when the sink is a file.
    if (m_sink && m_sink != stderr && entry.Category >= kOutputThreshold)
        std::fprintf(stderr, "%s\n", entry.Text.c_str());
}

std::vector<TLogInfo> TQbLog::Entries() const
{
    std::lock_guard guard(m_lock);
    // The copy is made under the lock, so callers can read it while other threads keep logging.
    return m_entries;
}

std::size_t TQbLog::Count() const
{
    std::lock_guard guard(m_lock);
    return m_entries.size();
}

TQbLog& QbLog()
{
    // The function-local static is initialized once even with concurrent first calls; an unset
    // variable gives an empty spec and no sink.
    static TQbLog log(std::getenv("ZENLA_LOG") ? std::getenv("ZENLA_LOG") : "");
    return log;
}

void QbLogFmt(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    QbLog().Log(std::move(text));
}
