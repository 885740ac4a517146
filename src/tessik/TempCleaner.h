#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

// The program's own temporary files, and only those: its temporary folder is emptied, and
// the leftovers of interrupted writes in the config and data folders and of interrupted
// extractions under the games folder are removed. An entry is touched only when it belongs
// to Owner and was last changed before StartTime; links are never followed (a link in the
// temporary folder is removed itself, elsewhere it stays), and folders are opened so that a
// link swapped in cannot lead out.
struct TTempCleanPlan
{
    std::string TempFolder;
    std::string ConfigFolder;
    std::string DataFolder;
    std::string GamesFolder;
    std::int64_t StartTime = 0; // seconds since 1970
    uid_t Owner = 0;
};

struct TTempCleanHooks
{
    std::function<void(const std::string& path)> OnRemove; // before each file is removed
    std::function<bool()> ShouldStop;                      // checked between entries
};

// True when every given folder could be listed (a folder that does not exist has nothing
// to clean); false with the reason otherwise. Entries that cannot be removed are left.
bool CleanProgramTemp(const TTempCleanPlan& plan, const TTempCleanHooks& hooks, std::string& reason);

// Whether a file name is a leftover of an interrupted write ("x.tmp", ".x.tmp-<digits>")
// or of an interrupted extraction (".zenla-unrar…").
bool IsWriteLeftover(const std::string& name);
bool IsExtractLeftover(const std::string& name);
