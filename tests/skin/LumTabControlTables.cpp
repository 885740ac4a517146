// The tab strip offscreen: widths, overflow, hit codes, selection, the mouse rules and the
// pixels it draws, from small skins written here. Captions are measured through the strip's
// text-measure seam, so every extent is exact.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include "SkinFixture.h"
#include "skin/HintWindow.h"
#include "skin/LumButton.h"
#include "skin/LumImage.h"
#include "skin/LumTabControl.h"

namespace
{
// Picture columns, one colour each: tab (normal, hot, selected, selected and hot), buttons
// (normal, hot, pressed, disabled).
const std::vector<QColor> kTabColours = {QColor(0x10, 0x20, 0x30), QColor(0x20, 0x30, 0x40), QColor(0x30, 0x40, 0x50),
                                         QColor(0x40, 0x50, 0x60)};
// Each picture's four state columns have distinct colours, so a single pixel tells which column
// was drawn.
const std::vector<QColor> kBtnColours = {QColor(0xA0, 0, 0), QColor(0xB0, 0, 0), QColor(0xC0, 0, 0),
                                         QColor(0xD0, 0, 0)};
const std::vector<QColor> kScrollColours = {QColor(0, 0xA0, 0), QColor(0, 0xB0, 0), QColor(0, 0xC0, 0),
                                            QColor(0, 0xD0, 0)};
const std::vector<QColor> kLeftColours = {QColor(0, 0, 0xA0), QColor(0, 0, 0xB0), QColor(0, 0, 0xC0),
                                          QColor(0, 0, 0xD0)};
// These two colours must equal the FontColor and FontIndexColor numbers in the caption test; that
// test ASSERTs both.
const QColor kFontColour(0xF0, 0xF0, 0x00);
const QColor kFontIndexColour(0x00, 0xF0, 0xF0);

// Builds one column per colour, left to right; Strip(10, 25, kTabColours) is 40 x 25. Every pixel
// is filled, so the uninitialised image contents never show.
QImage Strip(int columnWidth, int height, const std::vector<QColor>& colours)
{
    QImage strip(columnWidth * static_cast<int>(colours.size()), height, QImage::Format_ARGB32);
    QPainter painter(&strip);
    for (std::size_t i = 0; i < colours.size(); ++i)
        painter.fillRect(columnWidth * static_cast<int>(i), 0, columnWidth, height, colours[i]);
    return strip;
}

// A form holding one tab strip skinned by a package written for the test.
class TTabStrip
{
public:
    // attributes: the strip's "Common" entry; pictures are named in them as Tab.png, Btn.png,
    // Scroll.png, Left.png, Back.png and written when named.
    explicit TTabStrip(const std::string& attributes, QSize size = {200, 25})
        : m_folder(7, "<Common><TLumTabControl " + attributes + "/><TLumImageList Star=\"Star.png\"/></Common>")
    {
        // All pictures are written before LoadSkin reads the package. An attribute that does not
        // name a picture leaves it unused.
        m_folder.WritePicture("Tab.png", Strip(10, 25, kTabColours));
        m_folder.WritePicture("Btn.png", Strip(12, 12, kBtnColours));
        // Columns 4 wide, for the case where a close button is narrower than TabMargin.
        m_folder.WritePicture("Narrow.png", Strip(4, 12, kBtnColours));
        m_folder.WritePicture("Scroll.png", Strip(16, 16, kScrollColours));
        m_folder.WritePicture("Left.png", Strip(10, 10, kLeftColours));
        m_folder.WritePicture("Star.png", FilledPicture(16, 16, Qt::white));
        EXPECT_TRUE(m_manager.LoadSkin("Test", m_folder.Path()));
        m_manager.SelectSkin(0, 0, true, false, 0);
        Tabs = new TLumTabControl(&m_form);
        // Captions are measured by lookup instead of by a font. A missing caption fails the test
        // and measures 0, so every width below is exact.
        Tabs->SetTextMeasure(
            [this](const QString& text, const QFont&)
            {
                const auto found = Extents.find(text);
                if (found != Extents.end())
                    return found->second;
                ADD_FAILURE() << "no extent for " << text.toStdString();
                return 0;
            });
        // The form is wider than any strip here, so auto width is never limited by the parent.
        m_form.resize(600, 100);
        // Registered before setGeometry, so that the size asked for in the constructor is the one
        // the tests start from.
        m_manager.RegisterComponent(Tabs, true);
        Tabs->setGeometry(QRect(QPoint(0, 0), size));
        m_form.show();
    }

    TSkinManager& Manager() { return m_manager; }

    // Tabs with the given caption extents (caption + "a"); captions are "T0", "T1", ...
    void AddTabs(const std::vector<int>& extents, bool withButtons = false)
    {
        for (const int extent : extents)
        {
            // Captions follow the tab count, so repeated AddTabs calls go on numbering from where
            // the strip is.
            const QString caption = QStringLiteral("T%1").arg(Tabs->TabCount());
            // The measure is asked about the caption with an "a" appended; the key must match that
            // text.
            Extents[caption + QLatin1Char('a')] = extent;
            Tabs->AddTab(caption, {}, withButtons);
        }
    }

    // Grabs afresh on each call, so the pixel reflects the strip's current state.
    QColor Pixel(QPoint at) { return Tabs->grab().toImage().pixelColor(at); }

    std::map<QString, int> Extents;
    TLumTabControl* Tabs = nullptr;

private:
    TSkinFolder m_folder;
    TSkinManager m_manager;
    QWidget m_form;
};

void Move(QWidget* control, QPoint at)
{
    // The platform's own move for the new cursor position arrives first.
    QCursor::setPos(control->mapToGlobal(at));
    // Delivers the platform's move before the synthetic one, so the strip's hover state is not
    // overwritten by a stale position.
    QCoreApplication::processEvents();
    QMouseEvent move(QEvent::MouseMove, at, control->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control, &move);
}

std::vector<int> Widths(const TLumTabControl& tabs)
{
    std::vector<int> widths;
    for (int i = 0; i < tabs.TabCount(); ++i)
        widths.push_back(tabs.TabWidth(i));
    return widths;
}
} // namespace

TEST(LumTabControlTables, TabAndControlWidths)
{
    struct TCase
    {
        const char* Name;
        std::string Attributes;
        std::vector<int> Extents;
        int Selected;
        bool OnlyShowIndexCaption;
        std::vector<int> Widths;
        int ControlWidth;
    };
    // Worked numbers: TabMargin 10 makes each tab extent + 20, so 60, 70, 80. The strip is 5 + 60
    // + 2 + 70 + 2 + 80 + 5 = 224. With no margins or spacing, 60 + 70 + 80 = 210. FixWidth 21
    // with TabSpace 1 gives 21 x 3 + 2 = 65. A close button adds TabMargin once plus the button
    // and two offsets: 40 + 10 + 12 + 6 = 68. A 4-wide button plus 2 x 2 offsets is under
    // TabMargin, so 2 x TabMargin is used again. A caption of 5 + 2 x 2 = 9 is raised to 20.
    const std::vector<TCase> cases = {
        // Without a button picture each tab adds TabMargin twice.
        {"the 224-pixel strip",
         R"(TabMargin="10" TabSpace="2" Margins="5,0,5,0")",
         {40, 50, 60},
         -1,
         false,
         {60, 70, 80},
         224},
        {"FixWidth 20 still follows the captions", R"(FixWidth="20")", {40, 50, 60}, -1, false, {60, 70, 80}, 210},
        {"FixWidth 21 is every tab's width",
         R"(FixWidth="21" TabSpace="1")",
         {40, 50, 60},
         -1,
         false,
         {21, 21, 21},
         65},
        {"only the selected tab has a caption", R"(TabMargin="10")", {40, 50, 60}, 1, true, {20, 70, 20}, 110},
        {"a close button wider than TabMargin",
         R"(BtnImage="Btn.png" BtnOffset="3")",
         {40, 50},
         -1,
         false,
         {40 + 10 + 12 + 6, 50 + 10 + 12 + 6},
         146},
        {"a close button narrower than TabMargin",
         R"(BtnImage="Narrow.png" BtnOffset="2")",
         {40, 50},
         -1,
         false,
         {60, 70},
         130},
        {"TabMargin from the skin", R"(TabMargin="4")", {40}, -1, false, {48}, 48},
        {"a short caption is 20 wide", R"(TabMargin="2")", {5}, -1, false, {20}, 20},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TTabStrip strip(c.Attributes);
        // Auto width is on before any tab exists, so the control's width tracks every addition.
        strip.Tabs->SetAutoWidth(true);
        strip.Tabs->SetOnlyShowIndexCaption(c.OnlyShowIndexCaption);
        strip.AddTabs(c.Extents);
        // -1 leaves every tab unselected, which matters only for the OnlyShowIndexCaption case.
        strip.Tabs->SetTabIndex(c.Selected);
        EXPECT_EQ(Widths(*strip.Tabs), c.Widths);
        EXPECT_EQ(strip.Tabs->width(), c.ControlWidth);
    }
}

TEST(LumTabControlTables, ImagesWidenOnlyTabsWithAPictureAndHandlersHaveTheLastWord)
{
    TTabStrip strip(R"(TabMargin="10")");
    TLumImageList images(nullptr, {QStringLiteral("Star")});
    // Sending the skin-change event loads the Star picture into the image list before the strip
    // uses it.
    TSkinChangedEvent change(strip.Manager(), true);
    QCoreApplication::sendEvent(&images, &change);
    strip.Tabs->SetImages(&images);
    strip.Extents = {{QStringLiteral("Aa"), 40}, {QStringLiteral("Ba"), 40}};
    strip.Tabs->AddTab(QStringLiteral("A"), QStringLiteral("Star"));
    strip.Tabs->AddTab(QStringLiteral("B"));
    // Only the tab with a picture grows, by the 16-pixel image plus 4: 40 + 20 + 16 + 4 = 80; the
    // other tab stays at 40 + 20.
    EXPECT_EQ(Widths(*strip.Tabs), (std::vector<int>{40 + 20 + 16 + 4, 60}));

    // The handler sees the strip's width and may replace it: tab 0 becomes 80 + 1 = 81 and tab 1
    // asks for 3.
    QObject::connect(strip.Tabs, &TLumTabControl::OnGetTabWidth,
                     [](int index, int& width) { width = index == 1 ? 3 : width + 1; });
    QObject::connect(strip.Tabs, &TLumTabControl::OnGetControlWidth, [](int& width) { width += 100; });
    // Turned on after the handlers are connected, so the recalculation consults them.
    strip.Tabs->SetAutoWidth(true);
    // Tab 1's 3 comes back as 20: the 20-pixel floor still applies after the handler.
    EXPECT_EQ(Widths(*strip.Tabs), (std::vector<int>{81, 20}));
    EXPECT_EQ(strip.Tabs->width(), 81 + 20 + 100);
}

TEST(LumTabControlTables, AutoWidthFollowsAddsRemovesAndBoundsChanges)
{
    TTabStrip strip(R"(TabMargin="10" Margins="3,0,3,0")");
    strip.Tabs->SetAutoWidth(true);
    // With no tabs, auto width leaves only the margins: 3 + 3.
    EXPECT_EQ(strip.Tabs->width(), 6);
    strip.AddTabs({40, 50});
    EXPECT_EQ(strip.Tabs->width(), 6 + 60 + 70);
    strip.Tabs->resize(400, 25); // a layout or the skin's "Position" cannot widen it
    // Auto width restores 136 after an outside resize.
    EXPECT_EQ(strip.Tabs->width(), 136);
    strip.Extents[QStringLiteral("Longera")] = 100;
    strip.Tabs->SetCaption(0, QStringLiteral("Longer"));
    // A new caption remeasures only that tab: 100 + 20 = 120 replaces 60.
    EXPECT_EQ(strip.Tabs->width(), 6 + 120 + 70);
    strip.Tabs->DeleteTab(0);
    // 3 + 70 + 3 once tab 0 is gone.
    EXPECT_EQ(strip.Tabs->width(), 76);
    strip.Tabs->Clear();
    EXPECT_EQ(strip.Tabs->width(), 6);
}

TEST(LumTabControlTables, OverflowVisibleRowAndOffsetClamping)
{
    // Five 60-pixel tabs in 200 pixels: 300 > 190 overflows; the row loses two 16-pixel
    // scroll buttons and the 4-pixel gap.
    TTabStrip strip(R"(TabMargin="10" Margins="5,0,5,0" ScrollBtnImage="Scroll.png")");
    strip.AddTabs({40, 40, 40, 40, 40});
    EXPECT_TRUE(strip.Tabs->Overflowing());
    // 154 is the room left for tabs once the scroll buttons sit inside the right margin.
    EXPECT_EQ(strip.Tabs->VisibleRowWidth(), 200 - 10 - 32 - 4);
    // The right button ends at the right margin: 200 - 5 - 16 = 179, and the left one is just
    // before it at 163. y 4 is (25 - 16) / 2 rounded down.
    EXPECT_EQ(strip.Tabs->ScrollButtonRect(false), QRect(163, 4, 16, 16));
    EXPECT_EQ(strip.Tabs->ScrollButtonRect(true), QRect(179, 4, 16, 16));
    strip.Tabs->SetScrollOffset(1000);
    // The offset cannot pass the row's end: 300 - 154 = 146.
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 300 - 154);
    strip.Tabs->SetScrollOffset(-5);
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 0);
    strip.Tabs->MakeTabVisible(4);
    // Tab 4 spans 240..300 in the row, so making it visible aligns its right end: 300 - 154 = 146.
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 146);
    // On screen the tab sits at the left margin plus its row position minus the offset: 5 + 240 -
    // 146 = 99.
    EXPECT_EQ(strip.Tabs->TabRect(4), QRect(5 + 240 - 146, 0, 60, 25));
    strip.Tabs->MakeTabVisible(1);
    // Tab 1, left of the view, is aligned by its left end at 60.
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 60);
    strip.Tabs->MakeTabVisible(99); // clamped to the last tab
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 146);

    // Selecting scrolls the tab into view; growing until all fit resets the offset.
    strip.Tabs->SetTabIndex(0);
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 0);
    strip.Tabs->SetTabIndex(3);
    // Tab 3 ends at 240 in the row, so selecting it scrolls just far enough: 240 - 154 = 86.
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 240 - 154);
    strip.Tabs->resize(400, 25);
    EXPECT_FALSE(strip.Tabs->Overflowing());
    // At 400 wide the row's 300 fits in 390, so the offset drops to 0 without being asked.
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 0);
    EXPECT_EQ(strip.Tabs->VisibleRowWidth(), 390);

    // Without a scroll-button picture nothing overflows.
    TTabStrip plain(R"(TabMargin="10" Margins="5,0,5,0")");
    plain.AddTabs({40, 40, 40, 40, 40});
    EXPECT_FALSE(plain.Tabs->Overflowing());
    // Without the picture no room is kept for buttons, so the visible row is the full 200 - 10.
    EXPECT_EQ(plain.Tabs->VisibleRowWidth(), 190);
}

namespace
{
// Margins 5,2,5,2; TabSpace 3; 60-pixel tabs (34 + 10 + close button 12 + 2 x 2) in 200 x 25:
// tab 0 at 5..64 with a left button (7..16 x 7..16, grown by 2), tab 1 at 68..127 selected
// with its close button at 114..125 x 6..17, tab 2 from 131; the row ends at 159, the scroll
// buttons are at 163..178 and 179..194 (y 4..19).
std::unique_ptr<TTabStrip> HitStrip()
{
    // The picture names here are the ones the constructor writes, so every part of the strip has a
    // picture.
    auto strip = std::make_unique<TTabStrip>(
        R"(TabImage="Tab.png" TabMargin="10" Margins="5,2,5,2" TabSpace="3" BtnImage="Btn.png" BtnOffset="2" )"
        R"(ScrollBtnImage="Scroll.png" LeftBtnImage="Left.png")");
    strip->Extents = {{QStringLiteral("T0a"), 34},
                      {QStringLiteral("T1a"), 34},
                      {QStringLiteral("T2a"), 34},
                      {QStringLiteral("T3a"), 34},
                      {QStringLiteral("T4a"), 34}};
    // Only tab 0 gets a left button; tabs 0 to 2 get close buttons and tabs 3 and 4 do not.
    strip->Tabs->AddTab(QStringLiteral("T0"), {}, true, nullptr, true);
    strip->Tabs->AddTab(QStringLiteral("T1"), {}, true);
    strip->Tabs->AddTab(QStringLiteral("T2"), {}, true);
    strip->Tabs->AddTab(QStringLiteral("T3"));
    strip->Tabs->AddTab(QStringLiteral("T4"));
    strip->Tabs->SetTabIndex(1);
    return strip;
}
} // namespace

TEST(LumTabControlTables, HitCodesAtChosenPoints)
{
    const auto strip = HitStrip();
    // Guards the layout that every point in the table relies on.
    ASSERT_EQ(strip->Tabs->TabWidth(0), 60);
    struct TCase
    {
        QPoint At;
        int Code;
        int Index;
    };
    // Tab rectangles span the strip's full height; the 2-pixel top and bottom margins still hit
    // nothing.
    const std::vector<TCase> cases = {
        {{2, 12}, thNone, -1},          // left margin
        {{10, 1}, thNone, -1},          // top margin
        {{10, 23}, thNone, -1},         // bottom margin
        {{196, 12}, thNone, -1},        // right margin
        {{30, 12}, thTab, 0},           //
        {{8, 12}, thLeftButton, 0},     // the left button
        {{5, 5}, thLeftButton, 0},      // its enlarged area
        {{19, 12}, thTab, 0},           // just outside it
        {{56, 12}, thTab, 0},           // close button place of an unselected tab
        {{66, 12}, thNone, -1},         // the TabSpace gap
        {{100, 12}, thTab, 1},          //
        {{120, 12}, thButton, 1},       // the selected tab's close button
        {{126, 12}, thTab, 1},          //
        {{140, 12}, thTab, 2},          //
        {{160, 12}, thNone, -1},        // the gap before the scroll buttons
        {{170, 12}, thScrollLeft, -1},  //
        {{185, 12}, thScrollRight, -1}, //
        {{170, 2}, thNone, -1},         // above the scroll buttons, right of the row
    };
    for (const TCase& c : cases)
    {
        // Seeded with -7, so that a HitTest which leaves the index untouched cannot pass for -1.
        int index = -7;
        EXPECT_EQ(strip->Tabs->HitTest(c.At, &index), c.Code) << c.At.x() << "," << c.At.y();
        EXPECT_EQ(index, c.Index) << c.At.x() << "," << c.At.y();
        // TabAt must agree with the index that HitTest reports.
        EXPECT_EQ(strip->Tabs->TabAt(c.At.x(), c.At.y()), c.Index);
    }

    // A handler decides, given the tab's rectangle and the code the strip found.
    std::vector<QRect> asked;
    // The handler gets each tab's full rectangle and the code already found, and may overwrite the
    // code.
    QObject::connect(strip->Tabs, &TLumTabControl::OnHitTest,
                     [&asked](int index, int& code, const QRect& tab, int, int)
                     {
                         asked.push_back(tab);
                         if (index == 2)
                             code = thNone;
                         else if (index == 0 && code == thTab)
                             code = thButton;
                     });
    int index = -7;
    EXPECT_EQ(strip->Tabs->HitTest({140, 12}, &index), thNone);
    // A handler turning a tab into thNone also makes the reported index -1.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(strip->Tabs->HitTest({30, 12}, &index), thButton);
    EXPECT_EQ(index, 0);
    // Handler calls arrive in the order the HitTest calls were made: tab 2 and then tab 0.
    EXPECT_EQ(asked, (std::vector<QRect>{QRect(131, 0, 60, 25), QRect(5, 0, 60, 25)}));
}

TEST(LumTabControlTables, DeleteTab)
{
    struct TCase
    {
        const char* Name;
        int Count;
        int Selected;
        int Delete;
        int SelectedAfter;
        int Events;
    };
    // Deleting the selected tab selects its successor, or the new last tab when it was last, and
    // fires one change. Deleting before it shifts the index down silently. Out-of-range indexes
    // change nothing.
    const std::vector<TCase> cases = {
        {"the selected last tab: the new last", 3, 2, 2, 1, 1},
        {"the selected middle tab: its successor", 3, 1, 1, 1, 1},
        {"before the selected one: decrement, no event", 3, 2, 0, 1, 0},
        {"after the selected one", 3, 0, 2, 0, 0},
        {"the only tab", 1, 0, 0, -1, 1},
        {"an index past the end", 3, 1, 3, 1, 0},
        {"a negative index", 3, 1, -1, 1, 0},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TTabStrip strip("");
        // All tabs are the same width, so only the index arithmetic is under test.
        strip.AddTabs(std::vector<int>(static_cast<std::size_t>(c.Count), 30));
        strip.Tabs->SetTabIndex(c.Selected);
        int events = 0;
        QObject::connect(strip.Tabs, &TLumTabControl::OnTabChanged, [&events] { ++events; });
        strip.Tabs->DeleteTab(c.Delete);
        // Out-of-range deletes must leave the count as it was.
        const bool inRange = c.Delete >= 0 && c.Delete < c.Count;
        EXPECT_EQ(strip.Tabs->TabCount(), inRange ? c.Count - 1 : c.Count);
        EXPECT_EQ(strip.Tabs->TabIndex(), c.SelectedAfter);
        EXPECT_EQ(events, c.Events);
        // Painting after the delete exercises the drawing of the remaining tabs, including a strip
        // with no tabs.
        strip.Tabs->grab(); // paints whatever is left
    }
}

TEST(LumTabControlTables, DeletingClampsTheOffsetAndResetsItWhenAllFit)
{
    TTabStrip strip(R"(TabMargin="10" ScrollBtnImage="Scroll.png")");
    strip.AddTabs({40, 40, 40, 40, 40});
    // No margins or spacing here. Five 60-pixel tabs make a 300-pixel row against 200 - 32 - 4 =
    // 164 visible, so the offset goes to 136.
    strip.Tabs->SetScrollOffset(1000);
    const int most = strip.Tabs->ScrollOffset();
    strip.Tabs->DeleteTab(4);
    EXPECT_LT(strip.Tabs->ScrollOffset(), most);
    // After dropping a tab the row is 240, so the offset is clamped to 240 - 164 = 76.
    EXPECT_EQ(strip.Tabs->ScrollOffset(), strip.Tabs->RowWidth() - strip.Tabs->VisibleRowWidth());
    strip.Tabs->DeleteTab(3);
    strip.Tabs->DeleteTab(2);
    EXPECT_FALSE(strip.Tabs->Overflowing());
    // Three tabs take 180 of 200, so nothing overflows and the offset returns to 0.
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 0);
}

TEST(LumTabControlTables, TabIndexTakesOnlyMinusOneToTheLastTab)
{
    TTabStrip strip("");
    strip.AddTabs({30, 30, 30});
    std::vector<int> changing;
    bool allow = true;
    // The handler records each index it is asked about and allows or refuses it.
    QObject::connect(strip.Tabs, &TLumTabControl::OnTabChanging,
                     [&](int index, bool& allowed)
                     {
                         changing.push_back(index);
                         allowed = allow;
                     });
    int changed = 0;
    QObject::connect(strip.Tabs, &TLumTabControl::OnTabChanged, [&changed] { ++changed; });
    strip.Tabs->SetTabIndex(1);
    // Setting the current index again asks nothing and fires nothing.
    strip.Tabs->SetTabIndex(1); // unchanged: nothing asked
    strip.Tabs->SetTabIndex(3);
    // 3 and -2 are outside -1..2, so they are dropped without asking the handler.
    strip.Tabs->SetTabIndex(-2);
    EXPECT_EQ(strip.Tabs->TabIndex(), 1);
    allow = false;
    strip.Tabs->SetTabIndex(2);
    EXPECT_EQ(strip.Tabs->TabIndex(), 1);
    allow = true;
    strip.Tabs->SetTabIndex(-1);
    EXPECT_EQ(strip.Tabs->TabIndex(), -1);
    // Only in-range changes are asked about, including the refused 2.
    EXPECT_EQ(changing, (std::vector<int>{1, 2, -1}));
    // Only 1 and -1 were carried out: a refused change fires no OnTabChanged.
    EXPECT_EQ(changed, 2);
}

TEST(LumTabControlTables, ClearForgetsTheSelectionAndTheOffset)
{
    TTabStrip strip(R"(TabMargin="10" ScrollBtnImage="Scroll.png")");
    strip.AddTabs({40, 40, 40, 40, 40});
    strip.Tabs->SetTabIndex(4);
    ASSERT_GT(strip.Tabs->ScrollOffset(), 0);
    strip.Tabs->Clear();
    EXPECT_EQ(strip.Tabs->TabCount(), 0);
    EXPECT_EQ(strip.Tabs->TabIndex(), -1);
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 0);
    strip.AddTabs({40});
    // Adding after Clear selects nothing by itself.
    EXPECT_EQ(strip.Tabs->TabIndex(), -1);
    // The offset was reset, so the first tab starts at the left edge again; this skin has no
    // margins.
    EXPECT_EQ(strip.Tabs->TabRect(0).left(), 0);
    strip.Tabs->grab();
}

TEST(LumTabControlTables, LeftScrollButtonFromEachOffset)
{
    // 60-pixel tabs with 3-pixel gaps at 0, 63, 126, 189, 252 in the row; the left margin is
    // 5, so the row's left edge is x = 5.
    struct TCase
    {
        int Offset;
        int After;
    };
    // With TabSpace 3 the row is 5 x 60 + 4 x 3 = 312, the visible part is 200 - 10 - 32 - 4 =
    // 154, and the largest offset is 158. The left button scrolls to the start of the tab that the
    // left margin cuts. When the margin sits at a tab's start or in a gap, it scrolls to the tab
    // before.
    const std::vector<TCase> cases = {
        {0, 0},     // not scrolled: nothing to do
        {30, 0},    // the margin cuts tab 0
        {61, 0},    // the margin falls into the gap after tab 0
        {63, 0},    // tab 1 starts at the margin: the one before it
        {100, 63},  // the margin cuts tab 1
        {126, 63},  // tab 2 starts at the margin
        {158, 126}, // the margin cuts tab 2 (158 is the end of the row)
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Offset);
        TTabStrip strip(R"(TabMargin="10" TabSpace="3" Margins="5,0,5,0" ScrollBtnImage="Scroll.png")");
        strip.AddTabs({40, 40, 40, 40, 40});
        // Each offset is within 0..158, so it is taken as given.
        strip.Tabs->SetScrollOffset(c.Offset);
        ASSERT_EQ(strip.Tabs->ScrollOffset(), c.Offset);
        // A full press and release on the left scroll button's centre.
        QTest::mouseClick(strip.Tabs, Qt::LeftButton, {}, strip.Tabs->ScrollButtonRect(false).center());
        EXPECT_EQ(strip.Tabs->ScrollOffset(), c.After);
    }

    // The right button scrolls by the first tab's width, clamped at the end.
    TTabStrip strip(R"(TabMargin="10" TabSpace="3" Margins="5,0,5,0" ScrollBtnImage="Scroll.png")");
    strip.AddTabs({40, 40, 40, 40, 40});
    const QPoint right = strip.Tabs->ScrollButtonRect(true).center();
    QTest::mouseClick(strip.Tabs, Qt::LeftButton, {}, right);
    // One step is the first tab's width, 60.
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 60);
    QTest::mouseClick(strip.Tabs, Qt::LeftButton, {}, right);
    QTest::mouseClick(strip.Tabs, Qt::LeftButton, {}, right);
    // Three steps would reach 180, which is clamped to 312 - 154 = 158.
    EXPECT_EQ(strip.Tabs->ScrollOffset(), 312 - 154);
}

TEST(LumTabControlTables, MouseRules)
{
    const auto strip = HitStrip();
    TLumTabControl* tabs = strip->Tabs;
    std::vector<std::string> events;
    QObject::connect(tabs, &TLumTabControl::OnTabClick,
                     [&](int index) { events.push_back("click " + std::to_string(index)); });
    QObject::connect(tabs, &TLumTabControl::OnTabChanged,
                     [&] { events.push_back("changed " + std::to_string(tabs->TabIndex())); });
    QObject::connect(tabs, &TLumTabControl::OnBtnClick,
                     [&](int index) { events.push_back("button " + std::to_string(index)); });
    QObject::connect(tabs, &TLumTabControl::OnLeftBtnClick,
                     [&](int index) { events.push_back("left " + std::to_string(index)); });
    // Empties the recorded events on each call, so each expectation sees only what its own clicks
    // produced.
    const auto take = [&events]
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    };
    using TEvents = std::vector<std::string>;

    // A release counts only on the press's tab and code.
    QTest::mousePress(tabs, Qt::LeftButton, {}, {30, 12});
    // The press was on tab 0 but the release on tab 2, so nothing fires.
    QTest::mouseRelease(tabs, Qt::LeftButton, {}, {140, 12});
    QTest::mousePress(tabs, Qt::LeftButton, {}, {100, 12});
    // Same tab but a different code: a press on the tab body released on its close button does not
    // count either.
    QTest::mouseRelease(tabs, Qt::LeftButton, {}, {120, 12}); // same tab, its close button
    EXPECT_EQ(take(), TEvents{});
    EXPECT_EQ(tabs->TabIndex(), 1);

    // The left button fires only OnLeftBtnClick and does not select tab 0.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, {8, 12});
    QTest::mouseClick(tabs, Qt::LeftButton, {}, {140, 12});
    // A click on another tab fires OnTabClick before OnTabChanged, and the change is reported with
    // the new index.
    EXPECT_EQ(take(), (TEvents{"left 0", "click 2", "changed 2"}));
    // Selected, tab 2 scrolled fully into view; its close button is 12 pixels wide, 2 from
    // its right end.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->TabRect(2).topLeft() + QPoint(53, 12));
    // 60 - 2 - 12 = 46, so the close button covers 46..57 of the tab and 53 is inside it.
    EXPECT_EQ(take(), TEvents{"button 2"});

    // Middle button: a tab with a close button closes, one without does nothing.
    QTest::mouseClick(tabs, Qt::MiddleButton, {}, tabs->TabRect(1).center());
    // Tab 1 is no longer selected, yet the middle button still fires its close button.
    EXPECT_EQ(take(), TEvents{"button 1"});
    tabs->MakeTabVisible(3);
    // Scrolled first, so that tab 3's centre is on screen.
    QTest::mouseClick(tabs, Qt::MiddleButton, {}, tabs->TabRect(3).center());
    EXPECT_EQ(take(), TEvents{});
    // Back to the start, so that the right click at 30,12 lands on tab 0.
    tabs->SetScrollOffset(0);

    // Right button: the pop-up menu learns the tab.
    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    tabs->SetPopupMenu(&menu);
    QTest::mouseClick(tabs, Qt::RightButton, {}, {30, 12});
    // The strip stores the clicked tab's index in the menu's "Tag" property before showing it.
    EXPECT_EQ(menu.property("Tag").toInt(), 0);
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
}

TEST(LumTabControlTables, DoubleClickClosesOnlyWhenAskedAndTheNextReleaseActsOnNothing)
{
    struct TCase
    {
        const char* Name;
        bool Fire;
        int Tab;
        std::vector<int> Closed;
    };
    const std::vector<TCase> cases = {
        {"a tab with a close button", true, 0, {0}},
        {"FireBtnClickOnDblClick off", false, 0, {}},
        {"a tab without a close button", true, 3, {}},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const auto strip = HitStrip();
        TLumTabControl* tabs = strip->Tabs;
        tabs->SetFireBtnClickOnDblClick(c.Fire);
        // Nothing is selected, so the first click selects c.Tab and its close button appears.
        tabs->SetTabIndex(-1);
        tabs->MakeTabVisible(c.Tab);
        std::vector<int> closed;
        QObject::connect(tabs, &TLumTabControl::OnBtnClick,
                         [&](int index)
                         {
                             closed.push_back(index);
                             tabs->DeleteTab(index); // as the main window closes the page
                         });
        // Five pixels right of the centre stays clear of the close button, which begins 14 pixels
        // from the right end.
        const QPoint at = tabs->TabRect(c.Tab).center() + QPoint(5, 0);
        QTest::mouseClick(tabs, Qt::LeftButton, {}, at);
        ASSERT_EQ(tabs->TabIndex(), c.Tab);
        int clicks = 0;
        QObject::connect(tabs, &TLumTabControl::OnTabClick, [&clicks](int) { ++clicks; });
        // The release after the double click is the one that must not click the tab that moved
        // into the closed tab's place.
        QTest::mouseDClick(tabs, Qt::LeftButton, {}, at);
        QTest::mouseRelease(tabs, Qt::LeftButton, {}, at);
        EXPECT_EQ(closed, c.Closed);
        // Closed: the tab that moved into its place is not clicked by the closing release.
        EXPECT_EQ(clicks, c.Closed.empty() ? 1 : 0);
    }
}

TEST(LumTabControlTables, HoverMarksTheTabAndAutoChangeSelectsIt)
{
    const auto strip = HitStrip();
    TLumTabControl* tabs = strip->Tabs;
    // Hovering marks a hot tab and code but does not select.
    Move(tabs, {140, 12});
    EXPECT_EQ(tabs->HotIndex(), 2);
    EXPECT_EQ(tabs->HotCode(), thTab);
    EXPECT_EQ(tabs->TabIndex(), 1);
    Move(tabs, {120, 12});
    EXPECT_EQ(tabs->HotCode(), thButton);
    // With AutoChange on, hovering over a tab selects it.
    tabs->SetAutoChange(true);
    Move(tabs, {30, 12});
    EXPECT_EQ(tabs->TabIndex(), 0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tabs, &leave);
    // Leaving the strip clears the hot tab.
    EXPECT_EQ(tabs->HotIndex(), -1);
}

TEST(LumTabControlTables, HintShowsTheHandlersTextAfterThePause)
{
    const auto strip = HitStrip();
    TLumTabControl* tabs = strip->Tabs;
    std::vector<int> codes;
    // The handler is given the hit code and index and sets the hint text; an empty text means no
    // hint.
    QObject::connect(tabs, &TLumTabControl::OnGetHint,
                     [&](int, int, int code, int index, QString& hint)
                     {
                         codes.push_back(code);
                         hint = index >= 0 ? tabs->Captions(index) : QString();
                     });
    THintWindow& hint = THintWindow::Instance();
    Move(tabs, {100, 12});
    // The hint waits for the pause after a move.
    EXPECT_FALSE(hint.isVisible()); // not before the pause
    QTRY_VERIFY_WITH_TIMEOUT(hint.isVisible(), 5000);
    EXPECT_EQ(hint.Text(), QStringLiteral("T1"));
    // Over nothing the handler's empty text takes the hint away.
    Move(tabs, {160, 12});
    QTRY_VERIFY_WITH_TIMEOUT(!hint.isVisible(), 5000);
    // One handler call per pause, not one per mouse move.
    EXPECT_EQ(codes, (std::vector<int>{thTab, thNone}));
    // A press cancels a pending hint.
    Move(tabs, {30, 12});
    QTest::mousePress(tabs, Qt::LeftButton, {}, {30, 12});
    // Waits past the pause, so a hint would have shown had the press not cancelled it.
    QTest::qWait(TLumTabControl::kHintPauseMs + 200);
    QTest::mouseRelease(tabs, Qt::LeftButton, {}, {30, 12});
    EXPECT_FALSE(hint.isVisible());
}

TEST(LumTabControlTables, PixelsOfTabStatesAndCloseButtons)
{
    const auto strip = HitStrip();
    TLumTabControl* tabs = strip->Tabs;
    // Probes near the top of each tab, clear of captions and buttons.
    const auto back = [&](int index) { return strip->Pixel(tabs->TabRect(index).topLeft() + QPoint(10, 3)); };
    // Tab 1's close button spans 114..125 x 6..17, and 120,12 is inside it.
    const QPoint close1(120, 12);
    // Tab 0 has a close button, shown only while tab 0 is selected; otherwise this pixel shows its
    // tab's background.
    const QPoint close0(56, 12); // where tab 0's close button would be
    struct TCase
    {
        const char* Name;
        std::function<void()> Act;
        std::vector<QColor> Backs; // tabs 0, 1, 2
        QColor Close1;
        QColor Close0;
    };
    // The cases run in order and each builds on the previous state, so reordering them changes the
    // expected colours. Columns: tab 0 normal, 1 hot, 2 selected, 3 selected and hot; button 0
    // normal, 1 hot, 2 pressed, 3 disabled.
    const std::vector<TCase> cases = {
        {"at rest", [] {}, {kTabColours[0], kTabColours[2], kTabColours[0]}, kBtnColours[0], kTabColours[0]},
        {"tab 2 hovered",
         [&] {
             Move(tabs, {140, 12});
         },
         {kTabColours[0], kTabColours[2], kTabColours[1]},
         kBtnColours[0],
         kTabColours[0]},
        {"the selected tab hovered",
         [&] {
             Move(tabs, {100, 12});
         },
         {kTabColours[0], kTabColours[3], kTabColours[0]},
         kBtnColours[0],
         kTabColours[0]},
        // A hot button leaves its tab unlit.
        {"its close button hovered",
         [&] { Move(tabs, close1); },
         {kTabColours[0], kTabColours[2], kTabColours[0]},
         kBtnColours[1],
         kTabColours[0]},
        {"its close button pressed",
         [&] { QTest::mousePress(tabs, Qt::LeftButton, {}, close1); },
         {kTabColours[0], kTabColours[2], kTabColours[0]},
         kBtnColours[2],
         kTabColours[0]},
        {"the press taken off the button",
         [&]
         {
             QTest::mouseRelease(tabs, Qt::LeftButton, {}, {30, 12});
             Move(tabs, {30, 12});
         },
         {kTabColours[1], kTabColours[2], kTabColours[0]},
         kBtnColours[0],
         kTabColours[1]},
        {"tab 0 selected",
         [&] { tabs->SetTabIndex(0); },
         {kTabColours[3], kTabColours[0], kTabColours[0]},
         kTabColours[0],
         kBtnColours[0]},
        {"disabled",
         [&] { tabs->setEnabled(false); },
         {kTabColours[2], kTabColours[0], kTabColours[0]},
         kTabColours[0],
         kBtnColours[3]},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Acts first, so that each grab sees the state this case built.
        c.Act();
        EXPECT_EQ(back(0), c.Backs[0]);
        EXPECT_EQ(back(1), c.Backs[1]);
        EXPECT_EQ(back(2), c.Backs[2]);
        EXPECT_EQ(strip->Pixel(close1), c.Close1);
        EXPECT_EQ(strip->Pixel(close0), c.Close0);
    }
    // The left button uses its disabled column while the strip is disabled.
    EXPECT_EQ(strip->Pixel({12, 12}), kLeftColours[3]); // the left button, disabled
}

TEST(LumTabControlTables, PixelsOfScrollButtonsAtTheEnds)
{
    const auto strip = HitStrip();
    TLumTabControl* tabs = strip->Tabs;
    // Taken once; the scroll buttons do not move when the offset changes.
    const QPoint left = tabs->ScrollButtonRect(false).center();
    const QPoint right = tabs->ScrollButtonRect(true).center();
    struct TCase
    {
        const char* Name;
        std::function<void()> Act;
        QColor Left;
        QColor Right;
    };
    // At offset 0 the left button shows disabled, and at the largest offset the right one does;
    // between them both are normal. Hover and press choose columns 1 and 2.
    const std::vector<TCase> cases = {
        {"at the start", [] {}, kScrollColours[3], kScrollColours[0]},
        {"in the middle", [&] { tabs->SetScrollOffset(40); }, kScrollColours[0], kScrollColours[0]},
        {"right hovered", [&] { Move(tabs, right); }, kScrollColours[0], kScrollColours[1]},
        {"right pressed", [&] { QTest::mousePress(tabs, Qt::LeftButton, {}, right); }, kScrollColours[0],
         kScrollColours[2]},
        {"at the end",
         [&]
         {
             QTest::mouseRelease(tabs, Qt::LeftButton, {}, right);
             tabs->SetScrollOffset(1000);
             Move(tabs, left);
         },
         kScrollColours[1], kScrollColours[3]},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        c.Act();
        EXPECT_EQ(strip->Pixel(left), c.Left);
        EXPECT_EQ(strip->Pixel(right), c.Right);
    }
    // Tabs never draw over the gap before the buttons: the form shows there, as in the margin.
    EXPECT_EQ(strip->Pixel({160, 3}), strip->Pixel({197, 3}));
}

TEST(LumTabControlTables, CaptionColoursAndOnlyShowIndexCaption)
{
    // Large glyphs, so that the strokes have pixels of the pen's own colour.
    TTabStrip strip(R"(TabMargin="10" FontColor="-987136" FontIndexColor="-16715536" FontSize="24")", {200, 40});
    // Ties the test's colour constants to the attribute numbers, so the pixel search compares
    // against the colours the skin loads.
    ASSERT_EQ(kFontColour.rgba(), static_cast<QRgb>(-987136));
    ASSERT_EQ(kFontIndexColour.rgba(), static_cast<QRgb>(-16715536));
    const QString glyph = QStringLiteral("国");
    strip.Extents = {{glyph + QLatin1Char('a'), 50}};
    strip.Tabs->AddTab(glyph);
    strip.Tabs->AddTab(glyph);
    strip.Tabs->SetTabIndex(1);
    // Collects every colour inside one tab's rectangle and reports whether each caption colour
    // appears.
    const auto colours = [&](int index)
    {
        const QImage image = strip.Tabs->grab(strip.Tabs->TabRect(index)).toImage();
        std::set<QRgb> found;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                found.insert(image.pixel(x, y));
        return std::pair{found.count(kFontColour.rgba()) > 0, found.count(kFontIndexColour.rgba()) > 0};
    };
    EXPECT_EQ(colours(0), std::pair(true, false));
    EXPECT_EQ(colours(1), std::pair(false, true));
    // Only the selected tab keeps its caption; the other draws no text at all.
    strip.Tabs->SetOnlyShowIndexCaption(true);
    EXPECT_EQ(colours(0), std::pair(false, false));
    EXPECT_EQ(colours(1), std::pair(false, true));
}

TEST(LumTabControlTables, DrawingTakeOversReplaceTheirPartOnly)
{
    const auto strip = HitStrip();
    TLumTabControl* tabs = strip->Tabs;
    const QColor mine(0x12, 0x34, 0x56);
    std::vector<int> captions;
    // Takes over only tab 2's background; the other tabs keep the skin's picture.
    QObject::connect(tabs, &TLumTabControl::OnDrawTabBackImage,
                     [&](QPainter& painter, int index, const QRect& rect, int, bool& handled)
                     {
                         // Returning without setting handled leaves the strip's own drawing in
                         // place.
                         if (index != 2)
                             return;
                         painter.fillRect(rect, mine);
                         handled = true;
                     });
    QObject::connect(tabs, &TLumTabControl::OnDrawTabCaption,
                     [&](QPainter&, int index, const QRect&, int, bool& handled)
                     {
                         captions.push_back(index);
                         handled = true;
                     });
    QObject::connect(tabs, &TLumTabControl::OnDrawTabButton,
                     [&](QPainter& painter, int, const QRect& rect, int column, bool& handled)
                     {
                         // Only tab 1, the selected tab, shows its close button, so the handler is
                         // called for that rectangle alone.
                         EXPECT_EQ(rect, QRect(114, 6, 12, 12));
                         EXPECT_EQ(column, tdNormal);
                         painter.fillRect(rect, mine);
                         handled = true;
                     });
    // Counts from the paint that the next grab triggers.
    captions.clear();
    EXPECT_EQ(strip->Pixel(tabs->TabRect(2).topLeft() + QPoint(20, 3)), mine);
    EXPECT_EQ(captions, (std::vector<int>{0, 1, 2})); // one paint asks for each caption
    EXPECT_EQ(strip->Pixel(tabs->TabRect(0).topLeft() + QPoint(30, 3)), kTabColours[0]);
    EXPECT_EQ(strip->Pixel({120, 12}), mine);

    // Handling the whole item for tab 0 skips all its drawing.
    QObject::connect(tabs, &TLumTabControl::OnDrawItem,
                     [](QPainter&, int index, const QRect&, int, bool& handled) { handled = index == 0; });
    // Nothing was drawn for tab 0, so it shows the form behind it, like the right margin.
    EXPECT_EQ(strip->Pixel(tabs->TabRect(0).topLeft() + QPoint(30, 3)), strip->Pixel({197, 3}));
}

namespace
{
// WCAG relative luminance and contrast ratio.
double Luminance(const QColor& colour)
{
    // Each channel is linearised before the luminance weighting.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The lighter luminance over the darker, each plus 0.05; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// The shipped strip: every picture present and in four columns, captions readable on the
// tab columns they are drawn on (unselected on normal and hot, selected on both selected ones).
TEST(LumTabControlTables, ShippedSkinHasTheStripsPicturesAndReadableCaptions)
{
    TSkinManager manager;
    // Loads the skin directory that ships with the program, not one written by the test.
    ASSERT_TRUE(manager.LoadSkin("Zenla", ZENLA_SKINRES_DIR));
    manager.SelectSkin(0, 0, true, false, 0);
    const TSkinItem item = manager.GetCommonItem(QStringLiteral("TLumTabControl"));
    ASSERT_TRUE(item);
    for (const char* name : {"TabImage", "BtnImage", "ScrollBtnImage"})
    {
        const QImage picture = item.Picture(name);
        ASSERT_FALSE(picture.isNull()) << name;
        // A width divisible by 4 is required for the four state columns.
        EXPECT_EQ(picture.width() % 4, 0) << name;
    }
    EXPECT_FALSE(item.Picture("BackImage").isNull());
    const QImage tab = item.Picture("TabImage");
    // Samples the centre of one state column, where captions are drawn.
    const auto middle = [&tab](int column)
    {
        const QImage part = StateColumn(tab, column);
        return part.pixelColor(part.width() / 2, part.height() / 2);
    };
    const QColor font = *item.Colour("FontColor");
    const QColor index = *item.Colour("FontIndexColor");
    // Unselected captions use FontColor over the normal and hot columns, and the selected caption
    // uses FontIndexColor over both selected columns; each pair must reach 4.5.
    EXPECT_GE(Contrast(font, middle(tdNormal)), 4.5);
    EXPECT_GE(Contrast(font, middle(tdHot)), 4.5);
    EXPECT_GE(Contrast(index, middle(tdSelected)), 4.5);
    EXPECT_GE(Contrast(index, middle(tdSelectedHot)), 4.5);
}
