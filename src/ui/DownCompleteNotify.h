#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class QCheckBox;

// The download-completed notification: a small borderless window that slides up at the
// bottom-right of the screen's work area, asks whether to start the game, stays 10 s and
// slides away. It never takes the focus.
class TfrmDownCompleteNotify final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmDownCompleteNotify)

public:
    static constexpr int kWidth = 248;
    static constexpr int kHeight = 108;
    static constexpr int kStepPixels = 10;
    static constexpr int kStepMs = 200;
    static constexpr int kStayMs = 10000;

    // screen / workArea: the geometry and available geometry of the main window's screen.
    TfrmDownCompleteNotify(std::int64_t gameId, const QString& name, const QImage& icon, const QRect& screen,
                           const QRect& workArea);
    ~TfrmDownCompleteNotify() override;

    std::int64_t GameId() const { return m_gameId; }
    // Shows it below the screen's bottom edge and starts the slide.
    void Start();

signals:
    void OnStartGame(qint64 gameId);
    // The window closes; remind = the "do not remind me" box was not ticked.
    void OnClosed(bool remind);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Step();

    const std::int64_t m_gameId;
    const QRect m_screen;
    const QRect m_workArea;
    QCheckBox* m_noMore = nullptr;
    QTimer m_timer;
    enum class TPhase
    {
        Rising,
        Staying,
        Sinking,
    } m_phase = TPhase::Rising;
};
