/*
 * Notes game starts with the clock's time and checks them once per second. Starts older than a
 * minute are removed and reported. The first record starts the timer, and the timer stops when the
 * list empties or is cleared.
 */
#include "ui/PlayTimeStat.h"

#include <algorithm>

#include "common/Clock.h"

TPlayTimeStat::TPlayTimeStat(const IClock& clock, QObject* parent) : QObject(parent), m_clock(clock)
{
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TPlayTimeStat::Tick);
}

void TPlayTimeStat::AddRecord(int gameKind, qint64 pageId, qint64 gameId)
{
    m_records.push_back({m_clock.NowMs(), gameKind, pageId, gameId});
    if (!m_timer.isActive())
        m_timer.start();
}

void TPlayTimeStat::Clear()
{
    m_records.clear();
    m_timer.stop();
}

void TPlayTimeStat::Tick()
{
    const std::int64_t now = m_clock.NowMs();
    std::vector<TRecord> due;
    std::erase_if(m_records,
                  [&](const TRecord& record)
                  {
                      // A start exactly 60000 ms old still waits. Example: a start at 0 is
                      // reported on the first tick after 60000.
                      if (now - record.TickMs <= kPlayTimeMs)
                          return false;
                      due.push_back(record);
                      return true;
                  });
    if (m_records.empty())
        m_timer.stop();
    // Emitted after the list is settled: a handler may add a record.
    for (const TRecord& record : due)
        emit OnPlayTime(record.GameKind, record.GameId);
}
