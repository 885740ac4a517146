#pragma once

// The client version: the registry value "version", "clientver" in server requests and
// what a web game's window.external.GetVersion() answers.
inline constexpr int kClientVersion = 4000;
