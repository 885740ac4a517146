#include "download/HttpTransfer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include <curl/curl.h>

namespace
{
// Pieces taken at a time while a speed limit holds: a twentieth of a second of the limit,
// so that the pace is even and a new limit is seen soon, but never tiny.
constexpr std::int64_t kMinLimitedPiece = 4096;
// curl reads up to this much from the socket at a time. Large enough that fast loopback
// and LAN transfers are not held up by call overhead.
constexpr long kReceiveBufferBytes = 128 * 1024;

void GlobalInit()
{
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)code;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A decimal number of at most 18 digits (so that it fits with room to add to it).
bool ReadNumber(std::string_view text, std::int64_t& value)
{
    if (text.empty() || text.size() > 18)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

struct TTransferState
{
    const THttpRequest& Request;
    THttpResult& Result;
    TRateLimiter Limiter;
    // The answer whose headers are coming in.
    THttpHead Head;
    bool HasLocation = false;
    bool Final = false; // the final answer's head has been handed on
};

bool IsRedirect(long status)
{
    return status >= 300 && status < 400;
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& state = *static_cast<TTransferState*>(context);
    const std::size_t length = size * count;
    if (state.Final)
        return length; // trailers after a chunked body
    const std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0)
    {
        // A new answer: of a redirect, an interim answer, or the final one.
        state.Head = THttpHead();
        state.HasLocation = false;
        const auto space = line.find(' ');
        std::int64_t status = 0;
        if (space != std::string_view::npos && ReadNumber(line.substr(space + 1, 3), status))
            state.Head.Status = static_cast<long>(status);
        return length;
    }
    const std::string text = Trim(line);
    if (!text.empty())
    {
        const auto colon = text.find(':');
        if (colon == std::string::npos)
            return length;
        const std::string name = Lower(Trim(std::string_view(text).substr(0, colon)));
        const std::string value = Trim(std::string_view(text).substr(colon + 1));
        if (name == "content-length")
        {
            std::int64_t contentLength = 0;
            state.Head.ContentLength = ReadNumber(value, contentLength) ? contentLength : -1;
        }
        else if (name == "content-range")
            ParseContentRange(value, state.Head);
        else if (name == "content-encoding")
            state.Head.ContentEncoding = Lower(value);
        else if (name == "location")
            state.HasLocation = !value.empty();
        return length;
    }

    // The blank line that ends a head.
    const long status = state.Head.Status;
    if (status >= 100 && status < 200)
        return length;
    if (IsRedirect(status) && state.HasLocation)
        return length; // curl follows it (or fails when the bound or the scheme forbid it)
    state.Final = true;
    state.Result.HeadSeen = true;
    state.Result.Head = state.Head;
    if (state.Request.OnHead && !state.Request.OnHead(state.Head))
    {
        state.Result.StoppedByReceiver = true;
        return 0;
    }
    return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& state = *static_cast<TTransferState*>(context);
    const std::size_t length = size * count;
    if (!state.Final)
        return length; // the body of a redirect
    TTransferControl* control = state.Request.Control;
    std::size_t offset = 0;
    while (offset < length)
    {
        if (control != nullptr && control->Aborted())
            return 0;
        const std::int64_t limit = control != nullptr ? control->SpeedLimit() : TRateLimiter::kUnlimited;
        state.Limiter.SetLimit(limit);
        std::size_t piece = length - offset;
        if (state.Limiter.Limited())
            piece = std::min<std::size_t>(
                piece, static_cast<std::size_t>(std::max(kMinLimitedPiece, state.Limiter.Limit() / 20)));
        if (state.Request.OnData && !state.Request.OnData(data + offset, piece))
        {
            state.Result.StoppedByReceiver = true;
            return 0;
        }
        offset += piece;
        state.Result.BodyBytes += static_cast<std::int64_t>(piece);
        if (state.Limiter.Limited())
        {
            const auto now = TRateLimiter::Clock::now();
            const auto pause = state.Limiter.Account(static_cast<std::int64_t>(piece), now);
            if (pause > TRateLimiter::Clock::duration::zero() && control != nullptr)
                control->WaitUntil(now + pause, limit);
        }
    }
    return length;
}

int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& state = *static_cast<TTransferState*>(context);
    return state.Request.Control != nullptr && state.Request.Control->Aborted() ? 1 : 0;
}

struct TCurlDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
} // namespace

bool ParseContentRange(const std::string& value, THttpHead& head)
{
    // bytes first-last/total
    const std::string text = Trim(value);
    if (Lower(text.substr(0, 6)) != "bytes ")
        return false;
    const std::string_view rest = std::string_view(text).substr(6);
    const auto dash = rest.find('-');
    const auto slash = rest.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return false;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = -1;
    if (!ReadNumber(rest.substr(0, dash), first) || !ReadNumber(rest.substr(dash + 1, slash - dash - 1), last) ||
        last < first)
        return false;
    const std::string_view totalText = rest.substr(slash + 1);
    if (totalText != "*" && (!ReadNumber(totalText, total) || total <= last))
        return false;
    head.HasContentRange = true;
    head.RangeFirst = first;
    head.RangeLast = last;
    head.RangeTotal = total;
    return true;
}

void TTransferControl::Abort()
{
    {
        std::lock_guard guard(m_lock);
        m_aborted.store(true, std::memory_order_release);
    }
    m_changed.notify_all();
}

void TTransferControl::SetSpeedLimit(std::int64_t bytesPerSecond)
{
    {
        std::lock_guard guard(m_lock);
        m_limit.store(bytesPerSecond, std::memory_order_release);
    }
    m_changed.notify_all();
}

void TTransferControl::WaitUntil(std::chrono::steady_clock::time_point deadline, std::int64_t seenLimit)
{
    std::unique_lock lock(m_lock);
    m_changed.wait_until(lock, deadline, [&] { return Aborted() || SpeedLimit() != seenLimit; });
}

bool THttpResult::Complete() const
{
    if (CurlCode != 0 || !HeadSeen || Aborted || StoppedByReceiver)
        return false;
    const bool decoded = !Head.ContentEncoding.empty() && Head.ContentEncoding != "identity";
    return Head.ContentLength < 0 || decoded || BodyBytes == Head.ContentLength;
}

THttpResult HttpGet(const THttpRequest& request)
{
    GlobalInit();
    THttpResult result;
    TTransferState state{request, result, {}, {}, false, false};
    std::unique_ptr<CURL, TCurlDeleter> handle(curl_easy_init());
    if (!handle)
    {
        result.CurlCode = CURLE_FAILED_INIT;
        result.Error = "cannot create a transfer";
        return result;
    }
    CURL* curl = handle.get();
    char errorText[CURL_ERROR_SIZE] = {};
    const std::string range = request.RangeStart > 0 ? std::to_string(request.RangeStart) + "-" : std::string();

    curl_easy_setopt(curl, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only the web's own schemes, also where a redirect points: a server must not be able
    // to send us to a local file or another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.MaxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.ConnectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.StallTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!request.UserAgent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.UserAgent.c_str());
    if (!range.empty())
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    if (request.DecodeContent)
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""); // every coding this build can undo
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(curl);
    result.CurlCode = static_cast<int>(code);
    result.Aborted = request.Control != nullptr && request.Control->Aborted();
    if (code != CURLE_OK)
        result.Error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    else if (!result.HeadSeen)
        result.Error = "no answer";
    else if (!result.Complete())
        result.Error = "the body ended before its announced length";
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
        result.EffectiveUrl = effective;
    return result;
}

std::string UrlFileName(const std::string& url)
{
    const std::size_t last = url.find_last_of("\\/:*?\"<>|");
    return last == std::string::npos ? url : url.substr(last + 1);
}

bool IsSafeFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string UrlForLog(std::string_view url)
{
    const auto cut = url.find_first_of("?#");
    if (cut == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, cut)) + "?...";
}
