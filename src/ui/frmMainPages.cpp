// The main window's pages: the two fixed tabs, the page tabs of portal pages and the page
// area that shows the selected one.
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStackedLayout>
#include <QWebEngineView>

#include <algorithm>

#include "common/QbLog.h"
#include "skin/LumButton.h"
#include "skin/LumImage.h"
#include "skin/LumTabControl.h"
#include "ui/OperateTip.h"
#include "ui/frmMain.h"

namespace
{
constexpr int kTabTop = 36;
constexpr int kTabHeight = 30;
constexpr int kFixedTabsLeft = 110;
constexpr int kFixedTabWidth = 80;
// The pause button: a quarter of the width of the four-state picture "ImgPause".
constexpr int kFlashStartSize = 64;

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

    // A toolkit panel that only passes skin changes on: a plain widget would stop them
    // before the pages' own controls.
    auto* pages = new TLumPanel(m_pnlMain);
    pages->SetSkinEnabled(false);
    m_pnlPages = pages;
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
    // The game centre starts loading as soon as its frame exists: the rest of the window is
    // built while the page comes. (A home that is no web address, as in tests, is shown
    // itself.)
    const bool web = m_home.scheme() == u"http" || m_home.scheme() == u"https";
    m_view->Navigate(web ? GameCenterUrl() : m_home);
    // The games' hosts live here, one shown at a time. Only native windows (the hosts and
    // their strips) sit in it: a native window makes its siblings native too, and the
    // skinned controls elsewhere must stay drawn on the window's own surface.
    m_pnlGame = new QWidget(m_pnlPages);
    m_pnlGame->setObjectName(QStringLiteral("pnlGame"));
    QPalette black = m_pnlGame->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_pnlGame->setPalette(black);
    m_pnlGame->setAutoFillBackground(true);
    m_pageStack->addWidget(m_pnlGame);
    // A paused Flash game: its darkened picture, stretched, with the button that resumes it.
    m_pnlFlashStop = new TLumPanel(m_pnlPages);
    m_pnlFlashStop->setObjectName(QStringLiteral("pnlFlashStop"));
    m_pnlFlashStop->SetSkinEnabled(false);
    m_flashPicture = new QLabel(m_pnlFlashStop);
    m_flashPicture->setObjectName(QStringLiteral("imgFlashStop"));
    m_flashPicture->setScaledContents(true);
    m_btnFlashStart = new TLumButton(m_pnlFlashStop);
    m_btnFlashStart->setObjectName(QStringLiteral("btnFlashStart"));
    m_btnFlashStart->setFixedSize(kFlashStartSize, kFlashStartSize);
    auto* stopLayout = new QGridLayout(m_pnlFlashStop);
    stopLayout->setContentsMargins(0, 0, 0, 0);
    stopLayout->addWidget(m_flashPicture, 0, 0);
    stopLayout->addWidget(m_btnFlashStart, 0, 0, Qt::AlignCenter);
    m_pageStack->addWidget(m_pnlFlashStop);
    connect(m_btnFlashStart, &TLumButton::OnClick, this, &TfrmMain::ResumeSelectedGame);
    // The selected page's tool bar; the bars themselves are put in by their owner.
    m_pnlBottom = new QWidget(m_pnlMain);
    m_pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    m_pnlBottom->setGeometry(0, m_pnlMain->height() - kBottomBarHeight, m_pnlMain->width(), kBottomBarHeight);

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
    emit OnSelectedPageChanged();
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
        emit OnSelectedPageChanged();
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
    else
    {
        m_tmrProgress->stop();
        ShowGamePage(*page);
        if (page->Kind() == TPageKind::WebGame)
            m_trTip->start();
        else
            m_trTip->stop();
    }
    SetSelectedGame(page->Host());
    RefreshBottomBar();
    emit OnSelectedPageChanged();
}

void TfrmMain::ShowGamePage(TPageObj& page)
{
    TVantor* host = page.Host();
    if (!host)
    {
        m_pageStack->setCurrentWidget(m_pnlGame);
        return;
    }
    if (host->Paused())
    {
        // The host has left its window and stopped: its darkened picture stands in.
        host->SetGameVisible(false);
        m_flashPicture->setPixmap(QPixmap::fromImage(host->Snapshot()));
        m_pageStack->setCurrentWidget(m_pnlFlashStop);
        return;
    }
    m_pageStack->setCurrentWidget(m_pnlGame);
    host->SetGameVisible(true);
    if (TfmOperateTip* strip = page.Strip(); strip && strip->Kind() != 0)
    {
        PlaceOperationStrip(page);
        strip->show();
        strip->raise();
    }
}

void TfrmMain::LeaveSelectedPage()
{
    // A game in full screen comes back to its tab before the tab is left.
    SetFullScreen(false);
    TPageObj* page = m_shownPage;
    m_shownPage = nullptr;
    SetSelectedGame(nullptr);
    if (!page)
        return;
    if (TfmOperateTip* strip = page->Strip())
        strip->hide();
    TVantor* host = page->Host();
    if (!host)
        return;
    // A Flash game is paused with its picture before its tab is left; any game left goes
    // quiet.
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

TPageObj* TfrmMain::KeptOrNewPage(std::int64_t pageId, bool takeHosted)
{
    const auto held =
        std::find_if(m_pages.begin(), m_pages.end(), [pageId](const auto& kept) { return kept->PageId() == pageId; });
    if (held != m_pages.end() && (takeHosted || !(*held)->Host()))
        return held->get();
    m_pages.push_back(std::make_unique<TPageObj>(pageId, TickMs()));
    return m_pages.back().get();
}

bool TfrmMain::OpenPageTab(const QString& title, const QUrl& url, bool splitter, bool captionFollowsTitle,
                           std::int64_t pageId)
{
    if (url.isEmpty())
        return false;
    SetFullScreen(false);
    bool added = false;
    int index = TabOfPage(pageId);
    TPageObj* page = nullptr;
    if (index < 0)
    {
        page = KeptOrNewPage(pageId, true);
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
        {
            if (page == m_shownPage)
                LeaveSelectedPage();
            emit OnRemoveHost(host->HostId());
        }
        if (TfmOperateTip* strip = page->Strip())
        {
            page->SetStrip(nullptr);
            strip->deleteLater();
        }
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

bool TfrmMain::AddGameTab(const QString& title, TVantor* host, std::int64_t pageId)
{
    if (!host)
        return false;
    SetFullScreen(false);
    int index = -1;
    for (int i = 0; i < m_tbList->TabCount(); ++i)
        if (PageOfTab(i) && PageOfTab(i)->Host() == host)
            index = i;
    if (index < 0)
    {
        index = TabOfPage(pageId);
        // The tab of this id shows another running game (two users of one game): the new
        // game gets a page of its own instead of ending that one.
        if (index >= 0 && PageOfTab(index)->Host() && PageOfTab(index)->Host() != host)
        {
            pageId = NewPageId();
            index = -1;
        }
    }
    bool added = false;
    TPageObj* page = nullptr;
    if (index < 0)
    {
        page = KeptOrNewPage(pageId, false);
        const QSignalBlocker quiet(m_tbList);
        index = m_tbList->AddTab(title, {}, true, page);
        added = true;
    }
    else
    {
        page = PageOfTab(index);
        if (!title.isEmpty())
            m_tbList->SetCaption(index, title);
    }
    if (page->Host() != host)
    {
        // The game's portal page makes room for the game itself.
        if (page == m_shownPage)
            LeaveSelectedPage();
        if (TfmWeb* frame = page->Frame())
        {
            m_pageStack->removeWidget(frame);
            page->DropFrame();
        }
        page->SetHost(host);
        if (host->parentWidget() != m_pnlGame)
            host->setParent(m_pnlGame);
        host->setGeometry(m_pnlGame->rect());
        // Until its tab is selected the game is not seen, and not heard.
        host->SetGameVisible(false);
        connect(host, &TVantor::OnStateChanged, this, &TfrmMain::OnHostStateChanged, Qt::UniqueConnection);
        connect(host, &QObject::destroyed, this, &TfrmMain::CloseTabsWithoutHost, Qt::QueuedConnection);
    }
    if (m_tbList->TabIndex() == index)
    {
        if (page != m_shownPage)
            OnPageTabChanged();
        else
            ShowGamePage(*page);
    }
    else
        m_tbList->SetTabIndex(index);
    QbLogFmt("TfrmMain.AddGameTab: page %lld, host %lld, %s", static_cast<long long>(page->PageId()),
             static_cast<long long>(host->HostId()), added ? "added" : "reused");
    emit OnPageTabsChanged();
    return added;
}

void TfrmMain::OnHostStateChanged(TVantor* host)
{
    // A host that ends by itself takes its tab with it.
    if (!host || host->State() != TVantor::TState::Ended)
        return;
    for (int i = 0; i < m_tbList->TabCount(); ++i)
        if (TPageObj* page = PageOfTab(i); page && page->Host() == host)
        {
            QbLogFmt("TfrmMain: the host of page %lld ended, its tab closes", static_cast<long long>(page->PageId()));
            // Later: the host is in the middle of telling its state.
            QMetaObject::invokeMethod(
                this,
                [this, id = page->PageId(), guard = QPointer<TVantor>(host)]
                {
                    const int index = TabOfPage(id);
                    if (index >= 0 && guard && PageOfTab(index)->Host() == guard)
                        CloseTab(index);
                },
                Qt::QueuedConnection);
            return;
        }
}

void TfrmMain::CloseTabsWithoutHost()
{
    // A game freed elsewhere (the host manager going, a restart) leaves its tab empty.
    for (int i = m_tbList->TabCount() - 1; i >= 0; --i)
        if (TPageObj* page = PageOfTab(i); page && page->Kind() != TPageKind::Page && !page->Host())
            CloseTab(i);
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
    if (TfmOperateTip* strip = page->Strip())
        strip->hide();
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

TfmWeb* TfrmMain::GamePageFrame(std::int64_t gameId) const
{
    for (int i = 0; i < m_tbList->TabCount(); ++i)
        if (const TPageObj* page = PageOfTab(i); page && page->PageId() == gameId && page->Frame() && !page->Host())
            return page->Frame();
    return nullptr;
}

QString TfrmMain::TabCaption(int index) const
{
    return m_tbList->Captions(index);
}

QRect TfrmMain::PageTabScreenRect(int index) const
{
    if (index < 0 || index >= m_tbList->TabCount())
        return {};
    const QRect tab = m_tbList->TabRect(index);
    return QRect(m_tbList->mapToGlobal(tab.topLeft()), tab.size());
}

QRect TfrmMain::PageTabCloseScreenRect(int index) const
{
    if (index < 0 || index >= m_tbList->TabCount())
        return {};
    const QRect button = m_tbList->CloseButtonRect(index);
    return button.isEmpty() ? QRect() : QRect(m_tbList->mapToGlobal(button.topLeft()), button.size());
}

TPageObj* TfrmMain::SelectedPage() const
{
    return PageOfTab(m_tbList->TabIndex());
}

QWidget* TfrmMain::ShownPage() const
{
    return m_pageStack->currentWidget();
}

TBottomBarState TfrmMain::BottomBarState() const
{
    TBottomBarState state;
    state.FullScreen = IsFullScreen();
    const TPageObj* page = m_tbList->TabIndex() >= 0 ? SelectedPage() : nullptr;
    TVantor* game = page ? page->Host() : nullptr;
    if (!game)
        return state;
    state.Kind = game->Kind() == TGameKind::Flash ? TBottomBarKind::Flash : TBottomBarKind::Game;
    state.Game = game;
    state.Muted = game->Muted();
    state.Paused = game->Paused();
    state.ScaleMode = game->ScaleMode();
    return state;
}

void TfrmMain::PlaceOperationStrip(TPageObj& page)
{
    if (TfmOperateTip* strip = page.Strip())
        strip->setGeometry(0, 0, m_pnlGame->width(), TfmOperateTip::HeightOf(strip->Kind()));
}

bool TfrmMain::ShowOperationStrip(std::int64_t pageId, int kind, const QString& userName, const QString& gameName)
{
    TPageObj* page = PageOfTab(TabOfPage(pageId));
    TVantor* host = page ? page->Host() : nullptr;
    if (!host || host->Kind() != TGameKind::Web)
    {
        QbLogFmt("TfrmMain: strip %d: page %lld is not a web game tab", kind, static_cast<long long>(pageId));
        return false;
    }
    TfmOperateTip* strip = page->Strip();
    if (!strip)
    {
        strip = new TfmOperateTip([this](QWidget* parent) { return new TfmWeb(m_profile, m_frameSettings, parent); },
                                  m_pnlGame);
        page->SetStrip(strip);
        const QPointer<TVantor> game(host);
        connect(strip, &TfmOperateTip::OnClosed, this,
                [game]
                {
                    // Closing the strip gives the game its input back and repaints it.
                    if (game)
                    {
                        game->BlockInput(false);
                        game->update();
                    }
                });
        connect(strip, &TfmOperateTip::OnSaveClicked, this, [this, pageId] { ShowOperationStrip(pageId, 1); });
    }
    QUrl registration;
    if (kind == 1)
    {
        // "保存" asks for the page with button value 1; the reminder gives its own value.
        const int button = strip->Kind() == 3 ? 1 : 0;
        registration = m_hooks.RegistrationUrl ? m_hooks.RegistrationUrl(pageId, host->GameId(), button) : QUrl();
        if (!registration.isValid())
        {
            QbLog().Log("TfrmMain: strip 1: no registration page in this build");
            return false;
        }
        // The registration page is seen over its game in the tab, not behind a game in
        // full screen.
        if (IsFullScreen() && m_fullScreenGame == host)
            SetFullScreen(false);
    }
    strip->ShowKind(kind, userName, gameName, registration);
    // Kind 1 takes the game's input while it is shown.
    host->BlockInput(strip->Kind() == 1);
    const bool shown = page == m_shownPage;
    PlaceOperationStrip(*page);
    strip->setVisible(shown && strip->Kind() != 0);
    if (shown && strip->Kind() != 0)
        strip->raise();
    QbLogFmt("TfrmMain: strip %d over page %lld", strip->Kind(), static_cast<long long>(pageId));
    emit OnPageTabsChanged();
    return true;
}
