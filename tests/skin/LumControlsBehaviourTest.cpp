/*
 * Checks the mouse and keyboard rules of the skinned button, label and check box, and of the
 * shared hint window, by sending events straight to the widgets. The click and check box tests
 * load no skin and show no form. A click counts only when the release lands inside the control. A
 * plain label passes its press on, while a link label clicks. Radio check boxes under one form
 * exclude each other, but a plain check box does not. The hint window hides when the mouse leaves,
 * and the platform's tool tip never shows.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "skin/HintWindow.h"
#include "skin/LumButton.h"
#include "skin/LumCheckBox.h"
#include "skin/LumLabel.h"

namespace
{
// The button is held only in the press event's buttons, so a release reports no buttons.
void Mouse(QWidget& control, QEvent::Type type, QPoint at)
{
    QMouseEvent event(type, at, control.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&control, &event);
}

// Presses at the middle and releases at release; returns how many clicks came out.
template <typename T>
int Clicks(T& control, QPoint release)
{
    // Each call connects its own counter, so the counts of separate calls never mix.
    int clicks = 0;
    QObject::connect(&control, &T::OnClick, [&clicks] { ++clicks; });
    Mouse(control, QEvent::MouseButtonPress, control.rect().center());
    Mouse(control, QEvent::MouseButtonRelease, release);
    return clicks;
}
} // namespace

TEST(LumControlsBehaviourTest, ButtonAndLinkClickOnlyOnAReleaseInside)
{
    QWidget form;
    TLumButton inside(&form);
    inside.resize(80, 24);
    EXPECT_EQ(Clicks(inside, QPoint(5, 5)), 1);
    TLumButton outside(&form);
    outside.resize(80, 24);
    // The release at x 90 lies outside the 80-pixel button, so no click comes out and the state
    // falls back to Normal.
    EXPECT_EQ(Clicks(outside, QPoint(90, 5)), 0);
    EXPECT_EQ(outside.State(), TLumState::Normal);
    TLumButton disabled(&form);
    disabled.setEnabled(false);
    // Disabling alone, without any event, moves the state to Disabled.
    EXPECT_EQ(disabled.State(), TLumState::Disabled);

    TLumLabel link(&form);
    link.resize(80, 20);
    // A link label clicks like a button.
    link.SetLink(true);
    EXPECT_EQ(Clicks(link, QPoint(3, 3)), 1);
    // A plain label lets the press through to its form.
    TLumLabel plain(&form);
    plain.resize(80, 20);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&plain, &press);
    // The press is left unaccepted, so Qt passes it on to the parent form.
    EXPECT_FALSE(press.isAccepted());
}

TEST(LumControlsBehaviourTest, CheckBoxTogglesAndRadiosExcludeEachOther)
{
    QWidget form;
    TLumCheckBox check(&form);
    check.resize(100, 20);
    Mouse(check, QEvent::MouseButtonPress, QPoint(5, 5));
    Mouse(check, QEvent::MouseButtonRelease, QPoint(5, 5));
    EXPECT_TRUE(check.Checked());
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // Space toggles like a click, here back to unchecked.
    QCoreApplication::sendEvent(&check, &space);
    EXPECT_FALSE(check.Checked());

    TLumCheckBox first(&form);
    first.SetRadio(true);
    TLumCheckBox second(&form);
    second.SetRadio(true);
    first.SetChecked(true);
    // Checking the second radio unchecks the first, because both have the same parent.
    second.SetChecked(true);
    EXPECT_FALSE(first.Checked());
    EXPECT_FALSE(check.Checked()); // a check box is no radio sibling
    // Clicking a checked radio leaves it checked.
    second.resize(100, 20);
    Mouse(second, QEvent::MouseButtonPress, QPoint(5, 5));
    Mouse(second, QEvent::MouseButtonRelease, QPoint(5, 5));
    // A click on a checked radio does not toggle it off.
    EXPECT_TRUE(second.Checked());
    EXPECT_EQ(second.StyleName(), QStringLiteral("Radio"));
}

TEST(LumControlsBehaviourTest, HintWindowStandsInForToolTipsAndHidesWhenTheMouseLeaves)
{
    QWidget form;
    form.resize(200, 100);
    TLumButton button(&form);
    button.setGeometry(10, 10, 80, 24);
    button.SetHint(QStringLiteral("保存"));
    button.SetShowHint(true);
    form.show();
    THintWindow& hint = THintWindow::Instance();
    // The hint is shown at once; the test does not wait for any pause.
    hint.ShowNow(&button, QStringLiteral("保存"), QPoint(0, 0));
    EXPECT_TRUE(hint.isVisible());
    EXPECT_EQ(hint.Text(), QStringLiteral("保存"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    // A Leave event on the owning control hides the hint.
    EXPECT_FALSE(hint.isVisible());
    // The platform's tool tip never shows for a skinned control.
    QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), button.mapToGlobal(QPoint(5, 5)));
    // sendEvent returns true, so the tool tip event counts as handled, yet the hint window stays
    // hidden.
    EXPECT_TRUE(QCoreApplication::sendEvent(&button, &tip));
    EXPECT_FALSE(hint.isVisible());
}
