#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/Envelope.h"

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

    // The file to read: $ZENLA_DEPLOY when set, else deploy.ini among the program's resources
    // (beside the executable, or <prefix>/share/zenla when installed).
    static std::filesystem::path DefaultPath();

    // Reads and checks every setting. On failure, errors lists each missing or malformed
    // value as "deploy.ini: [Section] Key: what is wrong".
    static std::optional<TDeployConfig> Load(const std::filesystem::path& file, std::vector<std::string>& errors);

    const std::string& ServerBase(TServerKind kind) const { return m_servers[static_cast<std::size_t>(kind)]; }
    // [Envelope] Key and IV: the DES key and IV of the request envelope, shared with the
    // servers; each 16 hexadecimal digits, the key not one of DES's weak keys.
    const TEnvelopeKey& EnvelopeKey() const { return m_envelopeKey; }
    // [Archive] Password: the password the game archives are packed with; 1 to 127
    // printable ASCII characters (127 is the longest password an archive can carry).
    const std::string& ArchivePassword() const { return m_archivePassword; }
    // [Database] Key: the key of the local database; exactly 15 printable ASCII characters,
    // the same for every installation (a database keyed otherwise cannot be opened).
    const std::string& DatabaseKey() const { return m_databaseKey; }

private:
    std::array<std::string, 8> m_servers;
    TEnvelopeKey m_envelopeKey;
    std::string m_archivePassword;
    std::string m_databaseKey;
};

// Key name of a server kind in the [Servers] section.
const char* ServerKindKey(TServerKind kind);
