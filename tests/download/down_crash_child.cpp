// A process that runs one download task to its end, for the tests that kill it with
// SIGKILL at chosen moments and start it again. It prints what it does, one line each:
// "created", "recv <bytes>", "event <kind>", "done" (exit 0) or "error" (exit 2).
//
// down_crash_child <root folder> <url> <hash text> <size> <speed cap in KiB/s>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "download/DownRows.h"
#include "download/DownTask.h"
#include "download/DownTestOwner.h"
#include "support/TestMainLoop.h"

namespace
{
const char* KindName(TDownEventKind kind)
{
    switch (kind)
    {
    case TDownEventKind::TaskError: return "TaskError";
    case TDownEventKind::VerifyBegin: return "VerifyBegin";
    case TDownEventKind::VerifyOk: return "VerifyOk";
    case TDownEventKind::VerifyFailed: return "VerifyFailed";
    case TDownEventKind::FileCompleted: return "FileCompleted";
    case TDownEventKind::DiskProblem: return "DiskProblem";
    }
    return "?";
}

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf(stderr, "usage: down_crash_child <root> <url> <hash> <size> <cap KiB/s>\n");
        return 64;
    }
    const std::filesystem::path root = argv[1];
    TTestMainLoop loop;
    TDownTestOwner owner(SystemClock(), root);
    owner.OnEvent = [](const TDownTaskEvent& event) { Say(std::string("event ") + KindName(event.Kind)); };

    auto stored = DownRows::LoadTasks(owner.Database());
    TDownTaskParams params;
    if (!stored.empty())
    {
        params = stored[0];
    }
    else
    {
        params.GameID = 7;
        params.TaskName = "crash";
        TDownItemEx item;
        item.FileName = "game.bin";
        item.DestFileName = root / "games" / "game.bin";
        item.FileHash = TextToHash(argv[3]);
        item.Url = argv[2];
        item.InetSize = std::atoll(argv[4]);
        params.Items.push_back(item);
    }
    TDownTask task(owner, params);
    Say("created");
    task.SetSpeedLimit(std::atoll(argv[5]));
    task.Start();

    bool completed = false;
    auto lastReport = std::chrono::steady_clock::now();
    loop.RunUntil(
        [&]
        {
            completed = task.Execute();
            const auto now = std::chrono::steady_clock::now();
            if (now - lastReport >= std::chrono::milliseconds(50))
            {
                lastReport = now;
                Say("recv " + std::to_string(task.Items()[0].RecvSize));
            }
            return completed || task.Error();
        },
        std::chrono::minutes(5));
    Say(completed ? "done" : "error");
    return completed ? 0 : 2;
}
