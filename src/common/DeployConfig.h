#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The operator's server families. Each is one base address: http(s), a host, a trailing '/'.
enum class TServerKind
{
    Api,
    Portal,
    GameHome,
    Game,
    Payment,
    Statistics,
    Log,
    InstallStatistics,
};

// Deployment settings: values that belong to one deployment of the product rather than to
// the code (server addresses, shared keys). They are read from "deploy.ini" beside the
// executable, or from the file that ZENLA_DEPLOY names. Secrets among them are never logged.
class TDeployConfig final
{
public:
    static constexpr const char* kFileName = "deploy.ini";

    // The file to read: $ZENLA_DEPLOY when set, else deploy.ini in the program folder.
    static std::filesystem::path DefaultPath();

    // Reads and checks every setting. On failure, errors lists each missing or malformed
    // value as "deploy.ini: [Section] Key: what is wrong".
    static std::optional<TDeployConfig> Load(const std::filesystem::path& file, std::vector<std::string>& errors);

    const std::string& ServerBase(TServerKind kind) const { return m_servers[static_cast<std::size_t>(kind)]; }

private:
    std::array<std::string, 8> m_servers;
};

// Key name of a server kind in the [Servers] section.
const char* ServerKindKey(TServerKind kind);
