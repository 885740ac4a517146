#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <vector>

class IClock;

// Play-time statistics (trStat): every game start is noted; a start that is more than a
// minute old is handed to the statistics reporter's play counter of its game kind and
// forgotten. The timer runs only while there are notes.
class TPlayTimeStat final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPlayTimeStat)

public:
    static constexpr int kIntervalMs = 1000;
    static constexpr std::int64_t kPlayTimeMs = 60000;

    struct TRecord
    {
        std::int64_t TickMs;
        int GameKind;
        qint64 PageId;
        qint64 GameId;
    };

    TPlayTimeStat(const IClock& clock, QObject* parent = nullptr);

    void AddRecord(int gameKind, qint64 pageId, qint64 gameId);
    // Drops every note (the main window closes).
    void Clear();
    // One timer tick; public so that tests drive it on their clock.
    void Tick();

    const std::vector<TRecord>& Records() const { return m_records; }
    bool Running() const { return m_timer.isActive(); }

signals:
    // A game of this kind has been played for a minute.
    void OnPlayTime(int gameKind, qint64 gameId);

private:
    const IClock& m_clock;
    QTimer m_timer;
    std::vector<TRecord> m_records;
};
