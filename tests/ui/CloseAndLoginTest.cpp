/*
 * Checks the close-box and logout rules and the dialogs that carry them out. DecideCloseBox is run
 * against a table of Shift, stored settings, tray icon and dialog answer. A counting callback
 * records whether the question was asked. The modal dialogs are driven by a TWhenModal hook that
 * clicks named children once the window opens, while Ask or AskLogout blocks. The pure functions
 * LoginDisplayFor and the system-close choices are checked directly from inputs to results.
 */
#include <optional>

#include <gtest/gtest.h>

#include "WidgetInput.h"
#include "skin/LumCheckBox.h"
#include "ui/dialogs/CloseDecision.h"
#include "ui/dialogs/frmCloseConfirm.h"
#include "ui/dialogs/frmLogout.h"
#include "ui/dialogs/frmMessage.h"

namespace
{
using A = TCloseAction;
// An empty optional is how the question reports a cancelled dialog, which the last table row
// expects to leave the settings alone and do nothing.
constexpr std::optional<TCloseAnswer> kCancel = std::nullopt;
// Rows that use this value also expect asked to stay false, so if DecideCloseBox did call the
// question, the recorded flag fails the row whatever this answer holds.
constexpr std::optional<TCloseAnswer> kNoQuestion = TCloseAnswer{false, true}; // must not be asked

TEST(CloseDecisionTest, CloseBoxTable)
{
    // Across the rows, a true first member of the settings pair is what brings up the question,
    // and a remembered answer clears it; the second member records the tray choice. For example,
    // {true, true} with tray and remember answered becomes {false, true}, but with no tray icon
    // the action falls back to Minimise.
    struct TCase
    {
        const char* name;
        bool shift;
        TCloseSettings settings;
        bool tray;
        std::optional<TCloseAnswer> answer;
        A action;
        TCloseSettings stored;
        bool asked;
    };
    const TCase cases[] = {
        {"shift quits at once even with the tray", true, {true, true}, true, kNoQuestion, A::Quit, {true, true}, false},
        {"no question, tray", false, {false, true}, true, kNoQuestion, A::HideToTray, {false, true}, false},
        {"no question, no tray option", false, {false, false}, true, kNoQuestion, A::Quit, {false, false}, false},
        {"no question, tray option but no tray icon",
         false,
         {false, true},
         false,
         kNoQuestion,
         A::Minimise,
         {false, true},
         false},
        {"question: tray, not remembered",
         false,
         {true, false},
         true,
         TCloseAnswer{true, false},
         A::HideToTray,
         {true, true},
         true},
        {"question: exit, remembered",
         false,
         {true, true},
         true,
         TCloseAnswer{false, true},
         A::Quit,
         {false, false},
         true},
        {"question: tray remembered without tray icon",
         false,
         {true, true},
         false,
         TCloseAnswer{true, true},
         A::Minimise,
         {false, true},
         true},
        {"question cancelled", false, {true, false}, true, kCancel, A::Nothing, {true, false}, true},
    };
    for (const TCase& c : cases)
    {
        bool asked = false;
        // The callback both marks that the question ran and returns the row's answer, so one table
        // checks the action, the stored settings and whether asking happened.
        const TCloseOutcome outcome = DecideCloseBox(c.shift, c.settings, c.tray,
                                                     [&]
                                                     {
                                                         asked = true;
                                                         return c.answer;
                                                     });
        EXPECT_EQ(outcome.Action, c.action) << c.name;
        EXPECT_EQ(outcome.Settings, c.stored) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

TEST(CloseDecisionTest, WindowManagerCloseAndHiding)
{
    // A close from the window manager never asks: true gives Minimise, false Quit; HideOrMinimise
    // picks the tray only when its argument is true.
    EXPECT_EQ(DecideSystemClose(true), A::Minimise);
    EXPECT_EQ(DecideSystemClose(false), A::Quit);
    EXPECT_EQ(HideOrMinimise(true), A::HideToTray);
    EXPECT_EQ(HideOrMinimise(false), A::Minimise);
}

TEST(CloseConfirmDialogTest, ControlsAndAnswers)
{
    // Children are looked up by object name, so renaming rbTray, rbExit or chkRemember breaks both
    // this check and the clicks below.
    TfrmCloseConfirm dialog(nullptr, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("关闭确认"));
    auto* tray = dialog.findChild<TLumCheckBox*>(QStringLiteral("rbTray"));
    auto* exit = dialog.findChild<TLumCheckBox*>(QStringLiteral("rbExit"));
    auto* remember = dialog.findChild<TLumCheckBox*>(QStringLiteral("chkRemember"));
    ASSERT_TRUE(tray && exit && remember);
    EXPECT_EQ(tray->Caption(), QStringLiteral(" 最小化到系统托盘"));
    EXPECT_EQ(exit->Caption(), QStringLiteral(" 退出程序"));
    EXPECT_EQ(remember->Caption(), QStringLiteral(" 记住我的选择"));
    EXPECT_TRUE(dialog.Answer().ToTray); // the default
    EXPECT_FALSE(dialog.Answer().Remember);

    // "退出程序" + remember, then "确 定".
    std::optional<TCloseAnswer> answer;
    {
        // Each TWhenModal lives in its own block, which bounds the hook it sets up to the one Ask
        // call inside that block.
        const TWhenModal exitRemembered(
            [](QWidget* modal)
            {
                ClickWidget(ChildNamed(modal, QStringLiteral("rbExit")));
                ClickWidget(ChildNamed(modal, QStringLiteral("chkRemember")));
                ClickWidget(ChildNamed(modal, QStringLiteral("btnOk")));
            });
        answer = TfrmCloseConfirm::Ask(nullptr, nullptr);
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ToTray);
    EXPECT_TRUE(answer->Remember);

    // "取消" and the window's close box both cancel.
    {
        const TWhenModal cancel([](QWidget* modal) { ClickWidget(ChildNamed(modal, QStringLiteral("btnCancel"))); });
        EXPECT_FALSE(TfrmCloseConfirm::Ask(nullptr, nullptr).has_value());
    }
    {
        // Closing the modal window directly must behave like the cancel button and yield no
        // answer.
        const TWhenModal closeBox([](QWidget* modal) { modal->close(); });
        EXPECT_FALSE(TfrmCloseConfirm::Ask(nullptr, nullptr).has_value());
    }
}

// A logged-out state ignores any name or temp flag. Only a logged-in temp account gets the
// suffixed caption, the visible activate link and the reminder, as the ReminderRuns check states.
TEST(LoginDisplayTest, CaptionsTable)
{
    struct TCase
    {
        bool loggedIn;
        const char16_t* name;
        bool temp;
        const char16_t* caption;
        bool activate;
        const char16_t* menu;
    };
    const TCase cases[] = {
        {false, u"", false, u"[登陆/注册]", false, u"登陆/注册"},
        {false, u"stale", true, u"[登陆/注册]", false, u"登陆/注册"}, // logged out wins over leftovers
        {true, u"玩家一号", false, u"[玩家一号]", false, u"更换用户"},
        {true, u"guest42", true, u"[guest42](临时)", true, u"更换用户"},
    };
    for (const TCase& c : cases)
    {
        const TLoginDisplay display = LoginDisplayFor(c.loggedIn, QString::fromUtf16(c.name), c.temp);
        EXPECT_EQ(display.Caption, QString::fromUtf16(c.caption));
        EXPECT_EQ(display.ActivateVisible, c.activate) << display.Caption.toStdString();
        EXPECT_EQ(display.MenuCaption, QString::fromUtf16(c.menu));
        EXPECT_EQ(display.ReminderRuns, c.loggedIn && c.temp);
    }
}

TEST(LogoutQuestionTest, EachAnswer)
{
    struct TCase
    {
        bool temp;
        const char* button;
        TLogoutChoice choice;
    };
    // The activate link is clicked only with a temp account, since only that question is expected
    // to offer it.
    const TCase cases[] = {
        {false, "btnOk", TLogoutChoice::Logout},        {false, "btnCancel", TLogoutChoice::Cancel},
        {true, "btnOk", TLogoutChoice::Logout},         {true, "btnCancel", TLogoutChoice::Cancel},
        {true, "lblActivate", TLogoutChoice::Activate},
    };
    for (const TCase& c : cases)
    {
        QString caption;
        const TWhenModal answer(
            [&caption, button = QString::fromLatin1(c.button)](QWidget* modal)
            {
                caption = modal->windowTitle();
                ClickWidget(ChildNamed(modal, button));
            });
        EXPECT_EQ(AskLogout(nullptr, nullptr, c.temp), c.choice) << c.temp << c.button;
        // The window title is captured inside the hook, while the modal is still open, and is
        // checked after AskLogout returns.
        EXPECT_EQ(caption, c.temp ? QStringLiteral("临时账号退出提示：") : QStringLiteral("提示"));
    }
}
} // namespace
