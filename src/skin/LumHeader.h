#pragma once

#include <vector>

#include <QImage>

#include "skin/LumButton.h"
#include "skin/LumControl.h"
#include "skin/NinePart.h"

// One column of a header: its caption and width in pixels.
struct THeaderColumn
{
    QString Caption;
    int Width = 80;
};

// A row of column captions over a list. The columns split each row of the list that shows
// it (the tree list's Head); each column has its own hot and pressed state. Drawn from
// "Common" -> "TLumHeader": "Image" (four state columns, each nine-part at
// "SeperateX"/"SeperateY"), "TextColor", "DisabledTextColor".
class TLumHeader : public TLumControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumHeader)

public:
    static constexpr int kDefaultHeight = 24;
    static constexpr int kTextMargin = 6;

    explicit TLumHeader(QWidget* parent);

    int AddColumn(const QString& caption, int width);
    void Clear();
    int ColumnCount() const { return static_cast<int>(m_columns.size()); }
    const THeaderColumn& Column(int index) const { return m_columns.at(static_cast<std::size_t>(index)); }
    void SetColumnWidth(int index, int width);
    // The left edge of a column, from the first column's left edge (content coordinates).
    int ColumnLeft(int index) const;
    // The column under x (content coordinates); -1 outside every column.
    int ColumnAt(int x) const;
    // The horizontal scroll position of the list below: columns move left by it.
    int Offset() const { return m_offset; }
    void SetOffset(int offset);
    int HotColumn() const { return m_hot; }
    int PressedColumn() const { return m_pressed; }
    TLumState ColumnState(int index) const;

    void SaveSkinSchema(TSkinSchema& schema) const override;

signals:
    void OnColumnClick(int index);
    // Columns were added, removed or resized.
    void OnChange();

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::vector<THeaderColumn> m_columns;
    int m_offset = 0;
    int m_hot = -1;
    int m_pressed = -1;
    QImage m_strip;
    TNineSplit m_split{0, 0, 1, 1};
    QColor m_textColor{0xE8, 0xEA, 0xF0};
    QColor m_disabledColor{0x97, 0x9D, 0xA9};
};
