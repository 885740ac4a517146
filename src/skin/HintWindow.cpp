/*
 * Shows one frameless tool-tip window whose hint text is drawn from the skin. Schedule stores the
 * control and text and starts a single-shot timer. When the timer fires, the hint appears at the
 * cursor only if that control is still under the mouse. ShowNow sizes, shapes and places the
 * window below a given point. Cancel hides it, but only for the control that owns the current
 * hint. A skin-change event reloads the picture, split, colours and margins, falling back to
 * built-in values.
 */
#include "skin/HintWindow.h"

#include <QCursor>
#include <QPainter>

#include "skin/SkinManager.h"

THintWindow& THintWindow::Instance()
{
    // Parentless and never freed before the application: a tool window that lives as long
    // as the toolkit does.
    static THintWindow* window = new THintWindow;
    return *window;
}

THintWindow::THintWindow() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("HintWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(SkinFont(QStringLiteral("宋体"), 9));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this,
            [this]
            {
                // m_control is a QPointer, so a control destroyed during the pause reads as null
                // and the timeout does nothing.
                if (m_control && m_control->underMouse())
                    ShowNow(m_control, m_text, QCursor::pos());
            });
}

void THintWindow::Schedule(QWidget* control, const QString& text)
{
    m_control = control;
    m_text = text;
    // Restarting the timer on each call means a newer control's hint replaces a pending one and
    // waits the full pause again.
    m_timer.start(m_pauseMs);
}

void THintWindow::ShowNow(QWidget* control, const QString& text, const QPoint& globalPos)
{
    m_control = control;
    m_text = text;
    const QSize textSize = fontMetrics().size(Qt::TextSingleLine, text);
    // Example: text of 60x14 with margins 8,5,8,5 gives 76x24, and a 40x30 picture widens that to
    // 76x30.
    resize(textSize.grownBy(m_margins).expandedTo(m_picture.size()));
    // Shaped by the picture's transparent corners, as a skin form is.
    const QRegion shape = FrameRegion(m_picture, size(), m_split);
    // An empty shape leaves the whole rectangle visible instead of masking it.
    if (shape.isEmpty())
        clearMask();
    else
        setMask(shape);
    move(globalPos + QPoint(0, 20));
    show();
    raise();
    update();
}

void THintWindow::Cancel(QWidget* control)
{
    // A control that does not own the current hint cannot hide another control's pending or shown
    // hint.
    if (control != m_control)
        return;
    m_timer.stop();
    hide();
}

bool THintWindow::event(QEvent* event)
{
    if (event->type() != TSkinChangedEvent::EventType())
        return QWidget::event(event);
    const auto& change = *static_cast<TSkinChangedEvent*>(event);
    const TSkinItem item = change.Manager().GetCommonItem(objectName());
    m_picture = SkinDrawable(item.Picture("Image"));
    m_split = {item.Integer("SeperateX").value_or(0), item.Integer("SeperateY").value_or(0), 1, 1};
    m_backColor = item.Colour("BackColor").value_or(QColor(0x2A, 0x2F, 0x3A));
    m_textColor = item.Colour("TextColor").value_or(QColor(0xE8, 0xEA, 0xF0));
    m_margins = item.Margins("Margins").value_or(QMargins(8, 5, 8, 5));
    update();
    // Returning true marks the skin change as handled, so QWidget::event never sees it.
    return true;
}

void THintWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Without a skin picture the window is a flat fill in the back colour.
    if (m_picture.isNull())
        painter.fillRect(rect(), m_backColor);
    else
        DrawNinePart(painter, rect(), m_picture, m_split);
    painter.setPen(m_textColor);
    painter.drawText(rect().marginsRemoved(m_margins), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}
