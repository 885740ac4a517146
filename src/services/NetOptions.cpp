/*
 * Keeps the server's network options. The constructor loads the cached "NetOptions.xml" through
 * TServerDocument and, when given a downloader, asks the server for a copy, sending the loaded
 * version. A replaced copy is loaded again, which refreshes m_version and the
 * TTempAccountLoginOption values. OnChange runs after every load and OnRequestDone after every
 * finished request. The constructor's own load happens before a caller can set OnChange, so that
 * first load notifies no one.
 */
#include "services/NetOptions.h"

#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/QbLog.h"
#include "services/ServerApi.h"

namespace
{
// Integer element text; anything else (missing, empty, not a number) reads as 0.
std::int64_t IntText(pugi::xml_node node)
{
    // Leading and trailing spaces, tabs and line breaks are dropped, so " 300\n" reads as 300;
    // from_chars alone would reject the leading blank.
    std::string_view text = node.text().get();
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "30s" or a value beyond int64 reads as 0. A null node has empty text,
    // which also reads as 0.
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

// The root carries an integer "Version".
bool IsNetOptions(const pugi::xml_document& document)
{
    const std::string_view version = document.document_element().attribute("Version").value();
    // Only unsigned digits pass: "12" passes, while "-1", "1.0" and a missing attribute do not.
    // This is the document check handed to TServerDocument.
    return !version.empty() && version.find_first_not_of("0123456789") == std::string_view::npos;
}
} // namespace

void TTempAccountLoginOption::LoadFromNode(pugi::xml_node node)
{
    Maximum = IntText(node.child("Maximum"));
    Interval = IntText(node.child("Interval"));
    // The channel list is cleared first, so a reload does not append to the old channels. A null
    // node leaves the list empty and both times at 0.
    Chanel.clear();
    for (pugi::xml_node chanel : node.children("Chanel"))
        Chanel.push_back(static_cast<int>(IntText(chanel)));
}

// m_folder is declared before m_document, so it already holds the moved path when the cache file
// path is built from it; reordering these members would build that path from an empty folder.
TNetOptions::TNetOptions(std::filesystem::path folder, const TServerApi& api, TInternetDownloader* downloader)
    : m_folder(std::move(folder)), m_api(api), m_downloader(downloader), m_document(m_folder / kFileName, IsNetOptions)
{
    LoadOptions();
    if (m_downloader != nullptr)
        RequestOptions();
}

void TNetOptions::RequestOptions()
{
    if (m_downloader == nullptr)
        return;
    // The request carries m_version, which is 0 when no cached copy was loaded.
    const TServerRequest request = m_api.DocumentRequest("getNetOptions", m_version);
    m_document.Refresh(*m_downloader, request.Url(),
                       [this](bool replaced)
                       {
                           if (replaced)
                               LoadOptions();
                           if (OnRequestDone)
                               OnRequestDone(replaced);
                       });
}

void TNetOptions::LoadOptions()
{
    pugi::xml_document document;
    // With an empty folder the cache is never consulted and the defaults apply.
    const auto cached = m_folder.empty() ? TServerDocument::TCached::Missing : m_document.ReadCached(document);
    const bool exists = cached != TServerDocument::TCached::Missing;
    if (cached == TServerDocument::TCached::Broken)
    {
        QbLogFmt("TNetOptions: %s cannot be parsed and is deleted", kFileName);
        std::error_code ignored;
        // Removal errors are ignored; the defaults apply either way.
        std::filesystem::remove(m_document.CacheFile(), ignored);
        document.reset();
    }
    else if (cached == TServerDocument::TCached::Unreadable)
    {
        // It may be whole: a later start that can read it uses it again.
        QbLogFmt("TNetOptions: %s cannot be read; it is kept and the defaults apply", kFileName);
        document.reset();
    }
    if (!document.document_element())
        document.append_child("Options");
    const pugi::xml_node root = document.document_element();
    m_version = root.attribute("Version").as_int(0);
    m_tempLogin.LoadFromNode(FindDepthFirst(root, "TempLogin"));
    // When no cached file was found, nothing is logged.
    if (exists)
        QbLogFmt("TNetOptions: %s version %d loaded", kFileName, m_version);
    if (OnChange)
        OnChange();
}
