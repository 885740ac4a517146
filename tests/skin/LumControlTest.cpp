/*
 * Drives skinned forms and controls offscreen against a small skin package that the fixture writes
 * to a folder. The tests check that registering a form places, hides and anchors its named
 * children from the skin. They check that the form's mask cuts away the frame picture's
 * transparent corners, and that a message redirector paints its frame and drags the form only when
 * transparent. They also check docking inside contents margins, and that the form's own move loop
 * carries grouped forms, snaps to another form and obeys a veto. The fixture writes the pictures,
 * loads and selects the skin before any test names its children and calls RegisterComponent. The
 * children's object names match the skin's element names.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>

#include "SkinFixture.h"
#include "common/QbExceptionLog.h"
#include "skin/LumButton.h"
#include "skin/LumForm.h"
#include "skin/MessageRedirector.h"

namespace
{
// The skin package body. dlgTest takes its frame from Common\Form; each button entry gives
// Position as x,y,width,height; pnlFrame's BackColor is what the redirector test later reads back
// as pure green.
const std::string kFormBody = R"(
<Zenla>
  <dlgTest RedirectTo="Common\Form" Margins="6,30,6,6">
    <btnPlaced Position="20,40,80,24" TextColors="-1,-1,-1,-1"/>
    <btnHidden Position="20,70,80,24" Hide="1"/>
    <btnAnchored Position="100,100,50,20" Anchors="right,bottom"/>
    <pnlFrame Margins="4,5,6,7" BackColor="-16711936"/>
  </dlgTest>
</Zenla>
<Common>
  <Form Image="Frame.png" SeperateX="10" SeperateY="10" CloseImage="Close.png" Caption="-1" Margins="6,30,6,6"/>
</Common>)";

// A 20 x 20 opaque frame picture whose four corner pixels are transparent; the mask test expects
// exactly those corners to be cut from the form at every size.
QImage RoundedFrame()
{
    QImage picture(20, 20, QImage::Format_ARGB32);
    picture.fill(QColor(40, 44, 52));
    for (const QPoint corner : {QPoint(0, 0), QPoint(19, 0), QPoint(0, 19), QPoint(19, 19)})
        picture.setPixelColor(corner, Qt::transparent);
    return picture;
}

class TLumControlTest : public testing::Test
{
protected:
    TLumControlTest() : m_folder(91, kFormBody)
    {
        m_folder.WritePicture("Frame.png", RoundedFrame());
        m_folder.WritePicture("Close.png", FilledPicture(64, 16, Qt::red));
        // Pictures must exist in the folder before LoadSkin reads the package.
        EXPECT_TRUE(m_manager.LoadSkin("Zenla", m_folder.Path()));
        m_form.setObjectName("dlgTest");
        // 300 x 200 is the client size. After registration, the frame margins 6,30,6,6 make the
        // form 300 + 6 + 6 = 312 wide and 200 + 30 + 6 = 236 high.
        m_form.resize(300, 200);
        // Selected here, so that every RegisterComponent in the tests applies a chosen skin.
        m_manager.SelectSkin(0, 0, true, false, 0);
    }

    TSkinFolder m_folder;
    TSkinManager m_manager;
    QWidget m_form;
};
} // namespace

TEST_F(TLumControlTest, PositionHideAndAnchorsFromTheSkin)
{
    TLumForm skin(&m_form);
    auto* placed = new TLumButton(&m_form);
    placed->setObjectName("btnPlaced");
    auto* hidden = new TLumButton(&m_form);
    hidden->setObjectName("btnHidden");
    auto* anchored = new TLumButton(&m_form);
    anchored->setObjectName("btnAnchored");
    // Registered after the children exist and carry their names, so that the skin's entries can
    // find them.
    m_manager.RegisterComponent(&m_form, true);
    m_form.show();

    EXPECT_EQ(placed->geometry(), QRect(20, 40, 80, 24));
    // Hide="1" leaves the button shown but moves it to -1,-1 with no size.
    EXPECT_EQ(hidden->geometry(), QRect(-1, -1, 0, 0));
    EXPECT_FALSE(hidden->isHidden());
    EXPECT_EQ(anchored->Anchors(), akRight | akBottom);
    const QSize before = m_form.size();
    // Growing by 40 x 30 moves a right- and bottom-anchored child by the same amount, keeping its
    // size: 100 + 40 = 140 and 100 + 30 = 130.
    m_form.resize(before + QSize(40, 30));
    EXPECT_EQ(anchored->geometry(), QRect(140, 130, 50, 20));
    // The form grew around its client area by the frame's margins.
    EXPECT_EQ(before, QSize(312, 236));
    EXPECT_EQ(m_form.contentsMargins(), QMargins(6, 30, 6, 6));
}

TEST_F(TLumControlTest, FormRegionCutsTheFrameCornersAndFollowsResizes)
{
    TLumForm skin(&m_form);
    m_manager.RegisterComponent(&m_form, true);
    m_form.show();
    // 312 x 236 is the registered size, and 40 x 40 is twice the frame picture. The corners must
    // be cut after each resize, not only at the first one.
    for (const QSize size : {QSize(312, 236), QSize(400, 300), QSize(40, 40)})
    {
        m_form.resize(size);
        const QRegion mask = m_form.mask();
        // The picture's transparent bottom-right pixel lands on the form's last pixel, while the
        // pixel diagonally inside it stays in the mask.
        EXPECT_FALSE(mask.contains(QPoint(size.width() - 1, size.height() - 1)));
        EXPECT_TRUE(mask.contains(QPoint(size.width() - 2, size.height() - 2)));
        EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    }
    // The close button is a quarter of its picture wide, at the top right.
    EXPECT_EQ(skin.CloseButton().size(), QSize(16, 16));
    // QRect::right is inclusive, so a button flush with the 6-pixel right margin ends at width - 6
    // - 1.
    EXPECT_EQ(skin.CloseButton().geometry().right(), m_form.width() - 6 - 1);
    // The minimum size equals the 20 x 20 frame picture.
    EXPECT_EQ(m_form.minimumSize(), QSize(20, 20));
}

TEST_F(TLumControlTest, RedirectorPaintsFrameAndRefusesWindowedControls)
{
    TLumForm skin(&m_form);
    QWidget frame(&m_form);
    frame.setObjectName("pnlFrame");
    TMessageRedirector redirector(&frame);
    redirector.SetAttached(&frame);
    // Of finds the redirector from the widget it is attached to.
    EXPECT_EQ(TMessageRedirector::Of(&frame), &redirector);
    m_manager.RegisterComponent(&m_form, true);
    // Registering applies pnlFrame's own Margins from the skin, not the form's.
    EXPECT_EQ(frame.contentsMargins(), QMargins(4, 5, 6, 7));
    frame.resize(10, 10);
    const QImage painted = frame.grab().toImage();
    // The grab paints the frame with its skin BackColor.
    EXPECT_EQ(painted.pixelColor(5, 5), QColor(0, 255, 0));

    // A press on a frame's own surface drags the form only when the frame is transparent
    // (the offscreen platform has no window manager: the form's own move loop follows).
    m_form.show();
    frame.move(40, 60);
    // The same press-move-release runs twice: first opaque, then transparent. Only the transparent
    // pass may move the form by the mouse's 30,20.
    for (const bool transparent : {false, true})
    {
        redirector.SetTransparent(transparent);
        // Reset each pass, so that the expected position is 100,100 plus the drag.
        m_form.move(100, 100);
        const QPoint start = frame.mapToGlobal(QPoint(2, 2));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(start), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // Only the press goes to the frame; the move and release go to the form, whose own move
        // loop follows the mouse.
        QApplication::sendEvent(&frame, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(m_form.mapFromGlobal(start + QPoint(30, 20))),
                         QPointF(start + QPoint(30, 20)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&m_form, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(start + QPoint(30, 20)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&m_form, &release);
        EXPECT_EQ(m_form.pos(), transparent ? QPoint(130, 120) : QPoint(100, 100)) << transparent;
    }

    // A second redirector on the same widget takes it over: Of returns the newest, and the first
    // reports no attached widget.
    TMessageRedirector other(&frame);
    other.SetAttached(&frame);
    EXPECT_EQ(TMessageRedirector::Of(&frame), &other);
    EXPECT_EQ(redirector.Attached(), nullptr);

    TLumWinControl control(&m_form);
    // The attach must throw EAssertionFailed. Reaching ADD_FAILURE means it returned normally.
    try
    {
        redirector.SetAttached(&control);
        ADD_FAILURE() << "attached to a windowed control";
    }
    catch (const EAssertionFailed& failed)
    {
        EXPECT_NE(std::string(failed.what()).find("TMessageRedirector Can not attach to TLumWinControl."),
                  std::string::npos);
    }
}

// The parent grows to 300 x 150, so the contents rect is 290 x 140 from 5,5. The top control takes
// a 20-high strip, 5..24. The left control takes 30 wide from y 25 with the remaining 120. The
// client control fills the rest: x 35, 290 - 30 = 260 wide.
TEST(LumPlacementTest, AlignDocksInsideTheContentsMargins)
{
    QWidget parent;
    parent.resize(200, 100);
    parent.setContentsMargins(5, 5, 5, 5);
    TLumWinControl top(&parent);
    top.resize(10, 20);
    top.SetAlign(TAlign::alTop);
    TLumWinControl left(&parent);
    left.resize(30, 10);
    left.SetAlign(TAlign::alLeft);
    TLumWinControl client(&parent);
    client.SetAlign(TAlign::alClient);
    parent.show();
    // The expectations are checked after this resize, so they hold for a relayout and not only for
    // the first layout.
    parent.resize(300, 150);
    EXPECT_EQ(top.geometry(), QRect(5, 5, 290, 20));
    EXPECT_EQ(left.geometry(), QRect(5, 25, 30, 120));
    EXPECT_EQ(client.geometry(), QRect(35, 25, 260, 120));
}

namespace
{
// Sends a left-button event to the form at a global point. The button is held for press and move
// and released on the release.
void MouseOn(QWidget& form, QEvent::Type type, QPoint global)
{
    const QPointF local = form.mapFromGlobal(QPointF(global));
    QMouseEvent event(type, local, QPointF(global), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &event);
}

// The caller owns the returned parentless window.
QWidget* TopLevel(QRect bounds)
{
    // Frameless, so that a window's position is its frame's, as the skin forms' are.
    auto* window = new QWidget(nullptr, Qt::FramelessWindowHint);
    window->setGeometry(bounds);
    window->show();
    return window;
}
} // namespace

// The program's own move loop, used when other forms take part: the group moves along,
// snapping forms pull the dragged one within 10 pixels, a handler may refuse a step.
TEST(LumFormDragTest, GroupMovesSnapPullsAndAHandlerVetoes)
{
    // The cases start from this rectangle: its right edge is at x 300, where touching begins, and
    // its bottom at y 200.
    std::unique_ptr<QWidget> form(TopLevel(QRect(100, 100, 200, 100)));
    TLumForm skin(form.get());
    form->setGeometry(100, 100, 200, 100);
    std::unique_ptr<QWidget> touching(TopLevel(QRect(300, 100, 50, 50))); // beside the right edge
    std::unique_ptr<QWidget> chained(TopLevel(QRect(350, 100, 50, 50)));  // beside touching only
    std::unique_ptr<QWidget> apart(TopLevel(QRect(600, 600, 50, 50)));    // touches nothing
    std::unique_ptr<QWidget> magnet(TopLevel(QRect(100, 400, 300, 40)));  // a snapping form below
    // The group handler offers three forms. Only forms touching the dragged one move: touching
    // always, chained only through touching with GroupMove, apart never.
    QObject::connect(&skin, &TLumForm::OnGetGroupForm,
                     [&](QList<QWidget*>& forms) { forms << touching.get() << chained.get() << apart.get(); });
    QObject::connect(&skin, &TLumForm::OnGetSnapedForm, [&](QList<QWidget*>& forms) { forms << magnet.get(); });
    // A step is refused only when its proposed x equals refused.x; at -1 no case below is refused.
    QPoint refused(-1, -1);
    QObject::connect(&skin, &TLumForm::OnDraging,
                     [&](QPoint& position, bool& allow) { allow = position.x() != refused.x(); });

    struct TCase
    {
        const char* Name;
        bool GroupMove;
        QPoint Mouse; // where the mouse goes from (150, 150)
        QPoint Form;
        QPoint Touching;
        QPoint Chained;
    };
    const TCase cases[] = {
        {"touching form moves along", false, QPoint(170, 160), QPoint(120, 110), QPoint(320, 110), QPoint(350, 100)},
        {"with GroupMove the chain too", true, QPoint(170, 160), QPoint(120, 110), QPoint(320, 110), QPoint(370, 110)},
        // Bottom edge 4 pixels above the magnet's top: pulled onto it, left edges lined up.
        {"snaps onto the form below", false, QPoint(157, 345), QPoint(100, 300), QPoint(300, 300), QPoint(350, 100)},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Reset before each case, because the previous case moved the forms.
        form->move(100, 100);
        touching->move(300, 100);
        chained->move(350, 100);
        skin.SetGroupMove(c.GroupMove);
        MouseOn(*form, QEvent::MouseButtonPress, QPoint(150, 150));
        MouseOn(*form, QEvent::MouseMove, c.Mouse);
        MouseOn(*form, QEvent::MouseButtonRelease, c.Mouse);
        EXPECT_EQ(form->pos(), c.Form);
        EXPECT_EQ(touching->pos(), c.Touching);
        EXPECT_EQ(chained->pos(), c.Chained);
        EXPECT_EQ(apart->pos(), QPoint(600, 600));
    }
    // A refused step leaves everything where it was.
    form->move(100, 100);
    touching->move(300, 100);
    // A 30-pixel move from 150 to 180 proposes x 100 + 30 = 130, which the handler refuses.
    refused = QPoint(130, 0);
    MouseOn(*form, QEvent::MouseButtonPress, QPoint(150, 150));
    MouseOn(*form, QEvent::MouseMove, QPoint(180, 150));
    MouseOn(*form, QEvent::MouseButtonRelease, QPoint(180, 150));
    EXPECT_EQ(form->pos(), QPoint(100, 100));
    EXPECT_EQ(touching->pos(), QPoint(300, 100));
    // Maximised, a press starts no drag.
    form->showMaximized();
    // Taken after maximising, so that the check is only that the press and move left the maximised
    // position alone.
    const QPoint maximised = form->pos();
    MouseOn(*form, QEvent::MouseButtonPress, maximised + QPoint(50, 50));
    MouseOn(*form, QEvent::MouseMove, maximised + QPoint(90, 90));
    EXPECT_EQ(form->pos(), maximised);
}
