#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <pugixml.hpp>

#include "services/ServerDocument.h"

class TInternetDownloader;
class TServerApi;

// One group of network options, read from its element of "NetOptions.xml".
class TNetOption
{
public:
    virtual ~TNetOption() = default;
    // A null node resets the group to its defaults.
    virtual void LoadFromNode(pugi::xml_node node) = 0;
};

// When a player of a web game under a temporary account is reminded to register: after
// Interval ms of play, again after Maximum ms.
class TTempAccountLoginOption final : public TNetOption
{
public:
    void LoadFromNode(pugi::xml_node node) override;

    std::int64_t Maximum = 0;  // ms
    std::int64_t Interval = 0; // ms
    std::vector<int> Chanel;
};

// The server's network options ("NetOptions.xml").
class TNetOptions final
{
public:
    static constexpr const char* kFileName = "NetOptions.xml";

    // Loads the cached options, then (with a downloader) asks for newer ones.
    TNetOptions(std::filesystem::path folder, const TServerApi& api, TInternetDownloader* downloader);

    void RequestOptions();
    // Reads the cached file; one that is read and cannot be parsed is deleted and the
    // defaults apply. One that cannot be read is kept (the defaults apply meanwhile).
    void LoadOptions();

    int Version() const { return m_version; }
    const TTempAccountLoginOption& TempLogin() const { return m_tempLogin; }
    const std::filesystem::path& Folder() const { return m_folder; }

    std::function<void()> OnChange; // after each load
    // After each request to the server has ended; true when it brought a new copy.
    std::function<void(bool replaced)> OnRequestDone;

private:
    std::filesystem::path m_folder;
    const TServerApi& m_api;
    TInternetDownloader* m_downloader;
    TServerDocument m_document;
    TTempAccountLoginOption m_tempLogin;
    int m_version = 0;
};
