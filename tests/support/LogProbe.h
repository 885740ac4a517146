#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string_view>

// Polls done() until it holds or the time-out passes (which only happens when something is
// broken); returns done().
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Makes sure the lines a test looks for are not dropped by the log's block-wise trimming.
void FreshLog();
// How many entries of the process-wide log contain every one of parts.
int LogCount(std::initializer_list<std::string_view> parts);
bool LogHas(std::initializer_list<std::string_view> parts);
