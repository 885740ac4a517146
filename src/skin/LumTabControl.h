#pragma once

#include <functional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include "skin/LumControl.h"

class QMenu;
class QPainter;
class TLumImageList;

// One tab of a tab strip, in display order.
struct TTabItem
{
    QString Caption;
    QString ImageName;          // picture in the strip's Images; empty for none
    bool HasButton = false;     // a close button
    void* Data = nullptr;       // the owner's object for this tab, borrowed
    bool HasLeftButton = false; // a button at the tab's left edge
};

// What a point of the strip hits.
enum TTabHitCode : int
{
    thNone = 0,
    thTab = 1,         // a tab's body
    thButton = 2,      // its close button
    thScrollLeft = 3,  // the left scroll button
    thScrollRight = 4, // the right scroll button
    thLeftButton = 5,  // its left button
};

// The state a tab's part is drawn in, for the drawing take-overs: the column of the part's
// picture. Tab backgrounds: normal, hot, selected, selected and hot. Buttons: normal, hot,
// pressed, disabled.
enum TTabDrawColumn : int
{
    tdNormal = 0,
    tdHot = 1,
    tdSelected = 2,
    tdSelectedHot = 3,
    tdPressed = 2,
    tdDisabled = 3,
};

// The toolkit's tab strip: a row of tabs drawn from skin pictures, each with an optional close
// button and left button, and a pair of scroll buttons at the right end when the tabs do not
// fit. It holds no pages: each tab carries its owner's object and the owner reacts to the
// strip's signals. Signals with reference arguments are answered by direct connections.
//
// Skin attributes: "BackImage", "Margins", "TabImage" (normal, hot, selected, selected and
// hot), "TabMargin", "TabSpace", "BtnImage" (close button: normal, hot, pressed, disabled),
// "BtnOffset", "FontColor", "FontIndexColor", "ScrollBtnImage" (the left scroll button's four
// columns; the right one is drawn mirrored), "LeftBtnImage", "FixWidth", "FontName",
// "FontSize". An absent picture leaves its part undrawn.
class TLumTabControl : public TLumControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumTabControl)

public:
    static constexpr int kMinTabWidth = 20;
    static constexpr int kScrollGap = 4; // between the tab row and the scroll buttons
    static constexpr int kInitialWidth = 100;
    static constexpr int kInitialHeight = 25;
    static constexpr int kDefaultTabMargin = 10;
    static constexpr int kDefaultBtnOffset = 2;
    static constexpr int kHintPauseMs = 300;

    // The width of text in font; the strip measures captions through it (tests give exact
    // extents).
    using TTextMeasure = std::function<int(const QString& text, const QFont& font)>;

    explicit TLumTabControl(QWidget* parent);
    ~TLumTabControl() override;

    // Tabs
    int AddTab(const QString& caption, const QString& imageName = {}, bool hasButton = false, void* data = nullptr,
               bool hasLeftButton = false);
    void DeleteTab(int index);
    void Clear();
    int TabCount() const { return static_cast<int>(m_tabs.size()); }
    QString Captions(int index) const;
    void SetCaption(int index, const QString& caption);
    void* Data(int index) const;
    const TTabItem* Tab(int index) const;
    int TabAt(int x, int y) const;
    QRect TabRect(int index) const;
    void MakeTabVisible(int index);

    // Selection: -1 for none; a value outside -1 ... TabCount() - 1 is ignored.
    int TabIndex() const { return m_tabIndex; }
    void SetTabIndex(int index);

    // Properties
    bool AutoWidth() const { return m_autoWidth; }
    void SetAutoWidth(bool autoWidth);
    int TabMargin() const { return m_tabMargin; }
    void SetTabMargin(int margin);
    bool FixedTabMargin() const { return m_fixedTabMargin; }
    void SetFixedTabMargin(bool fixed) { m_fixedTabMargin = fixed; }
    bool OnlyShowIndexCaption() const { return m_onlyShowIndexCaption; }
    void SetOnlyShowIndexCaption(bool only);
    bool AutoChange() const { return m_autoChange; }
    void SetAutoChange(bool autoChange) { m_autoChange = autoChange; }
    bool FireBtnClickOnDblClick() const { return m_fireBtnClickOnDblClick; }
    void SetFireBtnClickOnDblClick(bool fire) { m_fireBtnClickOnDblClick = fire; }
    TLumImageList* Images() const { return m_images; }
    void SetImages(TLumImageList* images);
    QMenu* PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu* menu) { m_popupMenu = menu; }
    void SetTextMeasure(TTextMeasure measure);

    // Layout
    int TabWidth(int index) const;
    int ControlWidth() const;
    int RowWidth() const; // all tabs and the gaps between them
    bool Overflowing() const;
    int VisibleRowWidth() const;
    int ScrollOffset() const { return m_offset; }
    void SetScrollOffset(int offset);
    QMargins RowMargins() const { return m_margins; }
    int TabSpace() const { return m_tabSpace; }
    int BtnOffset() const { return m_btnOffset; }
    QRect ScrollButtonRect(bool right) const;

    // What the point hits; index receives the tab (-1 for none).
    int HitTest(QPoint point, int* index = nullptr) const;
    int HotIndex() const { return m_hotIndex; }
    int HotCode() const { return m_hotCode; }

    void SaveSkinSchema(TSkinSchema& schema) const override;

signals:
    void OnTabChanging(int newIndex, bool& allow);
    void OnTabChanged();
    void OnTabClick(int index);
    void OnBtnClick(int index);
    void OnLeftBtnClick(int index);
    void OnGetTabWidth(int index, int& width);
    void OnGetControlWidth(int& width);
    void OnHitTest(int index, int& hitCode, const QRect& tabRect, int x, int y);
    void OnGetHint(int x, int y, int hitCode, int index, QString& hint);
    // The take-overs: a handler that draws the part itself sets handled. rect is the tab's
    // (OnDrawItem, OnDrawTabBackImage), its caption area (OnDrawTabCaption) or its close
    // button (OnDrawTabButton); column is the TTabDrawColumn the part would be drawn in.
    void OnDrawItem(QPainter& painter, int index, const QRect& rect, int column, bool& handled);
    void OnDrawTabBackImage(QPainter& painter, int index, const QRect& rect, int column, bool& handled);
    void OnDrawTabCaption(QPainter& painter, int index, const QRect& rect, int column, bool& handled);
    void OnDrawTabButton(QPainter& painter, int index, const QRect& rect, int column, bool& handled);
    void OnSaveSkinSchema(TSkinSchema& schema);
    void OnSkinChange(const TSkinItem& item, bool full);

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void ReAdjust() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct TRowEntry
    {
        int Left = 0; // in the row, before the scroll offset
        int Width = 0;
    };

    std::vector<TRowEntry> Row() const;
    int TextWidth(const QString& text) const;
    int ScrollColumnWidth() const;
    int CloseColumnWidth() const;
    bool ShowsCaption(int index) const;
    QRect CloseButtonRect(const QRect& tab) const;
    QRect LeftButtonRect(const QRect& tab) const;
    int DefaultHit(int index, const QRect& tab, QPoint point) const;
    void ScrollLeftOneTab();
    void ClampOffset();
    void AfterBoundsChange();
    void ApplyAutoWidth();
    void ResetMouseState();
    void SetHot(int index, int code);
    void ShowHintNow();
    bool HasHandler(const char* signal) const;

    void PaintTab(QPainter& painter, int index, const QRect& tab);
    void PaintScrollButtons(QPainter& painter);

    std::vector<TTabItem> m_tabs;
    int m_tabIndex = -1;
    int m_offset = 0;
    bool m_autoWidth = false;
    int m_tabMargin = kDefaultTabMargin;
    bool m_fixedTabMargin = false;
    bool m_onlyShowIndexCaption = false;
    bool m_autoChange = false;
    bool m_fireBtnClickOnDblClick = true;
    QPointer<TLumImageList> m_images;
    QPointer<QMenu> m_popupMenu;
    TTextMeasure m_measure;

    // Skin
    QImage m_backImage;
    QMargins m_margins;
    QImage m_tabImage;
    int m_tabSpace = 0;
    QImage m_btnImage;
    int m_btnOffset = kDefaultBtnOffset;
    QColor m_fontColor{0x9A, 0xA3, 0xB2};
    QColor m_fontIndexColor{0xE8, 0xEA, 0xF0};
    QImage m_scrollImage;
    QImage m_leftBtnImage;
    int m_fixWidth = 0;

    // Mouse
    int m_hotIndex = -1;
    int m_hotCode = thNone;
    int m_downIndex = -1;
    int m_downCode = thNone;
    Qt::MouseButton m_downButton = Qt::NoButton;
    QPoint m_lastMouse{-1, -1};
    QTimer m_hintTimer;
    bool m_adjusting = false;
};
