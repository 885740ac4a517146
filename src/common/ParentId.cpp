#include "common/ParentId.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/IniFile.h"

int ReadParentId(const std::filesystem::path& configFolder)
{
    if (configFolder.empty())
        return kDefaultParentId;
    const auto ini = TIniFile::Load(configFolder / "config.ini");
    if (!ini)
        return kDefaultParentId;
    const std::string text = ini->ReadString("Parent", "ID");
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value == 0 || value < INT32_MIN || value > INT32_MAX)
        return kDefaultParentId;
    return static_cast<int>(value);
}
