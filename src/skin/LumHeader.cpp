/*
 * A horizontal column header with a caption and width for each column. Cells are laid out from the
 * left, shifted by m_offset so the header follows a scrolled view. Space right of the last column
 * gets a filler cell. Mouse tracking keeps a hot column and a left press remembers a pressed one.
 * A release over that same column emits OnColumnClick. Adding, clearing or resizing columns
 * repaints and emits OnChange.
 */
#include "skin/LumHeader.h"

#include <QMouseEvent>
#include <QPainter>

namespace
{
// The cell fill for each state value when the skin gives no picture, indexed the same way as the
// picture's state columns.
const std::array<QColor, 4> kBuiltInFill = {QColor(0x23, 0x28, 0x33), QColor(0x2E, 0x34, 0x40),
                                            QColor(0x1B, 0x1F, 0x27), QColor(0x23, 0x28, 0x33)};
} // namespace

TLumHeader::TLumHeader(QWidget* parent) : TLumControl(parent)
{
    setMouseTracking(true);
    setFont(SkinFont(QStringLiteral("宋体"), 9));
    resize(200, kDefaultHeight);
}

int TLumHeader::AddColumn(const QString& caption, int width)
{
    // Negative widths are stored as 0, and such a column is never hit by ColumnAt.
    m_columns.push_back({caption, std::max(0, width)});
    update();
    emit OnChange();
    return ColumnCount() - 1;
}

void TLumHeader::Clear()
{
    m_columns.clear();
    // Old hot and pressed indices would point past the empty list, so both are reset.
    m_hot = m_pressed = -1;
    update();
    emit OnChange();
}

void TLumHeader::SetColumnWidth(int index, int width)
{
    if (index < 0 || index >= ColumnCount())
        return;
    m_columns[static_cast<std::size_t>(index)].Width = std::max(0, width);
    update();
    emit OnChange();
}

int TLumHeader::ColumnLeft(int index) const
{
    int left = 0;
    // Sums the widths before index; with widths 100 and 50, ColumnLeft(1) is 100 and
    // ColumnLeft(2), or any larger index, is 150.
    for (int i = 0; i < index && i < ColumnCount(); ++i)
        left += m_columns[static_cast<std::size_t>(i)].Width;
    return left;
}

int TLumHeader::ColumnAt(int x) const
{
    if (x < 0)
        return -1;
    int left = 0;
    // With widths 100 and 50, x = 120 passes 100 and is below 150, so column 1. At x = 150 or more
    // the result is -1.
    for (int i = 0; i < ColumnCount(); ++i)
    {
        left += m_columns[static_cast<std::size_t>(i)].Width;
        if (x < left)
            return i;
    }
    return -1;
}

void TLumHeader::SetOffset(int offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    update();
}

TLumState TLumHeader::ColumnState(int index) const
{
    if (!isEnabled())
        return TLumState::Disabled;
    // A pressed column shows pressed only while the pointer is still over it; dragged off, it
    // shows normal.
    if (index == m_pressed && index == m_hot)
        return TLumState::Pressed;
    return index == m_hot ? TLumState::Hot : TLumState::Normal;
}

void TLumHeader::SaveSkinSchema(TSkinSchema& schema) const
{
    TLumControl::SaveSkinSchema(schema);
    schema.Attributes << QStringLiteral("Image") << QStringLiteral("SeperateX") << QStringLiteral("SeperateY")
                      << QStringLiteral("TextColor") << QStringLiteral("DisabledTextColor");
}

void TLumHeader::ApplySkin(const TSkinItem& item, bool)
{
    if (!item)
        return;
    m_strip = SkinDrawable(item.Picture("Image"));
    m_split = {item.Integer("SeperateX").value_or(0), item.Integer("SeperateY").value_or(0), 1, 1};
    m_textColor = item.Colour("TextColor").value_or(m_textColor);
    m_disabledColor = item.Colour("DisabledTextColor").value_or(m_disabledColor);
}

void TLumHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Cells start m_offset pixels left of the control, so scrolled-off columns lie at negative x.
    int left = -m_offset;
    // The space right of the last column looks like a column in the normal state.
    const int total = ColumnLeft(ColumnCount());
    // The loop runs one step past the last column to draw the filler.
    for (int i = 0; i <= ColumnCount(); ++i)
    {
        const bool filler = i == ColumnCount();
        // With the control 300 wide, columns totalling 250 and offset 0, the filler is 50 wide.
        // When columns overflow, it is 0 and skipped.
        const int width = filler ? std::max(0, this->width() - (total - m_offset)) : Column(i).Width;
        const QRect cell(left, 0, width, height());
        left += width;
        // Empty cells and cells wholly outside the control are not drawn.
        if (cell.width() <= 0 || cell.right() < 0 || cell.left() >= this->width())
            continue;
        const int state =
            static_cast<int>(filler ? (isEnabled() ? TLumState::Normal : TLumState::Disabled) : ColumnState(i));
        if (m_strip.isNull())
        {
            painter.fillRect(cell, kBuiltInFill[state]);
            // The built-in look adds a one-pixel separator at each cell's right, inset 4 pixels at
            // top and bottom.
            painter.fillRect(QRect(cell.right(), cell.top() + 4, 1, cell.height() - 8), QColor(0x3B, 0x42, 0x52));
        }
        else
            DrawNinePart(painter, cell, StateColumn(m_strip, state), m_split);
        if (filler)
            continue;
        painter.setPen(isEnabled() ? m_textColor : m_disabledColor);
        const QRect text = cell.adjusted(kTextMargin, 0, -kTextMargin, 0);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(Column(i).Caption, Qt::ElideRight, text.width()));
    }
}

void TLumHeader::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return event->ignore();
    // Adding the offset turns a control x into a column x. A press past the last column stores -1,
    // and that release is then ignored.
    m_pressed = ColumnAt(event->position().toPoint().x() + m_offset);
    m_hot = m_pressed;
    update();
}

void TLumHeader::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // Outside the control no column is hot, so hover ends even while the mouse is grabbed.
    const int hot = rect().contains(at) ? ColumnAt(at.x() + m_offset) : -1;
    if (hot != m_hot)
    {
        m_hot = hot;
        update();
    }
}

void TLumHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_pressed < 0)
        return event->ignore();
    const QPoint at = event->position().toPoint();
    const int column = rect().contains(at) ? ColumnAt(at.x() + m_offset) : -1;
    const int pressed = m_pressed;
    m_pressed = -1;
    m_hot = column;
    update();
    // A click is only reported when the release falls on the column that was pressed.
    if (column == pressed)
        emit OnColumnClick(column);
}

void TLumHeader::leaveEvent(QEvent* event)
{
    // While a column is pressed the hot column is kept, so it still shows pressed if the pointer
    // comes back.
    if (m_pressed < 0 && m_hot >= 0)
    {
        m_hot = -1;
        update();
    }
    TLumControl::leaveEvent(event);
}

void TLumHeader::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
    {
        // A press in progress is dropped when the control is enabled or disabled.
        m_pressed = -1;
        update();
    }
    TLumControl::changeEvent(event);
}
