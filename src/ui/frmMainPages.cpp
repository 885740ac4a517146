// The main window's pages: the two fixed tabs, the page tabs of portal pages and the page
// area that shows the selected one.
#include <QDateTime>
#include <QMenu>
#include <QPainter>
#include <QStackedLayout>
#include <QWebEngineView>

#include <algorithm>

#include "common/QbLog.h"
#include "skin/LumButton.h"
#include "skin/LumImage.h"
#include "skin/LumTabControl.h"
#include "ui/frmMain.h"

namespace
{
constexpr int kTabTop = 36;
constexpr int kTabHeight = 30;
constexpr int kFixedTabsLeft = 110;
constexpr int kFixedTabWidth = 80;

std::int64_t TickMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

void TfrmMain::BuildTabs()
{
    m_tbFixed = new TLumTabControl(this);
    m_tbFixed->setObjectName(QStringLiteral("tbFixed"));
    m_tbFixed->setGeometry(kFixedTabsLeft, kTabTop, kFixedTabWidth * 2 + 4, kTabHeight);
    m_tbFixed->AddTab(QStringLiteral("我的游戏"));
    m_tbFixed->AddTab(QStringLiteral("游戏中心"));
    m_tbList = new TLumTabControl(this);
    m_tbList->setObjectName(QStringLiteral("tbList"));
    const int listLeft = m_tbFixed->geometry().right() + 8;
    m_tbList->setGeometry(listLeft, kTabTop, kClientWidth - listLeft - 6, kTabHeight);
    m_tbList->SetAnchors(akLeft | akTop | akRight);
    m_tbList->SetAutoWidth(true);
    m_tbList->SetAutoChange(true);

    m_pnlPages = new QWidget(m_pnlMain);
    m_pnlPages->setObjectName(QStringLiteral("pnlPages"));
    m_pnlPages->setGeometry(0, 0, m_pnlMain->width(), m_pnlMain->height() - kBottomBarHeight);
    m_pageStack = new QStackedLayout(m_pnlPages);
    m_pageStack->setContentsMargins(0, 0, 0, 0);
    m_pnlMyGames = new TLumPanel(m_pnlPages);
    m_pnlMyGames->setObjectName(QStringLiteral("pnlMyGames"));
    m_pageStack->addWidget(m_pnlMyGames);
    m_view = new TfmWeb(m_profile, m_frameSettings, m_pnlPages);
    m_view->setObjectName(QStringLiteral("fmGameCenter"));
    m_pageStack->addWidget(m_view);

    connect(m_tbFixed, &TLumTabControl::OnTabChanged, this, &TfrmMain::OnFixedTabChanged);
    connect(m_tbList, &TLumTabControl::OnTabChanged, this, &TfrmMain::OnPageTabChanged);
    connect(m_tbList, &TLumTabControl::OnBtnClick, this, &TfrmMain::CloseTab);
    // The tab's caption as its hint.
    const auto hint = [](TLumTabControl* strip)
    {
        return [strip](int, int, int hitCode, int index, QString& text)
        {
            if (hitCode != thNone && index >= 0)
                text = strip->Captions(index);
        };
    };
    connect(m_tbFixed, &TLumTabControl::OnGetHint, this, hint(m_tbFixed));
    // The fixed tabs' captions are pictures of the skin when it has them: eight equal
    // columns, 0-3 unselected and 4-7 selected, each group normal, hot, pressed.
    connect(m_tbFixed, &TLumTabControl::OnSkinChange, this,
            [this](const TSkinItem& item, bool)
            {
                m_fixedCaptions[kMyGamesTab] = item.Picture("MyGamesCaption");
                m_fixedCaptions[kGameCenterTab] = item.Picture("GameHomeCaption");
            });
    connect(m_tbFixed, &TLumTabControl::OnDrawTabCaption, this,
            [this](QPainter& painter, int index, const QRect& rect, int column, bool& handled)
            {
                if (index < 0 || index > kGameCenterTab || m_fixedCaptions[index].isNull())
                    return;
                const QImage& strip = m_fixedCaptions[index];
                const bool selected = index == m_tbFixed->TabIndex();
                const int state = column == tdHot || column == tdSelectedHot ? 1 : 0;
                const QImage picture = StateColumn(strip, (selected ? 4 : 0) + state, 8);
                const QRect tab = m_tbFixed->TabRect(index);
                painter.drawImage(QRect(QPoint(tab.center().x() - picture.width() / 2 + 1,
                                               tab.center().y() - picture.height() / 2 + 1),
                                        picture.size()),
                                  picture);
                (void)rect;
                handled = true;
            });
    connect(m_tbList, &TLumTabControl::OnGetHint, this, hint(m_tbList));
    SelectFixedTab(kGameCenterTab);
}

void TfrmMain::SelectFixedTab(int index)
{
    if (index != kMyGamesTab && index != kGameCenterTab)
        return;
    if (m_tbFixed->TabIndex() == index)
    {
        // Already the fixed tab: a page tab may still be the one shown.
        if (m_tbList->TabIndex() >= 0)
            OnFixedTabChanged();
        return;
    }
    m_tbFixed->SetTabIndex(index);
}

int TfrmMain::FixedTabIndex() const
{
    return m_tbFixed->TabIndex();
}

void TfrmMain::OnFixedTabChanged()
{
    const int index = m_tbFixed->TabIndex();
    if (index < 0)
        return;
    LeaveSelectedPage();
    {
        const QSignalBlocker quiet(m_tbList);
        m_tbList->SetTabIndex(-1);
    }
    m_tmrProgress->stop();
    ShowFixedView(index);
    if (index != m_lastFixed)
        emit OnStatEvent(index > m_lastFixed ? 3 : 4);
    m_lastFixed = index;
    emit OnFixedTabSelected(index);
}

void TfrmMain::ShowFixedView(int index)
{
    m_pageStack->setCurrentWidget(index == kMyGamesTab ? static_cast<QWidget*>(m_pnlMyGames) : m_view);
    m_spSplit->hide();
    if (m_hooks.SideViews)
    {
        if (index == kMyGamesTab)
            m_hooks.SideViews->ShowMyGames(m_pnlMyGames);
        m_hooks.SideViews->SetLeftPanelMode(index == kMyGamesTab ? 1 : 2);
    }
    RefreshBottomBar();
}

void TfrmMain::OnPageTabChanged()
{
    const int index = m_tbList->TabIndex();
    if (index < 0)
    {
        // The last page tab went: the fixed tab of before comes back.
        m_shownPage = nullptr;
        const int fixed = std::clamp(m_lastFixed, kMyGamesTab, kGameCenterTab);
        const QSignalBlocker quiet(m_tbFixed);
        m_tbFixed->SetTabIndex(-1);
        m_tbFixed->SetTabIndex(fixed);
        ShowFixedView(fixed);
        m_tbFixed->update();
        return;
    }
    TPageObj* page = PageOfTab(index);
    if (!page)
        return;
    if (page != m_shownPage)
        LeaveSelectedPage();
    {
        const QSignalBlocker quiet(m_tbFixed);
        m_tbFixed->SetTabIndex(-1);
        m_tbFixed->update();
    }
    m_shownPage = page;
    if (TfmWeb* frame = page->Frame())
    {
        m_pageStack->setCurrentWidget(frame);
        // The frame loads its address when first shown or when it changed.
        frame->Refresh(false);
        m_tmrProgress->start();
        m_trTip->stop();
        m_spSplit->hide();
    }
    RefreshBottomBar();
}

void TfrmMain::LeaveSelectedPage()
{
    TPageObj* page = m_shownPage;
    m_shownPage = nullptr;
    if (!page || !page->Host())
        return;
    // A Flash game is paused with its picture before its tab is left; any game left goes
    // quiet.
    TVantor* host = page->Host();
    if (host->Kind() == TGameKind::Flash && !host->Paused())
        host->Pause();
    host->SetGameVisible(false);
}

TfmWeb* TfrmMain::CreateFrame()
{
    auto* frame = new TfmWeb(m_profile, m_frameSettings, m_pnlPages);
    connect(frame, &TfmWeb::OnNewWindow, this, &TfrmMain::OnNewWindowUrl);
    connect(frame, &TfmWeb::OnOpenLink, this, &TfrmMain::OnOpenLink);
    connect(frame, &TfmWeb::OnCommand, this, &TfrmMain::OnWebCommand);
    connect(frame, &TfmWeb::OnLoaded, this,
            [this, frame](const QUrl& url)
            { emit OnPageLoaded(!frame->Failed(), url.toString(QUrl::RemoveQuery), frame->View()->title()); });
    const auto retitle = [this, frame](const QString& title, bool fromPage)
    {
        for (int i = 0; i < m_tbList->TabCount(); ++i)
            if (TPageObj* page = PageOfTab(i); page && page->Frame() == frame)
            {
                if (fromPage || page->CaptionFollowsTitle)
                    m_tbList->SetCaption(i, title);
                return;
            }
    };
    connect(frame, &TfmWeb::OnWebTitle, this, [retitle](const QString& title) { retitle(title, false); });
    connect(frame, &TfmWeb::OnTitle, this, [retitle](const QString& title) { retitle(title, true); });
    m_pageStack->addWidget(frame);
    emit OnFrameCreated(frame);
    return frame;
}

bool TfrmMain::OpenPageTab(const QString& title, const QUrl& url, bool splitter, bool captionFollowsTitle,
                           std::int64_t pageId)
{
    if (url.isEmpty())
        return false;
    LeaveFullScreen();
    bool added = false;
    int index = TabOfPage(pageId);
    TPageObj* page = nullptr;
    if (index < 0)
    {
        const auto held = std::find_if(m_pages.begin(), m_pages.end(),
                                       [pageId](const auto& kept) { return kept->PageId() == pageId; });
        if (held != m_pages.end())
            page = held->get();
        else
        {
            m_pages.push_back(std::make_unique<TPageObj>(pageId, TickMs()));
            page = m_pages.back().get();
        }
        const QSignalBlocker quiet(m_tbList);
        index = m_tbList->AddTab(title, {}, true, page);
        added = true;
    }
    else
    {
        page = PageOfTab(index);
        m_tbList->SetCaption(index, title);
    }
    if (!page->Frame() || page->Host())
    {
        // A game's tab becomes its portal page: the game's host ends.
        if (TVantor* host = page->TakeHost())
            emit OnRemoveHost(host->HostId());
        page->SetFrame(CreateFrame());
    }
    page->SplitterCollapsed = !splitter;
    page->CaptionFollowsTitle = captionFollowsTitle;
    page->Frame()->SetURL(url);
    if (m_tbList->TabIndex() == index)
        OnPageTabChanged();
    else
        m_tbList->SetTabIndex(index);
    QbLogFmt("TfrmMain.OpenPageTab: page %lld, %s", static_cast<long long>(pageId), added ? "added" : "reused");
    emit OnPageTabOpened(title, url, pageId > 0 ? pageId : 0);
    emit OnPageTabsChanged();
    return added;
}

std::int64_t TfrmMain::OpenNewPageTab(const QString& title, const QUrl& url, bool splitter)
{
    const std::int64_t pageId = NewPageId();
    OpenPageTab(title, url, splitter, true, pageId);
    return pageId;
}

void TfrmMain::CloseTab(int index)
{
    TPageObj* page = PageOfTab(index);
    if (!page)
        return;
    // A game's portal page takes the game's download with it.
    if (page->Frame() && page->PageId() > 0 && m_hooks.StopGameDownload)
        m_hooks.StopGameDownload(page->PageId());
    if (page == m_shownPage)
        LeaveSelectedPage();
    if (page->Frame())
        m_pageStack->removeWidget(page->Frame());
    m_tbList->DeleteTab(index);
    if (TVantor* host = page->TakeHost())
        emit OnRemoveHost(host->HostId());
    const auto held =
        std::find_if(m_pages.begin(), m_pages.end(), [page](const auto& kept) { return kept.get() == page; });
    if (held != m_pages.end())
        m_pages.erase(held);
    emit OnPageTabsChanged();
}

bool TfrmMain::CloseTabOfPage(std::int64_t pageId)
{
    const int index = TabOfPage(pageId);
    if (index < 0)
        return false;
    CloseTab(index);
    return true;
}

bool TfrmMain::SetTabCaption(std::int64_t pageId, const QString& title)
{
    const int index = TabOfPage(pageId);
    if (index < 0)
        return false;
    m_tbList->SetCaption(index, title);
    emit OnPageTabsChanged();
    return true;
}

void TfrmMain::SelectPreviousTab()
{
    const int count = m_tbList->TabCount();
    if (count == 0)
        return;
    const int index = m_tbList->TabIndex();
    m_tbList->SetTabIndex(index <= 0 ? count - 1 : index - 1);
}

void TfrmMain::SelectNextTab()
{
    const int count = m_tbList->TabCount();
    if (count == 0)
        return;
    const int index = m_tbList->TabIndex();
    m_tbList->SetTabIndex(index < 0 || index >= count - 1 ? 0 : index + 1);
}

int TfrmMain::PageTabCount() const
{
    return m_tbList->TabCount();
}

int TfrmMain::PageTabIndex() const
{
    return m_tbList->TabIndex();
}

TPageObj* TfrmMain::PageOfTab(int index) const
{
    return static_cast<TPageObj*>(m_tbList->Data(index));
}

int TfrmMain::TabOfPage(std::int64_t pageId) const
{
    for (int i = 0; i < m_tbList->TabCount(); ++i)
        if (const TPageObj* page = PageOfTab(i); page && page->PageId() == pageId)
            return i;
    return -1;
}

QString TfrmMain::TabCaption(int index) const
{
    return m_tbList->Captions(index);
}

TPageObj* TfrmMain::SelectedPage() const
{
    return PageOfTab(m_tbList->TabIndex());
}

QWidget* TfrmMain::ShownPage() const
{
    return m_pageStack->currentWidget();
}
