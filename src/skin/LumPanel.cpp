/*
 * Paints a container from its skin item. A nine-part picture covers the whole rectangle when the
 * skin gives one. Otherwise a solid back colour is used, unless the control is transparent.
 * Otherwise nothing is drawn.
 */
#include "skin/LumPanel.h"

#include <QPainter>

TLumPanel::TLumPanel(QWidget* parent) : TLumWinControl(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TLumPanel::SaveSkinSchema(TSkinSchema& schema) const
{
    TLumWinControl::SaveSkinSchema(schema);
    schema.Attributes << QStringLiteral("Image") << QStringLiteral("SeperateX") << QStringLiteral("SeperateY")
                      << QStringLiteral("BackColor") << QStringLiteral("Margins");
}

void TLumPanel::ApplySkin(const TSkinItem& item, bool)
{
    if (!item)
        return;
    m_picture = SkinDrawable(item.Picture("Image"));
    m_split = {item.Integer("SeperateX").value_or(0), item.Integer("SeperateY").value_or(0), 1, 1};
    // Unlike the colours of other controls, these reset when the skin leaves them out, so a new
    // skin without "BackColor" stops the fill.
    m_backColor = item.Colour("BackColor").value_or(QColor());
    // Margins change only when the skin gives them; otherwise the earlier contents margins stay.
    if (const auto margins = item.Margins("Margins"))
        setContentsMargins(*margins);
    // The skin draws the whole panel; the palette's fill would show in its rounded corners.
    setAutoFillBackground(false);
}

void TLumPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_picture.isNull())
        DrawNinePart(painter, rect(), m_picture, m_split);
    else if (!Transparent() && m_backColor.isValid())
        painter.fillRect(rect(), m_backColor);
}
