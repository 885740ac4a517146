#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One entry of the in-memory log.
struct TLogInfo
{
    std::chrono::system_clock::time_point Time;
    std::uint16_t Level = 0;
    int ThreadId = 0; // 0 for the main thread, else the OS thread id
    std::uint8_t Category = 127;
    std::string Text; // UTF-8
    int Index = 0;    // position in the current list
};

// The program's one log. It keeps the last entries in memory (dropping them in blocks of
// kCapacity), copies entries of category kOutputThreshold and above to standard error,
// and copies every entry to an operator sink when ZENLA_LOG names one ("stderr" or a
// file). Any thread may log.
class TQbLog final
{
public:
    static constexpr std::size_t kCapacity = 1000;
    static constexpr std::uint8_t kDefaultCategory = 127;
    static constexpr std::uint8_t kOutputThreshold = 255;

    // sinkSpec: "", "stderr" or a file path (appended to).
    explicit TQbLog(const std::string& sinkSpec = {});
    ~TQbLog();
    TQbLog(const TQbLog&) = delete;
    TQbLog& operator=(const TQbLog&) = delete;

    void Log(std::string text, std::uint16_t level = 0, std::uint8_t category = kDefaultCategory);
    void LogFmt(std::uint8_t category, std::uint16_t level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    std::vector<TLogInfo> Entries() const; // a snapshot of the current list
    std::size_t Count() const;
    std::chrono::system_clock::time_point StartTime() const { return m_startTime; }

private:
    void WriteToSink(const TLogInfo& entry);

    const std::chrono::system_clock::time_point m_startTime = std::chrono::system_clock::now();
    mutable std::mutex m_lock;
    std::vector<TLogInfo> m_entries;
    std::mutex m_sinkLock;
    std::FILE* m_sink = nullptr;
    bool m_ownsSink = false;
};

// The process-wide log, created on first use with the sink named by ZENLA_LOG.
TQbLog& QbLog();

// printf-style shortcut with level 0 and category 127.
void QbLogFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf into a std::string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, std::va_list args);
