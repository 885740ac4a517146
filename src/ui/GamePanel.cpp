/*
 * Builds a panel with a row of game buttons above a black native area that hosts the games'
 * windows. Each button's click or toggle is forwarded unchanged through a panel signal. SetMuteAll
 * and SetPauseState let the owner bring the buttons into line with the shown game, without echoing
 * the mute change back.
 */
#include "ui/GamePanel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TGamePanel::TGamePanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 4);
    // Each button is named, kept from taking focus and added to the row in call order.
    auto button = [this, bar](const QString& text, const char* name)
    {
        auto* made = new QPushButton(text, this);
        made->setObjectName(QString::fromLatin1(name));
        made->setFocusPolicy(Qt::NoFocus);
        bar->addWidget(made);
        return made;
    };
    QPushButton* back = button(QStringLiteral("返回大厅"), "backToPortal");
    m_mute = button(QStringLiteral("全部静音"), "muteAll");
    m_mute->setCheckable(true);
    m_pause = button(QStringLiteral("暂停"), "pauseGame");
    m_resume = button(QStringLiteral("继续"), "resumeGame");
    // Resume starts disabled until SetPauseState enables it.
    m_resume->setEnabled(false);
    QPushButton* close = button(QStringLiteral("关闭游戏"), "closeGame");
    bar->addStretch();
    layout->addLayout(bar);

    m_area = new QWidget(this);
    m_area->setObjectName(QStringLiteral("gameArea"));
    // The area gets its own native window so that game windows can be parented to it, without
    // making the panel and its ancestors native too.
    m_area->setAttribute(Qt::WA_NativeWindow);
    m_area->setAttribute(Qt::WA_DontCreateNativeAncestors);
    QPalette colours = m_area->palette();
    colours.setColor(QPalette::Window, Qt::black);
    m_area->setPalette(colours);
    // Black shows wherever no game window covers the area.
    m_area->setAutoFillBackground(true);
    layout->addWidget(m_area, 1);

    connect(back, &QPushButton::clicked, this, &TGamePanel::OnBackToPortal);
    connect(m_mute, &QPushButton::toggled, this, &TGamePanel::OnMuteAll);
    connect(m_pause, &QPushButton::clicked, this, &TGamePanel::OnPause);
    connect(m_resume, &QPushButton::clicked, this, &TGamePanel::OnResume);
    connect(close, &QPushButton::clicked, this, &TGamePanel::OnCloseGame);
}

void TGamePanel::SetMuteAll(bool mute)
{
    // Blocked so that setting the state from outside does not emit OnMuteAll back to the owner.
    const QSignalBlocker quiet(m_mute);
    m_mute->setChecked(mute);
}

void TGamePanel::SetPauseState(bool pausable, bool paused)
{
    // When the game cannot be paused, both buttons are disabled.
    m_pause->setEnabled(pausable && !paused);
    m_resume->setEnabled(pausable && paused);
}
