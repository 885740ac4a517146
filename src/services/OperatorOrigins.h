#pragma once

#include <string>
#include <string_view>
#include <vector>

class TDeployConfig;

// The origin of a web address exactly as a browser writes a document's self.origin:
// "scheme://host[:port]" with the scheme and host in lower case (an international name in
// its ASCII form), the scheme's default port left out and an IPv6 address in brackets.
// Empty for anything but an http or https address with a host.
std::string WebOrigin(std::string_view url);

// The origins whose documents belong to the operator: those of every server base address
// of the deployment and, for a game's host, the game's start address. No origin twice; an
// address that has none adds nothing.
std::vector<std::string> OperatorOrigins(const TDeployConfig& deploy, std::string_view gameStartUrl = {});
