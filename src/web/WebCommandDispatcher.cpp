/*
 * Runs one page command by id: it checks that the id is known, reads the Param as a JSON object,
 * reads the command's fields, and calls the launch operations, the page tabs or the download
 * tasks. Each result becomes an outcome. Execute is the entry point; it wraps Run so that an
 * exception becomes kFailed, and it records every outcome in a bounded history. The tab and task
 * targets are pointers that each command checks, while the launch operations and URL lists are
 * references. Log lines carry only the command id and a fixed reason.
 */
#include "web/WebCommandDispatcher.h"

#include <exception>
#include <optional>

#include "common/QbExceptionLog.h"
#include "common/QbLog.h"
#include "common/WebUrl.h"
#include "services/UrlListManager.h"
#include "web/WebCommandTargets.h"
#include "web/WebCommands.h"
#include "web/WebParam.h"

namespace
{
// Strip kinds passed to ShowOperationStrip for commands 112 and 113.
constexpr int kStripLoginSuccess = 2;
constexpr int kStripTrialAccount = 3;

// The reason is a constant text, so no page data reaches the log line.
TWebCommandOutcome Refuse(int cmdId, const char* why)
{
    QbLogFmt("web command %d refused: %s", cmdId, why);
    return TWebCommandOutcome::kRefused;
}

// target begins the sentence: "page tabs are" logs as "page tabs are not available in this build".
TWebCommandOutcome Unavailable(int cmdId, const char* target)
{
    QbLogFmt("web command %d: %s not available in this build", cmdId, target);
    return TWebCommandOutcome::kUnavailable;
}

TWebCommandOutcome FoundOrNot(int cmdId, bool found, const char* what)
{
    if (found)
        return TWebCommandOutcome::kDone;
    QbLogFmt("web command %d: no such %s", cmdId, what);
    return TWebCommandOutcome::kNotFound;
}

// Commands accepted at all; any other id ends as kUnknown before its Param is read.
bool IsKnown(int cmdId)
{
    switch (cmdId)
    {
    case WebCmd::kLogin:
    case WebCmd::kOpenPage:
    case WebCmd::kOpenGame:
    case WebCmd::kTitle:
    case WebCmd::kStopTask:
    case WebCmd::kRemoveTask:
    case WebCmd::kNoOp:
    case WebCmd::kLoginStrip:
    case WebCmd::kTrialStrip:
    case WebCmd::kCloseTab:
    case WebCmd::kTabCaption: return true;
    default: return false;
    }
}
} // namespace

const char* OutcomeName(TWebCommandOutcome outcome)
{
    switch (outcome)
    {
    case TWebCommandOutcome::kDone: return "done";
    case TWebCommandOutcome::kIgnored: return "ignored";
    case TWebCommandOutcome::kUnknown: return "unknown";
    case TWebCommandOutcome::kMalformed: return "malformed";
    case TWebCommandOutcome::kRefused: return "refused";
    case TWebCommandOutcome::kNotFound: return "not found";
    case TWebCommandOutcome::kUnavailable: return "unavailable";
    case TWebCommandOutcome::kFailed: return "failed";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to the enum.
    return "?";
}

TWebCommandDispatcher::TWebCommandDispatcher(IWebLaunchOperations& launch, const TUrlListManager& urlLists)
    : m_launch(launch), m_urlLists(urlLists)
{
}

TWebCommandOutcome TWebCommandDispatcher::Execute(int cmdId, std::string_view param)
{
    // Stays kFailed when Run throws, so the record below still gets an outcome.
    TWebCommandOutcome outcome = TWebCommandOutcome::kFailed;
    try
    {
        outcome = Run(cmdId, param);
    }
    catch (...)
    {
        QbLogFmt("web command %d failed", cmdId);
        ReportException(std::current_exception());
    }
    Record(cmdId, outcome);
    return outcome;
}

void TWebCommandDispatcher::Record(int cmdId, TWebCommandOutcome outcome)
{
    m_recent.push_back({cmdId, outcome});
    // Trims from the front after each push, so at most kRecentCommands entries remain, oldest
    // first; the 51st push drops the first entry.
    while (m_recent.size() > kRecentCommands)
        m_recent.pop_front();
}

TWebCommandOutcome TWebCommandDispatcher::Run(int cmdId, std::string_view text)
{
    if (!IsKnown(cmdId))
    {
        QbLogFmt("web command %d is unknown", cmdId);
        return TWebCommandOutcome::kUnknown;
    }
    // 104 and 109 are ignored before parsing, so even a malformed Param yields kIgnored.
    if (cmdId == WebCmd::kTitle || cmdId == WebCmd::kNoOp)
        return TWebCommandOutcome::kIgnored;

    const std::optional<TWebParam> param = TWebParam::Parse(text);
    if (!param)
    {
        QbLogFmt("web command %d: the parameter is not a JSON object", cmdId);
        return TWebCommandOutcome::kMalformed;
    }
    // insert's second is true only the first time an id is added, so the lenient notice appears
    // once per command id for this dispatcher's life.
    if (param->Form() == TWebParam::TForm::kLenient && m_lenientLogged.insert(cmdId).second)
        QbLogFmt("web command %d: the parameter uses single quotes or unquoted names", cmdId);

    switch (cmdId)
    {
    case WebCmd::kLogin:
    {
        const auto login = ReadLoginCommand(*param);
        if (!login)
            return Refuse(cmdId, "the user id does not fit in 32 bits");
        // A user id of zero or below is passed as logged out; a missing uid reads as 0.
        m_launch.SetLoginState(login->UserId, login->UserName, login->UserId > 0, login->IsTemp, login->Token);
        return TWebCommandOutcome::kDone;
    }
    case WebCmd::kOpenPage:
    {
        const TOpenPageCommand page = ReadOpenPageCommand(*param);
        const auto url = ParseWebUrl(page.Url);
        if (!url)
            return Refuse(cmdId, "not an absolute http or https address");
        // The serialised form of the parsed address, not the page's text, is what the black list
        // checks and the tab opens, so both see the same address.
        const std::string address = url->Serialize();
        if (m_urlLists.CheckUrl(address) == TUrlListManager::kDrop)
            return Refuse(cmdId, "the address is on the black list");
        // The address checks come before the availability check, so a bad address is refused even
        // when no tabs exist.
        if (!m_tabs)
            return Unavailable(cmdId, "page tabs are");
        m_launch.ShowMainWindow();
        m_tabs->OpenPageTab(page.Title, address, page.PageId);
        return TWebCommandOutcome::kDone;
    }
    case WebCmd::kOpenGame:
    {
        const auto info = ReadGameInfo(*param);
        if (!info)
            return Refuse(cmdId, "no info1 and info2 objects");
        // A false from OpenGameFromInfo counts as kRefused, with no log line here.
        return m_launch.OpenGameFromInfo(*info) ? TWebCommandOutcome::kDone : TWebCommandOutcome::kRefused;
    }
    case WebCmd::kStopTask:
    case WebCmd::kRemoveTask:
    {
        const auto task = ReadGameTaskCommand(*param);
        // The hash is checked before the target, so a bad hash is refused even when download tasks
        // are absent.
        if (!task)
            return Refuse(cmdId, "the hash is not 32 hexadecimal digits, or all zero");
        if (!m_tasks)
            return Unavailable(cmdId, "download tasks are");
        const bool found = cmdId == WebCmd::kStopTask ? m_tasks->StopGameTask(task->GameId, task->Hash)
                                                      : m_tasks->RemoveGameTask(task->GameId, task->Hash);
        return FoundOrNot(cmdId, found, "download task");
    }
    case WebCmd::kLoginStrip:
    case WebCmd::kTrialStrip:
    case WebCmd::kCloseTab:
    case WebCmd::kTabCaption:
    {
        // Unlike 102, 106 and 107, these commands check the target first and read the Param only
        // when tabs exist.
        if (!m_tabs)
            return Unavailable(cmdId, "page tabs are");
        const TPageCommand page = ReadPageCommand(*param);
        bool found = false;
        if (cmdId == WebCmd::kLoginStrip)
            found = m_tabs->ShowOperationStrip(page.PageId, kStripLoginSuccess, page.UserName, page.GameName);
        else if (cmdId == WebCmd::kTrialStrip)
            found = m_tabs->ShowOperationStrip(page.PageId, kStripTrialAccount, {}, {});
        else if (cmdId == WebCmd::kCloseTab)
            found = m_tabs->CloseTabOfPage(page.PageId);
        else
            found = m_tabs->SetTabCaption(page.PageId, page.Title);
        return FoundOrNot(cmdId, found,
                          cmdId == WebCmd::kLoginStrip || cmdId == WebCmd::kTrialStrip ? "web game tab" : "tab");
    }
    default: return TWebCommandOutcome::kUnknown;
    }
}
