/*
 * Reads [Parent] ID from config.ini as a decimal number. An empty folder, an unloadable file, zero
 * or a value outside int gives defaultId.
 */
#include "common/ParentId.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/IniFile.h"

int ReadParentId(const std::filesystem::path& configFolder, int defaultId)
{
    if (configFolder.empty())
        return defaultId;
    const auto ini = TIniFile::Load(configFolder / "config.ini");
    if (!ini)
        return defaultId;
    const std::string text = ini->ReadString("Parent", "ID");
    // strtol stops at the first non-digit, so "1010x" gives 1010, and text without leading digits
    // gives 0 and so the default.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value == 0 || value < INT32_MIN || value > INT32_MAX)
        return defaultId;
    return static_cast<int>(value);
}
