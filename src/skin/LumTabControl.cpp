/*
 * Lays out tabs in one horizontal row inside the skin's margins, scrolled by a pixel offset, and
 * turns mouse input into selection, button and scroll actions. Row measures every tab afresh on
 * each call from its caption, buttons and image. TabRect, HitTest and paintEvent all rebuild the
 * row, so anything that changes a width needs only ApplyAutoWidth, ClampOffset and a repaint. Hot
 * and pressed state are kept as a tab index plus a hit code and are reset whenever indexes could
 * shift. Many signals let the owner adjust widths, hit codes, hints and each stage of painting;
 * several are emitted from const methods.
 */
#include "skin/LumTabControl.h"

#include <algorithm>

#include <QCursor>
#include <QFontMetrics>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>

#include "skin/HintWindow.h"
#include "skin/LumButton.h"
#include "skin/LumImage.h"
#include "skin/NinePart.h"

namespace
{
const QString kDefaultFontName = QStringLiteral("宋体");
constexpr int kDefaultFontSize = 9;
const QColor kDefaultFontColor(0x9A, 0xA3, 0xB2);
const QColor kDefaultFontIndexColor(0xE8, 0xEA, 0xF0);

// Tab and background pictures are stretched around their middle pixel: the corners and edges
// keep their shape at any tab width.
TNineSplit MiddleSplit(const QImage& picture)
{
    return {picture.width() / 2, picture.height() / 2, 1, 1};
}

// Button and scroll strips are read as four equal state columns, so one column is a quarter of the
// width. A missing picture measures 0.
int ColumnWidth(const QImage& strip)
{
    return strip.isNull() ? 0 : strip.width() / 4;
}

// A picture of one column's size, vertically centred in tab, at x.
QRect ColumnRect(const QImage& strip, const QRect& tab, int x)
{
    // Example: a 20-high picture in a 28-high tab with top 0 sits at y 4.
    return {x, tab.top() + (tab.height() - strip.height()) / 2, ColumnWidth(strip), strip.height()};
}
} // namespace

TLumTabControl::TLumTabControl(QWidget* parent) : TLumControl(parent)
{
    resize(kInitialWidth, kInitialHeight);
    setMouseTracking(true);
    setFont(SkinFont(kDefaultFontName, kDefaultFontSize));
    // Single-shot: each mouse move restarts it, so the hint waits until the pointer has rested for
    // kHintPauseMs.
    m_hintTimer.setSingleShot(true);
    connect(&m_hintTimer, &QTimer::timeout, this, &TLumTabControl::ShowHintNow);
}

TLumTabControl::~TLumTabControl()
{
    // Withdraws any hint the shared hint window still holds for this control.
    THintWindow::Instance().Cancel(this);
}

int TLumTabControl::AddTab(const QString& caption, const QString& imageName, bool hasButton, void* data,
                           bool hasLeftButton)
{
    // Adding never changes the selection; the new tab's index is the last one.
    m_tabs.push_back({caption, imageName, hasButton, data, hasLeftButton});
    ApplyAutoWidth();
    update();
    return TabCount() - 1;
}

void TLumTabControl::DeleteTab(int index)
{
    if (index < 0 || index >= TabCount())
        return;
    m_tabs.erase(m_tabs.begin() + index);
    // The hot and pressed tabs are known by index; after a removal they would name another tab.
    ResetMouseState();
    bool changed = false;
    // Removing the selected tab selects the tab that slid into its place, or the new last tab, or
    // -1 when none remain. Removing a tab before the selection only shifts the index down, with no
    // signal.
    if (index == m_tabIndex)
    {
        m_tabIndex = std::min(index, TabCount() - 1);
        changed = true;
    }
    else if (index < m_tabIndex)
        --m_tabIndex;
    ApplyAutoWidth();
    ClampOffset();
    update();
    // OnTabChanged goes out after widths and offset are settled. No OnTabChanging precedes it, so
    // a removal cannot be refused.
    if (changed)
        emit OnTabChanged();
}

void TLumTabControl::Clear()
{
    m_tabs.clear();
    // Clear resets selection and scroll directly and emits no OnTabChanged.
    m_tabIndex = -1;
    m_offset = 0;
    ResetMouseState();
    ApplyAutoWidth();
    update();
}

QString TLumTabControl::Captions(int index) const
{
    const TTabItem* tab = Tab(index);
    return tab ? tab->Caption : QString();
}

void TLumTabControl::SetCaption(int index, const QString& caption)
{
    // An unchanged caption returns early and skips re-measuring.
    if (index < 0 || index >= TabCount() || m_tabs[static_cast<std::size_t>(index)].Caption == caption)
        return;
    m_tabs[static_cast<std::size_t>(index)].Caption = caption;
    ApplyAutoWidth();
    ClampOffset();
    update();
}

void* TLumTabControl::Data(int index) const
{
    const TTabItem* tab = Tab(index);
    return tab ? tab->Data : nullptr;
}

const TTabItem* TLumTabControl::Tab(int index) const
{
    // Null for any index outside the row; Captions and Data turn that into empty results.
    return index >= 0 && index < TabCount() ? &m_tabs[static_cast<std::size_t>(index)] : nullptr;
}

int TLumTabControl::TabAt(int x, int y) const
{
    int index = -1;
    HitTest(QPoint(x, y), &index);
    return index;
}

QRect TLumTabControl::TabRect(int index) const
{
    if (index < 0 || index >= TabCount())
        return {};
    // The whole row is measured to place one tab, since each left edge is the sum of the widths
    // and gaps before it.
    const std::vector<TRowEntry> row = Row();
    const TRowEntry& entry = row[static_cast<std::size_t>(index)];
    // Row positions start at 0; the left margin and the scroll offset turn them into control
    // coordinates. Margin 4, row left 200 and offset 150 put the tab at x 54.
    return {m_margins.left() + entry.Left - m_offset, 0, entry.Width, height()};
}

void TLumTabControl::MakeTabVisible(int index)
{
    if (m_tabs.empty())
        return;
    // The index is clamped, so -1 brings the first tab into view and too large an index brings the
    // last.
    const QRect tab = TabRect(std::clamp(index, 0, TabCount() - 1));
    const int rowLeft = m_margins.left();
    const int rowRight = rowLeft + VisibleRowWidth();
    // The offset changes only by the hidden amount. A tab ending 30 pixels past the visible row
    // raises the offset by 30, within SetScrollOffset's limits.
    if (tab.left() < rowLeft)
        SetScrollOffset(m_offset - (rowLeft - tab.left()));
    else if (tab.left() + tab.width() > rowRight)
        SetScrollOffset(m_offset + (tab.left() + tab.width() - rowRight));
}

void TLumTabControl::SetTabIndex(int index)
{
    // -1 is accepted and means no selection.
    if (index == m_tabIndex || index < -1 || index >= TabCount())
        return;
    bool allow = true;
    emit OnTabChanging(index, allow);
    // A handler can veto by clearing allow. The bound is checked again because a handler can also
    // delete tabs during the signal.
    if (!allow || index >= TabCount())
        return;
    m_tabIndex = index;
    emit OnTabChanged();
    ApplyAutoWidth(); // with OnlyShowIndexCaption the widths follow the selection
    if (m_tabIndex >= 0)
        MakeTabVisible(m_tabIndex);
    update();
}

void TLumTabControl::SetAutoWidth(bool autoWidth)
{
    m_autoWidth = autoWidth;
    ApplyAutoWidth();
}

void TLumTabControl::SetTabMargin(int margin)
{
    m_tabMargin = margin;
    ApplyAutoWidth();
    update();
}

void TLumTabControl::SetOnlyShowIndexCaption(bool only)
{
    m_onlyShowIndexCaption = only;
    ApplyAutoWidth();
    ClampOffset();
    update();
}

void TLumTabControl::SetImages(TLumImageList* images)
{
    // The old list's connections to this control are dropped, so its later changes no longer
    // re-measure these tabs.
    if (m_images)
        disconnect(m_images, nullptr, this, nullptr);
    m_images = images;
    if (m_images)
        connect(m_images, &TLumImageList::OnChange, this,
                [this]
                {
                    // Picture changes alter tab widths, so the row is re-measured as well as
                    // repainted.
                    ApplyAutoWidth();
                    update();
                });
    ApplyAutoWidth();
    update();
}

void TLumTabControl::SetTextMeasure(TTextMeasure measure)
{
    m_measure = std::move(measure);
    ApplyAutoWidth();
    update();
}

int TLumTabControl::TextWidth(const QString& text) const
{
    // A custom measure, when set, replaces font metrics for every caption width.
    return m_measure ? m_measure(text, font()) : QFontMetrics(font()).horizontalAdvance(text);
}

bool TLumTabControl::ShowsCaption(int index) const
{
    return !m_onlyShowIndexCaption || index == m_tabIndex;
}

int TLumTabControl::CloseColumnWidth() const
{
    return ColumnWidth(m_btnImage);
}

int TLumTabControl::ScrollColumnWidth() const
{
    return ColumnWidth(m_scrollImage);
}

int TLumTabControl::TabWidth(int index) const
{
    const TTabItem* tab = Tab(index);
    if (!tab)
        return 0;
    // A fixed width applies only when it exceeds kMinTabWidth, and then replaces all measuring,
    // including the OnGetTabWidth hook.
    if (m_fixWidth > kMinTabWidth)
        return m_fixWidth;
    int width = 0;
    // The extra letter keeps the caption clear of the tab's edges.
    if (ShowsCaption(index))
        width = TextWidth(tab->Caption + QLatin1Char('a')) + m_tabMargin;
    // While a button picture exists, every tab reserves room for it whatever HasButton says: the
    // column plus an offset on each side, or the margin if larger. A 16-pixel column, offset 4 and
    // margin 6 give 24.
    if (!m_btnImage.isNull())
        width += std::max(CloseColumnWidth() + 2 * m_btnOffset, m_tabMargin);
    else
        width += m_tabMargin;
    // An image adds its width plus 4, matching the 2 pixels PaintTab leaves before it and after
    // it.
    if (m_images && !tab->ImageName.isEmpty())
        if (const QImage picture = m_images->Picture(tab->ImageName); !picture.isNull())
            width += picture.width() + 4;
    // A handler may change width; the result is still floored at kMinTabWidth.
    emit const_cast<TLumTabControl*>(this)->OnGetTabWidth(index, width);
    return std::max(width, kMinTabWidth);
}

std::vector<TLumTabControl::TRowEntry> TLumTabControl::Row() const
{
    std::vector<TRowEntry> row(m_tabs.size());
    int left = 0;
    for (std::size_t i = 0; i < m_tabs.size(); ++i)
    {
        // Each tab starts where the previous one ended, plus m_tabSpace. Widths 60 and 80 with
        // space 2 give lefts 0 and 62.
        row[i] = {left, TabWidth(static_cast<int>(i))};
        left += row[i].Width + m_tabSpace;
    }
    return row;
}

int TLumTabControl::RowWidth() const
{
    const std::vector<TRowEntry> row = Row();
    // No gap is counted after the last tab.
    return row.empty() ? 0 : row.back().Left + row.back().Width;
}

int TLumTabControl::ControlWidth() const
{
    int width = RowWidth() + m_margins.left() + m_margins.right();
    // Handlers can adjust the width the control asks for when auto-sizing.
    emit const_cast<TLumTabControl*>(this)->OnGetControlWidth(width);
    return width;
}

bool TLumTabControl::Overflowing() const
{
    // Without a scroll picture the row never counts as overflowing, however long it is.
    return !m_scrollImage.isNull() && RowWidth() > width() - m_margins.left() - m_margins.right();
}

int TLumTabControl::VisibleRowWidth() const
{
    int visible = width() - m_margins.left() - m_margins.right();
    // Two scroll columns plus kScrollGap come off the visible width: a 300-wide control with
    // margins 4 and 4 and 16-pixel columns leaves 292 - 32 - kScrollGap.
    if (Overflowing())
        visible -= 2 * ScrollColumnWidth() + kScrollGap;
    return std::max(visible, 0);
}

void TLumTabControl::SetScrollOffset(int offset)
{
    // Without scroll buttons nothing could bring a hidden part back: the row then stays put.
    const int most = Overflowing() ? std::max(RowWidth() - VisibleRowWidth(), 0) : 0;
    offset = std::clamp(offset, 0, most);
    if (offset == m_offset)
        return;
    m_offset = offset;
    update();
}

void TLumTabControl::ClampOffset()
{
    SetScrollOffset(m_offset);
}

QRect TLumTabControl::ScrollButtonRect(bool right) const
{
    const int column = ScrollColumnWidth();
    // The right button sits against the right margin and the left button just before it. In a
    // 300-wide control with margin 4 and 16-pixel columns they start at 280 and 264.
    const int x = width() - m_margins.right() - column * (right ? 1 : 2);
    return {x, (height() - m_scrollImage.height()) / 2, column, m_scrollImage.height()};
}

QRect TLumTabControl::CloseButtonRect(const QRect& tab) const
{
    // The close button is right-aligned in the tab, m_btnOffset in from its edge.
    return ColumnRect(m_btnImage, tab, tab.left() + tab.width() - m_btnOffset - CloseColumnWidth());
}

QRect TLumTabControl::LeftButtonRect(const QRect& tab) const
{
    return ColumnRect(m_leftBtnImage, tab, tab.left() + m_btnOffset);
}

int TLumTabControl::DefaultHit(int index, const QRect& tab, QPoint point) const
{
    const TTabItem& item = m_tabs[static_cast<std::size_t>(index)];
    // The left button is tested first and wins where the two buttons overlap.
    if (item.HasLeftButton && !m_leftBtnImage.isNull())
    {
        // A small button is easier to hit with a little room around it.
        const QRect button = LeftButtonRect(tab);
        // The hit area grows by at most 3 pixels, and never past the button offset or the room
        // above and below the picture. Offset 2 in a tab 4 pixels taller than the button grows it
        // by 2.
        const int grow = std::max(0, std::min({m_btnOffset, (tab.height() - button.height()) / 2, 3}));
        if (button.adjusted(-grow, -grow, grow, grow).contains(point))
            return thLeftButton;
    }
    // Only the selected tab's close button can be hit.
    if (index == m_tabIndex && item.HasButton && !m_btnImage.isNull() && CloseButtonRect(tab).contains(point))
        return thButton;
    return thTab;
}

int TLumTabControl::HitTest(QPoint point, int* index) const
{
    if (index)
        *index = -1;
    // A point in the margins hits nothing and leaves the index at -1.
    if (!rect().marginsRemoved(m_margins).contains(point))
        return thNone;
    const int rowRight = m_margins.left() + VisibleRowWidth();
    if (Overflowing())
    {
        if (ScrollButtonRect(false).contains(point))
            return thScrollLeft;
        if (ScrollButtonRect(true).contains(point))
            return thScrollRight;
    }
    if (point.x() >= rowRight)
        return thNone;
    const std::vector<TRowEntry> row = Row();
    for (std::size_t i = 0; i < row.size(); ++i)
    {
        const QRect tab(m_margins.left() + row[i].Left - m_offset, 0, row[i].Width, height());
        if (tab.left() >= rowRight)
            break;
        if (point.x() < tab.left())
            return thNone; // the gap after the previous tab
        // A point past this tab's right edge moves on to the next tab.
        if (point.x() > tab.right())
            continue;
        const int found = static_cast<int>(i);
        int code = DefaultHit(found, tab, point);
        // A connected handler may replace the code. If it returns thNone, the index stays -1.
        if (isSignalConnected(QMetaMethod::fromSignal(&TLumTabControl::OnHitTest)))
            emit const_cast<TLumTabControl*>(this)->OnHitTest(found, code, tab, point.x(), point.y());
        if (index && code != thNone)
            *index = found;
        return code;
    }
    return thNone;
}

void TLumTabControl::ScrollLeftOneTab()
{
    // The last tab that starts left of the visible row: the one cut at the margin, or the one
    // before when a tab starts exactly there, or the one before a gap that the margin falls in.
    int target = -1;
    for (int i = 0; i < TabCount(); ++i)
        if (TabRect(i).left() < m_margins.left())
            target = i;
    if (target >= 0)
        MakeTabVisible(target);
}

void TLumTabControl::AfterBoundsChange()
{
    ApplyAutoWidth();
    ClampOffset();
    // After re-measuring, a selected tab that was at least partly in view is brought fully into
    // view; one scrolled completely out stays out.
    if (m_tabIndex >= 0 && Overflowing())
    {
        const int rowLeft = m_margins.left();
        const int rowRight = rowLeft + VisibleRowWidth();
        int first = -1;
        int last = -1;
        for (int i = 0; i < TabCount(); ++i)
        {
            const QRect tab = TabRect(i);
            // Any pixel between the row's edges counts as visible.
            if (tab.right() >= rowLeft && tab.left() < rowRight)
            {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        if (first >= 0 && m_tabIndex >= first && m_tabIndex <= last)
            MakeTabVisible(m_tabIndex);
    }
    update();
}

void TLumTabControl::ApplyAutoWidth()
{
    // Works only with auto width on. The wanted width is the whole row plus the margins, after
    // OnGetControlWidth has had its say.
    if (!m_autoWidth || m_adjusting)
        return;
    const int wanted = ControlWidth();
    if (wanted == width())
        return;
    // The resize comes back as a bounds change; the flag keeps it from applying the width
    // again inside itself.
    m_adjusting = true;
    resize(wanted, height());
    m_adjusting = false;
}

void TLumTabControl::ResetMouseState()
{
    m_hotIndex = -1;
    m_hotCode = thNone;
    m_downIndex = -1;
    m_downCode = thNone;
    m_downButton = Qt::NoButton;
}

void TLumTabControl::SetHot(int index, int code)
{
    if (index == m_hotIndex && code == m_hotCode)
        return;
    m_hotIndex = index;
    m_hotCode = code;
    update();
}

void TLumTabControl::ShowHintNow()
{
    // The hint shows only if the mouse is still exactly where the last move left it and inside the
    // control.
    const QPoint here = mapFromGlobal(QCursor::pos());
    if (here != m_lastMouse || !rect().contains(here))
        return;
    int index = -1;
    const int code = HitTest(here, &index);
    QString hint;
    // Handlers fill in hint; an empty result withdraws any hint already showing.
    emit OnGetHint(here.x(), here.y(), code, index, hint);
    if (hint.isEmpty())
        THintWindow::Instance().Cancel(this);
    else
        THintWindow::Instance().ShowNow(this, hint, QCursor::pos());
}

void TLumTabControl::SaveSkinSchema(TSkinSchema& schema) const
{
    TLumControl::SaveSkinSchema(schema);
    for (const char* name :
         {"BackImage", "Margins", "TabImage", "TabMargin", "TabSpace", "BtnImage", "BtnOffset", "FontColor",
          "FontIndexColor", "ScrollBtnImage", "LeftBtnImage", "FixWidth", "FontName", "FontSize"})
        schema.Attributes << QString::fromLatin1(name);
    emit const_cast<TLumTabControl*>(this)->OnSaveSkinSchema(schema);
}

void TLumTabControl::ApplySkin(const TSkinItem& item, bool full)
{
    if (!item)
        return;
    m_backImage = SkinDrawable(item.Picture("BackImage"));
    m_margins = item.Margins("Margins").value_or(QMargins());
    m_tabImage = SkinDrawable(item.Picture("TabImage"));
    // A margin fixed by code survives skin changes; otherwise a skin without "TabMargin" restores
    // the default.
    if (!m_fixedTabMargin)
        m_tabMargin = item.Integer("TabMargin").value_or(kDefaultTabMargin);
    // Negative spacing becomes 0, so tabs never overlap.
    m_tabSpace = std::max(0, item.Integer("TabSpace").value_or(0));
    m_btnImage = SkinDrawable(item.Picture("BtnImage"));
    m_btnOffset = item.Integer("BtnOffset").value_or(kDefaultBtnOffset);
    m_fontColor = item.Colour("FontColor").value_or(kDefaultFontColor);
    m_fontIndexColor = item.Colour("FontIndexColor").value_or(kDefaultFontIndexColor);
    m_scrollImage = SkinDrawable(item.Picture("ScrollBtnImage"));
    m_leftBtnImage = SkinDrawable(item.Picture("LeftBtnImage"));
    m_fixWidth = item.Integer("FixWidth").value_or(0);
    // The font also returns to the default name and size when the skin omits them; a real font
    // change then re-measures through changeEvent.
    setFont(SkinFont(item.Text("FontName").value_or(kDefaultFontName),
                     item.Integer("FontSize").value_or(kDefaultFontSize)));
    emit OnSkinChange(item, full);
    // Handlers see the new values before the row is re-measured and the offset clamped again.
    AfterBoundsChange();
}

void TLumTabControl::ReAdjust()
{
    AfterBoundsChange();
}

void TLumTabControl::resizeEvent(QResizeEvent* event)
{
    TLumControl::resizeEvent(event);
    // Resizes made by ApplyAutoWidth skip this, since they already carry the measured width.
    if (!m_adjusting)
        AfterBoundsChange();
}

void TLumTabControl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
    {
        // Enabling or disabling drops hot and pressed state so no part stays drawn pressed.
        ResetMouseState();
        update();
    }
    else if (event->type() == QEvent::FontChange)
    {
        ApplyAutoWidth();
        update();
    }
    TLumControl::changeEvent(event);
}

void TLumTabControl::mousePressEvent(QMouseEvent* event)
{
    m_hintTimer.stop(); // a press cancels the hint, also one still waiting
    int index = -1;
    // Any button is recorded. The release must come from the same button and land on the same tab
    // and part to act.
    m_downCode = HitTest(event->position().toPoint(), &index);
    m_downIndex = index;
    m_downButton = event->button();
    update();
}

void TLumTabControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    int index = -1;
    const int code = HitTest(event->position().toPoint(), &index);
    // With m_fireBtnClickOnDblClick set, a left double click on the body of a tab that has a close
    // button acts as that button's click.
    if (event->button() == Qt::LeftButton && code == thTab && m_fireBtnClickOnDblClick &&
        m_tabs[static_cast<std::size_t>(index)].HasButton)
    {
        // The release that follows must not act on whatever tab takes this one's place.
        ResetMouseState();
        update();
        emit OnBtnClick(index);
        return;
    }
    // Otherwise the double click counts as an ordinary press.
    mousePressEvent(event);
}

void TLumTabControl::mouseReleaseEvent(QMouseEvent* event)
{
    // A release of a different button is ignored and leaves the press pending.
    if (event->button() != m_downButton)
        return;
    int index = -1;
    const int code = HitTest(event->position().toPoint(), &index);
    const int downIndex = m_downIndex;
    const int downCode = m_downCode;
    m_downIndex = -1;
    m_downCode = thNone;
    m_downButton = Qt::NoButton;
    update();
    // Releasing anywhere other than the pressed tab and part cancels the action.
    if (index != downIndex || code != downCode)
        return;
    switch (event->button())
    {
    case Qt::LeftButton:
        switch (code)
        {
        case thTab:
            // OnTabClick fires before the selection change, even on the tab already selected.
            emit OnTabClick(index);
            SetTabIndex(index);
            break;
        case thButton: emit OnBtnClick(index); break;
        case thLeftButton: emit OnLeftBtnClick(index); break;
        case thScrollLeft:
            // Left scrolls only when already scrolled. Right scrolls by the first tab's width,
            // clamped by SetScrollOffset.
            if (m_offset > 0)
                ScrollLeftOneTab();
            break;
        case thScrollRight: SetScrollOffset(m_offset + TabWidth(0)); break;
        default: break;
        }
        break;
    case Qt::RightButton:
        if (m_popupMenu)
        {
            // The menu receives the clicked tab's index, or -1, in its "Tag" property.
            m_popupMenu->setProperty("Tag", index);
            m_popupMenu->popup(event->globalPosition().toPoint());
        }
        break;
    case Qt::MiddleButton:
        // The middle button closes a tab that has a button, whether it was pressed on the body or
        // on the button.
        if ((code == thTab || code == thButton) && m_tabs[static_cast<std::size_t>(index)].HasButton)
            emit OnBtnClick(index);
        break;
    default: break;
    }
}

void TLumTabControl::mouseMoveEvent(QMouseEvent* event)
{
    m_lastMouse = event->position().toPoint();
    int index = -1;
    const int code = HitTest(m_lastMouse, &index);
    SetHot(index, code);
    // With auto change, hovering over any part of a tab selects it, subject to OnTabChanging.
    if (m_autoChange && index >= 0)
        SetTabIndex(index);
    // The hint timer restarts on each move, but only while some handler is connected to OnGetHint.
    if (isSignalConnected(QMetaMethod::fromSignal(&TLumTabControl::OnGetHint)))
        m_hintTimer.start(kHintPauseMs);
    TLumControl::mouseMoveEvent(event);
}

void TLumTabControl::leaveEvent(QEvent* event)
{
    m_hintTimer.stop();
    SetHot(-1, thNone);
    TLumControl::leaveEvent(event);
}

void TLumTabControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_backImage.isNull())
        DrawNinePart(painter, rect(), m_backImage, MiddleSplit(m_backImage));
    // Tabs are clipped to the visible row, so a tab cut by the margin or the scroll buttons draws
    // only its visible part.
    const QRect row(m_margins.left(), 0, VisibleRowWidth(), height());
    const std::vector<TRowEntry> entries = Row();
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const QRect tab(row.left() + entries[i].Left - m_offset, 0, entries[i].Width, height());
        // Tabs wholly left of the row are skipped; the first tab wholly right of it ends the loop.
        if (tab.right() < row.left())
            continue;
        if (tab.left() > row.right())
            break;
        painter.save();
        painter.setClipRect(row.intersected(tab));
        PaintTab(painter, static_cast<int>(i), tab);
        painter.restore();
    }
    if (Overflowing())
        PaintScrollButtons(painter);
}

void TLumTabControl::PaintTab(QPainter& painter, int index, const QRect& tab)
{
    const TTabItem& item = m_tabs[static_cast<std::size_t>(index)];
    const bool selected = index == m_tabIndex;
    // A hot button takes the hover away from the body, so the tab's background stays normal or
    // selected while the mouse is on the button.
    const bool buttonHot = m_hotIndex == index && (m_hotCode == thButton || m_hotCode == thLeftButton);
    // A pressed tab keeps its hot background even after the mouse leaves it.
    const bool bodyHot = (m_hotIndex == index || m_downIndex == index) && !buttonHot;
    const int backColumn = selected ? (bodyHot ? tdSelectedHot : tdSelected) : (bodyHot ? tdHot : tdNormal);
    // The state of a part with its own hit code: disabled, pressed while the press that went
    // down on it is still over it, hot under the mouse.
    const auto partColumn = [&](int code)
    {
        if (!isEnabled())
            return static_cast<int>(tdDisabled);
        const bool hot = m_hotIndex == index && m_hotCode == code;
        if (hot && m_downIndex == index && m_downCode == code)
            return static_cast<int>(tdPressed);
        return static_cast<int>(hot ? tdHot : tdNormal);
    };

    bool handled = false;
    // OnDrawItem can take over the whole tab, while OnDrawTabBackImage replaces only the
    // background and the rest is still drawn here.
    emit OnDrawItem(painter, index, tab, backColumn, handled);
    if (handled)
        return;
    handled = false;
    emit OnDrawTabBackImage(painter, index, tab, backColumn, handled);
    if (!handled && !m_tabImage.isNull())
    {
        const QImage column = StateColumn(m_tabImage, backColumn);
        DrawNinePart(painter, tab, column, MiddleSplit(column));
    }

    QRect area = tab;
    if (item.HasLeftButton && !m_leftBtnImage.isNull())
    {
        const QRect button = LeftButtonRect(tab);
        painter.drawImage(button.topLeft(), StateColumn(m_leftBtnImage, partColumn(thLeftButton)));
        // The content area starts after the left button plus one more offset.
        area.setLeft(area.left() + button.width() + m_btnOffset);
    }
    // The right side reserves the same room TabWidth measured, so the caption stays clear of the
    // close button whether or not it is shown.
    area.adjust(m_tabMargin, 0, -std::max(m_tabMargin, CloseColumnWidth() + 2 * m_btnOffset), 0);
    if (m_images && !item.ImageName.isEmpty())
        if (const QImage picture = SkinDrawable(m_images->Picture(item.ImageName)); !picture.isNull())
        {
            painter.drawImage(area.left() + 2, area.top() + (area.height() - picture.height()) / 2, picture);
            area.setLeft(area.left() + picture.width() + 4);
        }
    if (ShowsCaption(index))
    {
        // The caption's own state: pressed while the press on the tab's body is over it.
        int captionColumn = bodyHot ? tdHot : tdNormal;
        if (m_downIndex == index && m_downCode == thTab && m_hotIndex == index && m_hotCode == thTab)
            captionColumn = tdPressed;
        handled = false;
        emit OnDrawTabCaption(painter, index, area, captionColumn, handled);
        if (!handled)
        {
            painter.setFont(font());
            painter.setPen(selected ? m_fontIndexColor : m_fontColor);
            const QString text =
                painter.fontMetrics().elidedText(item.Caption, Qt::ElideRight, std::max(area.width(), 0));
            painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text);
        }
    }
    const bool closeHot = m_hotIndex == index && m_hotCode == thButton;
    // The close button shows on the selected tab and on any tab whose button is under the mouse.
    if (item.HasButton && !m_btnImage.isNull() && (selected || closeHot))
    {
        const QRect button = CloseButtonRect(tab);
        const int column = partColumn(thButton);
        handled = false;
        emit OnDrawTabButton(painter, index, button, column, handled);
        if (!handled)
            painter.drawImage(button.topLeft(), StateColumn(m_btnImage, column));
    }
}

void TLumTabControl::PaintScrollButtons(QPainter& painter)
{
    const int most = std::max(RowWidth() - VisibleRowWidth(), 0);
    for (const bool right : {false, true})
    {
        const int code = right ? thScrollRight : thScrollLeft;
        int column = tdNormal;
        // Each button is disabled at its end of travel: the left one at offset 0, the right one at
        // the largest offset.
        if (!isEnabled() || (right ? m_offset >= most : m_offset <= 0))
            column = tdDisabled;
        else if (m_hotCode == code && m_downCode == code)
            column = tdPressed;
        else if (m_hotCode == code)
            column = tdHot;
        QImage picture = StateColumn(m_scrollImage, column);
        // One picture serves both buttons: the right one is the left one mirrored.
        if (right)
            picture = picture.mirrored(true, false);
        painter.drawImage(ScrollButtonRect(right).topLeft(), picture);
    }
}
