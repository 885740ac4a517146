#pragma once

#include <functional>
#include <thread>

// The engine's way onto the main (UI) thread. The Qt application installs a poster that
// queues the call on the GUI thread's event loop; tests install the small loop of
// tests/support. The engine itself includes no Qt header.
using MainThreadPoster = std::function<void(std::function<void()>)>;

// Names the calling thread as the main thread and installs how calls reach it. The
// poster must keep the order of the calls it is given and must never run a call inline.
void InstallMainThread(MainThreadPoster poster);
void UninstallMainThread();

// True on the thread that called InstallMainThread (before any install: the thread that
// ran the program's static initialisation).
bool IsMainThread();
std::thread::id MainThreadId();

// Queues fn for the main thread; false (and fn dropped) when no poster is installed.
bool PostToMainThread(std::function<void()> fn);

// Operating-system id of the calling thread (as shown by ps and debuggers).
int CurrentOsThreadId();
