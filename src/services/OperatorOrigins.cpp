/*
 * Reduces addresses to browser-style origins. WebOrigin keeps the scheme, host and a non-default
 * port that ParseWebUrl reports. OperatorOrigins collects the origins of the game start address
 * and each deployment server base, in that order, with no duplicates.
 */
#include "services/OperatorOrigins.h"

#include <algorithm>

#include "common/DeployConfig.h"
#include "common/WebUrl.h"

std::string WebOrigin(std::string_view url)
{
    const auto parsed = ParseWebUrl(url);
    if (!parsed)
        return {};
    std::string origin = parsed->Scheme + "://" + parsed->Host;
    // The reader already drops a port that equals the scheme's default.
    if (parsed->Port >= 0)
        origin += ':' + std::to_string(parsed->Port);
    return origin;
}

std::vector<std::string> OperatorOrigins(const TDeployConfig& deploy, std::string_view gameStartUrl)
{
    std::vector<std::string> origins;
    const auto add = [&origins](std::string_view url)
    {
        std::string origin = WebOrigin(url);
        if (!origin.empty() && std::find(origins.begin(), origins.end(), origin) == origins.end())
            origins.push_back(std::move(origin));
    };
    add(gameStartUrl);
    // Walks every TServerKind value from 0 up to InstallStatistics, which relies on that enum
    // being contiguous and ending there.
    for (int kind = 0; kind <= static_cast<int>(TServerKind::InstallStatistics); ++kind)
        add(deploy.ServerBase(static_cast<TServerKind>(kind)));
    return origins;
}
