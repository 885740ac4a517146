/*
 * Checks the download tip's placement, texts and per-mode actions, and the limit on the game
 * tooltip. TipRect derives a rectangle from the panel size and the splitter's right edge, and
 * Place shifts it by the panel's position. Clicking an action label or the close button after
 * ShowTip must emit exactly the expected signals, each carrying the id given to ShowTip, and may
 * close the tip.
 */
#include <vector>

#include <gtest/gtest.h>

#include "WidgetInput.h"
#include "ui/dialogs/GameToolTip.h"
#include "ui/dialogs/frmDownTip.h"

namespace
{
TEST(DownTipTest, PlacementAndTexts)
{
    // pnlMain 680 x 380, splitter right edge at 180: left 220, top 335, width 680-180-80.
    EXPECT_EQ(TfrmDownTip::TipRect({680, 380}, 180), QRect(220, 335, 420, 43));
    // With the splitter at 0 the same rule gives left 0 + 40 and width 680 - 0 - 80 = 600; top and
    // height do not depend on the splitter.
    EXPECT_EQ(TfrmDownTip::TipRect({680, 380}, 0), QRect(40, 335, 600, 43));
    EXPECT_EQ(TfrmDownTip::TextOf(0, QStringLiteral("仙境")), QStringLiteral("《仙境》已开始下载..."));
    EXPECT_EQ(TfrmDownTip::TextOf(1, QStringLiteral("仙境")), QStringLiteral("《仙境》已安装成功，是否启动？"));
    EXPECT_EQ(TfrmDownTip::TextOf(2, QStringLiteral("仙境")), QStringLiteral("《仙境》安装失败！"));
    EXPECT_EQ(TfrmDownTip::TextOf(3, QStringLiteral("仙境")), QStringLiteral("《仙境》已完成下载，正在安装...请稍候"));

    TfrmDownTip tip(nullptr, nullptr);
    tip.ShowTip(TfrmDownTip::dmInstalling, 9, QStringLiteral("仙境"), {});
    // Place offsets TipRect by the panel rectangle's top-left: (220 + 100, 335 + 200) gives (320,
    // 535), with the same size.
    tip.Place(QRect(100, 200, 680, 380), 180);
    EXPECT_EQ(tip.geometry(), QRect(320, 535, 420, 43));
    // The text equals TextOf(3) for this mode.
    EXPECT_EQ(tip.Text(), QStringLiteral("《仙境》已完成下载，正在安装...请稍候"));
    EXPECT_FALSE(tip.findChild<QWidget*>(QStringLiteral("lblAction1"))->isVisible()); // nothing to do meanwhile
}

TEST(DownTipTest, ActionsPerMode)
{
    struct TCase
    {
        int mode;
        const char* area;
        const char* signal; // which action signal fired
        int statEvent;      // 0: none
        bool closes;
    };
    const TCase cases[] = {
        {0, "lblAction1", "list", 0, false}, {0, "lblAction2", "cancel", 5, true},
        {1, "lblAction1", "start", 6, true}, {1, "lblAction2", "folder", 7, false},
        {2, "lblAction1", "start", 6, true}, {2, "lblAction2", "page", 0, false},
        {1, "btnClose", "", 0, true},
    };
    for (const TCase& c : cases)
    {
        TfrmDownTip tip(nullptr, nullptr);
        std::vector<std::string> fired;
        std::vector<int> events;
        // The outer lambda fixes the signal's name, and the inner one appends that name plus the
        // received id, so "cancel42" proves both which signal fired and that id 42 came through.
        const auto note = [&fired](const char* what)
        { return [&fired, what](qint64 id) { fired.push_back(std::string(what) + std::to_string(id)); }; };
        QObject::connect(&tip, &TfrmDownTip::OnShowDownloadList, note("list"));
        QObject::connect(&tip, &TfrmDownTip::OnCancelDownload, note("cancel"));
        QObject::connect(&tip, &TfrmDownTip::OnStartGame, note("start"));
        QObject::connect(&tip, &TfrmDownTip::OnOpenFolder, note("folder"));
        QObject::connect(&tip, &TfrmDownTip::OnShowGamePage, note("page"));
        QObject::connect(&tip, &TfrmDownTip::OnStatEvent, [&events](int e) { events.push_back(e); });
        tip.ShowTip(c.mode, 42, QStringLiteral("仙境"), {});
        tip.Place(QRect(0, 0, 680, 380), 0);
        ClickWidget(tip.findChild<QWidget*>(QString::fromLatin1(c.area)));
        // An empty signal name marks the close-button row, which expects no action signal at all.
        const std::vector<std::string> expectedFired =
            *c.signal ? std::vector<std::string>{std::string(c.signal) + "42"} : std::vector<std::string>{};
        EXPECT_EQ(fired, expectedFired) << c.mode << c.area;
        EXPECT_EQ(events, c.statEvent ? std::vector<int>{c.statEvent} : std::vector<int>{}) << c.mode << c.area;
        // Rows with closes false check that the tip stays visible after the action, such as the
        // folder and page actions.
        EXPECT_EQ(tip.isVisible(), !c.closes) << c.mode << c.area;
    }
}

TEST(GameToolTipTest, AtMostFiveRunsAndPlacedInTheCorner)
{
    TToolTipCounters counters;
    int runs = 0;
    // Ten runs of three tabs each: shownThisRun stops repeats within a run, and the counters stop
    // further shows after the fifth. That leaves exactly 5 shows, with counters {false, 5}.
    for (int run = 0; run < 10; ++run)
    {
        bool shownThisRun = false;
        for (int tab = 0; tab < 3; ++tab) // three Flash tabs per run: once per run
            if (GameToolTipDue(counters, shownThisRun))
            {
                counters = AfterGameToolTip(counters);
                shownThisRun = true;
                ++runs;
            }
    }
    EXPECT_EQ(runs, 5);
    EXPECT_EQ(counters, (TToolTipCounters{false, 5}));

    TGameToolTip tip(nullptr, nullptr);
    // ShowAt aligns the tooltip's bottom-right corner with the given rectangle's, whatever the
    // tooltip's own size.
    tip.ShowAt(QRect(100, 100, 680, 380));
    EXPECT_EQ(tip.geometry().bottomRight(), QRect(100, 100, 680, 380).bottomRight());
}
} // namespace
