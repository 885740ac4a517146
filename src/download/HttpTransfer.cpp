#include "download/HttpTransfer.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>

#include <curl/curl.h>
#include <zlib.h>

#include "common/GlobalFunc.h"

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

// A decimal number of at most 18 digits (so that it fits with room to add to it).
bool ReadNumber(std::string_view text, std::int64_t& value)
{
    if (text.empty() || text.size() > 18)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Follows a gzip or deflate coded body: decodes it, or only checks it, and tells whether
// its compressed stream has ended.
class TContentDecoder final
{
public:
    enum class TStep
    {
        Ok,
        Broken,  // not a valid stream of its coding
        Stopped, // the sink refused the decoded bytes
    };
    using TSink = std::function<bool(const char* data, std::size_t length)>;

    // coding: "gzip", "x-gzip" or "deflate"; false for any other.
    static bool Knows(const std::string& coding)
    {
        return coding == "gzip" || coding == "x-gzip" || coding == "deflate";
    }

    explicit TContentDecoder(const std::string& coding) : m_gzip(coding != "deflate") { Begin(false); }
    ~TContentDecoder()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    TContentDecoder(const TContentDecoder&) = delete;
    TContentDecoder& operator=(const TContentDecoder&) = delete;

    bool Ended() const { return m_ended; }

    // Feeds the next coded bytes; sink (may be empty: only checked) gets the decoded ones.
    TStep Feed(const char* data, std::size_t length, const TSink& sink)
    {
        if (!m_ready)
            return TStep::Broken;
        const bool first = m_fed == 0;
        m_fed += length;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = static_cast<uInt>(length);
        for (;;)
        {
            // What follows the end of the stream is not part of the body (as with curl's
            // decoding: neither further gzip members nor padding).
            if (m_ended)
                return TStep::Ok;
            m_stream.next_out = reinterpret_cast<Bytef*>(m_out);
            m_stream.avail_out = sizeof(m_out);
            const int code = inflate(&m_stream, Z_NO_FLUSH);
            const std::size_t produced = sizeof(m_out) - m_stream.avail_out;
            if (code == Z_DATA_ERROR && first && !m_gzip && !m_raw && m_stream.total_out == 0)
            {
                // "deflate" sent without its zlib wrapper, as some servers do.
                inflateEnd(&m_stream);
                if (!Begin(true))
                    return TStep::Broken;
                m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
                m_stream.avail_in = static_cast<uInt>(length);
                continue;
            }
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
                return TStep::Broken;
            if (produced > 0 && sink && !sink(m_out, produced))
                return TStep::Stopped;
            if (code == Z_STREAM_END)
            {
                m_ended = true;
                continue;
            }
            if (m_stream.avail_in == 0 && m_stream.avail_out != 0)
                return TStep::Ok; // all taken, nothing held back
            if (code == Z_BUF_ERROR && m_stream.avail_out != 0)
                return TStep::Ok;
        }
    }

private:
    bool Begin(bool raw)
    {
        m_raw = raw;
        m_stream = z_stream{};
        // gzip: 16 + 15; deflate: the zlib wrapper (32 + 15 also takes gzip), or none.
        const int windowBits = raw ? -15 : (m_gzip ? 16 + 15 : 32 + 15);
        m_ready = inflateInit2(&m_stream, windowBits) == Z_OK;
        return m_ready;
    }

    const bool m_gzip;
    bool m_raw = false;
    bool m_ready = false;
    bool m_ended = false;
    std::uint64_t m_fed = 0;
    z_stream m_stream{};
    char m_out[64 * 1024];
};

struct TTransferState
{
    const THttpRequest& Request;
    THttpResult& Result;
    TRateLimiter Limiter;
    // The answer whose headers are coming in.
    THttpHead Head;
    bool HasLocation = false;
    bool Final = false; // the final answer's head has been handed on
    // Set for the final answer when its content coding is followed.
    std::unique_ptr<TContentDecoder> Decoder;
    bool Decoding = false; // the decoded bytes are handed on, not the coded ones
};

bool IsIdentity(const std::string& coding)
{
    return coding.empty() || coding == "identity";
}

void BreakBody(THttpResult& result, CURLcode code, std::string error)
{
    result.BodyBroken = true;
    result.BodyErrorCode = static_cast<int>(code);
    result.Error = std::move(error);
}

// Decides, once the receiver has taken the final head, whether the body can be whole at
// all and how its content coding is followed. False stops the transfer.
bool PrepareBody(TTransferState& state)
{
    const THttpHead& head = state.Head;
    THttpResult& result = state.Result;
    if (head.Status == 206 && head.HasContentRange && head.ContentLength >= 0 &&
        head.ContentLength != head.RangeLast - head.RangeFirst + 1)
    {
        BreakBody(result, CURLE_WEIRD_SERVER_REPLY,
                  "the answer's Content-Length (" + std::to_string(head.ContentLength) +
                      ") is not the length of its Content-Range (" +
                      std::to_string(head.RangeLast - head.RangeFirst + 1) + ")");
        return false;
    }
    if (IsIdentity(head.ContentEncoding) || head.ContentLength == 0)
        return true;
    if (state.Request.DecodeContent)
    {
        if (!TContentDecoder::Knows(head.ContentEncoding))
        {
            BreakBody(result, CURLE_BAD_CONTENT_ENCODING, "unknown content coding " + head.ContentEncoding);
            return false;
        }
        state.Decoder = std::make_unique<TContentDecoder>(head.ContentEncoding);
        state.Decoding = true;
    }
    else if (head.Status == 200 && head.ContentLength < 0 && !head.Chunked &&
             TContentDecoder::Knows(head.ContentEncoding))
    {
        // Kept as it came, but only its coding can tell where a body without length ends.
        state.Decoder = std::make_unique<TContentDecoder>(head.ContentEncoding);
    }
    result.CodingFollowed = state.Decoder != nullptr;
    return true;
}

// Hands one piece of the body as it came to the receiver (decoded, when decoding).
bool HandOn(TTransferState& state, const char* data, std::size_t length)
{
    THttpResult& result = state.Result;
    const auto& onData = state.Request.OnData;
    auto deliver = [&](const char* piece, std::size_t size)
    {
        if (onData && !onData(piece, size))
        {
            result.StoppedByReceiver = true;
            return false;
        }
        result.BodyBytes += static_cast<std::int64_t>(size);
        return true;
    };
    result.WireBytes += static_cast<std::int64_t>(length);
    if (!state.Decoder)
        return deliver(data, length);
    const TContentDecoder::TStep step =
        state.Decoder->Feed(data, length, state.Decoding ? TContentDecoder::TSink(deliver) : TContentDecoder::TSink());
    result.CodingEnded = state.Decoder->Ended();
    if (step == TContentDecoder::TStep::Broken)
    {
        BreakBody(result, CURLE_BAD_CONTENT_ENCODING, "the body's " + state.Head.ContentEncoding + " coding is broken");
        return false;
    }
    if (step == TContentDecoder::TStep::Stopped)
        return false;
    return state.Decoding || deliver(data, length);
}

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
    const std::string text = TrimBlanks(line);
    if (!text.empty())
    {
        const auto colon = text.find(':');
        if (colon == std::string::npos)
            return length;
        const std::string name = LowerAscii(TrimBlanks(std::string_view(text).substr(0, colon)));
        const std::string value = TrimBlanks(std::string_view(text).substr(colon + 1));
        if (name == "content-length")
        {
            std::int64_t contentLength = 0;
            state.Head.ContentLength = ReadNumber(value, contentLength) ? contentLength : -1;
        }
        else if (name == "content-range")
            ParseContentRange(value, state.Head);
        else if (name == "content-encoding")
            state.Head.ContentEncoding = LowerAscii(value);
        else if (name == "transfer-encoding")
            state.Head.Chunked = LowerAscii(value).find("chunked") != std::string::npos;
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
    if (state.Head.Chunked)
        state.Head.ContentLength = -1; // the chunks tell the length, not the header
    state.Result.HeadSeen = true;
    state.Result.Head = state.Head;
    if (state.Request.OnHead && !state.Request.OnHead(state.Head))
    {
        state.Result.StoppedByReceiver = true;
        return 0;
    }
    return PrepareBody(state) ? length : 0;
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
        if (!HandOn(state, data + offset, piece))
            return 0;
        offset += piece;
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

struct TSlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
} // namespace

bool ParseContentRange(const std::string& value, THttpHead& head)
{
    // bytes first-last/total
    const std::string text = TrimBlanks(value);
    if (LowerAscii(text.substr(0, 6)) != "bytes ")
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
    if (CurlCode != 0 || !HeadSeen || Aborted || StoppedByReceiver || BodyBroken)
        return false;
    if (Head.ContentLength >= 0 && WireBytes != Head.ContentLength)
        return false;
    if (Head.Status == 206 && (!Head.HasContentRange || WireBytes != Head.RangeLast - Head.RangeFirst + 1))
        return false;
    return !CodingFollowed || CodingEnded;
}

int THttpResult::ErrorCode() const
{
    if (Aborted)
        return CURLE_ABORTED_BY_CALLBACK;
    if (BodyBroken)
        return BodyErrorCode;
    if (StoppedByReceiver)
        return 0;
    if (CurlCode != 0)
        return CurlCode;
    return !HeadSeen || Complete() ? 0 : CURLE_PARTIAL_FILE;
}

THttpResult HttpGet(const THttpRequest& request)
{
    GlobalInit();
    THttpResult result;
    TTransferState state{request, result, {}, {}, false, false, {}, false};
    std::unique_ptr<CURL, TCurlDeleter> handle(curl_easy_init());
    if (!handle)
    {
        result.CurlCode = CURLE_FAILED_INIT;
        result.Error = "cannot create a transfer";
        return result;
    }
    CURL* curl = handle.get();
    char errorText[CURL_ERROR_SIZE] = {};
    std::string range;
    if (request.RangeStart > 0 || request.RangeEnd >= 0)
        range = std::to_string(request.RangeStart) + "-" +
                (request.RangeEnd >= 0 ? std::to_string(request.RangeEnd) : std::string());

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
    // Content codings are undone here, where the end of the compressed stream is seen;
    // curl does not tell a stream cut short from a whole one.
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    std::unique_ptr<curl_slist, TSlistDeleter> headers;
    if (request.DecodeContent)
    {
        headers.reset(curl_slist_append(nullptr, "Accept-Encoding: gzip, deflate"));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }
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
    if (result.BodyBroken)
    {
        // Error has its own words already.
    }
    else if (code != CURLE_OK)
        result.Error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    else if (!result.HeadSeen)
        result.Error = "no answer";
    else if (result.CodingFollowed && !result.CodingEnded)
        result.Error = "the compressed body ended before its end";
    else if (result.Head.Status == 206 && !result.Complete())
        result.Error = "the body is not as long as its Content-Range";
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
