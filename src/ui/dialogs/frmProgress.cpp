#include "ui/dialogs/frmProgress.h"

#include <QPainter>

#include "skin/LumButton.h"
#include "skin/LumLabel.h"

TfrmProgress::TfrmProgress(QWidget* owner, TSkinManager* skins, const QString& caption)
    : TLumDialog(owner, skins, QStringLiteral("frmProgress"), caption, {360, 114})
{
    m_text = Make<TLumLabel>(this, "lblText", QRect(24, 12, 312, 20));
    auto* cancel = Make<TLumButton>(this, "btnCancel", QRect(248, 76, 88, 28));
    cancel->SetCaption(QStringLiteral("取消"));
    connect(cancel, &TLumButton::OnClick, this, &TfrmProgress::reject);
    ApplySkin();
}

void TfrmProgress::SetText(const QString& text)
{
    m_text->SetCaption(text);
}

QString TfrmProgress::Text() const
{
    return m_text->Caption();
}

void TfrmProgress::SetProgress(int position, int total)
{
    m_position = position;
    m_total = total;
    update(BarRect());
}

QRect TfrmProgress::BarRect() const
{
    // Placed like the controls: in the client area, inside the skin frame's margins.
    return QRect(24, 42, 312, 14).translated(contentsMargins().left(), contentsMargins().top());
}

void TfrmProgress::paintEvent(QPaintEvent* event)
{
    TLumDialog::paintEvent(event);
    // The bar in the skin's border and accent colours (the toolkit has no bar of its own).
    QPainter painter(this);
    const QRect bar = BarRect();
    painter.setPen(QColor(0x3B, 0x42, 0x52));
    painter.setBrush(QColor(0x23, 0x28, 0x33));
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    if (m_total > 0 && m_position > 0)
    {
        QRect done = bar.adjusted(1, 1, -1, -1);
        done.setWidth(done.width() * qMin(m_position, m_total) / m_total);
        painter.fillRect(done, QColor(0x3D, 0x8B, 0xFD));
    }
}

void TfrmProgress::reject()
{
    // The dialog stays until the work has stopped; its owner closes it then.
    if (!m_cancelled)
    {
        m_cancelled = true;
        SetText(QStringLiteral("正在取消..."));
        emit OnCancel();
    }
}
