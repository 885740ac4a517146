#pragma once

#include <algorithm>
#include <optional>

#include <QString>

#include "app/GlobalManager.h"
#include "common/GlobalFunc.h"
#include "common/MD5Buffer.h"
#include "download/FtpManager.h"
#include "hosting/WebCallDispatcher.h"
#include "web/WebCommandTargets.h"

// The page commands of web games (window.external.DoWebCall in a game host) go to the same
// dispatcher as those of the main program's own pages.
class TGameWebCalls final : public IWebCallDispatcher
{
public:
    explicit TGameWebCalls(TGlobalManager& manager) : m_manager(manager) {}

    void DoWebCall(std::int64_t, int cmdId, const QString& param, const QString&) override
    {
        m_manager.ExecuteWebCommand(cmdId, param);
    }

private:
    TGlobalManager& m_manager;
};

// The launch operations that page commands start, as the global manager carries them out.
class TWebLaunchOperations final : public IWebLaunchOperations
{
public:
    explicit TWebLaunchOperations(TGlobalManager& manager) : m_manager(manager) {}

    void SetLoginState(std::int32_t userId, const std::string& name, bool loggedIn, bool isTemp,
                       const std::string& token) override
    {
        m_manager.SetLoginState(userId, QString::fromStdString(name), loggedIn, isTemp, QString::fromStdString(token));
    }
    void ShowMainWindow() override { m_manager.ShowMainWindow(false); }
    bool OpenGameFromInfo(const TGameInfo& info) override { return m_manager.OpenGameFromInfo(info); }

private:
    TGlobalManager& m_manager;
};

// The transfer manager's game tasks as the page commands see them. The hash comes checked
// by the dispatcher (32 hexadecimal digits, not all zero).
class TFtpDownloadTasks final : public IWebDownloadTasks
{
public:
    explicit TFtpDownloadTasks(TFtpManager& ftp) : m_ftp(ftp) {}

    bool StopGameTask(std::int64_t gameId, const std::string& hash) override
    {
        const auto bytes = ToHash(hash);
        return bytes && m_ftp.StopTaskByHash(*bytes, gameId);
    }
    bool RemoveGameTask(std::int64_t gameId, const std::string& hash) override
    {
        const auto bytes = ToHash(hash);
        return bytes && m_ftp.RemoveTaskByHash(*bytes, gameId);
    }

private:
    static std::optional<TFileHash> ToHash(const std::string& hex)
    {
        const auto text = HexToText(hex);
        if (!text || text->size() != TFileHash{}.size())
            return std::nullopt;
        TFileHash hash{};
        std::copy(text->begin(), text->end(), hash.begin());
        return hash;
    }

    TFtpManager& m_ftp;
};
