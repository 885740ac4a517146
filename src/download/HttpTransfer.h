#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "download/RateLimiter.h"

// One HTTP GET on the calling thread, the protocol work shared by both downloaders:
// http and https only (also after a redirect), redirects followed up to a bound, no
// cookies kept, an optional byte range that the caller judges itself, content decoding
// for documents, a speed limit that may change while the transfer runs, and an abort that
// any thread may give. Whether the body arrived whole is decided here, once, for every
// caller (THttpResult::Complete).

// What the final answer (after redirects) says about its body.
struct THttpHead
{
    long Status = 0;
    std::int64_t ContentLength = -1; // -1: not announced
    bool HasContentRange = false;    // a well-formed "bytes first-last/total" was sent
    std::int64_t RangeFirst = 0;
    std::int64_t RangeLast = -1;
    std::int64_t RangeTotal = -1; // -1: "*"
    std::string ContentEncoding;  // lower case, "" for none
    bool Chunked = false;         // Transfer-Encoding: chunked (ContentLength is then -1)
};

// Parses the value of a Content-Range header ("bytes 0-499/1234", "bytes 0-499/*");
// false for anything else, including "bytes */1234".
bool ParseContentRange(const std::string& value, THttpHead& head);

// The steering of a running transfer, shared with the threads that cancel it or change its
// speed. Both take effect at once, also while the transfer pauses for its speed limit.
class TTransferControl final
{
public:
    void Abort();
    bool Aborted() const { return m_aborted.load(std::memory_order_acquire); }

    // Bytes per second; see TRateLimiter::SetLimit for the values that mean "no limit".
    void SetSpeedLimit(std::int64_t bytesPerSecond);
    std::int64_t SpeedLimit() const { return m_limit.load(std::memory_order_acquire); }

    // Waits until deadline, an abort, or a speed limit other than seenLimit.
    void WaitUntil(std::chrono::steady_clock::time_point deadline, std::int64_t seenLimit);

private:
    std::atomic<bool> m_aborted{false};
    std::atomic<std::int64_t> m_limit{TRateLimiter::kUnlimited};
    std::mutex m_lock;
    std::condition_variable m_changed;
};

struct THttpRequest
{
    static constexpr long kMaxRedirects = 10;

    std::string Url;
    std::int64_t RangeStart = 0; // > 0: ask for the bytes from here to the end
    std::int64_t RangeEnd = -1;  // >= 0: ask for the bytes from RangeStart up to this one only
    // Ask for gzip or deflate and hand on the decoded body. Off, nothing is asked for and
    // the body is handed on as the server sent it.
    bool DecodeContent = false;
    std::string UserAgent;
    long MaxRedirects = kMaxRedirects;
    std::chrono::seconds ConnectTimeout{30};
    std::chrono::seconds StallTimeout{60}; // fail when nothing arrives for this long
    TTransferControl* Control = nullptr;   // may be null
    // The head of the final answer; false stops the transfer (StoppedByReceiver).
    std::function<bool(const THttpHead& head)> OnHead;
    // Body bytes of the final answer (decoded when DecodeContent); false stops.
    std::function<bool(const char* data, std::size_t length)> OnData;
};

struct THttpResult
{
    int CurlCode = 0;           // 0 when the transfer ran to its end
    std::string Error;          // what went wrong, for logs
    bool HeadSeen = false;      // OnHead was called
    THttpHead Head;             // of the final answer
    std::int64_t BodyBytes = 0; // handed to OnData (decoded, when decoded)
    std::int64_t WireBytes = 0; // of the body as it came, before any content decoding
    bool Aborted = false;       // by the control
    bool StoppedByReceiver = false;
    // The answer cannot be whole or cannot be read: a 206 whose Content-Length is not its
    // range's length, a content coding that is broken or unknown. BodyErrorCode says which.
    bool BodyBroken = false;
    int BodyErrorCode = 0;
    // The body's content coding was followed (decoded, or checked where nothing else tells
    // the body's end), and whether its compressed stream reached its end.
    bool CodingFollowed = false;
    bool CodingEnded = false;
    std::string EffectiveUrl; // after redirects

    // The final answer arrived whole, as far as anything can tell: no transport error
    // (curl fails a body shorter than its Content-Length and a chunked body without its
    // last chunk), exactly Content-Length bytes when one was sent, a 206 exactly as long
    // as its Content-Range, and a followed content coding that ended. A body with neither
    // length nor chunking ends where the server closes the connection; when it is neither
    // a 206 nor content-coded nothing can tell it from one cut short, so it counts as
    // whole, as HTTP defines it.
    bool Complete() const;

    // The transfer's error code, for logs: 0 when the answer arrived as its framing says
    // (also one the receiver refused, such as a 404), CURLE_PARTIAL_FILE for a body that
    // ended early, else curl's code or BodyErrorCode.
    int ErrorCode() const;
};

THttpResult HttpGet(const THttpRequest& request);

// The file name that a URL names: the text after the last of \ / : * ? " < > | (empty when
// that character ends the URL).
std::string UrlFileName(const std::string& url);

// What a log may show of a request address: the address without its query and fragment
// ("?..." stands in for them), since a query may carry a login or an encrypted envelope.
std::string UrlForLog(std::string_view url);

// True for a name that may be used as a file name inside a target folder: not empty, not
// "." or "..", without a slash or a NUL.
bool IsSafeFileName(const std::string& name);
