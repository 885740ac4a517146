// The main window's full-screen mode: the selected game moves into the full-screen window
// and back.
#include <QGuiApplication>
#include <QScreen>

#include "common/QbLog.h"
#include "skin/LumTabControl.h"
#include "skin/SkinManager.h"
#include "ui/OperateTip.h"
#include "ui/fmBottom.h"
#include "ui/frmMain.h"
#include "ui/frmPlatform.h"

void TfrmMain::BuildPlatformWindow()
{
    m_platform = std::make_unique<TfrmPlatform>();
    m_platform->setWindowTitle(windowTitle());
    m_platform->setWindowIcon(windowIcon());
    // Its own two bars, as the main window's: they act on the game in full screen (which is
    // the selected page's), and their full-screen button leaves.
    for (auto [index, name] : {std::pair{0, "fmWBottom"}, std::pair{1, "fmFBottom"}})
    {
        auto* bar = new TfmBottom(m_platform->BottomPanel(), QString::fromLatin1(name), m_skins);
        bar->resize(kClientWidth, TfmBottom::kHeight);
        connect(bar, &TfmBottom::OnAction, this, &TfrmMain::OnBarAction);
        m_platformBars[static_cast<std::size_t>(index)] = bar;
    }
    m_platform->SetBars(m_platformBars[0], m_platformBars[1]);
    if (m_skins)
    {
        // The window and then each bar: a bar takes its look (and which buttons it hides)
        // from its place under the window.
        m_skins->RegisterComponent(m_platform.get(), true);
        for (TfmBottom* bar : m_platformBars)
            m_skins->RegisterComponent(bar, true);
    }
    // Closed by the window manager: back to the main window.
    connect(m_platform.get(), &TfrmPlatform::OnClosed, this, [this] { SetFullScreen(false); });
}

TVantor* TfrmMain::FullScreenCandidate() const
{
    // Fixed tabs show no game; a page tab shows one only when its page holds a host.
    if (m_tbList->TabIndex() < 0)
        return nullptr;
    const TPageObj* page = SelectedPage();
    if (!page)
        return nullptr;
    // The registration strip must stay in sight over its game.
    if (const TfmOperateTip* strip = page->Strip(); strip && strip->Kind() == 1)
        return nullptr;
    return page->Host();
}

void TfrmMain::SetFullScreen(bool on)
{
    if (on == IsFullScreen())
        return;
    if (!on)
    {
        m_fullScreen = false;
        // The main window is mapped again before the game moves back into it; a program
        // hidden to the tray stays hidden.
        if (m_platform->isVisible())
            show();
        ReturnFullScreenGame();
        m_platform->hide();
        raise();
        activateWindow();
        QbLog().Log("TfrmMain: full-screen mode left");
        RefreshBottomBar();
        emit OnSelectedPageChanged();
        emit OnStatCounter(9);
        emit OnFullScreenChanged(false);
        return;
    }

    TVantor* game = FullScreenCandidate();
    if (!game)
        return;
    if (!m_platform)
        BuildPlatformWindow();
    m_platform->SetGameId(game->GameId());
    const bool web = game->Kind() != TGameKind::Flash;
    TfmBottom* bar = m_platformBars[web ? 0 : 1];
    bar->BindGame(game, game->GameId());
    bar->ShowGameState(true);
    m_platform->ShowBar(web);
    // On the screen the main window is on, as a whole.
    m_platform->CoverScreen(screen() ? screen() : QGuiApplication::primaryScreen());
    m_platform->showFullScreen();

    m_fullScreen = true;
    m_fullScreenHome = game->parentWidget();
    m_fullScreenGame = game;
    // A game removed while in full screen (its tab closed, the program ending): the main
    // window comes back without it.
    // Bound to the full-screen window, which goes before the main window's children do.
    connect(game, &QObject::destroyed, m_platform.get(),
            [this]
            {
                if (m_fullScreen && m_fullScreenGame.isNull())
                    SetFullScreen(false);
            });
    m_platform->raise();
    m_platform->activateWindow();
    m_platform->setFocus();
    // The game asks for the keyboard focus once it is inside.
    game->MoveToPanel(m_platform->GameArea());
    QWidget::hide();
    QbLogFmt("TfrmMain: game %lld in full-screen mode", static_cast<long long>(game->GameId()));
    RefreshBottomBar();
    emit OnSelectedPageChanged();
    emit OnStatCounter(9);
    emit OnFullScreenChanged(true);
}

bool TfrmMain::ReturnFullScreenGame()
{
    TVantor* game = m_fullScreenGame;
    m_fullScreenGame = nullptr;
    if (!game)
        return false;
    if (m_fullScreenHome)
        game->MoveToPanel(m_fullScreenHome);
    else
    {
        // Its panel went meanwhile: it waits hidden in the page area, never in the
        // full-screen window whose end would take the host's window with it.
        game->MoveToPanel(m_pnlPages);
        game->SetGameVisible(false);
    }
    m_fullScreenHome = nullptr;
    return true;
}
