#pragma once

#include <cstdint>
#include <string_view>

#include "services/ServerApi.h"

// The requests of the game launch operations and of the portal login, built on the
// deployment's base addresses. Identifiers are written in decimal, texts percent-encoded.

// API server: "api/game/GetGameInfo.aspx?id=<id>", the description of one game (JSON).
TServerRequest GameInfoRequest(const TServerApi& api, std::int64_t gameId);
// API server: "api/game/GameTips.aspx?id=<id>", the tips texts of one game (JSON).
TServerRequest GameTipsRequest(const TServerApi& api, std::int64_t gameId);
// API server: the address that logs a saved account into a web game. The user name is
// the account's user id in decimal; user id, password and game id travel only inside the
// envelope, so the request is secret (never logged with its query).
TServerRequest LoginWebGameRequest(const TServerApi& api, std::int32_t userId, std::string_view password,
                                   std::int64_t gameId);
// Portal: the entry page of a web game, which lets the portal recognise the user and then
// leads to gameUrl ("gotoWebGameCheckLogin", page id 0, no re-login).
TServerRequest GotoWebGameRequest(const TServerApi& api, std::int64_t gameId, std::string_view gameUrl);
// API server: the login-check page; "getac" is 1 until the user has logged in once.
TServerRequest LoginCheckRequest(const TServerApi& api, bool firstLogined, int channelId);
// Game site: the portal's log-out page.
TServerRequest LogoutRequest(const TServerApi& api);
// Payment server: the box's own payment page for a user id (0 when logged out).
TServerRequest PaymentRequest(const TServerApi& api, std::int32_t userId);
// Game site: the account pages' support questions.
TServerRequest SupportRequest(const TServerApi& api);
