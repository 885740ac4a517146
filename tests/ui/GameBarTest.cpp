/*
 * Tests the game bar, TfmBottom, through a fixture that puts one bar along the bottom of a shown
 * 680-pixel owner. The tests check the bar's eleven buttons, the actions a click reports, how
 * BindGame enables the game-only buttons, how hints follow check states, when ShowBarTip opens a
 * balloon, and how ActOnGame and ShowGameState mirror a Flash game's sound, scale and pause. The
 * bar never changes a button's state on a click: the owner acts, then calls ShowGameState or
 * RefreshHints to show the result. TearDown closes any balloon and runs the Qt loop briefly so no
 * tip reaches the next test. A last test loads the shipped skin and checks which buttons each of
 * three named bars shows.
 */
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "WidgetInput.h"
#include "hosting/CoreManager.h"
#include "hosting/Vantor.h"
#include "skin/SkinManager.h"
#include "support/qt/QtTestLoop.h"
#include "ui/BalloonTips.h"
#include "ui/fmBottom.h"

namespace
{
// The three check buttons' hints for (unchecked, checked).
struct THintCase
{
    const char* Name;
    const char* Off;
    const char* On;
};
// The names are object names that TfmBottom gives its buttons, since ButtonOf finds them by name;
// a name that does not match makes ButtonOf return null and the test dereference it.
constexpr THintCase kHints[] = {
    {"btnScreen", "全屏模式", "退出全屏模式"},
    {"btnVolume", "游戏静音", "取消游戏静音"},
    {"btnPause", "播放", "暂停"},
};

// Enabled only while BindGame has a game object or a non-zero id, as
// BindGameEnablesTheGameButtonsOnlyWithAGame checks case by case.
const char* const kGameButtons[] = {"btnScreen", "btnVolume", "btnOprateTip", "btnPause", "btnResize"};
// Stay enabled whatever BindGame was given, including nothing at all.
const char* const kAlwaysButtons[] = {"btnPrint", "btnPay", "btnClear", "btnReStart", "btnHome", "btnSupport"};

// findChild searches all descendants by object name and gives nullptr when none matches.
TBarButton* ButtonOf(const TfmBottom& bar, const char* name)
{
    return bar.findChild<TBarButton*>(QString::fromLatin1(name));
}

class GameBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_owner.resize(680, 120);
        // With no skin manager the bar keeps all eleven buttons visible, which the first test
        // relies on.
        m_bar = new TfmBottom(&m_owner, QStringLiteral("fmFlashBottom"), nullptr);
        // The bar is kHeight high, 35 by the first test, so at y 85 it fills the bottom of the
        // 120-pixel owner.
        m_bar->setGeometry(0, 85, 680, TfmBottom::kHeight);
        // The owner must be shown: ShowBarTip refuses while the bar or its owner is hidden.
        m_owner.show();
    }
    void TearDown() override
    {
        // A balloon is separate from the bar, so it can outlive the fixture unless it is closed
        // here.
        CloseBalloonTip();
        RunQtFor(20);
    }

    QWidget m_owner;
    TfmBottom* m_bar = nullptr;
};
} // namespace

TEST_F(GameBarTest, ElevenButtonsWithTheirCaptionsKindsAndFirstHints)
{
    struct TCase
    {
        const char* Name;
        const char* Caption;
        TBarButton::TKind Kind;
        int States;
    };
    using K = TBarButton::TKind;
    const TCase cases[] = {
        {"btnHome", "程序主页", K::Push, 1},
        {"btnPay", "快速充值", K::Push, 1},
        {"btnScreen", "全屏模式", K::Check, 2},
        {"btnResize", "画面比例", K::MultiState, 3},
        {"btnPrint", "游戏截图", K::Push, 1},
        {"btnOprateTip", "操作提示", K::Push, 1},
        {"btnSupport", "在线客服", K::Push, 1},
        {"btnVolume", "游戏静音", K::Check, 2},
        {"btnPause", "暂停", K::Check, 2},
        {"btnReStart", "刷新", K::Push, 1},
        {"btnClear", "游戏卡？进不去？点这清缓存！", K::Push, 1},
    };
    EXPECT_EQ(m_bar->height(), 35);
    // Counts descendants, so a button added anywhere inside the bar changes this number.
    EXPECT_EQ(m_bar->findChildren<TBarButton*>().size(), 11);
    for (const TCase& c : cases)
    {
        const TBarButton* button = ButtonOf(*m_bar, c.Name);
        ASSERT_NE(button, nullptr) << c.Name;
        EXPECT_EQ(button->Caption(), QString::fromUtf8(c.Caption)) << c.Name;
        EXPECT_EQ(button->Kind(), c.Kind) << c.Name;
        EXPECT_EQ(button->StateCount(), c.States) << c.Name;
        EXPECT_TRUE(button->ShowHint()) << c.Name;
        EXPECT_TRUE(button->isVisibleTo(m_bar)) << c.Name << ": no skin hides it";
    }
    // Checked means running, so a new bar starts with the hint for a running game.
    EXPECT_TRUE(m_bar->btnPause()->Checked()) << "the pause button starts checked";
    EXPECT_EQ(m_bar->btnPause()->Hint(), QStringLiteral("暂停"));
    EXPECT_EQ(m_bar->btnVolume()->Hint(), QStringLiteral("游戏静音"));
    EXPECT_EQ(m_bar->btnHome()->Hint(), QStringLiteral("程序主页"));
}

TEST_F(GameBarTest, AClickReportsItsActionAndNeverTogglesTheButton)
{
    // A non-zero catalogue id is enough to enable the game buttons; disabled buttons would take no
    // click and report no action.
    m_bar->BindGame(nullptr, 9);
    std::vector<std::pair<TfmBottom*, TBarAction>> actions;
    QObject::connect(m_bar, &TfmBottom::OnAction,
                     [&actions](TfmBottom* bar, TBarAction action) { actions.emplace_back(bar, action); });
    for (TBarButton* button : {m_bar->btnVolume(), m_bar->btnPause(), m_bar->btnScreen(), m_bar->btnResize()})
    {
        const int before = button->Value();
        ClickWidget(button);
        // The value stays put because the owner decides the new state and shows it later through
        // ShowGameState.
        EXPECT_EQ(button->Value(), before) << button->objectName().toStdString();
    }
    // One action per click, in click order, each paired with the bar that sent it.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0], std::make_pair(m_bar, TBarAction::Volume));
    EXPECT_EQ(actions[1], std::make_pair(m_bar, TBarAction::Pause));
    EXPECT_EQ(actions[2], std::make_pair(m_bar, TBarAction::Screen));
    EXPECT_EQ(actions[3], std::make_pair(m_bar, TBarAction::Resize));
}

TEST_F(GameBarTest, BindGameEnablesTheGameButtonsOnlyWithAGame)
{
    TCoreManager manager("/nonexistent/Vantor");
    QWidget panel;
    TVantor* host = nullptr;
    // The manager's folder does not exist, yet StartFlashGame still hands back a game object
    // through its out parameter.
    manager.StartFlashGame(&panel, QStringLiteral("https://127.0.0.1/g.swf"), host, {}, 0);
    ASSERT_NE(host, nullptr);
    struct TCase
    {
        const char* What;
        TVantor* Game;
        std::int64_t Id;
        bool Enabled;
    };
    // Game buttons are enabled when either the game or the id is set; the last case shows that
    // clearing both disables them again.
    const TCase cases[] = {
        {"nothing", nullptr, 0, false},
        {"a catalogue id", nullptr, 42, true},
        {"a host with id 0", host, 0, true},
        {"nothing again", nullptr, 0, false},
    };
    for (const TCase& c : cases)
    {
        m_bar->BindGame(c.Game, c.Id);
        EXPECT_EQ(m_bar->HasGame(), c.Enabled) << c.What;
        for (const char* name : kGameButtons)
            EXPECT_EQ(ButtonOf(*m_bar, name)->isEnabled(), c.Enabled) << c.What << " " << name;
        for (const char* name : kAlwaysButtons)
            EXPECT_TRUE(ButtonOf(*m_bar, name)->isEnabled()) << c.What << " " << name;
    }

    // Losing the game closes the program's balloon; binding one leaves it.
    m_bar->BindGame(nullptr, 42);
    // The text is "x" and the title only spaces; a null result would mean the balloon was refused.
    ASSERT_NE(m_bar->ShowBarTip(QPoint(100, 100), true, 280, 0, 1, QStringLiteral("  "), QStringLiteral("x")), nullptr);
    m_bar->BindGame(host, 42);
    // Binding a game, even the same id with a host added, leaves the open balloon alone.
    EXPECT_NE(CurrentBalloonTip(), nullptr);
    m_bar->BindGame(nullptr, 0);
    // Unbinding to nothing closes the balloon the bar opened.
    EXPECT_EQ(CurrentBalloonTip(), nullptr);
}

TEST_F(GameBarTest, HintsFollowTheCheckStates)
{
    // Checked, unchecked, then checked again, so each button's hint must change in both
    // directions.
    for (const bool checked : {true, false, true})
        for (const THintCase& c : kHints)
        {
            ButtonOf(*m_bar, c.Name)->SetChecked(checked);
            // RefreshHints recomputes every check button's hint from its current check state.
            m_bar->RefreshHints();
            EXPECT_EQ(ButtonOf(*m_bar, c.Name)->Hint(), QString::fromUtf8(checked ? c.On : c.Off)) << c.Name;
        }
}

TEST_F(GameBarTest, ShowBarTipRefusesWhileHiddenOrWithoutText)
{
    // Taken while everything is shown; the final check compares it once visibility is restored.
    const QPoint at = TfmBottom::TipPoint(m_bar->btnPrint());
    struct TCase
    {
        const char* What;
        bool BarVisible;
        bool OwnerVisible;
        const char* Text;
        bool Shown;
    };
    // A balloon opens only with non-empty text and both the bar and its owner visible; a title of
    // spaces does not count as text.
    const TCase cases[] = {
        {"visible with text", true, true, "保存至: /tmp/a.png", true},
        {"empty text", true, true, "", false},
        {"bar hidden", false, true, "保存至: /tmp/a.png", false},
        {"owner hidden", true, false, "保存至: /tmp/a.png", false},
    };
    for (const TCase& c : cases)
    {
        // Closing first makes CurrentBalloonTip reflect only this case's call.
        CloseBalloonTip();
        m_owner.setVisible(c.OwnerVisible);
        m_bar->setVisible(c.BarVisible);
        const TBalloonTips* tip =
            m_bar->ShowBarTip(at, true, 280, 1500, 1, QStringLiteral("   "), QString::fromUtf8(c.Text));
        EXPECT_EQ(tip != nullptr, c.Shown) << c.What;
        EXPECT_EQ(CurrentBalloonTip() != nullptr, c.Shown) << c.What;
        if (!tip)
            continue;
        const TBalloonParams& params = tip->Params();
        // Fixed colour and anchor values of the bar's balloon style, compared as given.
        EXPECT_EQ(params.Border, 0xFF8282FCu);
        EXPECT_EQ(params.TitleBack, 0u);
        EXPECT_EQ(params.TitleText, 0xFF363640u);
        EXPECT_EQ(params.Back, 0xE6E4EAF7u);
        EXPECT_EQ(params.AnchorFlags, 12);
        EXPECT_EQ(params.Anchor, &m_owner) << "the bar's owner is the anchor";
        EXPECT_EQ(params.Point, at);
        EXPECT_EQ(params.TextWidth, 280);
        EXPECT_EQ(params.AutoCloseMs, 1500);
        EXPECT_EQ(params.Pointer, 1);
    }
    // The last case left the owner hidden; it must be shown again before mapToGlobal is compared.
    m_owner.show();
    m_bar->show();
    // The point is the middle of the button's top edge on the screen.
    const QWidget* print = m_bar->btnPrint();
    EXPECT_EQ(at, print->mapToGlobal(QPoint(print->width() / 2, 0)));
}

// A Flash game without a host process: its pause, sound and scale state are the game
// object's own, as the main window sees them.
TEST_F(GameBarTest, SoundScaleAndPauseShowWhatTheGameDid)
{
    TCoreManager manager("/nonexistent/Vantor");
    QWidget panel;
    TVantor* game = nullptr;
    manager.StartFlashGame(&panel, QStringLiteral("https://127.0.0.1/g.swf"), game, {}, 77);
    ASSERT_NE(game, nullptr);
    m_bar->BindGame(game, 77);
    // ShowGameState copies the game's state into the buttons; its argument drives the screen
    // button, which stays unchecked here and becomes checked at the end when true is passed.
    m_bar->ShowGameState(false);

    // Sound: twice mutes, then unmutes; the hint comes back to "游戏静音".
    EXPECT_TRUE(m_bar->ActOnGame(TBarAction::Volume));
    EXPECT_TRUE(game->Muted());
    EXPECT_TRUE(m_bar->btnVolume()->Checked());
    EXPECT_EQ(m_bar->btnVolume()->Hint(), QStringLiteral("取消游戏静音"));
    EXPECT_TRUE(m_bar->ActOnGame(TBarAction::Volume));
    EXPECT_FALSE(game->Muted());
    EXPECT_FALSE(m_bar->btnVolume()->Checked());
    EXPECT_EQ(m_bar->btnVolume()->Hint(), QStringLiteral("游戏静音"));

    // Scale: 1, 2, 0.
    for (const int expected : {1, 2, 0})
    {
        // The scale mode starts at 0 and cycles 1, 2, then back to 0, with the button's value
        // equal to the mode.
        m_bar->ActOnGame(TBarAction::Resize);
        EXPECT_EQ(game->ScaleMode(), expected);
        EXPECT_EQ(m_bar->btnResize()->Value(), expected);
    }

    // Paused: the button shows "播放" and scaling is off.
    EXPECT_FALSE(m_bar->ActOnGame(TBarAction::Pause)) << "the owner pauses";
    game->Pause();
    m_bar->ShowGameState(false);
    ASSERT_TRUE(game->Paused());
    EXPECT_FALSE(m_bar->btnPause()->Checked());
    EXPECT_EQ(m_bar->btnPause()->Hint(), QStringLiteral("播放"));
    // Scaling is disabled while the game is paused and enabled again once it runs.
    EXPECT_FALSE(m_bar->btnResize()->isEnabled());

    // A paused game keeps its sound: the button must not claim it is muted.
    EXPECT_TRUE(m_bar->ActOnGame(TBarAction::Volume));
    EXPECT_FALSE(game->Muted());
    EXPECT_FALSE(m_bar->btnVolume()->Checked());
    EXPECT_EQ(m_bar->btnVolume()->Hint(), QStringLiteral("游戏静音"));

    // Running again.
    game->ResumeAndRestore();
    m_bar->ShowGameState(true);
    EXPECT_TRUE(m_bar->btnScreen()->Checked());
    EXPECT_EQ(m_bar->btnScreen()->Hint(), QStringLiteral("退出全屏模式"));
    EXPECT_TRUE(m_bar->btnPause()->Checked());
    EXPECT_EQ(m_bar->btnPause()->Hint(), QStringLiteral("暂停"));
    EXPECT_TRUE(m_bar->btnResize()->isEnabled());

    // Only sound, pause and scale are game states ActOnGame handles; other actions return false.
    EXPECT_FALSE(m_bar->ActOnGame(TBarAction::Print)) << "not a game state";
    m_bar->BindGame(nullptr, 0);
    // With no game bound, even a game action returns false.
    EXPECT_FALSE(m_bar->ActOnGame(TBarAction::Volume)) << "no game";
}

// The shipped skin: which buttons each of the main window's bars shows, and that every
// button shown has its picture.
TEST(GameBarSkinTest, ShippedSkinShowsEachBarsButtons)
{
    TSkinManager skins;
    // The skin folder comes from the build as a macro path.
    ASSERT_TRUE(skins.LoadSkin(QStringLiteral("Zenla"), ZENLA_SKINRES_DIR));
    // Object names mirror the main window's frmMain, pnlMain and pnlBottom, so the bars sit under
    // the same named parents there.
    QWidget frmMain;
    frmMain.setObjectName(QStringLiteral("frmMain"));
    QWidget pnlMain(&frmMain);
    pnlMain.setObjectName(QStringLiteral("pnlMain"));
    pnlMain.resize(680, 384);
    QWidget pnlBottom(&pnlMain);
    pnlBottom.setObjectName(QStringLiteral("pnlBottom"));
    pnlBottom.setGeometry(0, 349, 680, TfmBottom::kHeight);
    struct TCase
    {
        const char* Bar;
        std::vector<const char*> Shown;
    };
    const TCase cases[] = {
        {"fmWebBottom", {"btnHome", "btnReStart", "btnPrint", "btnPay", "btnSupport", "btnClear"}},
        {"fmGameBottom",
         {"btnHome", "btnReStart", "btnScreen", "btnVolume", "btnPrint", "btnOprateTip", "btnPay", "btnSupport",
          "btnClear"}},
        {"fmFlashBottom",
         {"btnHome", "btnReStart", "btnScreen", "btnResize", "btnPause", "btnVolume", "btnPrint", "btnOprateTip",
          "btnPay", "btnSupport", "btnClear"}},
    };
    std::vector<std::unique_ptr<TfmBottom>> bars;
    for (const TCase& c : cases)
    {
        // Each bar is built with the skin manager and a bar name, and the name sets which buttons
        // the skin shows.
        bars.push_back(std::make_unique<TfmBottom>(&pnlBottom, QString::fromLatin1(c.Bar), &skins));
        bars.back()->setGeometry(pnlBottom.rect());
    }
    // Registered without applying: nothing of the skin yet.
    EXPECT_FALSE(bars[0]->btnHome()->HasGlyph());
    // Applying the skin, then showing the top widget, lays out and paints the bars.
    skins.SelectSkin(0, 0, true, false, 0);
    frmMain.show();
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const TfmBottom& bar = *bars[i];
        QStringList shown;
        for (const TBarButton* button : bar.findChildren<TBarButton*>())
            if (button->isVisibleTo(&bar) && button->width() > 0)
                shown << button->objectName();
        QStringList expected;
        for (const char* name : cases[i].Shown)
            expected << QString::fromLatin1(name);
        // findChildren gives no set order, so both lists are sorted before comparing.
        shown.sort();
        expected.sort();
        EXPECT_EQ(shown, expected) << cases[i].Bar;
        for (const TBarButton* button : bar.findChildren<TBarButton*>())
        {
            if (!button->isVisibleTo(&bar))
                continue;
            // Each visible button has a glyph from the skin except btnClear, which has none.
            EXPECT_EQ(button->HasGlyph(), button->objectName() != u"btnClear") << button->objectName().toStdString();
            // No shown button may stick out past the bar's own rectangle.
            EXPECT_TRUE(bar.rect().contains(button->geometry()))
                << cases[i].Bar << " " << button->objectName().toStdString();
        }
    }
    // Drawn from the skin: the bar's surface, not the widget's default background.
    const QImage picture = bars[2]->grab().toImage();
    // The sampled pixel must carry the skin's bar colour instead of the widget's default
    // background.
    EXPECT_EQ(QColor(picture.pixel(picture.width() / 2 + 100, 20)), QColor(0x23, 0x28, 0x33));
}
