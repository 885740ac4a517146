/*
 * Builds a skinned window of list, scrollbar and header samples, answers two text commands by
 * logging JSON, and renders one picture per visual state. The constructor fills a three-section
 * game tree tied to its own scrollbar, adds an empty and a loading list, four vertical and four
 * horizontal scrollbars, and two headers, one disabled. WriteScreenshots runs a table of shots,
 * each an Enter action, a settle, a grab and a Leave action that undoes the state. barStates
 * builds the scrollbar shots, using a separate bar per state so one state's leftovers cannot show
 * in another's picture.
 */
#include "TreeGalleryPage.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMouseEvent>
#include <QThread>

#include "skin/HintWindow.h"
#include "skin/LumAnimation.h"
#include "skin/LumForm.h"
#include "skin/LumHeader.h"
#include "skin/LumScrollBar.h"
#include "skin/LumTreeList.h"
#include "skin/SkinManager.h"

namespace
{
QJsonObject Bounds(const QRect& rect)
{
    return {{"x", rect.x()}, {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

void Send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Only presses and releases name LeftButton as the changing button. The caller supplies the
    // held set: Release passes none, and the rubber-band drag passes LeftButton so the move reads
    // as a drag.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, modifiers);
    QCoreApplication::sendEvent(target, &event);
}

void Hover(QWidget* target, QPoint at)
{
    Send(target, QEvent::MouseMove, at, Qt::NoButton);
}

void Press(QWidget* target, QPoint at)
{
    Hover(target, at);
    Send(target, QEvent::MouseButtonPress, at, Qt::LeftButton);
}

void Release(QWidget* target, QPoint at)
{
    Send(target, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

void Settle()
{
    // Five rounds of about 20 ms let queued paints and work finish before a grab.
    for (int i = 0; i < 5; ++i)
    {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

// Game names of several lengths and scripts, as the views show them.
const char* const kGames[] = {"问道",       "梦幻西游 Online", "Dragon Nest", "剑侠情缘网络版叁",
                              "神仙道",     "Legend of Mir 2", "天龙八部",    "植物大战僵尸",
                              "Kart Rider", "三国杀",          "街头篮球",    "QQ飞车"};
} // namespace

TTreeGalleryPage::TTreeGalleryPage(TSkinManager& skins, TLog log) : m_log(std::move(log))
{
    m_window.setObjectName(QStringLiteral("dlgTreeGallery"));
    m_window.setWindowTitle(QStringLiteral("Tree gallery"));
    m_window.resize(684, 520);
    m_window.move(520, 40);
    new TLumForm(&m_window);

    m_list = new TLumTreeList(&m_window);
    m_list->setObjectName(QStringLiteral("lstGames"));
    m_list->setGeometry(12, 40, 300, 240);
    m_bar = new TLumScrollBar(&m_window);
    m_bar->setObjectName(QStringLiteral("sbGames"));
    // The bar sits flush against the list's right edge: x 312 = 12 + 300, at the same top and
    // height.
    m_bar->setGeometry(312, 40, TLumScrollBar::kThickness, 240);
    m_list->SetVScrollBar(m_bar);
    // The whole tree is built between BeginUpdate and EndUpdate.
    m_list->BeginUpdate();
    const char* const sections[] = {"最近玩过", "我的收藏", "服务器历史"};
    int game = 0;
    // Each section takes the next eight names through a running counter, wrapping through the
    // twelve names with a modulo. The second section uses indexes 8 to 11, then 0 to 3.
    for (const char* section : sections)
    {
        TLumTreeNode* header = m_list->AddNode(QString::fromUtf8(section));
        header->SetHeight(24);
        header->SetExpanded(true);
        for (int i = 0; i < 8; ++i, ++game)
        {
            TLumTreeNode* row = m_list->AddNode(QString::fromUtf8(kGames[game % std::size(kGames)]), header);
            // Rows 1 and 5 of each section are 40 px tall and the rest 18 px; rows 0, 3 and 6 are
            // checked.
            row->SetHeight(i % 4 == 1 ? 40 : 18);
            row->SetChecked(i % 3 == 0);
            if (i == 2)
            {
                for (int j = 0; j < 2; ++j)
                    m_list->AddNode(QStringLiteral("%1 区").arg(j + 1), row);
                // Row 2 is game 2, 10 or 18, so only the first section's row with children starts
                // expanded.
                row->SetExpanded(game < 8);
            }
        }
    }
    // The top node at index 2, the third section added, is collapsed, so expanded and collapsed
    // sections both appear.
    m_list->TopNodes(2)->SetExpanded(false);
    m_list->EndUpdate();
    QObject::connect(m_list, &TLumTreeList::OnGetHint,
                     [](TLumTreeNode* node, int, QString& hint)
                     {
                         // With no node under the pointer, the hint is left unchanged.
                         if (node)
                             hint = node->Text();
                     });

    m_empty = new TLumTreeList(&m_window);
    m_empty->setObjectName(QStringLiteral("lstEmpty"));
    m_empty->setGeometry(344, 40, 328, 110);
    m_empty->SetEmptyInfo(QStringLiteral("暂无游戏记录"));
    m_loading = new TLumTreeList(&m_window);
    m_loading->setObjectName(QStringLiteral("lstLoading"));
    m_loading->setGeometry(344, 160, 328, 120);
    m_loading->SetEmptyInfo(QStringLiteral("正在加载游戏列表..."));
    m_loading->SetShowLoading(true);

    for (int i = 0; i < 4; ++i)
    {
        m_vbars[i] = new TLumScrollBar(&m_window);
        m_vbars[i]->setObjectName(QStringLiteral("sbVertical"));
        // Vertical bars are 28 px apart at x 12, 40, 68 and 96; horizontal ones are 30 px apart at
        // y 300 to 390.
        m_vbars[i]->setGeometry(12 + i * 28, 300, TLumScrollBar::kThickness, 140);
        // The fourth bar of each set differs only in the third argument, 1000 rather than 300. It
        // supplies the "-disabled" shots, and this page does not call setEnabled on it.
        m_vbars[i]->SetParams(0, 1000, i == 3 ? 1000 : 300, 200);
        m_hbars[i] = new TLumScrollBar(&m_window, Qt::Horizontal);
        m_hbars[i]->setObjectName(QStringLiteral("sbHorizontal"));
        m_hbars[i]->setGeometry(130, 300 + i * 30, 200, TLumScrollBar::kThickness);
        m_hbars[i]->SetParams(0, 1000, i == 3 ? 1000 : 300, 200);
    }
    m_header = new TLumHeader(&m_window);
    m_header->setObjectName(QStringLiteral("hdrColumns"));
    m_header->setGeometry(344, 300, 328, TLumHeader::kDefaultHeight);
    m_disabledHeader = new TLumHeader(&m_window);
    m_disabledHeader->setObjectName(QStringLiteral("hdrDisabled"));
    m_disabledHeader->setGeometry(344, 340, 328, TLumHeader::kDefaultHeight);
    // Both headers get the same three columns, 300 px in all, inside a 328 px width.
    for (TLumHeader* header : {m_header, m_disabledHeader})
    {
        header->AddColumn(QStringLiteral("游戏名称"), 140);
        header->AddColumn(QStringLiteral("大小"), 80);
        header->AddColumn(QStringLiteral("进度"), 80);
    }
    m_disabledHeader->setEnabled(false);
    skins.RegisterComponent(&m_window, true);
}

TTreeGalleryPage::~TTreeGalleryPage() = default;

void TTreeGalleryPage::Show()
{
    m_window.show();
    m_window.raise();
}

QJsonObject TTreeGalleryPage::Describe() const
{
    const QPoint origin = m_list->mapToGlobal(QPoint(0, 0));
    QJsonArray rows;
    for (int i = 0; i < m_list->VisibleCount(); ++i)
    {
        const TLumTreeNode* node = m_list->VisibleNodes(i);
        const QRect rect = m_list->NodeRect(node);
        // Visible rows whose NodeRect is empty are left out.
        if (!rect.isEmpty())
            rows.append(QJsonObject{{"text", node->Text()}, {"rect", Bounds(rect.translated(origin))}});
    }
    const QPoint barOrigin = m_bar->mapToGlobal(QPoint(0, 0));
    return {{"event", "tree"},
            {"list", Bounds(m_list->rect().translated(origin))},
            {"scrollY", m_list->ScrollY()},
            {"contentHeight", m_list->ContentHeight()},
            {"hot", m_list->HotNode() ? m_list->HotNode()->Text() : QString()},
            {"rows", rows},
            {"bar", Bounds(m_bar->rect().translated(barOrigin))},
            {"barPosition", m_bar->Position()},
            {"thumb", Bounds(m_bar->ThumbRect().translated(barOrigin))}};
}

bool TTreeGalleryPage::Execute(const QStringList& words)
{
    // words must be non-empty.
    const QString& command = words.front();
    if (command == QLatin1String("tree"))
        m_log(Describe());
    else if (command == QLatin1String("tree-hint"))
        m_log({{"event", "tree-hint"},
               {"visible", THintWindow::Instance().isVisible()},
               {"text", THintWindow::Instance().Text()}});
    else
        return false;
    return true;
}

void TTreeGalleryPage::WriteScreenshots(const TSave& save)
{
    struct TShot
    {
        QString Name;
        QWidget* Control;
        std::function<void()> Enter;
        std::function<void()> Leave;
    };
    // Aims 40 px right of a row's centre. A row rect at (0,42) sized 300x18 has centre (149,50),
    // giving (189,50).
    const auto rowPoint = [this](int visibleRow)
    { return m_list->NodeRect(m_list->VisibleNodes(visibleRow)).center() + QPoint(40, 0); };
    // Shared Leave for list shots. It releases away from the rows, clears both the single
    // selection and any multi-selection, turns multi-select off, scrolls to the top and sends
    // Leave.
    const auto clearList = [this]
    {
        Release(m_list, QPoint(-50, -50));
        m_list->SetSelected(nullptr);
        for (TLumTreeNode* node : m_list->SelectedNodes())
            node->SetSelected(false);
        m_list->SetMultiSelect(false);
        m_list->ScrollTo(0, 0);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(m_list, &leave);
    };
    // Expects four bars. Normal and arrow-hot use bars[0], hot uses bars[1], pressed uses bars[2],
    // and disabled uses bars[3].
    const auto barStates = [](const QString& name, TLumScrollBar* const* bars)
    {
        std::vector<TShot> shots;
        TLumScrollBar* bar = bars[0];
        shots.push_back({name + QStringLiteral("-normal"), bars[0], [] {}, [] {}});
        shots.push_back({name + QStringLiteral("-hot"), bars[1], [b = bars[1]] { Hover(b, b->ThumbRect().center()); },
                         [b = bars[1]] { Hover(b, QPoint(-5, -5)); }});
        shots.push_back({name + QStringLiteral("-pressed"), bars[2],
                         [b = bars[2]] { Press(b, b->ThumbRect().center()); },
                         [b = bars[2]] { Release(b, b->ThumbRect().center()); }});
        shots.push_back({name + QStringLiteral("-arrow-hot"), bars[0],
                         [bar] { Hover(bar, bar->ArrowRect(true).center()); }, [bar] { Hover(bar, QPoint(-5, -5)); }});
        shots.push_back({name + QStringLiteral("-disabled"), bars[3], [] {}, [] {}});
        return shots;
    };

    std::vector<TShot> shots = {
        {QStringLiteral("treelist"), m_list, [] {}, [] {}},
        {QStringLiteral("treelist-hot"), m_list, [&] { Hover(m_list, rowPoint(2)); }, clearList},
        {QStringLiteral("treelist-pressed"), m_list, [&] { Press(m_list, rowPoint(3)); }, clearList},
        {QStringLiteral("treelist-selected"), m_list,
         [&]
         {
             // Selection and hover land on different rows, rows 2 and 4, so both looks show at
             // once.
             m_list->SetSelected(m_list->VisibleNodes(2));
             Hover(m_list, rowPoint(4));
         },
         clearList},
        {QStringLiteral("treelist-scrolled"), m_list, [&] { m_list->ScrollTo(0, 96); }, clearList},
        {QStringLiteral("treelist-rubberband"), m_list,
         [&]
         {
             // Multi-select is turned on, then row 1 is pressed and dragged 60 px right and 70 px
             // down with the button held. No release comes until clearList.
             m_list->SetMultiSelect(true);
             const QPoint start = rowPoint(1);
             Press(m_list, start);
             Send(m_list, QEvent::MouseMove, start + QPoint(60, 70), Qt::LeftButton);
         },
         clearList},
        {QStringLiteral("treelist-empty"), m_empty, [] {}, [] {}},
        {QStringLiteral("treelist-loading"), m_loading, [] {}, [] {}},
        {QStringLiteral("header-normal"), m_header, [] {}, [] {}},
        {QStringLiteral("header-hot"), m_header, [this] { Hover(m_header, QPoint(180, 12)); },
         [this] { Hover(m_header, QPoint(-5, -5)); }},
        {QStringLiteral("header-pressed"), m_header, [this] { Press(m_header, QPoint(60, 12)); },
         [this] { Release(m_header, QPoint(-5, -5)); }},
        {QStringLiteral("header-disabled"), m_disabledHeader, [] {}, [] {}},
    };
    // The scrollbar shots are moved onto the end of the table, after the list and header shots.
    for (TShot& shot : barStates(QStringLiteral("scrollbar-v"), m_vbars))
        shots.push_back(std::move(shot));
    for (TShot& shot : barStates(QStringLiteral("scrollbar-h"), m_hbars))
        shots.push_back(std::move(shot));
    for (const TShot& shot : shots)
    {
        shot.Enter();
        Settle();
        QRect area = shot.Control->geometry().adjusted(-4, -4, 4, 4);
        // List shots also take in the scrollbar. The list area (8,36) sized 308x248 is united with
        // the bar's padded rect.
        if (shot.Control == m_list)
            area = area.united(m_bar->geometry().adjusted(-4, -4, 4, 4));
        save(shot.Name, m_window.grab(area).toImage());
        shot.Leave();
    }
    // A final picture of the whole window, with every shot's state undone.
    save(QStringLiteral("tree-gallery"), m_window.grab().toImage());
}
