#pragma once

// Shared by the two sides of the host benchmark, so that both are measured alike: when the
// first frame of the page shows in a window (its centre pixel as the X server shows it,
// child windows of other programs included), and the peak memory of a process tree.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <dirent.h>
#include <sys/types.h>

namespace bench
{
// The page's colour (bench/host/page.html).
inline bool IsPageColour(QRgb pixel)
{
    const QColor colour(pixel);
    return std::abs(colour.red() - 0x00) <= 8 && std::abs(colour.green() - 0xC8) <= 8 &&
           std::abs(colour.blue() - 0x53) <= 8;
}

// Wall-clock microseconds, comparable with the run script's $EPOCHREALTIME.
inline std::int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs the event loop until the centre of window shows the page; the microseconds from
// startUs (NowUs) to then, or -1 after timeoutMs.
inline std::int64_t WaitFirstFrame(QWidget& window, std::int64_t startUs, int timeoutMs = 60000)
{
    while (NowUs() - startUs < std::int64_t{timeoutMs} * 1000)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const QImage pixel =
            window.screen()->grabWindow(window.winId(), window.width() / 2, window.height() / 2, 1, 1).toImage();
        if (!pixel.isNull() && IsPageColour(pixel.pixel(0, 0)))
            return NowUs() - startUs;
        QThread::msleep(2);
    }
    return -1;
}

// The peak resident size (VmHWM) of pid and every process below it, in KiB.
inline std::int64_t PeakTreeKiB(pid_t root)
{
    std::set<pid_t> tree{root};
    bool grew = true;
    while (grew)
    {
        grew = false;
        DIR* proc = ::opendir("/proc");
        if (!proc)
            break;
        while (const dirent* entry = ::readdir(proc))
        {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0 || tree.contains(pid))
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && tree.contains(parent))
            {
                tree.insert(pid);
                grew = true;
            }
        }
        ::closedir(proc);
    }
    std::int64_t total = 0;
    for (const pid_t pid : tree)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                total += std::atoll(line.c_str() + 6);
    }
    return total;
}
} // namespace bench
