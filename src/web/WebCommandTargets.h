#pragma once

#include <cstdint>
#include <string>

struct TGameInfo;

// What the page commands act on. The main window, the transfer manager and the launch
// operations implement these; a command whose target is not there in this build is
// logged and does nothing. Texts are UTF-8. Every call comes on the main thread.

// The main window's page tabs (commands 102, 112-115). A page id names one tab for its
// whole life (a game's page and its game tab use the game id).
class IWebPageTabs
{
public:
    virtual ~IWebPageTabs() = default;

    // Opens (or reuses and retitles) the page tab of pageId on url and selects it. url is
    // an absolute http or https address that the URL lists let into a tab.
    virtual void OpenPageTab(const std::string& title, const std::string& url, std::int64_t pageId) = 0;
    // Closes the tab of that page; false when there is none.
    virtual bool CloseTabOfPage(std::int64_t pageId) = 0;
    // Sets the caption of the tab of that page; false when there is none.
    virtual bool SetTabCaption(std::int64_t pageId, const std::string& title) = 0;
    // Shows the operation strip of kind 2 (login success: userName, gameName) or 3 (trial
    // account) over the tab of that page, and only when that tab is a web game tab: never
    // over another tab, and never closing one. False when it is not shown.
    virtual bool ShowOperationStrip(std::int64_t pageId, int kind, const std::string& userName,
                                    const std::string& gameName) = 0;
};

// The transfer manager's download tasks of games (commands 106 and 107).
class IWebDownloadTasks
{
public:
    virtual ~IWebDownloadTasks() = default;

    // hash: 32 lower-case hexadecimal digits, never all zero. With gameId > 0 only a task
    // of that game is touched; a task of another game with the same hash is left alone.
    // False when no task matched.
    virtual bool StopGameTask(std::int64_t gameId, const std::string& hash) = 0;
    // Cancels the task and deletes its files.
    virtual bool RemoveGameTask(std::int64_t gameId, const std::string& hash) = 0;
};

// The launch operations that page commands start (101, 102, 103).
class IWebLaunchOperations
{
public:
    virtual ~IWebLaunchOperations() = default;

    // The token is a credential: it is stored, never logged.
    virtual void SetLoginState(std::int32_t userId, const std::string& name, bool loggedIn, bool isTemp,
                               const std::string& token) = 0;
    // Shows the main window when it is hidden, restoring it when it is minimised.
    virtual void ShowMainWindow() = 0;
    // Opens or installs the game a page described; false when nothing was started.
    virtual bool OpenGameFromInfo(const TGameInfo& info) = 0;
};
