/*
 * Implements a tree list widget whose nodes are owned through unique_ptr in per-parent child
 * vectors, with top-level nodes in m_top. The nodes under expanded parents are flattened on demand
 * into m_rows, with a parallel m_tops array of cumulative row tops that y lookups search. Edits
 * set m_rowsDirty and go through RowsChanged, NodeChanged or Repaint, which defer scroll bar and
 * paint work while a BeginUpdate batch is open. Painting, hit testing, mouse and keyboard
 * selection and drag and drop all read the flattened rows, and many steps emit signals that let
 * the owner veto, adjust or take over the work.
 */
#include "skin/LumTreeList.h"

#include <algorithm>
#include <map>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QUrl>
#include <QWheelEvent>

#include "skin/HintWindow.h"
#include "skin/LumAnimation.h"
#include "skin/LumButton.h"
#include "skin/LumHeader.h"
#include "skin/LumImage.h"
#include "skin/LumScrollBar.h"

namespace
{
// The live lists of this process by id: a drop of the private format names a list by its
// id, and only a list found here is ever used.
std::map<quint64, TLumTreeList*>& Registry()
{
    // The entries are added by the constructor and erased by the destructor, so FindList can only
    // return a list that is still alive.
    static std::map<quint64, TLumTreeList*> lists;
    return lists;
}

quint64 NextListId()
{
    // Ids start at 1 and increase by one for each list constructed, so no two lists alive together
    // share an id.
    static quint64 next = 0;
    return ++next;
}

// The private format carries two decimal numbers; anything longer is not ours.
constexpr qsizetype kMaxNodesPayload = 64;

// The gap in pixels between the loading animation and the empty-info text; PlaceAnimation and
// PaintEmpty both use it, so the animation and the text line up.
constexpr int kAnimationGap = 8;
// The pixels kept on each side of a row's text; the content width, the text's left edge and the
// selection box behind the text all include it.
constexpr int kTextPadding = 2;

// An invalid or fully transparent colour means "paint nothing"; for example the default HotColor
// of Qt::transparent leaves hovered rows unhighlighted.
bool Visible(const QColor& colour)
{
    return colour.isValid() && colour.alpha() != 0;
}

// Visits every node in pre-order, collapsed subtrees included, unlike EnsureRows, which only
// follows expanded nodes.
template <typename F>
void ForEachNode(const std::vector<std::unique_ptr<TLumTreeNode>>& nodes, F&& f)
{
    for (const auto& node : nodes)
    {
        f(node.get());
        for (int i = 0; i < node->Count(); ++i)
        {
            // Each direct child gets its own depth-first walk; children are pushed in reverse so
            // the first child is popped first. Example: A with children B and C, and B with child
            // D, is visited as A, B, D, C.
            std::vector<TLumTreeNode*> stack{node->Item(i)};
            while (!stack.empty())
            {
                TLumTreeNode* n = stack.back();
                stack.pop_back();
                f(n);
                for (int c = n->Count() - 1; c >= 0; --c)
                    stack.push_back(n->Item(c));
            }
        }
    }
}
} // namespace

// ---- TLumTreeNode ----

TLumTreeNode::TLumTreeNode(TLumTreeList& list, TLumTreeNode* parent, QString text, int height)
    : m_list(list), m_parent(parent), m_text(std::move(text)), m_height(height)
{
}

// Each node's children are owned by its m_children vector, so destroying a node destroys its
// subtree; the list still frees nodes one by one through FreeNode so it can emit OnNodeFree and
// clear its pointers first.
TLumTreeNode::~TLumTreeNode() = default;

// An out-of-range index gives nullptr instead of failing.
TLumTreeNode* TLumTreeNode::Item(int index) const
{
    return index >= 0 && index < Count() ? m_children[static_cast<std::size_t>(index)].get() : nullptr;
}

// Counts ancestors, so a top-level node is level 0. The walk costs one step per level and runs for
// every painted row and every hit test.
int TLumTreeNode::Level() const
{
    int level = 0;
    for (const TLumTreeNode* p = m_parent; p; p = p->m_parent)
        ++level;
    return level;
}

// A linear search of the sibling vector, so it costs time in proportion to the number of siblings.
int TLumTreeNode::Index() const
{
    const auto& siblings = m_list.Siblings(m_parent);
    const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& n) { return n.get() == this; });
    return static_cast<int>(it - siblings.begin());
}

// Only a node with children asks OnNodeExpandedChanging, which can veto. A childless node just
// flips its flag and repaints its own row, since no visible rows change. OnNodeExpandedChanged is
// emitted in both cases.
void TLumTreeNode::SetExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    if (HasChildren())
    {
        bool allow = true;
        emit m_list.OnNodeExpandedChanging(this, allow);
        if (!allow)
            return;
    }
    m_expanded = expanded;
    // Expanding or collapsing adds or removes rows, so the flattened rows are rebuilt; otherwise
    // only this row needs painting.
    if (HasChildren())
        m_list.ExpandedChanged(this);
    else
        m_list.NodeChanged(this);
    emit m_list.OnNodeExpandedChanged(this);
}

void TLumTreeNode::SetText(const QString& text)
{
    m_text = text;
    m_list.NodeChanged(this);
}

// Selecting goes through Marked, which in single-select mode clears every other mark. Deselecting
// also unchecks the node when checks follow the selection, and clears the list's current node only
// in single-select mode.
void TLumTreeNode::SetSelected(bool selected)
{
    if (selected)
        m_list.Marked(this);
    else
    {
        m_selected = false;
        if (m_list.m_syncCheckSelect)
            m_checked = false;
        if (!m_list.m_multiSelect && m_list.m_selected == this)
            m_list.m_selected = nullptr;
    }
    m_list.NodeChanged(this);
}

// With descendants set, the whole subtree takes the same state, and every node calls NodeChanged
// on its own. When checks and selection are synced, the selected flag is set directly and Marked
// is not called.
void TLumTreeNode::SetChecked(bool checked, bool descendants)
{
    m_checked = checked;
    if (m_list.m_syncCheckSelect)
        m_selected = checked;
    if (descendants)
        for (const auto& child : m_children)
            child->SetChecked(checked, true);
    m_list.NodeChanged(this);
}

// A height of zero or less, or the current height, is ignored. A new height shifts every later row
// top, so the rows are rebuilt.
void TLumTreeNode::SetHeight(int height)
{
    if (height <= 0 || height == m_height)
        return;
    m_height = height;
    m_list.m_rowsDirty = true;
    m_list.RowsChanged();
}

void TLumTreeNode::SetImageName(const QString& name)
{
    m_imageName = name;
    m_list.NodeChanged(this);
}

// ---- TLumTreeList ----

TLumTreeList::TLumTreeList(QWidget* parent)
    : TLumWinControl(parent), m_id(NextListId()), m_animation(new TLumAnimation(this))
{
    // Registering makes this list findable by id when rows dragged from it are dropped.
    Registry()[m_id] = this;
    setMouseTracking(true);
    setFont(SkinFont(QStringLiteral("宋体"), 9));
    // Both ends of the selection gradient start as the palette highlight, so the fill is flat
    // until a skin sets SelectColor1 and SelectColor2.
    m_selectColor1 = m_selectColor2 = QApplication::palette().color(QPalette::Highlight);
    // The animation stays hidden until PlaceAnimation finds the list loading and empty.
    m_animation->hide();
    // Invariant: m_tops holds one more entry than m_rows. m_tops[i] is row i's top in content
    // coordinates and the last entry is the content height, so an empty list has height 0.
    m_tops.push_back(0);
    // The hint timer is single-shot and is restarted on each hover move, so a hint appears only
    // after the mouse pauses.
    m_hintTimer.setSingleShot(true);
    m_hintTimer.setInterval(kHintDelayMs);
    connect(&m_hintTimer, &QTimer::timeout, this, &TLumTreeList::ShowHint);
    m_autoScroll.setInterval(kAutoScrollMs);
    connect(&m_autoScroll, &QTimer::timeout, this, &TLumTreeList::AutoScrollStep);
}

// Unregistering first means a drop that names this list cannot find it while it is being torn
// down.
TLumTreeList::~TLumTreeList()
{
    Registry().erase(m_id);
    THintWindow::Instance().Cancel(this);
    // The views free their row objects in OnNodeFree.
    m_updateCount = 1;
    while (!m_top.empty())
    {
        // Each node is taken out of m_top before FreeNode runs, so the vector never holds a node
        // that is half freed.
        std::unique_ptr<TLumTreeNode> node = std::move(m_top.back());
        m_top.pop_back();
        FreeNode(std::move(node));
    }
}

// Returns nullptr for an id with no live list, which is how dropEvent rejects stale or unknown
// ids.
TLumTreeList* TLumTreeList::FindList(quint64 id)
{
    const auto it = Registry().find(id);
    return it == Registry().end() ? nullptr : it->second;
}

// A null parent stands for the top level.
std::vector<std::unique_ptr<TLumTreeNode>>& TLumTreeList::Siblings(TLumTreeNode* parent)
{
    return parent ? parent->m_children : m_top;
}

TLumTreeNode* TLumTreeList::AddNode(const QString& text, TLumTreeNode* parent)
{
    // A parent from another list would break the ownership and the row bookkeeping, so the
    // assertion stops it in debug builds.
    Q_ASSERT_X(!parent || &parent->m_list == this, "uLumTreeList", "AddNode: the parent belongs to another list");
    // A new node takes the list's current ItemHeight; changing ItemHeight later does not resize
    // nodes that already exist.
    auto owned = std::unique_ptr<TLumTreeNode>(new TLumTreeNode(*this, parent, text, m_itemHeight));
    TLumTreeNode* node = owned.get();
    Siblings(parent).push_back(std::move(owned));
    Appended(node);
    return node;
}

// Keeps the flattened rows valid when it can, instead of always marking them for a rebuild.
void TLumTreeList::Appended(TLumTreeNode* node)
{
    // True only when this is the first top-level node, which is the moment the loading animation
    // must hide.
    const bool wasEmpty = m_top.size() == 1 && !node->m_parent;
    TLumTreeNode* parent = node->m_parent;
    if (!m_rowsDirty)
    {
        // A parent that is collapsed or hidden gives the new node no row, so only the parent's
        // expand button can change.
        if (parent && !(parent->m_expanded && IsVisibleRow(parent)))
        {
            // Under a collapsed row: no visible row changes, only the parent's button.
            NodeChanged(parent);
            return;
        }
        // Appending at the end of the flattened rows keeps them; anywhere else they are
        // rebuilt once when next needed.
        bool atEnd = true;
        // The new node is the last flattened row only if every ancestor is the last of its
        // siblings. Example: with P the last top-level node and expanded, a new child of P comes
        // after all of P's earlier descendants, so it is appended; if P had a later sibling, the
        // rows would have to be rebuilt.
        for (TLumTreeNode* p = parent; p && atEnd; p = p->m_parent)
            atEnd = Siblings(p->m_parent).back().get() == p;
        if (atEnd)
        {
            // m_row and m_tops are extended exactly as EnsureRows would extend them, so no rebuild
            // is needed.
            node->m_row = static_cast<int>(m_rows.size());
            m_rows.push_back(node);
            m_tops.push_back(m_tops.back() + node->m_height);
            if (m_hbar)
                m_rowsDirty = true; // the widest row is measured on the rebuild
        }
        else
            m_rowsDirty = true;
    }
    if (wasEmpty)
        PlaceAnimation();
    RowsChanged();
}

// OnNodeFree sees a node before its descendants. Children are freed last to first, and the node
// itself is deleted when the unique_ptr parameter goes out of scope at the end of the call.
void TLumTreeList::FreeNode(std::unique_ptr<TLumTreeNode> node)
{
    emit OnNodeFree(node.get());
    while (!node->m_children.empty())
    {
        std::unique_ptr<TLumTreeNode> child = std::move(node->m_children.back());
        node->m_children.pop_back();
        FreeNode(std::move(child));
    }
    // Clears the list's pointers to the node before it is deleted.
    Forget(node.get());
}

// Clears every list pointer that refers to the node so none of them is left dangling, and marks
// the rows dirty because the node's row may have gone.
void TLumTreeList::Forget(TLumTreeNode* node)
{
    if (m_selected == node)
        m_selected = nullptr;
    if (m_hot == node)
    {
        m_hot = nullptr;
        m_hotPart = kPartOutside;
    }
    if (m_pressed == node)
    {
        m_pressed = nullptr;
        m_pressedPart = kPartOutside;
    }
    if (m_anchor == node)
        m_anchor = nullptr;
    if (m_dropTarget == node)
        m_dropTarget = nullptr;
    m_rowsDirty = true;
}

void TLumTreeList::DeleteNode(TLumTreeNode* node)
{
    // Null nodes, nodes of another list and nodes not found among their siblings are ignored.
    if (!node || &node->m_list != this)
        return;
    auto& siblings = Siblings(node->m_parent);
    const auto it = std::find_if(siblings.begin(), siblings.end(), [node](const auto& n) { return n.get() == node; });
    if (it == siblings.end())
        return;
    std::unique_ptr<TLumTreeNode> owned = std::move(*it);
    siblings.erase(it);
    FreeNode(std::move(owned));
    // Removing the last top-level node can bring back the loading animation.
    if (m_top.empty())
        PlaceAnimation();
    RowsChanged();
}

void TLumTreeList::MoveNode(TLumTreeNode* node, TLumTreeNode* parent, int index)
{
    // Moves within this list only; a node and its new parent must both belong to it.
    if (!node || &node->m_list != this || (parent && &parent->m_list != this))
        return;
    // A parent inside the node's own subtree would make a cycle and detach the subtree from the
    // tree, so the move is refused.
    for (const TLumTreeNode* p = parent; p; p = p->m_parent)
        if (p == node)
            return; // a row cannot move below itself
    auto& from = Siblings(node->m_parent);
    const auto it = std::find_if(from.begin(), from.end(), [node](const auto& n) { return n.get() == node; });
    std::unique_ptr<TLumTreeNode> owned = std::move(*it);
    from.erase(it);
    auto& to = Siblings(parent);
    // The index is clamped after the node is removed, so within one parent it counts positions
    // without the node. Example: moving A of [A, B, C] to index 2 gives [B, C, A].
    index = std::clamp(index, 0, static_cast<int>(to.size()));
    node->m_parent = parent;
    to.insert(to.begin() + index, std::move(owned));
    m_rowsDirty = true;
    RowsChanged();
    // Emitted after the rows are marked dirty, so handlers that read rows get the new order.
    emit OnNodeMoved(node);
}

void TLumTreeList::Clear()
{
    // The batch holds back the repaints that OnNodeFree handlers might trigger until all nodes are
    // gone.
    BeginUpdate();
    while (!m_top.empty())
    {
        std::unique_ptr<TLumTreeNode> node = std::move(m_top.back());
        m_top.pop_back();
        FreeNode(std::move(node));
    }
    m_hot = m_pressed = nullptr;
    m_hotPart = m_pressedPart = kPartOutside;
    // With no rows, any scroll position would be out of range, so both are reset.
    m_scrollX = m_scrollY = 0;
    m_rowsDirty = true;
    PlaceAnimation();
    // Marking the work pending makes the closing EndUpdate refresh the scroll bars and repaint
    // even if nothing inside the batch asked for it.
    m_scrollBarsPending = true;
    EndUpdate();
}

void TLumTreeList::BeginUpdate()
{
    ++m_updateCount;
}

void TLumTreeList::EndUpdate()
{
    // An unpaired EndUpdate is a caller's error; the counter never goes below zero, so the
    // next batch still holds back painting.
    Q_ASSERT_X(m_updateCount > 0, "uLumTreeList", "EndUpdate without BeginUpdate");
    if (m_updateCount <= 0)
        return;
    // Only the EndUpdate that closes the outermost batch applies the deferred work, and only if
    // something was deferred.
    if (--m_updateCount == 0 && m_scrollBarsPending)
    {
        m_scrollBarsPending = false;
        ClampScroll();
        UpdateScrollBars();
        update();
    }
}

TLumTreeNode* TLumTreeList::TopNodes(int index) const
{
    return index >= 0 && index < TopCount() ? m_top[static_cast<std::size_t>(index)].get() : nullptr;
}

// Counts only rows whose ancestors are all expanded.
int TLumTreeList::VisibleCount() const
{
    EnsureRows();
    return static_cast<int>(m_rows.size());
}

TLumTreeNode* TLumTreeList::VisibleNodes(int index) const
{
    EnsureRows();
    return index >= 0 && index < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(index)] : nullptr;
}

// Every node in pre-order, collapsed subtrees included.
std::vector<TLumTreeNode*> TLumTreeList::AllNodes() const
{
    std::vector<TLumTreeNode*> nodes;
    ForEachNode(m_top, [&nodes](TLumTreeNode* n) { nodes.push_back(n); });
    return nodes;
}

// Rebuilds the row cache from the tree; it is const because callers that only read still need the
// rows brought up to date.
void TLumTreeList::EnsureRows() const
{
    if (!m_rowsDirty)
        return;
    m_rowsDirty = false;
    m_rows.clear();
    m_tops.assign(1, 0);
    m_contentWidth = 0;
    // The widest row is measured only when a horizontal scroll bar exists, since nothing else uses
    // it.
    const bool measure = m_hbar != nullptr;
    const QFontMetrics metrics(font());
    // One kIndent of width for each slot that is shown: the expand button, the check box and the
    // image.
    const int slotWidth = (m_showButtons ? kIndent : 0) + (m_showCheck ? kIndent : 0) + (m_images ? kIndent : 0);
    std::vector<std::pair<TLumTreeNode*, int>> stack; // node, level
    for (auto it = m_top.rbegin(); it != m_top.rend(); ++it)
        stack.emplace_back(it->get(), 0);
    while (!stack.empty())
    {
        const auto [node, level] = stack.back();
        stack.pop_back();
        // Each visible node records its own row index; a hidden node keeps its stale m_row from an
        // earlier rebuild.
        node->m_row = static_cast<int>(m_rows.size());
        m_rows.push_back(node);
        m_tops.push_back(m_tops.back() + node->m_height);
        if (measure)
            m_contentWidth = std::max(m_contentWidth, level * kIndent + slotWidth + kTextPadding * 2 +
                                                          metrics.horizontalAdvance(node->m_text));
        // Children of an expanded node are pushed in reverse so they come off the stack in order,
        // right after their parent.
        if (node->m_expanded)
            for (auto child = node->m_children.rbegin(); child != node->m_children.rend(); ++child)
                stack.emplace_back(child->get(), level + 1);
    }
}

// A stale m_row can still fall inside the range, so comparing the stored pointer with the node is
// what proves the node currently has that row.
bool TLumTreeList::IsVisibleRow(const TLumTreeNode* node) const
{
    EnsureRows();
    return node && node->m_row >= 0 && node->m_row < static_cast<int>(m_rows.size()) &&
           m_rows[static_cast<std::size_t>(node->m_row)] == node;
}

// Returns -1 above or below the content. upper_bound finds the first top greater than y, and the
// row before it contains y. Example: heights 20 and 30 give m_tops {0, 20, 50}; y 25 gives row 1
// and y 50 gives -1.
int TLumTreeList::RowAtY(int contentY) const
{
    EnsureRows();
    if (contentY < 0 || contentY >= m_tops.back())
        return -1;
    return static_cast<int>(std::upper_bound(m_tops.begin(), m_tops.end(), contentY) - m_tops.begin()) - 1;
}

int TLumTreeList::ContentHeight() const
{
    EnsureRows();
    return m_tops.back();
}

int TLumTreeList::ContentWidth() const
{
    EnsureRows();
    // Without a horizontal bar the width counts as zero, so ClampScroll holds the horizontal
    // scroll at 0.
    return m_hbar ? m_contentWidth : 0;
}

void TLumTreeList::Repaint()
{
    if (m_updateCount > 0)
        m_scrollBarsPending = true;
    else
        update();
}

// Content may have shrunk, so the scroll position is clamped before the scroll bars are updated.
void TLumTreeList::RowsChanged()
{
    if (m_updateCount > 0)
    {
        m_scrollBarsPending = true;
        return;
    }
    ClampScroll();
    UpdateScrollBars();
    update();
}

void TLumTreeList::ExpandedChanged(TLumTreeNode*)
{
    m_rowsDirty = true;
    RowsChanged();
}

// With a horizontal bar, a change of text can change the widest row and so the content width.
// Without one, only the node's own rectangle is repainted.
void TLumTreeList::NodeChanged(TLumTreeNode* node)
{
    if (m_hbar)
    {
        m_rowsDirty = true; // the widest row may have changed
        RowsChanged();
        return;
    }
    if (m_updateCount > 0)
        m_scrollBarsPending = true;
    else
        InvalidateNode(node);
}

// Sets flags only. Callers repaint and emit themselves; SetSelected, for example, repaints and
// emits OnIndexChanged afterwards.
void TLumTreeList::Marked(TLumTreeNode* node)
{
    if (!m_multiSelect)
    {
        // One selected row: marking a row unmarks the others.
        UnmarkAll(node);
        m_selected = node;
    }
    node->m_selected = true;
    if (m_syncCheckSelect)
        node->m_checked = true;
}

// Walks every node, collapsed ones included, and repaints only if some mark was actually cleared.
void TLumTreeList::UnmarkAll(const TLumTreeNode* except)
{
    bool changed = false;
    ForEachNode(m_top,
                [&](TLumTreeNode* n)
                {
                    if (n != except && n->m_selected)
                    {
                        n->m_selected = false;
                        if (m_syncCheckSelect)
                            n->m_checked = false;
                        changed = true;
                    }
                });
    if (changed)
        Repaint();
}

std::vector<TLumTreeNode*> TLumTreeList::SelectedNodes() const
{
    std::vector<TLumTreeNode*> nodes;
    ForEachNode(m_top,
                [&nodes](TLumTreeNode* n)
                {
                    if (n->m_selected)
                        nodes.push_back(n);
                });
    return nodes;
}

void TLumTreeList::SetSelected(TLumTreeNode* node)
{
    if (node && &node->m_list != this)
        return;
    bool allow = true;
    // Handlers may veto the change, and a vetoed change leaves every mark as it was.
    emit OnIndexChanging(node, allow);
    if (!allow)
        return;
    // In single-select mode, switching to another node or to null clears the old marks; in
    // multi-select mode the other marks stay.
    if (!m_multiSelect && m_selected && m_selected != node)
        UnmarkAll(node);
    m_selected = node;
    if (node)
    {
        Marked(node);
        // A newly selected row is scrolled into view; a hidden row is left alone by
        // MakeNodeVisible.
        MakeNodeVisible(node);
    }
    Repaint();
    emit OnIndexChanged(node);
}

void TLumTreeList::SelectOnly(TLumTreeNode* node)
{
    // Clears the other marks in either mode and makes the node the anchor for later Shift ranges.
    UnmarkAll(node);
    m_anchor = node;
    SetSelected(node);
}

void TLumTreeList::SelectRange(TLumTreeNode* from, TLumTreeNode* to)
{
    // A missing or hidden start falls back to the end node, which makes a range of one row.
    if (!from || !IsVisibleRow(from))
        from = to;
    const int a = std::min(from->m_row, to->m_row);
    const int b = std::max(from->m_row, to->m_row);
    // Everything is unmarked first, so a range that shrinks drops rows that were inside it before.
    // Only visible rows between the two ends are marked; descendants of collapsed rows in between
    // stay unmarked.
    UnmarkAll(nullptr);
    for (int row = a; row <= b; ++row)
    {
        m_rows[static_cast<std::size_t>(row)]->m_selected = true;
        if (m_syncCheckSelect)
            m_rows[static_cast<std::size_t>(row)]->m_checked = true;
    }
    // The anchor stays on the start, so further Shift moves extend from the same row.
    m_anchor = from;
    SetSelected(to);
}

QRect TLumTreeList::NodeRect(const TLumTreeNode* node, int column) const
{
    if (!IsVisibleRow(node))
        return {};
    const int row = node->m_row;
    // The row spans at least the view width plus the horizontal scroll, so fills reach the right
    // edge even when the content is narrower than the view.
    QRect r(-m_scrollX, m_tops[static_cast<std::size_t>(row)] - m_scrollY,
            std::max(width() + m_scrollX, m_contentWidth), node->m_height);
    // Rows scrolled out of view give an empty rectangle, which InvalidateNode then skips.
    if (!r.intersects(rect()))
        return {};
    // With a valid header column the rectangle is narrowed to that column's span, shifted by the
    // horizontal scroll.
    if (column >= 0 && m_head && column < m_head->ColumnCount())
    {
        r.setLeft(m_head->ColumnLeft(column) - m_scrollX);
        r.setWidth(m_head->Column(column).Width);
    }
    return r;
}

TLumTreeList::THit TLumTreeList::NodeAt(QPoint point, QRect* rowRect) const
{
    if (!rect().contains(point))
        return {};
    const int row = RowAtY(point.y() + m_scrollY);
    // A point below the last row gives no node but the row part, which lets a click on empty space
    // inside the list be told apart from a point outside it.
    if (row < 0)
        return {nullptr, kPartRow};
    TLumTreeNode* node = m_rows[static_cast<std::size_t>(row)];
    if (rowRect)
        *rowRect = QRect(-m_scrollX, m_tops[static_cast<std::size_t>(row)] - m_scrollY,
                         std::max(width() + m_scrollX, m_contentWidth), node->m_height);
    return {node, kPartRow};
}

// Decides what lies under a point, in this order: a handled OnHitTestEvent answers everything;
// otherwise the row is found, and a connected OnNodePartHitTest decides the part; otherwise the
// built-in slot layout below does.
TLumTreeList::THit TLumTreeList::HitTest(QPoint point) const
{
    if (!rect().contains(point))
        return {};
    // Signals are not const, so emitting from this const query needs a non-const pointer.
    auto* self = const_cast<TLumTreeList*>(this);
    if (Connected(QMetaMethod::fromSignal(&TLumTreeList::OnHitTestEvent)))
    {
        bool handled = false;
        THit hit{nullptr, kPartRow};
        emit self->OnHitTestEvent(point, handled, hit.Part, hit.Node);
        if (handled)
            return hit;
    }
    QRect rowRect;
    THit hit = NodeAt(point, &rowRect);
    if (!hit.Node)
        return hit;
    if (Connected(QMetaMethod::fromSignal(&TLumTreeList::OnNodePartHitTest)))
    {
        emit self->OnNodePartHitTest(hit.Node, rowRect, point, hit.Part);
        return hit;
    }
    const int x = point.x() + m_scrollX;
    int slot = hit.Node->Level() * kIndent;
    // Each call tests the current slot and then moves to the next one. The && short-circuits, so a
    // slot that is not shown takes no space. Example: level 1 with buttons and checks shown puts
    // the button from kIndent to 2 * kIndent and the check box after it.
    const auto inSlot = [&slot, x]
    {
        const bool in = x >= slot && x < slot + kIndent;
        slot += kIndent;
        return in;
    };
    // A point in the indentation stays a plain row hit.
    if (x < slot)
        return hit;
    if (m_showButtons && inSlot())
        hit.Part = kPartButton;
    else if (m_showCheck && inSlot())
        hit.Part = kPartCheck;
    else if (m_images && inSlot())
        hit.Part = kPartImage;
    else if (m_head)
        hit.Part = m_head->ColumnAt(x) >= 0 ? m_head->ColumnAt(x) : kPartRow;
    return hit;
}

void TLumTreeList::ClampScroll()
{
    // Content smaller than the view gives a maximum of 0, which pins the scroll to the top.
    const int maxY = std::max(0, ContentHeight() - height());
    const int maxX = std::max(0, ContentWidth() - width());
    m_scrollY = std::clamp(m_scrollY, 0, maxY);
    m_scrollX = std::clamp(m_scrollX, 0, maxX);
}

void TLumTreeList::ScrollTo(int x, int y)
{
    const int oldX = m_scrollX;
    const int oldY = m_scrollY;
    m_scrollX = x;
    m_scrollY = y;
    ClampScroll();
    // The scroll bars are synced even when the clamped position did not change; only a real move
    // repaints.
    UpdateScrollBars();
    if (m_scrollX != oldX || m_scrollY != oldY)
        Repaint();
}

// Deferred inside a batch; EndUpdate applies it when the batch closes.
void TLumTreeList::UpdateScrollBars()
{
    if (m_updateCount > 0)
    {
        m_scrollBarsPending = true;
        return;
    }
    if (m_vbar)
        m_vbar->SetParams(0, ContentHeight(), height(), m_scrollY);
    if (m_hbar)
        m_hbar->SetParams(0, ContentWidth(), width(), m_scrollX);
    // The header follows the horizontal scroll so its columns stay over the cells.
    if (m_head)
        m_head->SetOffset(m_scrollX);
    emit OnUpdateScrollBar();
}

// Hidden rows are skipped.
void TLumTreeList::MakeNodeVisible(const TLumTreeNode* node, bool centre)
{
    if (!IsVisibleRow(node))
        return;
    int top = m_tops[static_cast<std::size_t>(node->m_row)];
    if (centre)
    {
        // Centring puts the middle of the row at the middle of the view, subject to the clamp in
        // ScrollTo.
        ScrollTo(m_scrollX, top + node->m_height / 2 - height() / 2);
        return;
    }
    emit OnMakeNodeVisible(node, top);
    // Otherwise the list scrolls as little as possible. Example: with a view height of 100 and
    // scroll 0, a row at top 120 and height 20 gives a target of 40, so the row's bottom meets the
    // view's bottom.
    int target = m_scrollY;
    if (top < m_scrollY)
        target = top;
    else if (top + node->m_height > m_scrollY + height())
        target = top + node->m_height - height();
    ScrollTo(m_scrollX, target);
}

void TLumTreeList::InvalidateNode(TLumTreeNode* node)
{
    // Does nothing inside a batch; callers that defer mark the work pending, and EndUpdate
    // repaints the whole widget.
    if (!node || m_updateCount > 0)
        return;
    QRect r = NodeRect(node);
    if (r.isEmpty())
        return;
    // The owner may widen or move the rectangle, for example when it draws beyond the row.
    emit OnAdjustInvalidateRectEvent(node, r);
    update(r);
}

void TLumTreeList::SetHot(TLumTreeNode* node, int part)
{
    // For an unchanged node and part, the owner can still ask for a redraw through OnDoAskUpdate.
    if (node == m_hot && part == m_hotPart)
    {
        bool ask = false;
        emit OnDoAskUpdate(node, part, ask);
        if (ask)
            InvalidateNode(node);
        return;
    }
    TLumTreeNode* old = m_hot;
    m_hot = node;
    m_hotPart = part;
    // The old and new rows are both repainted; when only the part changed, one repaint covers it.
    InvalidateNode(old);
    if (node != old)
        InvalidateNode(node);
}

// ---- properties ----

void TLumTreeList::SetItemHeight(int height)
{
    if (height > 0)
    {
        // Affects nodes added later, the stripes below the last row and the line step of a
        // vertical bar attached later; existing rows keep their heights.
        m_itemHeight = height;
        Repaint();
    }
}

void TLumTreeList::SetShowButtons(bool show)
{
    m_showButtons = show;
    // Shown slots count toward the measured content width and the text's left edge, so the rows
    // are rebuilt.
    m_rowsDirty = true;
    RowsChanged();
}

void TLumTreeList::SetShowLines(bool show)
{
    m_showLines = show;
    Repaint();
}

void TLumTreeList::SetShowCheck(bool show)
{
    m_showCheck = show;
    m_rowsDirty = true;
    RowsChanged();
}

void TLumTreeList::SetOnlyShowSelectText(bool only)
{
    m_onlyShowSelectText = only;
    Repaint();
}

void TLumTreeList::SetEmptyInfo(const QString& text)
{
    m_emptyInfo = text;
    // The text's width moves the centred animation, so the animation is placed again.
    PlaceAnimation();
    Repaint();
}

void TLumTreeList::SetShowLoading(bool show)
{
    m_showLoading = show;
    PlaceAnimation();
    Repaint();
}

void TLumTreeList::SetBorderColor(const QColor& colour)
{
    m_borderColor = colour;
    Repaint();
}

void TLumTreeList::SetImages(TLumImageList* images)
{
    m_images = images;
    m_rowsDirty = true;
    RowsChanged();
}

void TLumTreeList::SetHead(TLumHeader* head)
{
    // Drops every connection from the old header to this list before attaching the new one.
    if (m_head)
        disconnect(m_head, nullptr, this, nullptr);
    m_head = head;
    if (head)
        connect(head, &TLumHeader::OnChange, this, &TLumTreeList::Repaint);
    Repaint();
}

void TLumTreeList::SetVScrollBar(TLumScrollBar* bar)
{
    if (m_vbar)
        disconnect(m_vbar, nullptr, this, nullptr);
    m_vbar = bar;
    if (bar)
    {
        // The line step matches the item height when the bar is attached; it is not updated on
        // later height changes.
        bar->SetLineStep(m_itemHeight);
        connect(bar, &TLumScrollBar::OnScroll, this, [this](int position) { ScrollTo(m_scrollX, position); });
    }
    UpdateScrollBars();
}

void TLumTreeList::SetHScrollBar(TLumScrollBar* bar)
{
    if (m_hbar)
        disconnect(m_hbar, nullptr, this, nullptr);
    m_hbar = bar;
    // Attaching or removing the bar switches width measuring on or off, so the rows are rebuilt.
    m_rowsDirty = true; // the content width is measured only with a horizontal bar
    if (bar)
        connect(bar, &TLumScrollBar::OnScroll, this, [this](int position) { ScrollTo(position, m_scrollY); });
    RowsChanged();
}

QMenu* TLumTreeList::PopupMenu() const
{
    return m_popupMenu;
}

void TLumTreeList::SetPopupMenu(QMenu* menu)
{
    m_popupMenu = menu;
}

void TLumTreeList::SetEnableDropTarget(bool enable)
{
    m_dropTargetOn = enable;
    // Sets the flag that AcceptsDrag checks and tells Qt whether drops are wanted at all.
    setAcceptDrops(enable);
}

void TLumTreeList::SaveSkinSchema(TSkinSchema& schema) const
{
    TLumWinControl::SaveSkinSchema(schema);
    // Names the attributes ApplySkin reads; handlers of OnSaveSkinSchema can add their own.
    for (const char* name : {"BackImage", "SeperateX", "SeperateY", "ExpandCollapseImage", "CheckImage", "FontColor",
                             "SelectFontColor", "SelectColor1", "SelectColor2", "BackColor1", "BackColor2", "HotColor",
                             "BorderColor", "FontName", "FontSize", "MouseSelectColors"})
        schema.Attributes << QString::fromLatin1(name);
    emit const_cast<TLumTreeList*>(this)->OnSaveSkinSchema(schema);
}

void TLumTreeList::ApplySkin(const TSkinItem& item, bool)
{
    // A false item changes nothing, but OnSkinChange is still emitted.
    if (item)
    {
        m_backImage = SkinDrawable(item.Picture("BackImage"));
        m_backSplit = {item.Integer("SeperateX").value_or(0), item.Integer("SeperateY").value_or(0), 1, 1};
        m_expandImage = SkinDrawable(item.Picture("ExpandCollapseImage"));
        m_checkImage = SkinDrawable(item.Picture("CheckImage"));
        const QColor highlight = QApplication::palette().color(QPalette::Highlight);
        // A colour missing from the skin falls back to a default; BorderColor alone keeps its
        // previous value when absent.
        m_fontColor = item.Colour("FontColor").value_or(QColor(Qt::black));
        m_selectFontColor = item.Colour("SelectFontColor").value_or(QColor(Qt::white));
        m_selectColor1 = item.Colour("SelectColor1").value_or(highlight);
        m_selectColor2 = item.Colour("SelectColor2").value_or(highlight);
        m_backColor1 = item.Colour("BackColor1").value_or(QColor(Qt::white));
        m_backColor2 = item.Colour("BackColor2").value_or(QColor(Qt::white));
        m_hotColor = item.Colour("HotColor").value_or(QColor(Qt::transparent));
        if (const auto border = item.Colour("BorderColor"))
            m_borderColor = *border;
        // The font is replaced only when the skin names a font or a size; the part that is missing
        // takes the default.
        if (item.Has("FontName") || item.Has("FontSize"))
            setFont(
                SkinFont(item.Text("FontName").value_or(QStringLiteral("宋体")), item.Integer("FontSize").value_or(9)));
        // MouseSelectColors must hold exactly two integers: the rubber band's frame colour and
        // then its fill.
        if (const auto band = item.IntegerList("MouseSelectColors", 2); band && band->size() == 2)
        {
            m_bandFrame = SkinValue::ToQColor(static_cast<std::uint32_t>((*band)[0]));
            m_bandFill = SkinValue::ToQColor(static_cast<std::uint32_t>((*band)[1]));
        }
        // A new font can change text widths, so the rows are rebuilt when next needed.
        m_rowsDirty = true;
    }
    emit OnSkinChange();
}

// ---- painting ----

void TLumTreeList::PlaceAnimation()
{
    // The animation shows only while loading with no top-level nodes.
    const bool show = m_showLoading && m_top.empty();
    if (show)
    {
        // The animation and the optional text are centred as one block. Example: a view 300 wide
        // with text 100 wide places the animation at (300 - kSide - 108) / 2.
        const int text = m_emptyInfo.isEmpty() ? 0 : kAnimationGap + fontMetrics().horizontalAdvance(m_emptyInfo);
        const int left = (width() - TLumAnimation::kSide - text) / 2;
        m_animation->setGeometry(left, height() / 2 - TLumAnimation::kSide / 2, TLumAnimation::kSide,
                                 TLumAnimation::kSide);
    }
    m_animation->setVisible(show);
}

void TLumTreeList::paintEvent(QPaintEvent* event)
{
    // Rows must be current before m_rows and m_tops are read below.
    EnsureRows();
    QPainter painter(this);
    const QRect exposed = event->rect();
    if (!m_backImage.isNull())
        DrawNinePart(painter, rect(), m_backImage, m_backSplit);
    const int rows = static_cast<int>(m_rows.size());
    // An empty list is painted by the owner when OnEmptyPaint is connected, and by PaintEmpty
    // otherwise.
    if (m_top.empty())
    {
        if (Connected(QMetaMethod::fromSignal(&TLumTreeList::OnEmptyPaint)))
            emit OnEmptyPaint(painter, rect());
        else
            PaintEmpty(painter);
    }
    else
    {
        // A connected OnDrawNode takes over all row drawing: once per row without header columns,
        // and once per cell with them.
        const bool custom = Connected(QMetaMethod::fromSignal(&TLumTreeList::OnDrawNode));
        const int columns = m_head ? m_head->ColumnCount() : 0;
        const int rowWidth = std::max(width() + m_scrollX, m_contentWidth);
        // Painting starts at the row under the top of the exposed area and stops after its bottom;
        // the -1 of RowAtY is clamped to row 0.
        int row = std::max(0, RowAtY(exposed.top() + m_scrollY));
        for (; row < rows; ++row)
        {
            const int top = m_tops[static_cast<std::size_t>(row)] - m_scrollY;
            if (top > exposed.bottom())
                break;
            TLumTreeNode* node = m_rows[static_cast<std::size_t>(row)];
            const QRect r(-m_scrollX, top, rowWidth, node->m_height);
            // Each row sets its own clip, so the painter state is saved and restored around it.
            painter.save();
            painter.setClipRect(r & exposed);
            if (!custom)
                PaintRow(painter, node, row, r);
            else if (columns == 0)
            {
                const int state = node == m_pressed ? nsPressed : node == m_hot ? nsHot : nsNormal;
                emit OnDrawNode(painter, node, r, state, -1);
            }
            else
                for (int column = 0; column < columns; ++column)
                {
                    const QRect cell(m_head->ColumnLeft(column) - m_scrollX, top, m_head->Column(column).Width,
                                     node->m_height);
                    // A cell is pressed or hot only when the pressed or hot part is that cell's
                    // column.
                    const int state = node == m_pressed && m_pressedPart == column ? nsPressed
                                      : node == m_hot && m_hotPart == column       ? nsHot
                                                                                   : nsNormal;
                    painter.setClipRect(cell & r & exposed);
                    emit OnDrawNode(painter, node, cell, state, column);
                }
            painter.restore();
        }
        // Below the last row the stripes go on as if there were rows of ItemHeight.
        int y = m_tops.back() - m_scrollY;
        // With a background image, the stripes stop one item height above the bottom edge.
        const int stop = height() - (m_backImage.isNull() ? 0 : m_itemHeight);
        for (int index = rows; y < stop && y <= exposed.bottom(); ++index, y += m_itemHeight)
        {
            const QColor& colour = index % 2 == 0 ? m_backColor1 : m_backColor2;
            if (Visible(colour) && y + m_itemHeight > exposed.top())
                painter.fillRect(QRect(0, y, width(), std::min(m_itemHeight, stop - y)), colour);
        }
    }
    // OnDrawTreeRect draws over the rows but under the border and the rubber band.
    if (Connected(QMetaMethod::fromSignal(&TLumTreeList::OnDrawTreeRect)))
        emit OnDrawTreeRect(painter, rect());
    // The border is drawn only without a background image.
    if (Visible(m_borderColor) && m_backImage.isNull())
    {
        painter.setPen(m_borderColor);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    // The rubber band is drawn last, so it stays above every row.
    if (m_band)
    {
        const QRect band = RubberBand();
        painter.fillRect(band, m_bandFill);
        painter.setPen(m_bandFrame);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(band.adjusted(0, 0, -1, -1));
    }
}

void TLumTreeList::PaintRow(QPainter& painter, TLumTreeNode* node, int row, const QRect& r) const
{
    const int level = node->Level();
    // Slots start after the indentation and advance by kIndent for each one shown.
    int slot = r.left() + level * kIndent;
    const int slotWidth = (m_showButtons ? kIndent : 0) + (m_showCheck ? kIndent : 0) + (m_images ? kIndent : 0);
    const int textLeft = slot + slotWidth + kTextPadding;
    const QColor& rowColour = row % 2 == 0 ? m_backColor1 : m_backColor2;

    // A selected row gets a full-width vertical gradient unless OnlyShowSelectText limits it to
    // the text.
    if (node->m_selected && !m_onlyShowSelectText)
    {
        QLinearGradient gradient(0, r.top(), 0, r.bottom());
        gradient.setColorAt(0, m_selectColor1);
        gradient.setColorAt(1, m_selectColor2);
        painter.fillRect(r, gradient);
    }
    else
    {
        // The hot colour, when visible, replaces the stripe colour of the hovered row.
        const QColor& fill = node == m_hot && Visible(m_hotColor) ? m_hotColor : rowColour;
        if (Visible(fill))
            painter.fillRect(r, fill);
        if (node->m_selected)
        {
            // With OnlyShowSelectText, the gradient covers just the text plus its padding.
            const QRect behind(textLeft - kTextPadding, r.top(),
                               fontMetrics().horizontalAdvance(node->m_text) + 2 * kTextPadding, r.height());
            QLinearGradient gradient(0, r.top(), 0, r.bottom());
            gradient.setColorAt(0, m_selectColor1);
            gradient.setColorAt(1, m_selectColor2);
            painter.fillRect(behind, gradient);
        }
    }
    // The drop marker is a 2-pixel black bar at the top or the bottom of the target row, depending
    // on the drop side.
    if (node == m_dropTarget)
        painter.fillRect(QRect(r.left(), m_dropAbove ? r.top() : r.bottom() - 1, r.width(), 2), Qt::black);

    const int middle = r.top() + r.height() / 2;
    if (m_showLines && level > 0)
    {
        painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DotLine));
        // The connector of this row, then the lines of the ancestors that have rows below.
        const auto isLast = [this](const TLumTreeNode* n)
        { return const_cast<TLumTreeList*>(this)->Siblings(n->m_parent).back().get() == n; };
        // The connector runs down the parent's column at the middle of the indent. For the last
        // child it stops at the row middle and forms an L; otherwise it runs through the row.
        int x = r.left() + (level - 1) * kIndent + kIndent / 2;
        painter.drawLine(x, r.top(), x, isLast(node) ? middle : r.bottom());
        painter.drawLine(x, middle, x + kIndent / 2, middle);
        // An ancestor that has later siblings keeps its vertical line through this row. Example: a
        // level 3 row draws its connector in column 2, its parent's line in column 1 and its
        // grandparent's in column 0; the top-level ancestor has no column.
        int l = level - 2;
        for (const TLumTreeNode* p = node->m_parent; p && l >= 0; p = p->m_parent, --l)
            if (!isLast(p))
            {
                x = r.left() + l * kIndent + kIndent / 2;
                painter.drawLine(x, r.top(), x, r.bottom());
            }
    }
    // Centres a picture in a slot kIndent wide, level with the row middle.
    const auto drawInSlot = [&painter, middle](int left, const QImage& picture)
    { painter.drawImage(left + (kIndent - picture.width()) / 2, middle - picture.height() / 2, picture); };
    if (m_showButtons)
    {
        if (node->HasChildren())
        {
            if (!m_expandImage.isNull())
                drawInSlot(slot, StateColumn(m_expandImage, node->m_expanded ? 1 : 0, 2));
            else
            {
                // Without a picture, a 9 by 9 box is drawn with a minus sign, and the vertical
                // stroke added when collapsed turns it into a plus.
                const QRect box(slot + 3, middle - 5, 9, 9);
                painter.setPen(m_fontColor);
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(box.adjusted(0, 0, -1, -1));
                painter.drawLine(box.left() + 2, middle - 1, box.right() - 2, middle - 1);
                if (!node->m_expanded)
                    painter.drawLine(box.left() + 4, box.top() + 2, box.left() + 4, box.bottom() - 2);
            }
        }
        // The slot advances for childless nodes as well, so checks and text line up across rows.
        slot += kIndent;
    }
    if (m_showCheck)
    {
        // The check picture has eight columns: 4 when checked, plus 1 while the check box is hot.
        // Example: checked and hovered uses column 5.
        const int column = (node->m_checked ? 4 : 0) + (node == m_hot && m_hotPart == kPartCheck ? 1 : 0);
        if (!m_checkImage.isNull())
            drawInSlot(slot, StateColumn(m_checkImage, column, 8));
        else
        {
            const QRect box(slot + 2, middle - 6, 12, 12);
            painter.setPen(m_fontColor);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box.adjusted(0, 0, -1, -1));
            if (node->m_checked)
                painter.fillRect(box.adjusted(3, 3, -3, -3), m_fontColor);
        }
        slot += kIndent;
    }
    if (m_images)
    {
        const QImage picture = m_images->Picture(node->m_imageName);
        if (!picture.isNull())
            drawInSlot(slot, picture.height() > kIndent ? picture.scaledToHeight(kIndent) : picture);
    }
    painter.setPen(node->m_selected ? m_selectFontColor : m_fontColor);
    // The width is clamped at zero so a row too narrow for its text gives an empty rectangle
    // instead of a negative one.
    painter.drawText(QRect(textLeft, r.top(), std::max(0, r.right() - textLeft), r.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, node->m_text);
}

void TLumTreeList::PaintEmpty(QPainter& painter)
{
    if (Visible(m_backColor1))
        painter.fillRect(rect(), m_backColor1);
    if (m_emptyInfo.isEmpty())
        return;
    painter.setPen(m_fontColor);
    const int textWidth = fontMetrics().horizontalAdvance(m_emptyInfo);
    const int lineHeight = fontMetrics().height();
    // The text is centred, or placed just right of the animation while the animation shows.
    QRect text((width() - textWidth) / 2, height() / 2 - lineHeight / 2, textWidth, lineHeight);
    if (m_animation->isVisibleTo(this))
        text.moveLeft(m_animation->geometry().right() + 1 + kAnimationGap);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_emptyInfo);
}

void TLumTreeList::resizeEvent(QResizeEvent* event)
{
    TLumWinControl::resizeEvent(event);
    // A new size changes the largest scroll position and where the centred animation goes.
    ClampScroll();
    UpdateScrollBars();
    PlaceAnimation();
}

// ---- mouse ----

QRect TLumTreeList::RubberBand() const
{
    // m_bandStart is in content coordinates, so subtracting the current scroll keeps the band's
    // start fixed to the content while the list scrolls.
    const QPoint start = m_bandStart - QPoint(m_scrollX, m_scrollY);
    return QRect(start, m_mouse).normalized();
}

void TLumTreeList::mousePressEvent(QMouseEvent* event)
{
    UserAction();
    setFocus(Qt::MouseFocusReason);
    THintWindow::Instance().Cancel(this);
    m_hintTimer.stop();
    const QPoint point = event->position().toPoint();
    // The press point and the scroll at press time are both kept, so later drag distances allow
    // for any scrolling since the press.
    m_pressPoint = m_mouse = point;
    m_pressScroll = QPoint(m_scrollX, m_scrollY);
    m_pressButton = event->button();
    m_pressModifiers = event->modifiers();
    const THit hit = HitTest(point);
    m_pressed = hit.Node;
    m_pressedPart = hit.Part;
    SetHot(hit.Node, hit.Part);
    TLumTreeNode* node = hit.Node;
    // A left press on the button toggles expansion, and one on the check box toggles the whole
    // subtree.
    if (node && event->button() == Qt::LeftButton && hit.Part == kPartButton)
        node->SetExpanded(!node->Expanded());
    else if (node && event->button() == Qt::LeftButton && hit.Part == kPartCheck)
    {
        node->SetChecked(!node->Checked(), true);
        emit OnNodeCheckChange(node);
    }
    else if (node && m_multiSelect)
    {
        // With multi-select, Shift selects a range from the anchor, or from the current node when
        // there is no anchor. A plain press on an unselected row, or on the only selected row,
        // selects just that row; a press on one of several selected rows keeps them all so they
        // can be dragged, and Ctrl waits for the release.
        if (event->modifiers() & Qt::ShiftModifier)
            SelectRange(m_anchor ? m_anchor : m_selected, node);
        else if (!(event->modifiers() & Qt::ControlModifier) && !(node->m_selected && SelectedNodes().size() > 1))
            SelectOnly(node);
    }
    Repaint();
}

void TLumTreeList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
}

void TLumTreeList::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    m_mouse = point;
    // Without a left-button press this is a hover: the hot node, the hint and the cursor follow
    // the mouse.
    if (!(event->buttons() & Qt::LeftButton) || m_pressButton != Qt::LeftButton)
    {
        const THit hit = HitTest(point);
        // Moving to another node hides a hint that is already showing.
        if (hit.Node != m_hot)
            THintWindow::Instance().Cancel(this);
        SetHot(hit.Node, hit.Part);
        if (Connected(QMetaMethod::fromSignal(&TLumTreeList::OnGetHint)))
            m_hintTimer.start();
        Qt::CursorShape cursor = Qt::ArrowCursor;
        // The owner may choose the cursor for the node and part under the mouse.
        emit OnSetCursor(hit.Node, hit.Part, cursor);
        if (cursor != this->cursor().shape())
            setCursor(cursor);
        return;
    }
    if (m_band)
    {
        UpdateRubberBand();
        // Near the top or bottom edge, auto-scroll starts. An immediate step is taken only if the
        // last one was at least kAutoScrollMs ago, so leaving and entering the zone does not speed
        // scrolling up.
        const bool nearEdge = point.y() < kAutoScrollZone || point.y() >= height() - kAutoScrollZone;
        if (nearEdge && !m_autoScroll.isActive())
        {
            m_autoScroll.start();
            if (!m_lastAutoScroll.isValid() || m_lastAutoScroll.elapsed() >= kAutoScrollMs)
                AutoScrollStep();
        }
        return;
    }
    // The press point is shifted by the scrolling since the press, so the distance measures
    // movement over the content.
    const QPoint pressedAt = m_pressPoint + m_pressScroll - QPoint(m_scrollX, m_scrollY);
    if ((point - pressedAt).manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
        return;
    // Drags start from the row body only, never from the button or the check box, and OnCanDrag
    // may refuse.
    if (m_pressed && m_dragSourceOn && m_pressedPart != kPartButton && m_pressedPart != kPartCheck)
    {
        bool allow = true;
        emit OnCanDrag(m_pressed, allow);
        if (allow)
        {
            StartDrag();
            return;
        }
    }
    // Without a drag, multi-select starts a rubber band anchored at the press point in content
    // coordinates.
    if (m_multiSelect)
    {
        m_band = true;
        m_bandStart = m_pressPoint + m_pressScroll;
        UpdateRubberBand();
    }
}

void TLumTreeList::UpdateRubberBand()
{
    const int top = std::min(m_bandStart.y(), m_mouse.y() + m_scrollY);
    const int bottom = std::max(m_bandStart.y(), m_mouse.y() + m_scrollY);
    EnsureRows();
    if (m_rows.empty())
    {
        update();
        return;
    }
    // A band above the content starts at row 0 and one past the end stops at the last row. A top
    // beyond the content gives -1, which selects nothing.
    const int first = top < 0 ? 0 : RowAtY(top);
    const int last = bottom >= m_tops.back() ? static_cast<int>(m_rows.size()) - 1 : RowAtY(bottom);
    UnmarkAll(nullptr);
    TLumTreeNode* current = nullptr;
    for (int row = std::max(0, first); first >= 0 && row <= last; ++row)
    {
        current = m_rows[static_cast<std::size_t>(row)];
        current->m_selected = true;
        if (m_syncCheckSelect)
            current->m_checked = true;
    }
    // The current node becomes the last row in the band. Example: a band from y 10 to 45 over rows
    // 20 high marks rows 0 to 2, and row 2 becomes current.
    if (current)
        m_selected = current;
    update();
}

void TLumTreeList::AutoScrollStep()
{
    const bool above = m_mouse.y() < kAutoScrollZone;
    const bool below = m_mouse.y() >= height() - kAutoScrollZone;
    // The timer stops once the band has ended or the mouse has left both edge zones.
    if (!m_band || (!above && !below))
    {
        m_autoScroll.stop();
        return;
    }
    m_lastAutoScroll.start();
    // Each tick scrolls by one item height, and the band is evaluated again because new rows have
    // moved under the mouse.
    ScrollTo(m_scrollX, m_scrollY + (above ? -m_itemHeight : m_itemHeight));
    UpdateRubberBand();
}

void TLumTreeList::mouseReleaseEvent(QMouseEvent* event)
{
    UserAction();
    const QPoint point = event->position().toPoint();
    // A release of a button other than the one pressed is ignored.
    if (event->button() != m_pressButton)
        return;
    m_pressButton = Qt::NoButton;
    if (m_band)
    {
        m_band = false;
        m_autoScroll.stop();
        m_pressed = nullptr;
        m_pressedPart = kPartOutside;
        update();
        // A band emits OnIndexChanged once, at its end, instead of once for each row it passes.
        emit OnIndexChanged(m_selected);
        return;
    }
    if (event->button() == Qt::LeftButton)
    {
        const THit hit = HitTest(point);
        const QPoint pressedAt = m_pressPoint + m_pressScroll - QPoint(m_scrollX, m_scrollY);
        const bool still = (point - pressedAt).manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
        // A click means the mouse stayed within the drag distance and was released on the same
        // node and part it was pressed on.
        if (still && hit.Node == m_pressed && hit.Part == m_pressedPart)
        {
            TLumTreeNode* node = hit.Node;
            const bool ownPart = hit.Part == kPartButton || hit.Part == kPartCheck;
            // A plain click on the row body selects just that row; Ctrl toggles the row's mark
            // with multi-select and makes it the anchor.
            if (node && event->modifiers() == Qt::NoModifier && !ownPart)
                SelectOnly(node);
            else if (node && m_multiSelect && (event->modifiers() & Qt::ControlModifier) && !ownPart)
            {
                node->SetSelected(!node->m_selected);
                m_anchor = node;
            }
            m_pressed = nullptr;
            m_pressedPart = kPartOutside;
            update();
            // OnClick also fires for clicks on the button, the check box or the empty space below
            // the rows, where the node is null.
            emit OnClick();
            return;
        }
    }
    m_pressed = nullptr;
    m_pressedPart = kPartOutside;
    update();
}

void TLumTreeList::leaveEvent(QEvent* event)
{
    m_hintTimer.stop();
    THintWindow::Instance().Cancel(this);
    bool keep = false;
    // Handlers may keep the hot node, for example while a child window of the row has the mouse.
    emit OnMouseLeave(keep);
    if (!keep)
        SetHot(nullptr, kPartOutside);
    TLumWinControl::leaveEvent(event);
}

void TLumTreeList::ShowHint()
{
    // The timer may fire after the mouse has left, so the position is checked again first.
    if (!underMouse() && !rect().contains(mapFromGlobal(QCursor::pos())))
        return;
    const THit hit = HitTest(m_mouse);
    QString hint;
    emit OnGetHint(hit.Node, hit.Part, hint);
    if (!hint.isEmpty())
        THintWindow::Instance().ShowNow(this, hint, mapToGlobal(m_mouse));
}

void TLumTreeList::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_popupMenu)
        m_popupMenu->popup(event->globalPos());
}

// ---- wheel and keys ----

void TLumTreeList::ScrollByPixels(int dy)
{
    ScrollTo(m_scrollX, m_scrollY + dy);
}

void TLumTreeList::wheelEvent(QWheelEvent* event)
{
    UserAction();
    int dy = 0;
    // A touchpad reports exact pixels, which are used as they are.
    if (!event->pixelDelta().isNull())
        dy = -event->pixelDelta().y(); // a touchpad says how many pixels it means
    else
    {
        // A notch is 120 eighths of a degree; fine wheels send parts of one, which add up.
        m_wheelRemainder += event->angleDelta().y() * QApplication::wheelScrollLines() * kWheelPixelsPerLine;
        // Each 120 units of accumulated product scroll one pixel, so a full notch moves
        // wheelScrollLines times kWheelPixelsPerLine pixels. C++'s % keeps the sign of the
        // dividend, so the leftovers build up the same way in both directions, and turning the
        // wheel away from the user scrolls up.
        dy = -(m_wheelRemainder / 120);
        m_wheelRemainder %= 120;
    }
    if (dy != 0)
        ScrollByPixels(dy);
    // Content has moved under a cursor that has not, so the hot node is updated.
    const THit hit = HitTest(event->position().toPoint());
    SetHot(hit.Node, hit.Part);
    emit OnInchingAdjust();
    event->accept();
}

// Counts the rows in the given direction, starting from the neighbour, whose summed heights fit in
// the view, and always at least one. Example: a view 100 high with rows 30 high gives 3, since the
// fourth would reach 120.
int TLumTreeList::PageRows(int fromRow, int direction) const
{
    int rows = 0;
    int filled = 0;
    for (int row = fromRow + direction; row >= 0 && row < static_cast<int>(m_rows.size()); row += direction)
    {
        filled += m_rows[static_cast<std::size_t>(row)]->m_height;
        if (filled > height())
            break;
        ++rows;
    }
    return std::max(1, rows);
}

void TLumTreeList::MoveKeyboardSelection(TLumTreeNode* target, Qt::KeyboardModifiers modifiers)
{
    if (!target)
        return;
    // Shift with multi-select extends from the anchor, or from the current node when there is no
    // anchor.
    if (m_multiSelect && (modifiers & Qt::ShiftModifier))
    {
        TLumTreeNode* anchor = m_anchor ? m_anchor : m_selected;
        SelectRange(anchor, target);
    }
    else
        SelectOnly(target);
    emit OnInchingAdjust();
    MakeNodeVisible(target);
}

void TLumTreeList::keyPressEvent(QKeyEvent* event)
{
    UserAction();
    EnsureRows();
    const int count = static_cast<int>(m_rows.size());
    if (count == 0)
        return TLumWinControl::keyPressEvent(event);
    // -1 when nothing is selected or the selection is hidden; Down then goes to row 0.
    const int current = IsVisibleRow(m_selected) ? m_selected->m_row : -1;
    // Targets are clamped, so keys at either end stay on the first or the last row.
    const auto at = [this, count](int row) { return m_rows[static_cast<std::size_t>(std::clamp(row, 0, count - 1))]; };
    switch (event->key())
    {
    case Qt::Key_Up: MoveKeyboardSelection(at(current < 0 ? 0 : current - 1), event->modifiers()); break;
    case Qt::Key_Down: MoveKeyboardSelection(at(current + 1), event->modifiers()); break;
    case Qt::Key_Home: MoveKeyboardSelection(at(0), event->modifiers()); break;
    case Qt::Key_End: MoveKeyboardSelection(at(count - 1), event->modifiers()); break;
    case Qt::Key_PageUp:
        MoveKeyboardSelection(at(current < 0 ? 0 : current - PageRows(current, -1)), event->modifiers());
        break;
    case Qt::Key_PageDown:
        MoveKeyboardSelection(at(current < 0 ? 0 : current + PageRows(current, 1)), event->modifiers());
        break;
    case Qt::Key_Left:
        // Left and Right collapse and expand the current node, even when its row is hidden.
        if (m_selected)
            m_selected->SetExpanded(false);
        break;
    case Qt::Key_Right:
        if (m_selected)
            m_selected->SetExpanded(true);
        break;
    case Qt::Key_Space:
        if (m_selected)
            m_selected->SetSelected(!m_selected->m_selected);
        break;
    case Qt::Key_A:
        if (m_multiSelect && (event->modifiers() & Qt::ControlModifier))
        {
            // Ctrl+A marks every node, collapsed ones included, and emits no OnIndexChanged.
            ForEachNode(m_top,
                        [this](TLumTreeNode* n)
                        {
                            n->m_selected = true;
                            if (m_syncCheckSelect)
                                n->m_checked = true;
                        });
            update();
            break;
        }
        return TLumWinControl::keyPressEvent(event);
    default: return TLumWinControl::keyPressEvent(event);
    }
}

// ---- drag and drop ----

void TLumTreeList::StartDrag()
{
    std::vector<TLumTreeNode*> nodes = SelectedNodes();
    // A press on an unselected row drags just that row; otherwise the whole selection is dragged.
    if (!m_pressed->m_selected)
        nodes = {m_pressed};
    auto* data = new QMimeData;
    // The payload names this list and this process, and receivers require both to match.
    data->setData(QString::fromLatin1(kNodesMimeType),
                  QByteArray::number(m_id) + ' ' + QByteArray::number(QCoreApplication::applicationPid()));
    QStringList files;
    // The owner may supply local files so that targets outside the application receive URLs.
    emit OnDragToBrowser(QList<TLumTreeNode*>(nodes.begin(), nodes.end()), files);
    if (!files.isEmpty())
    {
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        data->setUrls(urls);
    }
    // exec blocks until the drag ends, so the press state is cleared first and is not left behind
    // afterwards.
    m_pressed = nullptr;
    m_pressedPart = kPartOutside;
    m_pressButton = Qt::NoButton;
    auto* drag = new QDrag(this); // Qt frees it with its parent or when the drag ends
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    update();
}

bool TLumTreeList::AcceptsDrag(const QMimeData* data) const
{
    // Only the private format, URLs or text are accepted, and only while drops are enabled.
    return m_dropTargetOn && data &&
           (data->hasFormat(QString::fromLatin1(kNodesMimeType)) || data->hasUrls() || data->hasText());
}

void TLumTreeList::UpdateDropTarget(QPoint point)
{
    QRect row;
    const THit hit = NodeAt(point, &row);
    // The upper half of a row means dropping above it; below the last row the target is null.
    const bool above = hit.Node && point.y() < row.center().y();
    // Only a change of target or side repaints, and both the old and the new rows are redrawn.
    if (hit.Node != m_dropTarget || above != m_dropAbove)
    {
        InvalidateNode(m_dropTarget);
        m_dropTarget = hit.Node;
        m_dropAbove = above;
        InvalidateNode(m_dropTarget);
    }
}

void TLumTreeList::dragEnterEvent(QDragEnterEvent* event)
{
    if (!AcceptsDrag(event->mimeData()))
        return event->ignore();
    UpdateDropTarget(event->position().toPoint());
    event->acceptProposedAction();
}

void TLumTreeList::dragMoveEvent(QDragMoveEvent* event)
{
    if (!AcceptsDrag(event->mimeData()))
        return event->ignore();
    UpdateDropTarget(event->position().toPoint());
    bool accept = true;
    // The owner may refuse a drop at the current position.
    emit OnDropTargetOver(m_dropTarget, m_dropAbove, accept);
    if (accept)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TLumTreeList::dragLeaveEvent(QDragLeaveEvent*)
{
    InvalidateNode(m_dropTarget);
    m_dropTarget = nullptr;
}

void TLumTreeList::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!AcceptsDrag(data))
        return event->ignore();
    UpdateDropTarget(event->position().toPoint());
    // The target and the side are kept before the marker is cleared.
    TLumTreeNode* target = m_dropTarget;
    const bool above = m_dropAbove;
    InvalidateNode(m_dropTarget);
    m_dropTarget = nullptr;
    const QString nodesType = QString::fromLatin1(kNodesMimeType);
    if (data->hasFormat(nodesType))
    {
        // Rows of a list: found through this process's registry by the list's id and taken
        // from its current selection. Any X client can offer these bytes, so nothing else
        // of them is used, and a drag from another process is not ours.
        const QByteArray payload = data->data(nodesType);
        // An oversized payload yields no fields, and so no list.
        const QList<QByteArray> fields = payload.size() <= kMaxNodesPayload ? payload.split(' ') : QList<QByteArray>();
        bool idOk = false;
        bool pidOk = false;
        const quint64 id = fields.size() == 2 ? fields[0].toULongLong(&idOk) : 0;
        const qint64 pid = fields.size() == 2 ? fields[1].toLongLong(&pidOk) : 0;
        // Both numbers must parse and the process id must be this one before the id is looked up.
        TLumTreeList* source = idOk && pidOk && pid == QCoreApplication::applicationPid() ? FindList(id) : nullptr;
        if (!source)
            return event->ignore();
        if (source != this)
        {
            bool accept = true;
            // Rows from another list need the owner's consent.
            emit OnCheckDropSource(source, accept);
            if (!accept)
                return event->ignore();
        }
        // The source list's current selection is what gets dropped, not a set of rows carried in
        // the payload.
        const std::vector<TLumTreeNode*> nodes = source->SelectedNodes();
        if (nodes.empty())
            return event->ignore();
        event->acceptProposedAction();
        emit OnDropObject(source, QList<TLumTreeNode*>(nodes.begin(), nodes.end()), target, above);
        return;
    }
    event->acceptProposedAction();
    if (data->hasUrls())
    {
        QStringList files;
        // Local files are gathered into one OnDropFiles; every other URL is reported on its own.
        for (const QUrl& url : data->urls())
        {
            if (url.isLocalFile())
                files << url.toLocalFile();
            else
                emit OnDropUrl(url.toString(), target, above);
        }
        if (!files.isEmpty())
            emit OnDropFiles(files, target, above);
        return;
    }
    // Plain text is passed on, trimmed, as a URL string.
    emit OnDropUrl(data->text().trimmed(), target, above);
}
