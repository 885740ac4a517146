/*
 * Reads the deployment settings file through TIniFile and turns it into a TDeployConfig, checking
 * each value before it is kept. Load works through the sections in a fixed order: the eight server
 * base addresses, the envelope key and IV, the archive password, and the database key. Each
 * problem adds one message naming the file, section and key. Any message at all makes Load return
 * nullopt, including one for an INI line that is not a setting. Messages about secret values never
 * quote the value.
 */
#include "common/DeployConfig.h"

#include <algorithm>
#include <cstdlib>

#include "common/Folders.h"
#include "common/GlobalFunc.h"
#include "common/IniFile.h"

namespace
{
// This is the order of the [Servers] checks and messages; each kind's enum value also indexes
// m_servers.
constexpr TServerKind kAllKinds[] = {
    TServerKind::Api,     TServerKind::Portal,     TServerKind::GameHome, TServerKind::Game,
    TServerKind::Payment, TServerKind::Statistics, TServerKind::Log,      TServerKind::InstallStatistics,
};

// A base address must be absolute http(s) with a host and end in '/', so that appending a
// request path never changes the host.
std::string CheckBaseAddress(const std::string& value)
{
    std::string rest;
    // rfind at position 0 matches only at the start, so this is a prefix test.
    if (value.rfind("http://", 0) == 0)
        rest = value.substr(7);
    else if (value.rfind("https://", 0) == 0)
        rest = value.substr(8);
    else
        return "must start with http:// or https://";
    const auto slash = rest.find('/');
    // A slash at position 0 means the text has three slashes after the colon and no host; an empty
    // rest means nothing follows the scheme.
    if (slash == 0 || rest.empty())
        return "has no host";
    // The checks run in order, so an address with a host but no trailing '/' gets this message.
    if (value.back() != '/')
        return "must end with '/'";
    if (value.find_first_of("?# \t") != std::string::npos)
        return "must not hold a query, a fragment or blanks";
    return {};
}

// An 8-byte value written as exactly 16 hexadecimal digits. The value itself is never put
// into a message: it is a secret shared with the servers.
std::string ReadEightBytes(const std::string& value, std::array<std::uint8_t, 8>& bytes)
{
    // The length is checked before decoding, so a successful decode yields the eight bytes copied
    // below.
    const auto decoded = value.size() == 16 ? HexToText(value) : std::nullopt;
    if (!decoded)
        return "must be 16 hexadecimal digits";
    std::copy(decoded->begin(), decoded->end(), bytes.begin());
    return {};
}

// The archive password must be typeable the same way by the packer, whatever its locale.
// Like the keys above, the value never appears in a message.
std::string CheckArchivePassword(const std::string& value)
{
    if (value.size() > 127)
        return "must be at most 127 characters";
    for (const char c : value)
        if (c < 0x20 || c > 0x7E)
            return "must be printable ASCII characters";
    return {};
}

// The database key is one fixed-length value for every installation; the value never
// appears in a message.
std::string CheckDatabaseKey(const std::string& value)
{
    // Exactly 15 bytes; shorter and longer values are both refused.
    if (value.size() != 15)
        return "must be exactly 15 characters";
    for (const char c : value)
        if (c < 0x20 || c > 0x7E)
            return "must be printable ASCII characters";
    return {};
}
} // namespace

const char* ServerKindKey(TServerKind kind)
{
    switch (kind)
    {
    case TServerKind::Api: return "Api";
    case TServerKind::Portal: return "Portal";
    case TServerKind::GameHome: return "GameHome";
    case TServerKind::Game: return "Game";
    case TServerKind::Payment: return "Payment";
    case TServerKind::Statistics: return "Statistics";
    case TServerKind::Log: return "Log";
    case TServerKind::InstallStatistics: return "InstallStatistics";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

std::filesystem::path TDeployConfig::DefaultPath()
{
    // An empty ZENLA_DEPLOY counts as unset.
    if (const char* file = std::getenv("ZENLA_DEPLOY"); file && *file)
        return file;
    return GetResourceFolder() / kFileName;
}

std::optional<TDeployConfig> TDeployConfig::Load(const std::filesystem::path& file, std::vector<std::string>& errors)
{
    // Cleared so that on return errors holds this file's messages only.
    errors.clear();
    const std::string name = file.filename().string();
    std::string readError;
    const auto ini = TIniFile::Load(file, &readError);
    // A file that cannot be read gives one message and no further checks.
    if (!ini)
    {
        errors.push_back(readError);
        return std::nullopt;
    }
    // Lines the INI reader could not take as settings are reported, and the checks go on.
    for (const auto& bad : ini->Errors())
        errors.push_back(name + ": line " + std::to_string(bad.Line) + ": not a setting: " + bad.Text);

    TDeployConfig config;
    for (TServerKind kind : kAllKinds)
    {
        const auto value = ini->Value("Servers", ServerKindKey(kind));
        const std::string where = name + ": [Servers] " + ServerKindKey(kind) + ": ";
        // An empty value counts as missing.
        if (!value || value->empty())
        {
            errors.push_back(where + "missing");
            continue;
        }
        if (const std::string problem = CheckBaseAddress(*value); !problem.empty())
        {
            errors.push_back(where + "'" + *value + "' " + problem);
            continue;
        }
        // Only a value that passed is stored; a failed kind leaves its slot empty, but Load then
        // returns nullopt anyway.
        config.m_servers[static_cast<std::size_t>(kind)] = *value;
    }

    struct TEnvelopeValue
    {
        const char* Key;
        // A reference, so ReadEightBytes fills config's key and IV directly.
        std::array<std::uint8_t, 8>& Bytes;
    };
    const TEnvelopeValue envelope[] = {{"Key", config.m_envelopeKey.Key}, {"IV", config.m_envelopeKey.Iv}};
    for (const auto& item : envelope)
    {
        const auto value = ini->Value("Envelope", item.Key);
        const std::string where = name + ": [Envelope] " + item.Key + ": ";
        if (!value || value->empty())
            errors.push_back(where + "missing");
        else if (const std::string problem = ReadEightBytes(*value, item.Bytes); !problem.empty())
            errors.push_back(where + problem);
    }
    // The weak-key test runs only when no error has been recorded so far, from any section above,
    // so it never reads a key that failed to decode.
    if (errors.empty() && IsWeakDesKey(config.m_envelopeKey.Key))
        errors.push_back(name + ": [Envelope] Key: is a weak DES key");

    const auto password = ini->Value("Archive", "Password");
    if (!password || password->empty())
        errors.push_back(name + ": [Archive] Password: missing");
    else if (const std::string problem = CheckArchivePassword(*password); !problem.empty())
        errors.push_back(name + ": [Archive] Password: " + problem);
    else
        config.m_archivePassword = *password;

    const auto databaseKey = ini->Value("Database", "Key");
    if (!databaseKey || databaseKey->empty())
        errors.push_back(name + ": [Database] Key: missing");
    else if (const std::string problem = CheckDatabaseKey(*databaseKey); !problem.empty())
        errors.push_back(name + ": [Database] Key: " + problem);
    else
        config.m_databaseKey = *databaseKey;

    // Any message, unparsable lines included, fails the whole load.
    if (!errors.empty())
        return std::nullopt;
    return config;
}
