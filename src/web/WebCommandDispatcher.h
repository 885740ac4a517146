#pragma once

#include <cstddef>
#include <deque>
#include <set>
#include <string_view>

class IWebDownloadTasks;
class IWebLaunchOperations;
class IWebPageTabs;
class TUrlListManager;

// How a page command ended.
enum class TWebCommandOutcome
{
    kDone,
    kIgnored,     // 104 and 109: nothing to do here
    kUnknown,     // no such command
    kMalformed,   // the Param is not a JSON object the reader takes
    kRefused,     // a value the command does not accept
    kNotFound,    // the target has no such page or task
    kUnavailable, // the target is not part of this build
    kFailed,      // the target threw
};
const char* OutcomeName(TWebCommandOutcome outcome);

struct TWebCommandRecord
{
    int CmdId = 0;
    TWebCommandOutcome Outcome = TWebCommandOutcome::kDone;
};

// Carries out the commands that the operator's pages send through window.external,
// from the main program's frames and forwarded by game hosts alike. Runs on the main
// thread. A refused or malformed command does nothing and leaves one log line that never
// holds the Param (it may carry a login token). An exception of a target ends at this
// entry: it goes to the exception log and the command counts as failed.
class TWebCommandDispatcher final
{
public:
    static constexpr std::size_t kRecentCommands = 50;

    TWebCommandDispatcher(IWebLaunchOperations& launch, const TUrlListManager& urlLists);
    TWebCommandDispatcher(const TWebCommandDispatcher&) = delete;
    TWebCommandDispatcher& operator=(const TWebCommandDispatcher&) = delete;

    // Targets may come and go (nullptr: not available); their owners clear them before
    // they are freed.
    void SetPageTabs(IWebPageTabs* tabs) { m_tabs = tabs; }
    void SetDownloadTasks(IWebDownloadTasks* tasks) { m_tasks = tasks; }

    // param: the page's Param as UTF-8. The second parameter of a call is read by no command.
    TWebCommandOutcome Execute(int cmdId, std::string_view param);

    // The latest commands, oldest first, at most kRecentCommands.
    const std::deque<TWebCommandRecord>& Recent() const { return m_recent; }

private:
    TWebCommandOutcome Run(int cmdId, std::string_view param);
    void Record(int cmdId, TWebCommandOutcome outcome);

    IWebLaunchOperations& m_launch;
    const TUrlListManager& m_urlLists;
    IWebPageTabs* m_tabs = nullptr;
    IWebDownloadTasks* m_tasks = nullptr;
    std::deque<TWebCommandRecord> m_recent;
    std::set<int> m_lenientLogged; // commands whose lenient Param has been logged once
};
