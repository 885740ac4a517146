#pragma once

#include <QColor>
#include <QImage>

#include "skin/LumControl.h"
#include "skin/NinePart.h"

// A container drawn from the skin: a nine-part "Image" (split at "SeperateX"/"SeperateY")
// or "BackColor"; "Margins" become its contents margins, where aligned children dock.
class TLumPanel : public TLumWinControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumPanel)

public:
    explicit TLumPanel(QWidget* parent);
    void SaveSkinSchema(TSkinSchema& schema) const override;

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    TNineSplit m_split;
    QColor m_backColor;
};
