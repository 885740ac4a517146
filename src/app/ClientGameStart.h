#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

// What kind of program a client game's main file is, from its first bytes and its name.
enum class TClientFileKind
{
    Native,  // an ELF executable
    Script,  // a text starting with "#!"
    Windows, // "MZ", or a .exe .bat .cmd .com .msi file
    Other,   // anything else: handed to the system, which may refuse it
};
TClientFileKind ClientFileKind(const std::filesystem::path& file);

// How one client game (or its installer) is started: no shell, the file's own folder as
// working folder.
struct TClientStart
{
    QString Program;
    QStringList Arguments;
    QString WorkingFolder;
    // Packages packed on Windows carry no execute bit: added for the owner before the start.
    bool AddOwnerExecute = false;
};

struct TClientStartPlan
{
    std::optional<TClientStart> Start;
    QString Error; // the message for the box when Start is empty
};

inline const QString kNoWindowsRunnerText =
    QStringLiteral("此游戏是 Windows 程序，请安装 wine 或在设置中指定运行程序后再启动。");

// Plans the start of file with the game's parameters (split as a command line, never
// given to a shell). The file must lie inside the game root. A Windows program runs
// through runner (a command such as "wine", split the same way); an empty runner means
// "wine" when findWine finds it on PATH.
TClientStartPlan PlanClientStart(const std::filesystem::path& gameRoot, const std::filesystem::path& file,
                                 const QString& cmdString, const QString& runner,
                                 const std::function<QString()>& findWine);

// Starts the planned program detached (no shell; the owner-execute bit added first when
// planned). False with the system's error text when it cannot be started.
bool RunClientStart(const TClientStart& start, QString* error, qint64* pid = nullptr);
