/*
 * Decides how a client game's file is started and then starts it. ClientFileKind sorts the file by
 * its leading magic bytes, falling back to its lowercased extension. PlanClientStart rejects files
 * outside the game root and routes Windows programs through a runner command or a found wine,
 * running other files directly. RunClientStart applies the plan, adding the owner's execute bit
 * first when planned, and launches the process detached.
 */
#include "app/ClientGameStart.h"

#include <QProcess>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <string>
#include <system_error>

#include "common/FileOps.h"

namespace fs = std::filesystem;

TClientFileKind ClientFileKind(const fs::path& file)
{
    std::array<char, 4> head{};
    std::ifstream in(file, std::ios::binary);
    in.read(head.data(), head.size());
    // gcount() reports how many bytes were actually read, so files shorter than a signature fall
    // through to the extension test instead of matching on leftover zero bytes.
    const auto got = in.gcount();
    if (got >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return TClientFileKind::Native;
    if (got >= 2 && head[0] == 'M' && head[1] == 'Z')
        return TClientFileKind::Windows;
    if (got >= 2 && head[0] == '#' && head[1] == '!')
        return TClientFileKind::Script;
    // Only reached when no signature matched, so a script named "setup.exe" that starts with "#!"
    // still counts as a Script. "SETUP.EXE" matches once lowercased.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* windows : {".exe", ".bat", ".cmd", ".com", ".msi"})
        if (extension == windows)
            return TClientFileKind::Windows;
    return TClientFileKind::Other;
}

TClientStartPlan PlanClientStart(const fs::path& gameRoot, const fs::path& file, const QString& cmdString,
                                 const QString& runner, const std::function<QString()>& findWine)
{
    TClientStartPlan plan;
    std::error_code ec;
    // The error_code overload makes a missing or unreadable file yield false rather than throw.
    if (!IsInsideFolder(gameRoot, file) || !fs::is_regular_file(file, ec))
    {
        plan.Error = QStringLiteral("游戏文件不在游戏目录中：") + QString::fromStdString(file.string());
        return plan;
    }
    TClientStart start;
    start.WorkingFolder = QString::fromStdString(file.parent_path().string());
    const QStringList parameters = QProcess::splitCommand(cmdString);
    const QString path = QString::fromStdString(file.string());
    const TClientFileKind kind = ClientFileKind(file);
    if (kind == TClientFileKind::Windows)
    {
        // A runner of "wine64 --x" gives the program "wine64" and the arguments "--x", then the
        // file, then the game's parameters.
        QStringList command = QProcess::splitCommand(runner);
        if (command.isEmpty() && findWine)
            if (const QString wine = findWine(); !wine.isEmpty())
                command = QStringList{wine};
        if (command.isEmpty())
        {
            plan.Error = kNoWindowsRunnerText;
            return plan;
        }
        start.Program = command.takeFirst();
        start.Arguments = command;
        start.Arguments << path << parameters;
    }
    else
    {
        start.Program = path;
        start.Arguments = parameters;
        start.AddOwnerExecute = kind == TClientFileKind::Native || kind == TClientFileKind::Script;
    }
    plan.Start = std::move(start);
    return plan;
}

bool RunClientStart(const TClientStart& start, QString* error, qint64* pid)
{
    if (start.AddOwnerExecute)
    {
        std::error_code ec;
        // A failure to set the bit is ignored here; the detached start below then fails and
        // reports the system's error.
        fs::permissions(start.Program.toStdString(), fs::perms::owner_exec, fs::perm_options::add, ec);
    }
    QProcess process;
    process.setProgram(start.Program);
    process.setArguments(start.Arguments);
    process.setWorkingDirectory(start.WorkingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    // The detached process outlives this QProcess object; pid is written only when it is non-null.
    if (process.startDetached(pid))
        return true;
    if (error)
        *error = process.errorString();
    return false;
}
