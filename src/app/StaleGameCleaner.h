#pragma once

#include <filesystem>

class QWidget;
class TGameManager;
class TSkinManager;

// Deletes the folders of games not played for days days, showing the cancellable progress
// "清除历史进度" ("正在清除：" and the game's name). The folders are deleted on a worker
// thread while the dialog runs; each deleted game's main file is forgotten in the
// catalogue. Returns how many folders were deleted.
int DeleteStaleGames(QWidget* owner, TSkinManager* skins, TGameManager& games, const std::filesystem::path& gameRoot,
                     int days);
