/*
 * Builds the requests for game launch and portal login, each starting from a TServerApi base
 * address for one server kind plus a fixed path, with parameters appended in call order. Nothing
 * here sends a request: callers take the returned TServerRequest and use its URL or its log text.
 */
#include "services/LaunchRequests.h"

#include <string>

#include "common/ClientVersion.h"

TServerRequest GameInfoRequest(const TServerApi& api, std::int64_t gameId)
{
    return api.Request(TServerKind::Api, "api/game/GetGameInfo.aspx").Add("id", gameId);
}

TServerRequest GameTipsRequest(const TServerApi& api, std::int64_t gameId)
{
    return api.Request(TServerKind::Api, "api/game/GameTips.aspx").Add("id", gameId);
}

TServerRequest LoginWebGameRequest(const TServerApi& api, std::int32_t userId, std::string_view password,
                                   std::int64_t gameId)
{
    // The handler request already carries "fun=LoginWebGame" in its query, so the envelope's
    // "data" and "md5" are appended with '&'. AddEnvelope also marks the request secret, so
    // LogText goes through UrlForLog and does not return the raw URL.
    TServerRequest request = api.Handler("LoginWebGame");
    request.AddEnvelope(
        {{"username", std::to_string(userId)}, {"password", std::string(password)}, {"gameid", std::to_string(gameId)}},
        api.EnvelopeKey());
    // "clientver" is added outside the envelope, so it stays a plain query parameter.
    request.Add("clientver", kClientVersion);
    return request;
}

TServerRequest GotoWebGameRequest(const TServerApi& api, std::int64_t gameId, std::string_view gameUrl)
{
    TServerRequest request = api.Request(TServerKind::Portal, "api/gotoWebGameCheckLogin.aspx");
    request.Add("gameid", gameId).Add("pageid", 0).Add("relogin", 0).Add("gourl", gameUrl);
    request.Add("clientver", kClientVersion);
    return request;
}

TServerRequest LoginCheckRequest(const TServerApi& api, bool firstLogined, int channelId)
{
    TServerRequest request = api.Request(TServerKind::Api, "api/login/logincheck.aspx");
    // "getac" is the inverse of firstLogined: false gives 1 and true gives 0.
    request.Add("getac", firstLogined ? 0 : 1).Add("ChannelID", channelId).Add("ClientVer", kClientVersion);
    return request;
}

TServerRequest LogoutRequest(const TServerApi& api)
{
    return api.Request(TServerKind::Game, "logout.aspx");
}

TServerRequest PaymentRequest(const TServerApi& api, std::int32_t userId)
{
    return api.Request(TServerKind::Payment, "DirectYiBao.aspx").Add("kid", userId);
}

TServerRequest SupportRequest(const TServerApi& api)
{
    return api.Request(TServerKind::Game, "service/myquestion.aspx");
}
