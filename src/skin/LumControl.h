#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "skin/SkinManager.h"
#include "skin/SkinValues.h"

// Where a control docks inside its parent's contents rectangle.
enum class TAlign
{
    alNone,
    alTop,
    alBottom,
    alLeft,
    alRight,
    alClient,
};

// What a component tells a skin designer about itself (names of the attributes it reads).
struct TSkinSchema
{
    QString Name;
    QString CommonName;
    QString Kind;
    QStringList Attributes;
};

// Keeps a widget placed by its anchors and alignment when its parent is resized: anchored
// edges keep their distance to the parent's edges; an aligned widget docks inside the
// parent's contents margins in the order of the parent's children. Skinned windows are
// placed only this way (no layouts), so that the skin's "Position" stays exact.
class TLumPlacement final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumPlacement)

public:
    explicit TLumPlacement(QWidget* widget);

    int Anchors() const { return m_anchors; }
    void SetAnchors(int anchors) { m_anchors = anchors; }
    TAlign Align() const { return m_align; }
    void SetAlign(TAlign align);
    // The widget was placed anew: its anchored distances are those to the parent's edges now.
    void Rebase();

    // The placement helper of a widget, when it has one.
    static TLumPlacement* Of(const QWidget* widget);
    // Docks the aligned children of parent.
    static void AlignChildren(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Watch(QWidget* parent);
    void FollowParentResize(QSize oldSize, QSize newSize);

    QWidget* m_widget;
    QPointer<QWidget> m_parent;
    QSize m_parentSize; // the size the anchored distances were kept for
    int m_anchors = akLeft | akTop;
    TAlign m_align = TAlign::alNone;
};

// Sends a skin change on to a component's children: non-visual components and child
// widgets. A child that does not take it (not a skinned one) hands it to its own children.
void PassSkinChange(QObject* component, const TSkinChangedEvent& change);

// The reaction of every skinned window to a skin change: "Position", the children,
// "Anchors", a queued re-adjust of an auto-sized control, "Hide" (moves the window to
// -1,-1 at 0 x 0 instead of hiding it) - on a full reload only; else a repaint.
void RunCommonSkinRoutine(QWidget* window, const TSkinItem& item, const TSkinChangedEvent& change,
                          TLumPlacement& placement);

// The part both control bases share: skin enabling, hints, anchors and alignment, and the
// common reaction to a skin change. A control paints only what it is: no background fill.
class TLumControlBase : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumControlBase)

public:
    bool SkinEnabled() const { return m_skinEnabled; }
    void SetSkinEnabled(bool enabled) { m_skinEnabled = enabled; }
    const QString& Hint() const { return m_hint; }
    void SetHint(const QString& hint) { m_hint = hint; }
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool show) { m_showHint = show; }
    int Anchors() const { return m_placement->Anchors(); }
    void SetAnchors(int anchors) { m_placement->SetAnchors(anchors); }
    TAlign Align() const { return m_placement->Align(); }
    void SetAlign(TAlign align) { m_placement->SetAlign(align); }
    // The "Common" entry used when the control's own element is missing; empty = class name.
    const QString& StyleName() const { return m_styleName; }
    void SetStyleName(const QString& name) { m_styleName = name; }

    // The skin attributes this control reads, for a skin designer.
    virtual void SaveSkinSchema(TSkinSchema& schema) const;

protected:
    explicit TLumControlBase(QWidget* parent);

    bool event(QEvent* event) override;
    // Reads the control's own attributes (before the common routine places it). The item
    // is empty when the skin has none for the control: draw the built-in look.
    virtual void ApplySkin(const TSkinItem& item, bool full);
    // Sizes an auto-sized control to its content after a skin change (queued).
    virtual void ReAdjust() {}

private:
    void OnSkinChanged(const TSkinChangedEvent& change);

    TLumPlacement* m_placement;
    bool m_skinEnabled = true;
    bool m_showHint = false;
    QString m_hint;
    QString m_styleName;
};

// A control without focus and without children of its own (labels, images, buttons).
class TLumControl : public TLumControlBase
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumControl)

public:
    explicit TLumControl(QWidget* parent);
};

// A focusable control that holds children (panels, edits, lists). Not transparent, it fills
// itself with its palette's window colour; transparent, its parent shows through.
class TLumWinControl : public TLumControlBase
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumWinControl)

public:
    explicit TLumWinControl(QWidget* parent);

    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent);

private:
    bool m_transparent = false;
};
