// Drives the HTTP downloader for bench/http/run.
//
//   http_get fetch URL DIR NAME   downloads URL into DIR/NAME as a threaded request and
//                                 prints "ok <bytes>" (status 1 on failure)
//   http_get cap URL DIR          holds a threaded download at 2 MiB/s, then changes the
//                                 cap twice, and prints what it measured (status 1 when a
//                                 cap did not hold)

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MainLoop.h"
#include "download/InternetDownloader.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace
{
constexpr const char* kId = "00112233445566778899aabbccddeeff";
constexpr double kMiB = 1024.0 * 1024.0;

struct TState
{
    bool Finished = false;
    std::string Kind;
    std::string Error;
    std::atomic<std::int64_t> Position{0};
};

TDownRec MakeRequest(const std::string& url, const std::string& dir, const std::string& name, TState& state)
{
    TDownRec r;
    r.Url = url;
    r.Mode = kDownThreaded;
    r.Dir = dir;
    r.FileName = name;
    r.Id = kId;
    r.Owner = &state;
    auto finish = [&state](const char* kind)
    {
        return [&state, kind](TInternetDownloader&, const TDownNotification& n)
        {
            state.Finished = true;
            state.Kind = kind;
            state.Error = n.Error;
        };
    };
    r.OnDone = finish("done");
    r.OnFail = finish("fail");
    r.OnError = finish("error");
    r.OnProgress = [&state](TInternetDownloader&, const TDownNotification& n)
    { state.Position.store(n.Position, std::memory_order_relaxed); };
    return r;
}

int Fetch(const std::string& url, const std::string& dir, const std::string& name)
{
    TBenchLoop loop;
    TState state;
    {
        TInternetDownloader downloader;
        downloader.AddTask(MakeRequest(url, dir, name, state));
        loop.RunUntil([&] { return state.Finished; }, Clock::now() + 600s);
        downloader.RemoveOwner(&state);
    }
    if (state.Kind != "done")
    {
        std::fprintf(stderr, "http_get: %s: %s %s\n", url.c_str(), state.Kind.c_str(), state.Error.c_str());
        return 1;
    }
    std::printf("ok %lld\n", static_cast<long long>(state.Position.load()));
    return 0;
}

// Position samples every 20 ms, taken on the main thread while the loop runs.
struct TSample
{
    Clock::time_point At;
    std::int64_t Position;
};

void Record(TBenchLoop& loop, TState& state, std::vector<TSample>& samples, Clock::duration span)
{
    const auto end = Clock::now() + span;
    while (Clock::now() < end && !state.Finished)
    {
        loop.RunUntil([] { return false; }, std::min(end, Clock::now() + 20ms));
        samples.push_back({Clock::now(), state.Position.load(std::memory_order_relaxed)});
    }
}

double RateBetween(const std::vector<TSample>& samples, Clock::time_point from, Clock::time_point to)
{
    const TSample* first = nullptr;
    const TSample* last = nullptr;
    for (const auto& s : samples)
    {
        if (first == nullptr && s.At >= from)
            first = &s;
        if (s.At <= to)
            last = &s;
    }
    if (first == nullptr || last == nullptr || last->At <= first->At)
        return 0;
    return static_cast<double>(last->Position - first->Position) /
           std::chrono::duration<double>(last->At - first->At).count();
}

// How long after `changed` the first 1-second window starts whose rate is within 5 % of
// the target; a negative value when none does.
double SecondsToSettle(const std::vector<TSample>& samples, Clock::time_point changed, double target)
{
    for (const auto& s : samples)
    {
        if (s.At < changed)
            continue;
        if (s.At + 1s > samples.back().At)
            break;
        const double rate = RateBetween(samples, s.At, s.At + 1s);
        if (std::fabs(rate - target) <= 0.05 * target)
            return std::chrono::duration<double>(s.At - changed).count();
    }
    return -1;
}

int Cap(const std::string& url, const std::string& dir)
{
    TBenchLoop loop;
    TState state;
    TInternetDownloader downloader;
    downloader.AddTask(MakeRequest(url, dir, "capped.bin", state));
    downloader.SetTaskSpeedLimit(kId, 2048);
    std::vector<TSample> samples;
    Record(loop, state, samples, 11s);
    bool good = true;

    // The first second is left out: the connection and the first pieces settle there.
    const auto start = samples.front().At;
    const double held = RateBetween(samples, start + 1s, start + 11s);
    const double error = (held - 2 * kMiB) / (2 * kMiB) * 100;
    std::printf("http: cap 2 MiB/s over 10 s: %.3f MiB/s (%+.1f %%)\n", held / kMiB, error);
    good = good && std::fabs(error) <= 5;

    for (const std::int64_t kib : {8192, 1024})
    {
        const auto changed = Clock::now();
        downloader.SetTaskSpeedLimit(kId, kib);
        const std::size_t from = samples.size();
        Record(loop, state, samples, 4s);
        const std::vector<TSample> after(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end());
        const double settle = after.empty() ? -1 : SecondsToSettle(after, changed, static_cast<double>(kib) * 1024);
        std::printf("http: cap changed to %lld KiB/s: at the new rate within %.2f s\n", static_cast<long long>(kib),
                    settle);
        good = good && settle >= 0 && settle <= 1.0; // a whole second at the new rate by 2 s
    }
    downloader.CancelTask(kId, true);
    if (state.Finished)
    {
        std::fprintf(stderr, "http_get: the capped download ended early: %s %s\n", state.Kind.c_str(),
                     state.Error.c_str());
        good = false;
    }
    return good ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "fetch")
        return Fetch(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "cap")
        return Cap(args[1], args[2]);
    std::fprintf(stderr, "usage: http_get fetch URL DIR NAME | http_get cap URL DIR\n");
    return 2;
}
