#pragma once

#include <functional>

// Runs the Qt event loop of the calling thread until condition() holds or timeoutMs have
// passed; returns whether the condition came true.
bool RunQtUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
// Runs the Qt event loop for a while.
void RunQtFor(int milliseconds);
