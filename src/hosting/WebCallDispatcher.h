#pragma once

#include <cstdint>

#include <QString>

// Receives the page commands of web games (window.external.DoWebCall in a game host), as
// if the page had called them in the main program. The web call dispatch implements it.
class IWebCallDispatcher
{
public:
    virtual ~IWebCallDispatcher() = default;
    // hostId: the game that sent the command.
    virtual void DoWebCall(std::int64_t hostId, int cmdId, const QString& param, const QString& param2) = 0;
};
