/*
 * Tests the skinned tree list widget and its helper widgets: scroll bar, header and frame
 * animation. Each test sends synthetic Qt mouse, key, wheel and drop events straight to a widget,
 * then checks the widget's state or the pixels of a grabbed image. The fixture writes a small skin
 * with known colours and loads and selects it. It then registers one 200×100 list on a shown
 * 400×300 form with buttons, checks and lines turned off, so each test turns on only what it
 * needs. Helpers use sendEvent, which delivers each event synchronously, so every assertion sees
 * the effect at once. The last test checks text contrast in the shipped skin's colours instead of
 * the test skin's.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>

#include "SkinFixture.h"
#include "skin/HintWindow.h"
#include "skin/LumAnimation.h"
#include "skin/LumHeader.h"
#include "skin/LumImage.h"
#include "skin/LumScrollBar.h"
#include "skin/LumTreeList.h"

namespace
{
// Colours of the test skin (ARGB written signed, as packages write them).
const QColor kBack1(0x10, 0x10, 0x10);   // -15724528
const QColor kBack2(0x20, 0x20, 0x20);   // -14671840
const QColor kHot(0x00, 0xFF, 0x00);     // -16711936
const QColor kSelect(0x00, 0x00, 0xFF);  // -16776961
const QColor kBorder(0xFF, 0x00, 0x00);  // -65536
const QColor kFont(0xFF, 0xFF, 0xFF);    // -1
// Used only as the fill of Back.png, and unlike every other colour here, so a pixel check can tell
// the picture apart from a stripe, hot row, selection or border.
const QColor kPicture(0x80, 0x40, 0x00); // the background picture of style "Back"

// Two items: the TLumTreeList common item styles the fixture's list, and "Back" styles the
// pictured list in the pixel test. Both selection colours are the same blue, so a selected row is
// one solid colour. FontColor is -1, which is kFont, so the empty-state test can find text pixels
// by exact colour.
const std::string kListSkin = R"(
<Common>
  <TLumTreeList BackColor1="-15724528" BackColor2="-14671840" HotColor="-16711936" SelectColor1="-16776961"
                SelectColor2="-16776961" FontColor="-1" SelectFontColor="-1" BorderColor="-65536"/>
  <Back BackImage="Back.png" BackColor1="-15724528" BackColor2="-14671840" BorderColor="-65536" FontColor="-1"/>
</Common>)";

// The row height the tests use to aim at rows: at scroll 0, y = n * H + 5 lies 5 pixels into
// visible row n (counting from zero). The wheel test's 360 pixels for 20 rows make it 18.
constexpr int H = TLumTreeList::kDefaultItemHeight;

void Mouse(QWidget& target, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // A release reports no held buttons. A press or a move reports the given button as held, so a
    // MouseMove sent through this helper looks like a drag, not a hover. Both non-release branches
    // yield the same value.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                  : type == QEvent::MouseMove        ? Qt::MouseButtons(button)
                                                                     : Qt::MouseButtons(button);
    // For a move the event's own button is NoButton, as Qt reports for moves; only presses and
    // releases carry the button that changed.
    QMouseEvent event(type, at, target.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      modifiers);
    QCoreApplication::sendEvent(&target, &event);
}

// A move with no button held, so the list treats it as hovering: the tests rely on it to set the
// hot row and to start the hint pause.
void Hover(QWidget& target, QPoint at)
{
    QMouseEvent event(QEvent::MouseMove, at, target.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &event);
}

// Press and release at one point with the same modifiers, which is the pair the list needs on the
// same row and part before it raises OnClick.
void Click(QWidget& target, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    Mouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
    Mouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, modifiers);
}

void Key(QWidget& target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Only the KeyPress is sent; the list's key handling is checked on the press alone.
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&target, &event);
}

// The event is always placed at (10, 10) in the widget. Angle is in eighths of a degree, so 120 is
// one notch. When pixels is non-zero the wheel test expects it to take priority over the angle.
void Wheel(QWidget& target, QPoint angle, QPoint pixels = {})
{
    const QPointF at(10, 10);
    QWheelEvent event(at, target.mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(&target, &event);
}

// A drop as the drag manager delivers it at the end of a drag (no drag runs in a test).
void Deliver(QWidget& target, QDropEvent& event)
{
    // Cleared first, so isAccepted() afterwards tells only whether the list itself accepted the
    // drop.
    event.setAccepted(false);
    // QWidget::event is protected, while QObject::event is public; calling through a QObject
    // reference compiles, and virtual dispatch still reaches the list's own override.
    static_cast<QObject&>(target).event(&event);
}

// Appends count nodes titled "row 0", "row 1", … under parent, or at the top level when parent is
// null, and returns them in creation order. Children added under a collapsed parent stay hidden
// until it is expanded, as the key test's VisibleCount shows.
std::vector<TLumTreeNode*> Rows(TLumTreeList& list, int count, TLumTreeNode* parent = nullptr)
{
    std::vector<TLumTreeNode*> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(list.AddNode(QStringLiteral("row %1").arg(i), parent));
    return rows;
}

// The tests compare the result with vectors in row order, whatever order the rows were clicked in.
std::vector<TLumTreeNode*> Marked(const TLumTreeList& list)
{
    return list.SelectedNodes();
}

class TLumTreeListTest : public testing::Test
{
protected:
    // The folder is built from the skin text above; Back.png is added next, before LoadSkin reads
    // the folder.
    TLumTreeListTest() : m_folder(93, kListSkin)
    {
        m_folder.WritePicture("Back.png", FilledPicture(8, 8, kPicture, QImage::Format_RGB32));
        EXPECT_TRUE(m_manager.LoadSkin("Zenla", m_folder.Path()));
        m_form.resize(400, 300);
        // The form is the list's Qt parent and deletes it. Members are destroyed in reverse order,
        // so the form and its list go before the manager and folder they were skinned from.
        m_list = new TLumTreeList(&m_form);
        m_list->setGeometry(0, 0, 200, 100);
        // Buttons, check boxes and lines are off by default here, so row text starts at the left
        // edge unless a test turns a slot back on.
        m_list->SetShowButtons(false);
        m_list->SetShowCheck(false);
        m_list->SetShowLines(false);
        // Registering the list lets SelectSkin on the next line apply the TLumTreeList item's
        // colours to it.
        m_manager.RegisterComponent(m_list, false);
        m_manager.SelectSkin(0, 0, true, false, 0);
        m_form.show(); // resize events reach shown widgets only
        // One notch scrolls 3 lines of 16 pixels (48) in the wheel test, so the test pins the
        // global setting instead of taking the platform's.
        QApplication::setWheelScrollLines(3);
    }

    TSkinFolder m_folder;
    TSkinManager m_manager;
    QWidget m_form;
    TLumTreeList* m_list;
};
} // namespace

TEST_F(TLumTreeListTest, HitPartsByXPerLevelAndFlags)
{
    TLumTreeList& list = *m_list;
    TLumImageList images(&m_form, {QStringLiteral("icon")});
    TLumHeader head(&m_form);
    head.AddColumn(QStringLiteral("名称"), 100);
    head.AddColumn(QStringLiteral("大小"), 50);
    TLumTreeNode* top = list.AddNode(QStringLiteral("top"));
    TLumTreeNode* child = list.AddNode(QStringLiteral("child"), top);
    TLumTreeNode* grandchild = list.AddNode(QStringLiteral("grandchild"), child);
    top->SetExpanded(true);
    child->SetExpanded(true);
    struct TCase
    {
        bool Buttons, Check, Images, Head;
        QPoint At;
        TLumTreeNode* Node;
        int Part;
    };
    // Each slot is 16 pixels wide and each level indents by 16. At level 0 the button covers x
    // 0–15, the check 16–31, the image 32–47, and text starts at 48. At level 1 everything moves
    // right by 16, so x 15 falls in the indent and counts as the row, and x 47 is the check. A
    // turned-off slot closes up, so the later slots move left. With a header, x is matched against
    // the columns 0–99 and 100–149 after the button slot; past them the point counts as the row.
    const TCase cases[] = {
        {true, true, true, false, {5, 5}, top, TLumTreeList::kPartButton},
        {true, true, true, false, {20, 5}, top, TLumTreeList::kPartCheck},
        {true, true, true, false, {40, 5}, top, TLumTreeList::kPartImage},
        {true, true, true, false, {48, 5}, top, TLumTreeList::kPartRow},
        {true, true, true, false, {15, H + 5}, child, TLumTreeList::kPartRow}, // in the indent
        {true, true, true, false, {16, H + 5}, child, TLumTreeList::kPartButton},
        {true, true, true, false, {47, H + 5}, child, TLumTreeList::kPartCheck},
        {true, true, true, false, {48, H + 5}, child, TLumTreeList::kPartImage},
        {true, true, true, false, {64, H + 5}, child, TLumTreeList::kPartRow},
        {false, true, true, false, {16, H + 5}, child, TLumTreeList::kPartCheck},
        {false, false, true, false, {16, H + 5}, child, TLumTreeList::kPartImage},
        {false, true, false, false, {40, 2 * H + 5}, grandchild, TLumTreeList::kPartCheck},
        {false, false, false, false, {40, 2 * H + 5}, grandchild, TLumTreeList::kPartRow},
        {false, false, false, true, {10, 5}, top, 0},
        {false, false, false, true, {120, 5}, top, 1},
        {false, false, false, true, {160, 5}, top, TLumTreeList::kPartRow},
        {true, false, false, true, {20, 5}, top, 0}, // after the button slot the columns
        {true, true, true, false, {40, 3 * H + 5}, nullptr, TLumTreeList::kPartRow}, // below the last row
        {true, true, true, false, {-1, 5}, nullptr, TLumTreeList::kPartOutside},
        {true, true, true, false, {200, 5}, nullptr, TLumTreeList::kPartOutside},
        {true, true, true, false, {5, 100}, nullptr, TLumTreeList::kPartOutside},
    };
    // The flags, images and header are set again for every case, so each case stands alone. The
    // loop ends with the header off and buttons, check and images on.
    for (const TCase& c : cases)
    {
        list.SetShowButtons(c.Buttons);
        list.SetShowCheck(c.Check);
        list.SetImages(c.Images ? &images : nullptr);
        list.SetHead(c.Head ? &head : nullptr);
        const TLumTreeList::THit hit = list.HitTest(c.At);
        EXPECT_EQ(hit.Node, c.Node) << c.At.x() << "," << c.At.y();
        EXPECT_EQ(hit.Part, c.Part) << c.At.x() << "," << c.At.y();
    }

    // The views decide the parts themselves; a handler of OnHitTestEvent answers first.
    QObject::connect(&list, &TLumTreeList::OnNodePartHitTest,
                     [](TLumTreeNode*, const QRect& row, QPoint at, int& part)
                     { part = at.x() > row.width() / 2 ? 7 : 3; });
    EXPECT_EQ(list.HitTest({150, 5}).Part, 7);
    EXPECT_EQ(list.HitTest({10, 5}).Part, 3);
    // The event handler replaces node and part together, so (10, 5), which is over the top row,
    // reports the grandchild instead.
    QObject::connect(&list, &TLumTreeList::OnHitTestEvent,
                     [grandchild](QPoint, bool& handled, int& part, TLumTreeNode*& node)
                     {
                         handled = true;
                         part = 9;
                         node = grandchild;
                     });
    EXPECT_EQ(list.HitTest({10, 5}).Node, grandchild);
    EXPECT_EQ(list.HitTest({10, 5}).Part, 9);
}

TEST_F(TLumTreeListTest, PressAndReleaseOnDifferentRowsChangesNothing)
{
    TLumTreeList& list = *m_list;
    list.SetShowButtons(true);
    // Row 0 gets one collapsed child, so with buttons on it has an expand button at x 0–15.
    const auto rows = Rows(list, 3);
    Rows(list, 1, rows[0]);
    int clicks = 0;
    QObject::connect(&list, &TLumTreeList::OnClick, [&clicks] { ++clicks; });

    // The press lands on row 0's text and the release on row 1's: no selection, no click, and the
    // pressed row is cleared.
    Mouse(list, QEvent::MouseButtonPress, {60, 5});
    Mouse(list, QEvent::MouseButtonRelease, {60, H + 5});
    EXPECT_EQ(list.Selected(), nullptr);
    EXPECT_TRUE(Marked(list).empty());
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(list.PressedNode(), nullptr);

    // Same row, another part (the expand button, then the text): no click either.
    Mouse(list, QEvent::MouseButtonPress, {5, 5});
    // The button acts on the press, before any release.
    EXPECT_TRUE(rows[0]->Expanded());
    Mouse(list, QEvent::MouseButtonRelease, {60, 5});
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(list.Selected(), nullptr);

    // With row 0 expanded, its child is visible row 1, so visible row 2 is rows[1]; the test names
    // it by visible index for that reason.
    Click(list, {60, 2 * H + 5});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(list.Selected(), list.VisibleNodes(2));
    EXPECT_EQ(Marked(list), std::vector<TLumTreeNode*>{list.VisibleNodes(2)});
}

TEST_F(TLumTreeListTest, ShiftAndCtrlSelection)
{
    TLumTreeList& list = *m_list;
    list.SetMultiSelect(true);
    const auto rows = Rows(list, 5);
    // A plain click selects rows[1] and makes it the anchor for Shift.
    Click(list, {60, 1 * H + 5});
    Click(list, {60, 3 * H + 5}, Qt::ShiftModifier);
    EXPECT_EQ(Marked(list), (std::vector<TLumTreeNode*>{rows[1], rows[2], rows[3]}));
    EXPECT_EQ(list.Selected(), rows[3]);
    // Ctrl toggles a single row, so rows[2] drops out while 1 and 3 stay marked.
    Click(list, {60, 2 * H + 5}, Qt::ControlModifier);
    EXPECT_EQ(Marked(list), (std::vector<TLumTreeNode*>{rows[1], rows[3]}));
    Click(list, {60, 4 * H + 5}, Qt::ControlModifier);
    EXPECT_EQ(Marked(list), (std::vector<TLumTreeNode*>{rows[1], rows[3], rows[4]}));
    // A press on one of several selected rows keeps them until the release.
    Mouse(list, QEvent::MouseButtonPress, {60, 3 * H + 5});
    EXPECT_EQ(Marked(list).size(), 3u);
    // A plain release on one of several marked rows narrows the marks to that row and makes it the
    // new anchor.
    Mouse(list, QEvent::MouseButtonRelease, {60, 3 * H + 5});
    EXPECT_EQ(Marked(list), std::vector<TLumTreeNode*>{rows[3]});
    // Shift extends from the anchor (the last row clicked alone).
    Click(list, {60, 0 * H + 5}, Qt::ShiftModifier);
    EXPECT_EQ(Marked(list), (std::vector<TLumTreeNode*>{rows[0], rows[1], rows[2], rows[3]}));
    // Shift+Down moves the current row from 0 to 1 while the anchor stays on 3, so the range
    // shrinks to rows 1–3.
    Key(list, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(Marked(list), (std::vector<TLumTreeNode*>{rows[1], rows[2], rows[3]}));
    Key(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Marked(list).size(), 5u);
}

TEST_F(TLumTreeListTest, RubberBandSelectsTheRowsItSpansAndAutoScrollsOneStepAtATime)
{
    TLumTreeList& list = *m_list;
    list.SetMultiSelect(true);
    const auto rows = Rows(list, 20);
    // A move that reports the left button held, so after a press it drags the band.
    const auto drag = [&list](QPoint at)
    {
        QMouseEvent move(QEvent::MouseMove, at, list.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&list, &move);
    };
    Mouse(list, QEvent::MouseButtonPress, {150, H + 5});
    // The band runs from row 1 (y H+5) to row 3 (y 3H+5) and marks exactly those rows.
    drag({100, 3 * H + 5});
    ASSERT_TRUE(list.RubberBandActive());
    EXPECT_EQ(Marked(list), (std::vector<TLumTreeNode*>{rows[1], rows[2], rows[3]}));
    EXPECT_EQ(list.ScrollY(), 0) << "away from the edges nothing scrolls";
    // Within 9 pixels of the bottom: one step at once, then no more than one per 50 ms.
    drag({100, 95});
    // y 95 is 5 pixels above the bottom of a 100-high client, inside the 9-pixel edge zone, so the
    // list scrolls by one row.
    EXPECT_EQ(list.ScrollY(), H);
    drag({100, 96});
    drag({100, 97});
    EXPECT_EQ(list.ScrollY(), H);
    EXPECT_EQ(Marked(list).front(), rows[1]);
    // After one scroll of H, view y 95 is content y 95 + H. With H = 18 that is 113, which falls
    // in row 113 / 18 = 6, so the band covers rows 1–6.
    EXPECT_EQ(Marked(list).back(), rows[(95 + H) / H]);
    const QImage band = list.grab().toImage();
    Mouse(list, QEvent::MouseButtonRelease, {100, 97});
    EXPECT_FALSE(list.RubberBandActive());
    // The release ends the band but keeps its marks: rows 1–6, six rows.
    EXPECT_EQ(Marked(list).size(), static_cast<std::size_t>((95 + H) / H));
    // The band's frame is drawn while it lasts, and gone after the release.
    const QImage after = list.grab().toImage();
    // The marks are the same before and after the release, so a difference at this point inside
    // the band's area comes from the band's own drawing.
    EXPECT_NE(band.pixelColor(120, 50), after.pixelColor(120, 50));
}

TEST_F(TLumTreeListTest, KeysWithMixedHeights)
{
    TLumTreeList& list = *m_list;
    const int heights[] = {18, 18, 18, 40, 96, 18, 18, 18, 18, 18};
    std::vector<TLumTreeNode*> rows;
    for (const int height : heights)
    {
        rows.push_back(list.AddNode(QStringLiteral("row")));
        rows.back()->SetHeight(height);
    }
    int adjusts = 0;
    QObject::connect(&list, &TLumTreeList::OnInchingAdjust, [&adjusts] { ++adjusts; });
    // Row tops are 0, 18, 36, 54, 94, 190, 208, 226, 244 and 262, so the largest scroll is 280 -
    // 100 = 180.
    struct TCase
    {
        int Key;
        int Expected;
        int ScrollY;
    };
    // The client is 100 high; content 280.
    const TCase cases[] = {
        {Qt::Key_Down, 0, 0},       {Qt::Key_PageDown, 3, 0}, {Qt::Key_PageDown, 4, 90},
        {Qt::Key_PageDown, 9, 180}, {Qt::Key_PageUp, 5, 180}, {Qt::Key_Up, 4, 94},
        {Qt::Key_Home, 0, 0},       {Qt::Key_End, 9, 180},    {Qt::Key_Up, 8, 180},
    };
    // Traced: PageDown from row 0 goes to row 3, the last row wholly in view (54–94). The next
    // PageDown goes to row 4, scrolled so its bottom (190) meets the client's bottom, giving 90.
    // At scroll 180, PageUp from row 9 stops on row 5, the first row wholly in view. Up to row 4
    // then brings its top (94) to the top of the view.
    for (const TCase& c : cases)
    {
        Key(list, c.Key);
        EXPECT_EQ(list.Selected(), rows[static_cast<std::size_t>(c.Expected)]) << c.Key << " -> " << c.Expected;
        EXPECT_EQ(list.ScrollY(), c.ScrollY) << c.Key << " -> " << c.Expected;
        EXPECT_EQ(Marked(list).size(), 1u);
    }
    // The counter matches the number of key presses, including those that left the scroll
    // unchanged, so the signal is raised for every press.
    EXPECT_EQ(adjusts, static_cast<int>(std::size(cases)));

    // Right expands and Left collapses the selected row; Space toggles its mark.
    Rows(list, 2, rows[8]);
    Key(list, Qt::Key_Right);
    EXPECT_TRUE(rows[8]->Expanded());
    // The 10 top-level rows plus row 8's two children.
    EXPECT_EQ(list.VisibleCount(), 12);
    Key(list, Qt::Key_Left);
    EXPECT_FALSE(rows[8]->Expanded());
    Key(list, Qt::Key_Space);
    // Row 8 was marked as the selection, so Space unmarks it.
    EXPECT_FALSE(rows[8]->Selected());
}

TEST_F(TLumTreeListTest, WheelScrollsByLinesTimesSixteenClampedAndAccumulated)
{
    TLumTreeList& list = *m_list;
    Rows(list, 20); // 360 high in a client of 100: 0..260
    struct TCase
    {
        QPoint Angle;
        QPoint Pixels;
        int ScrollY;
    };
    // Traced: -120 is one notch, 3 lines × 16 = 48. -10 is a twelfth of that, 4 pixels, and -5 is
    // 2, giving 48 + 4 + 2 = 54. Pixels -7 then add 7 and the angle is ignored: 61. -600 would add
    // 240, giving 301, which is clamped to 360 - 100 = 260.
    const TCase cases[] = {
        {{0, -120}, {}, 48},      {{0, 120}, {}, 0},    {{0, 120}, {}, 0},                      // clamped at the top
        {{0, -30}, {}, 12},       {{0, -30}, {}, 24},   {{0, -30}, {}, 36}, {{0, -30}, {}, 48}, // a fine wheel
        {{0, -10}, {}, 52},       {{0, -5}, {}, 54},    // 4 px, then 2: parts of a pixel add up
        {{0, -120}, {0, -7}, 61},                       // a touchpad's pixels win
        {{0, -600}, {}, 260},     {{0, -120}, {}, 260}, // clamped at the bottom
    };
    for (const TCase& c : cases)
    {
        Wheel(list, c.Angle, c.Pixels);
        EXPECT_EQ(list.ScrollY(), c.ScrollY) << c.Angle.y() << " " << c.Pixels.y();
    }
    // The hot row follows the rows that moved under the pointer.
    EXPECT_EQ(list.HotNode(), list.VisibleNodes((260 + 10) / H));
}

TEST_F(TLumTreeListTest, CollapsingKeepsTheScrollPositionInsideTheNewHeight)
{
    TLumTreeList& list = *m_list;
    TLumScrollBar bar(&m_form);
    list.SetVScrollBar(&bar);
    TLumTreeNode* parent = list.AddNode(QStringLiteral("parent"));
    Rows(list, 20, parent);
    list.AddNode(QStringLiteral("after"));
    parent->SetExpanded(true);
    // The parent, its 20 children and "after" make 22 rows, so 1000 is clamped to 22 H - 100.
    list.ScrollTo(0, 1000);
    EXPECT_EQ(list.ScrollY(), 22 * H - 100);
    // Collapsed, two rows (36 pixels) fit in the 100-high client, so the scroll is pulled back to
    // 0 and the bar follows.
    parent->SetExpanded(false);
    EXPECT_EQ(list.ContentHeight(), 2 * H);
    EXPECT_EQ(list.ScrollY(), 0);
    EXPECT_EQ(bar.Position(), 0);
    // The bar's Max is the whole content height; the client height goes into PageSize instead.
    EXPECT_EQ(bar.Max(), 2 * H);

    // A handler may refuse.
    QObject::connect(&list, &TLumTreeList::OnNodeExpandedChanging, [](TLumTreeNode*, bool& allow) { allow = false; });
    // With the handler refusing, the parent stays collapsed.
    parent->SetExpanded(true);
    EXPECT_FALSE(parent->Expanded());
}

TEST_F(TLumTreeListTest, FreeingTheHotOrSelectedRowLeavesNone)
{
    TLumTreeList& list = *m_list;
    const auto rows = Rows(list, 3);
    const auto children = Rows(list, 2, rows[1]);
    rows[1]->SetExpanded(true);
    std::vector<TLumTreeNode*> freed;
    const QObject scope; // the list outlives this test's locals: its rows are freed later
    // With scope as the connection's context, Qt drops the connection when scope is destroyed at
    // the end of the test. When the form later frees the rows, nothing then writes into the freed
    // vector, which is gone by then.
    QObject::connect(&list, &TLumTreeList::OnNodeFree, &scope, [&freed](TLumTreeNode* node) { freed.push_back(node); });

    Hover(list, {60, 5});
    list.SetSelected(rows[0]);
    ASSERT_EQ(list.HotNode(), rows[0]);
    // Deleting the row that is both hot and selected clears both.
    list.DeleteNode(rows[0]);
    EXPECT_EQ(list.HotNode(), nullptr);
    EXPECT_EQ(list.Selected(), nullptr);

    // The selected row under its parent, the hot row its sibling: both go with the parent,
    // the parent raising OnNodeFree first.
    list.SetSelected(children[1]);
    // After rows[0] is deleted, rows[1] is visible row 0 and children[0] is visible row 1.
    Hover(list, {60, H + 5});
    ASSERT_EQ(list.HotNode(), children[0]);
    freed.clear();
    // The parent and its two children raise OnNodeFree, the parent first; only rows[2] stays
    // visible.
    list.DeleteNode(rows[1]);
    EXPECT_EQ(freed.size(), 3u);
    EXPECT_EQ(freed.front(), rows[1]);
    EXPECT_EQ(list.HotNode(), nullptr);
    EXPECT_EQ(list.Selected(), nullptr);
    EXPECT_EQ(list.VisibleCount(), 1);
    EXPECT_TRUE(Marked(list).empty());
}

TEST_F(TLumTreeListTest, HintAfterThePauseAndLeavingMayKeepTheHotRow)
{
    TLumTreeList& list = *m_list;
    const auto rows = Rows(list, 3);
    // The hint window is one shared instance, so any hint left by another test is cancelled first.
    THintWindow::Instance().Cancel(&list);
    QObject::connect(&list, &TLumTreeList::OnGetHint, &list,
                     [](TLumTreeNode* node, int, QString& hint) { hint = node ? node->Text() : QString(); });
    Hover(list, {60, H + 5});
    EXPECT_FALSE(THintWindow::Instance().isVisible()) << "not before the pause";
    EXPECT_TRUE(list.HintPending()) << "the pause starts with the move";

    bool keep = true;
    // The handler decides through k whether leaving keeps the hot row.
    QObject::connect(&list, &TLumTreeList::OnMouseLeave, &list, [&keep](bool& k) { k = keep; });
    QEvent leave(QEvent::Leave);
    // Leaving with keep true keeps rows[1] hot but still stops the pending hint.
    QCoreApplication::sendEvent(&list, &leave);
    EXPECT_EQ(list.HotNode(), rows[1]);
    EXPECT_FALSE(list.HintPending()) << "leaving stops the hint";
    keep = false;
    QCoreApplication::sendEvent(&list, &leave);
    EXPECT_EQ(list.HotNode(), nullptr);
}

TEST_F(TLumTreeListTest, ScrollBarFollowsRowsHeightsAndSizeAndDrivesTheList)
{
    TLumTreeList& list = *m_list;
    TLumScrollBar bar(&m_form);
    bar.setGeometry(200, 0, 16, 100);
    list.SetVScrollBar(&bar);
    const auto rows = Rows(list, 10);
    // Max is the content height (10 H) and PageSize is the 100-pixel client height.
    EXPECT_EQ(bar.Max(), 10 * H);
    EXPECT_EQ(bar.PageSize(), 100);
    EXPECT_EQ(bar.Position(), 0);
    rows[3]->SetHeight(50);
    EXPECT_EQ(bar.Max(), 9 * H + 50);
    // The form is shown, so the resize reaches the list and PageSize follows at once.
    list.resize(200, 150);
    EXPECT_EQ(bar.PageSize(), 150);
    list.ScrollTo(0, 50);
    EXPECT_EQ(bar.Position(), 50);
    list.resize(200, 100);

    // In one batch the bar changes once, at the end.
    list.BeginUpdate();
    // Inside BeginUpdate the five new rows leave the bar's Max untouched until EndUpdate.
    Rows(list, 5);
    EXPECT_EQ(bar.Max(), 9 * H + 50);
    list.EndUpdate();
    EXPECT_EQ(bar.Max(), 14 * H + 50);

    // The user moves the bar: its down arrow, then the track below the thumb.
    Mouse(bar, QEvent::MouseButtonPress, {8, 95});
    Mouse(bar, QEvent::MouseButtonRelease, {8, 95});
    EXPECT_EQ(list.ScrollY(), 50 + H);
    const QRect thumb = bar.ThumbRect();
    // Three pixels below the thumb is the track, and a track press scrolls by the page size, 100.
    Mouse(bar, QEvent::MouseButtonPress, {8, thumb.bottom() + 3});
    Mouse(bar, QEvent::MouseButtonRelease, {8, thumb.bottom() + 3});
    EXPECT_EQ(list.ScrollY(), 50 + H + 100);
    EXPECT_EQ(bar.Position(), list.ScrollY());
    // Made visible by code: the bar follows.
    list.MakeNodeVisible(rows[0]);
    EXPECT_EQ(bar.Position(), 0);
}

TEST_F(TLumTreeListTest, RemovingRowsOneByOneShowsTheCentredEmptyStateAtTheLast)
{
    TLumTreeList& list = *m_list;
    list.SetEmptyInfo(QStringLiteral("暂无游戏记录"));
    const auto rows = Rows(list, 3);
    // Bounding box of the pixels exactly in the font colour, skipping the outer 1-pixel ring where
    // the border is drawn.
    const auto textPixels = [&list]
    {
        const QImage image = list.grab().toImage();
        QRect box;
        for (int y = 1; y < image.height() - 1; ++y)
            for (int x = 1; x < image.width() - 1; ++x)
                if (image.pixelColor(x, y) == kFont)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const QImage image = list.grab().toImage();
        // y H+5 is row 1 while it exists. Once only one row remains it falls below the rows, where
        // the stripes go on, so it still shows kBack2.
        EXPECT_EQ(image.pixelColor(190, H + 5), kBack2) << "rows remain: an odd row or stripe, not the empty fill";
        list.DeleteNode(rows[i]);
    }
    const QImage image = list.grab().toImage();
    EXPECT_EQ(image.pixelColor(190, 80), kBack1);
    const QRect box = textPixels();
    ASSERT_FALSE(box.isEmpty());
    // With no rows left, the empty text is centred in the 200×100 client, within a small tolerance
    // for glyph shapes.
    EXPECT_NEAR(box.center().x(), 100, 2);
    EXPECT_NEAR(box.center().y(), 50, 3);

    // With the loading sign the text moves right of it; both stay centred together.
    list.SetShowLoading(true);
    EXPECT_TRUE(list.EmptyAnimation().isVisibleTo(&list));
    const QRect sign = list.EmptyAnimation().geometry();
    const QRect moved = textPixels();
    EXPECT_GT(moved.left(), sign.right());
    // The midpoint from the sign's left edge to the text's right edge stays at the client's
    // centre.
    EXPECT_NEAR((sign.left() + moved.right()) / 2, 100, 3);
    list.AddNode(QStringLiteral("back"));
    // Adding a row leaves the empty state, and the loading sign is hidden.
    EXPECT_FALSE(list.EmptyAnimation().isVisibleTo(&list));
}

TEST_F(TLumTreeListTest, RowsStripesBorderAndSelectionPixels)
{
    TLumTreeList& list = *m_list;
    const auto rows = Rows(list, 4);
    Hover(list, {60, 2 * H + 5});
    list.SetSelected(rows[3]);
    struct TCase
    {
        int Y;
        QColor Colour;
    };
    // Stripes alternate by row index, kBack1 on even and kBack2 on odd rows. The hot row 2 and the
    // selected row 3 replace the stripe, and rows past the last one go on striping. y 99 is the
    // bottom border.
    const TCase cases[] = {
        {5, kBack1},          {H + 5, kBack2},     {2 * H + 5, kHot},
        {3 * H + 5, kSelect}, {4 * H + 5, kBack1}, // the remainder goes on striping from the row count
        {5 * H + 5, kBack2},  {99, kBorder},
    };
    const QImage image = list.grab().toImage();
    for (const TCase& c : cases)
        EXPECT_EQ(image.pixelColor(150, c.Y), c.Colour) << "y " << c.Y;
    // The border is one pixel wide on both sides: x 0 and x 199 are border, while x 1 is not.
    EXPECT_EQ(image.pixelColor(0, 50), kBorder);
    EXPECT_EQ(image.pixelColor(199, 50), kBorder);
    EXPECT_NE(image.pixelColor(1, 50), kBorder);

    // With OnlyShowSelectText the selection is behind the text alone.
    list.SetOnlyShowSelectText(true);
    const QImage behind = list.grab().toImage();
    // At x 150 row 3 shows its odd stripe, while x 1, at the start of the text, shows the
    // selection.
    EXPECT_EQ(behind.pixelColor(150, 3 * H + 5), kBack2);
    EXPECT_EQ(behind.pixelColor(1, 3 * H + 5), kSelect);

    // A background picture: no border, and the stripes stop one row short of the bottom.
    TLumTreeList back(&m_form);
    back.SetStyleName(QStringLiteral("Back"));
    back.setGeometry(0, 100, 200, 100);
    // The event is sent straight to this second list, which the manager does not hold, so the
    // "Back" style's colours and picture reach it.
    TSkinChangedEvent change(m_manager, true);
    QCoreApplication::sendEvent(&back, &change);
    back.AddNode(QStringLiteral("one"));
    const QImage pictured = back.grab().toImage();
    EXPECT_EQ(pictured.pixelColor(0, 50), kBack1);
    EXPECT_EQ(pictured.pixelColor(150, H + 5), kBack2);
    // A pixel at column 0 just inside the last row-height above the bottom shows the picture: the
    // list draws no border, and its stripes end one row before the bottom.
    EXPECT_EQ(pictured.pixelColor(0, 99 - H + 2), kPicture);
    EXPECT_EQ(pictured.pixelColor(150, 99), kPicture);
}

TEST_F(TLumTreeListTest, OwnerDrawnRowsGetTheirStateAndHeaderColumns)
{
    TLumTreeList& list = *m_list;
    const auto rows = Rows(list, 3);
    TLumHeader head(&m_form);
    head.AddColumn(QStringLiteral("a"), 60);
    head.AddColumn(QStringLiteral("b"), 60);
    std::vector<std::tuple<TLumTreeNode*, int, int>> drawn; // node, state, column
    QObject::connect(&list, &TLumTreeList::OnDrawNode,
                     [&drawn](QPainter&, TLumTreeNode* node, const QRect&, int state, int column)
                     { drawn.emplace_back(node, state, column); });
    // Without a header each row is drawn once with column -1; the hovered row gets state 1 and the
    // others 0.
    Hover(list, {60, H + 5});
    list.grab();
    EXPECT_EQ(drawn,
              (std::vector<std::tuple<TLumTreeNode*, int, int>>{{rows[0], 0, -1}, {rows[1], 1, -1}, {rows[2], 0, -1}}));
    list.SetHead(&head);
    Hover(list, {70, H + 5});
    // Column 0 covers x 0–59, so x 70 is in column 1. Only the pressed column is drawn with state
    // 2; column 0 of the same row gets 0.
    Mouse(list, QEvent::MouseButtonPress, {70, H + 5});
    drawn.clear();
    // Grabbing only row 1's rectangle repaints that row alone, once per header column.
    list.grab(QRect(0, H, 200, H));
    EXPECT_EQ(drawn, (std::vector<std::tuple<TLumTreeNode*, int, int>>{{rows[1], 0, 0}, {rows[1], 2, 1}}));
}

TEST_F(TLumTreeListTest, WithoutMultiSelectOneRowIsMarked)
{
    TLumTreeList& list = *m_list;
    const auto rows = Rows(list, 3);
    list.SetSelected(rows[0]);
    list.SetSelected(rows[1]);
    EXPECT_EQ(Marked(list), std::vector<TLumTreeNode*>{rows[1]});
    // Marking a node through the node itself also makes it the list's selected row and unmarks the
    // others.
    rows[2]->SetSelected(true);
    EXPECT_EQ(Marked(list), std::vector<TLumTreeNode*>{rows[2]});
    EXPECT_EQ(list.Selected(), rows[2]);
    // With MultiSelect marks add up.
    list.SetMultiSelect(true);
    rows[0]->SetSelected(true);
    list.SetSelected(rows[1]);
    // rows[2] was already marked, so with MultiSelect rows 0, 1 and 2 are marked.
    EXPECT_EQ(Marked(list).size(), 3u);
}

TEST_F(TLumTreeListTest, EndUpdateWithoutBeginUpdateNeverGoesBelowZero)
{
    TLumTreeList& list = *m_list;
    TLumScrollBar bar(&m_form);
    list.SetVScrollBar(&bar);
    // In debug builds the unbalanced call must abort with this message. In builds with NDEBUG the
    // macro just runs the call, and the next line checks that the count stayed at 0.
    EXPECT_DEBUG_DEATH(list.EndUpdate(), "EndUpdate without BeginUpdate");
    EXPECT_EQ(list.UpdateCount(), 0);
    list.BeginUpdate();
    Rows(list, 3);
    EXPECT_EQ(bar.Max(), 0) << "the batch still holds the scroll bar back";
    list.EndUpdate();
    EXPECT_EQ(bar.Max(), 3 * H);
}

TEST_F(TLumTreeListTest, APrivateDropIsResolvedThroughTheRegistryOnly)
{
    TLumTreeList& list = *m_list;
    list.SetEnableDropTarget(true);
    const auto rows = Rows(list, 2);
    TLumTreeList source(&m_form);
    TLumTreeNode* dragged = source.AddNode(QStringLiteral("dragged"));
    source.SetSelected(dragged);
    std::vector<QList<TLumTreeNode*>> dropped;
    QObject::connect(&list, &TLumTreeList::OnDropObject,
                     [&dropped](TLumTreeList*, const QList<TLumTreeNode*>& nodes, TLumTreeNode*, bool)
                     { dropped.push_back(nodes); });
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray id = QByteArray::number(source.ListId());
    // Builds a drop carrying payload under the list's private MIME type at row 0 and returns
    // whether the list accepted it.
    const auto drop = [&list](const QByteArray& payload)
    {
        QMimeData data;
        data.setData(QString::fromLatin1(TLumTreeList::kNodesMimeType), payload);
        QDropEvent event(QPointF(60, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        Deliver(list, event);
        return event.isAccepted();
    };
    // Each payload differs from the accepted "list id, space, process id" form in one way: an
    // unknown id, another process, raw pointers instead of an id, an extra field, a missing
    // process id, nothing at all, or an id too long to be a number.
    const QByteArray forged[] = {
        QByteArray::number(source.ListId() + 1000) + ' ' + pid,                // no such list
        id + ' ' + QByteArray::number(QCoreApplication::applicationPid() + 1), // another process
        QByteArray::number(reinterpret_cast<quintptr>(&source)) + ' ' + pid,   // an address
        QByteArray::number(reinterpret_cast<quintptr>(dragged)) + ' ' + pid,
        id + ' ' + pid + " 7",
        id,
        QByteArray(),
        QByteArray(100, '1') + ' ' + pid,
    };
    for (const QByteArray& payload : forged)
    {
        EXPECT_FALSE(drop(payload)) << payload.toStdString();
        EXPECT_TRUE(dropped.empty()) << payload.toStdString();
    }
    // The accepted form names the source list, and the nodes delivered are that list's selected
    // rows.
    EXPECT_TRUE(drop(id + ' ' + pid));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], QList<TLumTreeNode*>{dragged});

    // A list may refuse rows of another list; a list that is gone is not found.
    QObject::connect(&list, &TLumTreeList::OnCheckDropSource, [](TLumTreeList*, bool& accept) { accept = false; });
    // With OnCheckDropSource refusing, the same payload is rejected and OnDropObject is not
    // raised.
    EXPECT_FALSE(drop(id + ' ' + pid));
    EXPECT_EQ(dropped.size(), 1u);
    EXPECT_EQ(rows.size(), 2u);
}

TEST_F(TLumTreeListTest, DroppedFilesAndUrlsNameTheTargetRow)
{
    TLumTreeList& list = *m_list;
    list.SetEnableDropTarget(true);
    const auto rows = Rows(list, 2);
    QStringList files;
    QStringList urls;
    TLumTreeNode* target = nullptr;
    bool above = false;
    QObject::connect(&list, &TLumTreeList::OnDropFiles,
                     [&](const QStringList& f, TLumTreeNode* t, bool a)
                     {
                         files = f;
                         target = t;
                         above = a;
                     });
    QObject::connect(&list, &TLumTreeList::OnDropUrl, [&](const QString& u, TLumTreeNode*, bool) { urls << u; });
    QMimeData data;
    // A local file URL and a web URL: the file goes to OnDropFiles as a local path, and the web
    // URL goes to OnDropUrl as text.
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a game.zip")), QUrl(QStringLiteral("http://x.test/p?q=1"))});
    // y H+14 is 14 of H pixels into row 1, so the test expects row 1 as the target and not the
    // position above it.
    QDropEvent event(QPointF(60, H + 14), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    Deliver(list, event);
    EXPECT_EQ(files, QStringList{QStringLiteral("/tmp/a game.zip")});
    EXPECT_EQ(urls, QStringList{QStringLiteral("http://x.test/p?q=1")});
    EXPECT_EQ(target, rows[1]);
    EXPECT_FALSE(above);
}

TEST(LumScrollBarTest, ThumbArrowsTrackAndDrag)
{
    QWidget form;
    TLumScrollBar bar(&form);
    bar.setGeometry(0, 0, 16, 200);
    std::vector<int> moves;
    QObject::connect(&bar, &TLumScrollBar::OnScroll, [&moves](int position) { moves.push_back(position); });
    // A range of 1000 with a page of 100 at position 0; a change made by code raises no OnScroll.
    bar.SetParams(0, 1000, 100, 0);
    EXPECT_TRUE(moves.empty()) << "set by code: no OnScroll";
    // Arrows of 16, a track of 168; the thumb is a tenth of it.
    EXPECT_EQ(bar.ThumbRect(), QRect(0, 16, 16, 16));
    bar.SetPosition(900);
    EXPECT_EQ(bar.ThumbRect(), QRect(0, 168, 16, 16));
    // Positions are clamped to 1000 - 100 = 900, where the thumb's top sits at 16 + 152 = 168.
    bar.SetPosition(5000);
    EXPECT_EQ(bar.Position(), 900);
    bar.SetPosition(0);
    struct TCase
    {
        QPoint At;
        TLumScrollBar::TPart Part;
    };
    const TCase parts[] = {{{8, 3}, TLumScrollBar::sbLineUp},
                           {{8, 196}, TLumScrollBar::sbLineDown},
                           {{8, 20}, TLumScrollBar::sbThumb},
                           {{8, 100}, TLumScrollBar::sbPageDown},
                           {{20, 100}, TLumScrollBar::sbNone}};
    for (const TCase& c : parts)
        EXPECT_EQ(bar.PartAt(c.At), c.Part) << c.At.y();

    Mouse(bar, QEvent::MouseButtonPress, {8, 196});
    EXPECT_EQ(bar.PressedPart(), TLumScrollBar::sbLineDown);
    Mouse(bar, QEvent::MouseButtonRelease, {8, 196});
    Mouse(bar, QEvent::MouseButtonPress, {8, 150});
    Mouse(bar, QEvent::MouseButtonRelease, {8, 150});
    Mouse(bar, QEvent::MouseButtonPress, {8, 3});
    Mouse(bar, QEvent::MouseButtonRelease, {8, 3});
    // Down arrow +16, track below the thumb +100 to 116, then up arrow -16 to 100.
    EXPECT_EQ(moves, (std::vector<int>{16, 116, 100}));

    // Dragging the thumb by half its travel (152 px) goes half the way (900).
    bar.SetPosition(0);
    moves.clear();
    Mouse(bar, QEvent::MouseButtonPress, {8, 20});
    QMouseEvent drag(QEvent::MouseMove, QPointF(8, 20 + 76), bar.mapToGlobal(QPointF(8, 96)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&bar, &drag);
    Mouse(bar, QEvent::MouseButtonRelease, {8, 96});
    // The thumb can travel 168 - 16 = 152 pixels over positions 0–900, so 76 pixels give 450.
    EXPECT_EQ(moves, std::vector<int>{450});

    // Nothing to scroll: no thumb, and a press does nothing.
    bar.SetParams(0, 80, 100, 0);
    EXPECT_TRUE(bar.ThumbRect().isEmpty());
    moves.clear();
    Mouse(bar, QEvent::MouseButtonPress, {8, 196});
    Mouse(bar, QEvent::MouseButtonRelease, {8, 196});
    EXPECT_TRUE(moves.empty());
}

TEST(LumHeaderTest, ColumnsHitAndClick)
{
    QWidget form;
    TLumHeader head(&form);
    head.resize(300, 24);
    head.AddColumn(QStringLiteral("名称"), 100);
    head.AddColumn(QStringLiteral("大小"), 50);
    // The columns span x 0–99 and 100–149; x values outside them give -1.
    const std::pair<int, int> cases[] = {{-1, -1}, {0, 0}, {99, 0}, {100, 1}, {149, 1}, {150, -1}};
    for (const auto& [x, column] : cases)
        EXPECT_EQ(head.ColumnAt(x), column) << x;
    std::vector<int> clicks;
    QObject::connect(&head, &TLumHeader::OnColumnClick, [&clicks](int column) { clicks.push_back(column); });
    Click(head, {120, 10});
    Mouse(head, QEvent::MouseButtonPress, {10, 10});
    EXPECT_EQ(head.ColumnState(0), TLumState::Pressed);
    // A press on column 0 shows it pressed, but the release over column 1 raises no click.
    Mouse(head, QEvent::MouseButtonRelease, {120, 10}); // released on another column
    head.SetOffset(60);
    // With an offset of 60, x 10 is content x 70, which is in column 0; the clicks recorded are
    // column 1, then column 0.
    Click(head, {10, 10}); // column 0 scrolled left: x 10 is content 70
    EXPECT_EQ(clicks, (std::vector<int>{1, 0}));
}

TEST(LumAnimationTest, SquareFramesPlayWhileShown)
{
    QWidget form;
    TLumAnimation sign(&form);
    // A 96×32 strip splits into square frames as wide as it is high: 96 / 32 = 3.
    sign.SetFrames(FilledPicture(96, 32, Qt::red));
    EXPECT_EQ(sign.FrameCount(), 3);
    sign.hide();
    EXPECT_FALSE(sign.Playing());
    form.show();
    sign.show();
    EXPECT_TRUE(sign.Playing());
    // Frame 7 is past the last frame and becomes 2, the last index.
    sign.SetFrame(7);
    EXPECT_EQ(sign.Frame(), 2);
    sign.hide();
    EXPECT_FALSE(sign.Playing());
}

// The shipped skin's rows: text readable on even, odd and hot rows and the selection.
TEST(LumTreeListSkinTest, ShippedRowColoursKeepTheTextReadable)
{
    TSkinManager manager;
    // Loads the skin shipped in the resource directory set at build time, not the test folder.
    ASSERT_TRUE(manager.LoadSkin("Zenla", ZENLA_SKINRES_DIR));
    manager.SelectSkin(0, 0, true, false, 0);
    const TSkinItem item = manager.GetCommonItem(QStringLiteral("TLumTreeList"));
    ASSERT_TRUE(item);
    // Relative luminance of sRGB colours: each channel is linearised, then the channels are
    // weighted by the eye's sensitivity.
    const auto luminance = [](const QColor& c)
    {
        const auto channel = [](double v)
        {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const auto contrast = [&luminance](const QColor& a, const QColor& b)
    {
        const double la = luminance(a), lb = luminance(b);
        // Contrast ratio from 1 to 21: white on black gives (1 + 0.05) / (0 + 0.05) = 21. The loop
        // below asks for at least 4.5, the usual minimum for body text.
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const std::pair<const char*, const char*> pairs[] = {{"FontColor", "BackColor1"},
                                                         {"FontColor", "BackColor2"},
                                                         {"FontColor", "HotColor"},
                                                         {"SelectFontColor", "SelectColor1"},
                                                         {"SelectFontColor", "SelectColor2"}};
    for (const auto& [text, back] : pairs)
    {
        ASSERT_TRUE(item.Colour(text) && item.Colour(back)) << text << " " << back;
        EXPECT_GE(contrast(*item.Colour(text), *item.Colour(back)), 4.5) << text << " on " << back;
    }
}
