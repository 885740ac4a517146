#pragma once

#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include "skin/LumAnimation.h"
#include "skin/LumControl.h"
#include "skin/LumHeader.h"
#include "skin/LumImage.h"
#include "skin/LumScrollBar.h"
#include "skin/NinePart.h"

class QMenu;
class QMimeData;
class TLumTreeList;

// One row of a tree list. Owned by its parent row, or by the list for a top-level row;
// freed through TLumTreeList::DeleteNode (or with its owner), which frees its children and
// clears every reference the list holds to it.
class TLumTreeNode final
{
public:
    TLumTreeNode(const TLumTreeNode&) = delete;
    TLumTreeNode& operator=(const TLumTreeNode&) = delete;
    ~TLumTreeNode();

    TLumTreeList& List() const { return m_list; }
    TLumTreeNode* Parent() const { return m_parent; }
    int Count() const { return static_cast<int>(m_children.size()); }
    TLumTreeNode* Item(int index) const;
    bool HasChildren() const { return !m_children.empty(); }
    // The number of ancestors.
    int Level() const;
    // The position among its siblings.
    int Index() const;

    bool Expanded() const { return m_expanded; }
    void SetExpanded(bool expanded);
    const QString& Text() const { return m_text; }
    void SetText(const QString& text);
    bool Selected() const { return m_selected; }
    // Marks or unmarks the row. Without MultiSelect a marked row unmarks every other row.
    void SetSelected(bool selected);
    bool Checked() const { return m_checked; }
    void SetChecked(bool checked, bool descendants = false);
    int Height() const { return m_height; }
    // Values of 0 and less are ignored.
    void SetHeight(int height);
    const QVariant& Data() const { return m_data; }
    void SetData(const QVariant& data) { m_data = data; }
    const QString& ImageName() const { return m_imageName; }
    void SetImageName(const QString& name);

private:
    friend class TLumTreeList;
    TLumTreeNode(TLumTreeList& list, TLumTreeNode* parent, QString text, int height);

    TLumTreeList& m_list;
    TLumTreeNode* m_parent;
    std::vector<std::unique_ptr<TLumTreeNode>> m_children;
    QString m_text;
    QString m_imageName;
    QVariant m_data;
    int m_height;
    int m_row = -1; // index in the list's visible rows when they were last built
    bool m_expanded = false;
    bool m_selected = false;
    bool m_checked = false;
};

// The toolkit's list and tree control: rows of individual heights that the program's views
// draw themselves (OnDrawNode) or leave to the built-in drawing, scrolled by pixels through
// external skinned scroll bars, with hot and pressed rows, part hit tests, hints, a rubber
// band, drag and drop and an empty state. It paints only the rows of the exposed area: the
// visible rows are kept flattened with the prefix sums of their heights, rebuilt once per
// change (or per BeginUpdate batch), and every position lookup is a binary search.
class TLumTreeList : public TLumWinControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumTreeList)

public:
    // Hit-test parts; a header column's index (0 and up) is a part as well.
    static constexpr int kPartRow = -1;
    static constexpr int kPartButton = -2;
    static constexpr int kPartCheck = -3;
    static constexpr int kPartImage = -4;
    static constexpr int kPartOutside = -5;

    static constexpr int kIndent = 16;
    static constexpr int kDefaultItemHeight = 18;
    static constexpr int kHintDelayMs = 300;
    static constexpr int kAutoScrollMs = 50;
    static constexpr int kAutoScrollZone = 9;
    static constexpr int kWheelPixelsPerLine = 16;
    // The private drag format: "<list id> <process id>" in ASCII.
    static constexpr const char* kNodesMimeType = "application/x-zenla-treelist-nodes";

    enum TNodeState
    {
        nsNormal = 0,
        nsHot = 1,
        nsPressed = 2,
    };

    struct THit
    {
        TLumTreeNode* Node = nullptr;
        int Part = kPartOutside;
    };

    explicit TLumTreeList(QWidget* parent);
    ~TLumTreeList() override;

    // Rows.
    TLumTreeNode* AddNode(const QString& text, TLumTreeNode* parent = nullptr);
    // Frees node and its children (OnNodeFree for each, the node first).
    void DeleteNode(TLumTreeNode* node);
    // Moves node to index among parent's children (the top level without parent).
    void MoveNode(TLumTreeNode* node, TLumTreeNode* parent, int index);
    void Clear();
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return m_updateCount; }
    int TopCount() const { return static_cast<int>(m_top.size()); }
    TLumTreeNode* TopNodes(int index) const;
    int VisibleCount() const;
    TLumTreeNode* VisibleNodes(int index) const;
    // Every row in depth-first order, expanded or not.
    std::vector<TLumTreeNode*> AllNodes() const;

    // Positions.
    THit NodeAt(QPoint point, QRect* rowRect = nullptr) const;
    THit HitTest(QPoint point) const;
    // The row's rectangle in client coordinates, narrowed to a header column when column is
    // 0 or more; empty when the row is scrolled out or under a collapsed row.
    QRect NodeRect(const TLumTreeNode* node, int column = -1) const;
    int ContentHeight() const;
    int ContentWidth() const;
    int ScrollX() const { return m_scrollX; }
    int ScrollY() const { return m_scrollY; }
    void ScrollTo(int x, int y);
    void MakeNodeVisible(const TLumTreeNode* node, bool centre = false);

    // Selection and states.
    TLumTreeNode* Selected() const { return m_selected; }
    void SetSelected(TLumTreeNode* node);
    std::vector<TLumTreeNode*> SelectedNodes() const;
    TLumTreeNode* HotNode() const { return m_hot; }
    int HotPart() const { return m_hotPart; }
    TLumTreeNode* PressedNode() const { return m_pressed; }
    int PressedPart() const { return m_pressedPart; }
    TLumTreeNode* AnchorNode() const { return m_anchor; }
    TLumTreeNode* DropTarget() const { return m_dropTarget; }
    bool RubberBandActive() const { return m_band; }
    // A hint is asked for once the mouse has rested kHintDelayMs on the list.
    bool HintPending() const { return m_hintTimer.isActive(); }
    QRect RubberBand() const;
    qint64 LastActionMs() const { return m_lastAction.isValid() ? m_lastAction.elapsed() : -1; }
    // This list's id in the process's registry of live lists (the private drag format).
    quint64 ListId() const { return m_id; }
    static TLumTreeList* FindList(quint64 id);

    // Properties.
    int ItemHeight() const { return m_itemHeight; }
    void SetItemHeight(int height);
    bool ShowButtons() const { return m_showButtons; }
    void SetShowButtons(bool show);
    bool ShowLines() const { return m_showLines; }
    void SetShowLines(bool show);
    bool ShowCheck() const { return m_showCheck; }
    void SetShowCheck(bool show);
    bool MultiSelect() const { return m_multiSelect; }
    void SetMultiSelect(bool multi) { m_multiSelect = multi; }
    bool SyncCheckSelect() const { return m_syncCheckSelect; }
    void SetSyncCheckSelect(bool sync) { m_syncCheckSelect = sync; }
    bool OnlyShowSelectText() const { return m_onlyShowSelectText; }
    void SetOnlyShowSelectText(bool only);
    const QString& EmptyInfo() const { return m_emptyInfo; }
    void SetEmptyInfo(const QString& text);
    QColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(const QColor& colour);
    TLumImageList* Images() const { return m_images; }
    void SetImages(TLumImageList* images);
    TLumHeader* Head() const { return m_head; }
    void SetHead(TLumHeader* head);
    TLumScrollBar* VScrollBar() const { return m_vbar; }
    void SetVScrollBar(TLumScrollBar* bar);
    TLumScrollBar* HScrollBar() const { return m_hbar; }
    void SetHScrollBar(TLumScrollBar* bar);
    bool EnableDropTarget() const { return m_dropTargetOn; }
    void SetEnableDropTarget(bool enable);
    bool EnableDrogSource() const { return m_dragSourceOn; }
    void SetEnableDrogSource(bool enable) { m_dragSourceOn = enable; }
    QMenu* PopupMenu() const;
    void SetPopupMenu(QMenu* menu);
    // The loading sign of the empty state, shown left of EmptyInfo while there is no row
    // and a view asks for it.
    TLumAnimation& EmptyAnimation() const { return *m_animation; }
    bool ShowLoading() const { return m_showLoading; }
    void SetShowLoading(bool show);

    void SaveSkinSchema(TSkinSchema& schema) const override;

signals:
    void OnClick();
    void OnDrawNode(QPainter& painter, TLumTreeNode* node, const QRect& rect, int state, int column);
    void OnDrawTreeRect(QPainter& painter, const QRect& rect);
    void OnEmptyPaint(QPainter& painter, const QRect& rect);
    void OnNodePartHitTest(TLumTreeNode* node, const QRect& rowRect, QPoint point, int& part);
    void OnHitTestEvent(QPoint point, bool& handled, int& part, TLumTreeNode*& node);
    void OnAdjustInvalidateRectEvent(TLumTreeNode* node, QRect& rect);
    void OnDoAskUpdate(TLumTreeNode* node, int part, bool& update);
    void OnMakeNodeVisible(const TLumTreeNode* node, int& top);
    void OnIndexChanging(TLumTreeNode* node, bool& allow);
    void OnIndexChanged(TLumTreeNode* node);
    void OnNodeCheckChange(TLumTreeNode* node);
    void OnNodeExpandedChanging(TLumTreeNode* node, bool& allow);
    void OnNodeExpandedChanged(TLumTreeNode* node);
    void OnNodeFree(TLumTreeNode* node);
    void OnNodeMoved(TLumTreeNode* node);
    void OnGetHint(TLumTreeNode* node, int part, QString& hint);
    void OnUpdateScrollBar();
    void OnInchingAdjust();
    void OnSetCursor(TLumTreeNode* node, int part, Qt::CursorShape& cursor);
    void OnMouseLeave(bool& keepHot);
    void OnCanDrag(TLumTreeNode* node, bool& allow);
    void OnCheckDropSource(TLumTreeList* source, bool& accept);
    void OnDropObject(TLumTreeList* source, const QList<TLumTreeNode*>& nodes, TLumTreeNode* target, bool above);
    void OnDropFiles(const QStringList& files, TLumTreeNode* target, bool above);
    void OnDropUrl(const QString& url, TLumTreeNode* target, bool above);
    void OnDropTargetOver(TLumTreeNode* target, bool above, bool& accept);
    void OnDragToBrowser(const QList<TLumTreeNode*>& nodes, QStringList& files);
    void OnSaveSkinSchema(TSkinSchema& schema);
    void OnSkinChange();

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class TLumTreeNode;

    // Called by the rows.
    void NodeChanged(TLumTreeNode* node);
    void Appended(TLumTreeNode* node);
    // The rows or their heights changed (mark m_rowsDirty first when the flattening must be
    // rebuilt): keep the scroll position valid, update the scroll bars, repaint.
    void RowsChanged();
    void Repaint();
    void ExpandedChanged(TLumTreeNode* node);
    void Marked(TLumTreeNode* node);
    void Forget(TLumTreeNode* node);

    void EnsureRows() const;
    int RowAtY(int contentY) const; // -1 below the last row
    bool IsVisibleRow(const TLumTreeNode* node) const;
    void UpdateScrollBars();
    void ClampScroll();
    void InvalidateNode(TLumTreeNode* node);
    void SetHot(TLumTreeNode* node, int part);
    void SelectOnly(TLumTreeNode* node);
    void SelectRange(TLumTreeNode* from, TLumTreeNode* to);
    void UnmarkAll(const TLumTreeNode* except);
    void MoveKeyboardSelection(TLumTreeNode* target, Qt::KeyboardModifiers modifiers);
    int PageRows(int fromRow, int direction) const;
    void ScrollByPixels(int dy);
    void UpdateRubberBand();
    void AutoScrollStep();
    void StartDrag();
    void ShowHint();
    void UserAction() { m_lastAction.start(); }
    bool Connected(const QMetaMethod& signal) const { return isSignalConnected(signal); }
    std::vector<std::unique_ptr<TLumTreeNode>>& Siblings(TLumTreeNode* parent);
    void FreeNode(std::unique_ptr<TLumTreeNode> node);
    void UpdateDropTarget(QPoint point);
    bool AcceptsDrag(const QMimeData* data) const;

    void PaintRow(QPainter& painter, TLumTreeNode* node, int row, const QRect& rect) const;
    void PaintEmpty(QPainter& painter);
    void PlaceAnimation();

    quint64 m_id;
    std::vector<std::unique_ptr<TLumTreeNode>> m_top;

    // The flattened visible rows and the prefix sums of their heights (m_tops has one more
    // entry: the content height). Rebuilt when m_rowsDirty.
    mutable std::vector<TLumTreeNode*> m_rows;
    mutable std::vector<int> m_tops;
    mutable bool m_rowsDirty = false;
    mutable int m_contentWidth = 0;

    int m_scrollX = 0;
    int m_scrollY = 0;
    int m_updateCount = 0;
    bool m_scrollBarsPending = false;
    TLumTreeNode* m_selected = nullptr;
    TLumTreeNode* m_hot = nullptr;
    int m_hotPart = kPartOutside;
    TLumTreeNode* m_pressed = nullptr;
    int m_pressedPart = kPartOutside;
    TLumTreeNode* m_anchor = nullptr;
    TLumTreeNode* m_dropTarget = nullptr;
    bool m_dropAbove = false;

    // Mouse.
    QPoint m_pressPoint;
    QPoint m_pressScroll;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    Qt::KeyboardModifiers m_pressModifiers;
    bool m_band = false;
    QPoint m_bandStart; // content coordinates
    QPoint m_mouse;
    QTimer m_autoScroll;
    QElapsedTimer m_lastAutoScroll;
    QTimer m_hintTimer;
    int m_wheelRemainder = 0; // wheel eighths of a degree × pixels not yet scrolled
    QElapsedTimer m_lastAction;

    // Properties.
    int m_itemHeight = kDefaultItemHeight;
    bool m_showButtons = true;
    bool m_showLines = true;
    bool m_showCheck = true;
    bool m_multiSelect = false;
    bool m_syncCheckSelect = false;
    bool m_onlyShowSelectText = false;
    bool m_dropTargetOn = false;
    bool m_dragSourceOn = false;
    bool m_showLoading = false;
    QString m_emptyInfo;
    QPointer<TLumImageList> m_images;
    QPointer<TLumHeader> m_head;
    QPointer<TLumScrollBar> m_vbar;
    QPointer<TLumScrollBar> m_hbar;
    QPointer<QMenu> m_popupMenu;
    TLumAnimation* m_animation;

    // Skin.
    QImage m_backImage;
    TNineSplit m_backSplit{0, 0, 1, 1};
    QImage m_expandImage;
    QImage m_checkImage;
    QColor m_fontColor{Qt::black};
    QColor m_selectFontColor{Qt::white};
    QColor m_selectColor1;
    QColor m_selectColor2;
    QColor m_backColor1{Qt::white};
    QColor m_backColor2{Qt::white};
    QColor m_hotColor{Qt::transparent};
    QColor m_borderColor{Qt::transparent};
    QColor m_bandFrame{0x3D, 0x8B, 0xFD};
    QColor m_bandFill{0x3D, 0x8B, 0xFD, 0x40};
};
