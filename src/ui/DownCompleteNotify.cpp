/*
 * Shows a download-completed notification that slides up at the bottom right of the screen, waits
 * and slides back down, driven by one timer whose interval changes with the phase. Start places
 * the window just below the screen and begins the rise. Step moves it ten pixels per tick until it
 * rests on the work area's bottom edge, then waits, then sinks until it is below the screen. Every
 * way of closing, whether start, cancel or the end of the sink, passes through closeEvent, which
 * stops the timer and reports whether reminders should continue.
 */
#include "ui/DownCompleteNotify.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfrmDownCompleteNotify::TfrmDownCompleteNotify(std::int64_t gameId, const QString& name, const QImage& icon,
                                               const QRect& screen, const QRect& workArea)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_gameId(gameId),
      m_screen(screen),
      m_workArea(workArea)
{
    // Shown without activation and deleted on close, so each notification is used once.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground); // the frame and background of the style sheet
    setWindowTitle(QStringLiteral("下载完成通知"));
    setObjectName(QStringLiteral("downCompleteNotify"));
    setFixedSize(kWidth, kHeight);
    setStyleSheet(QStringLiteral("#downCompleteNotify { background: #f4f8fc; border: 1px solid #5b8bc4; }"));

    auto* picture = new QLabel(this);
    picture->setFixedSize(48, 48);
    picture->setPixmap(QPixmap::fromImage(icon.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    auto* title = new QLabel(name, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* question = new QLabel(QStringLiteral("下载完成，是否启动游戏？"), this);
    m_noMore = new QCheckBox(QStringLiteral("下次不再提醒"), this);
    auto* start = new QPushButton(QStringLiteral("启动"), this);
    start->setObjectName(QStringLiteral("startGame"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    for (QWidget* control :
         {static_cast<QWidget*>(m_noMore), static_cast<QWidget*>(start), static_cast<QWidget*>(cancel)})
        control->setFocusPolicy(Qt::NoFocus);
    // The three fit the 248 pixels side by side, the box's text whole.
    start->setFixedWidth(52);
    cancel->setFixedWidth(52);

    auto* texts = new QVBoxLayout;
    texts->addWidget(title);
    texts->addWidget(question);
    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(m_noMore, 1);
    buttons->addWidget(start);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addLayout(top);
    layout->addLayout(buttons);

    connect(start, &QPushButton::clicked, this,
            [this]
            {
                emit OnStartGame(m_gameId);
                // Closing after the signal means OnClosed always follows OnStartGame.
                close();
            });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(&m_timer, &QTimer::timeout, this, &TfrmDownCompleteNotify::Step);
}

TfrmDownCompleteNotify::~TfrmDownCompleteNotify() = default;

void TfrmDownCompleteNotify::Start()
{
    // Just below the screen's bottom edge, 2 pixels from its right edge.
    move(m_screen.right() + 1 - 2 - kWidth, m_screen.bottom() + 1);
    show();
    m_phase = TPhase::Rising;
    m_timer.start(kStepMs);
}

void TfrmDownCompleteNotify::Step()
{
    switch (m_phase)
    {
    case TPhase::Rising:
    {
        // For a work area ending at row 1039, the target is 1040 - 108 = 932; from 1080 it takes
        // 15 steps, the last one clamped from 930 to 932.
        const int target = m_workArea.bottom() + 1 - kHeight;
        const int y = std::max(target, this->y() - kStepPixels);
        move(x(), y);
        if (y == target)
        {
            m_phase = TPhase::Staying;
            // The same timer is restarted with the long interval, so the next tick ends the stay.
            m_timer.start(kStayMs);
        }
        break;
    }
    case TPhase::Staying:
        m_phase = TPhase::Sinking;
        m_timer.start(kStepMs);
        break;
    case TPhase::Sinking:
        move(x(), y() + kStepPixels);
        // Closes once the top edge has passed the screen's last row, so the window is fully off
        // screen.
        if (y() > m_screen.bottom())
            close();
        break;
    }
}

void TfrmDownCompleteNotify::closeEvent(QCloseEvent* event)
{
    // Stopped first so no Step runs before the deferred deletion.
    m_timer.stop();
    // Emitted on every close, with remind true when the box is not ticked.
    emit OnClosed(!m_noMore->isChecked());
    QWidget::closeEvent(event);
}
