/*
 * Loads the cached web-game list into groups of games and keeps its "updatetime" stamp current.
 * LoadWebGames reads the cache through TServerDocument, rebuilds m_groups and stamps a stale copy
 * with today's date before asking the server. The request is made at most once per run. When the
 * request brings a new copy, its callback runs LoadWebGames again. Stamp rewrites the stored bytes
 * with only the root's stamp changed, and falls back to re-serialising the document when the bytes
 * cannot be edited in place.
 */
#include "services/ServerMsgManager.h"

#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "common/Clock.h"
#include "common/FileOps.h"
#include "common/GlobalFunc.h"
#include "common/QbLog.h"
#include "services/ServerApi.h"

namespace
{
// Every version the server writes is an attribute of the root; an answer without one (an
// error page that happens to be XML) is not the list.
bool IsWebGameList(const pugi::xml_document& document)
{
    return static_cast<bool>(document.document_element().attribute("version"));
}

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the value of the attribute name of the start tag at tagStart ('<') stands, or
// where a new attribute goes (value empty, insertAt set). nullopt when the bytes there
// are not the start tag of element.
struct TAttributeSpot
{
    std::size_t ValueStart = 0;
    std::size_t ValueEnd = 0;
    bool Found = false;
    std::size_t InsertAt = 0;
};

// Walks the attributes of the start tag one by one. For "<List version="3">" with tagStart 0 and
// element "List", the name "version" spans 6..13 and the value spans 15..16. The '>' at 17 ends
// the walk with InsertAt 17, just past the last closing quote. A tag cut off before its '>' yields
// nullopt.
std::optional<TAttributeSpot> FindAttribute(std::string_view bytes, std::size_t tagStart, std::string_view element,
                                            std::string_view name)
{
    if (tagStart >= bytes.size() || bytes[tagStart] != '<' || bytes.substr(tagStart + 1, element.size()) != element)
        return std::nullopt;
    std::size_t at = tagStart + 1 + element.size();
    TAttributeSpot spot;
    while (true)
    {
        // The position before any blanks, so that a new attribute is inserted right after the
        // previous one rather than after trailing whitespace.
        const std::size_t afterLast = at;
        while (at < bytes.size() && IsXmlBlank(bytes[at]))
            ++at;
        if (at >= bytes.size())
            return std::nullopt;
        if (bytes[at] == '>' || bytes[at] == '/')
        {
            spot.InsertAt = afterLast;
            return spot;
        }
        const std::size_t nameStart = at;
        while (at < bytes.size() && bytes[at] != '=' && !IsXmlBlank(bytes[at]))
            ++at;
        const std::string_view attribute = bytes.substr(nameStart, at - nameStart);
        while (at < bytes.size() && IsXmlBlank(bytes[at]))
            ++at;
        if (at >= bytes.size() || bytes[at] != '=')
            return std::nullopt;
        ++at;
        while (at < bytes.size() && IsXmlBlank(bytes[at]))
            ++at;
        if (at >= bytes.size() || (bytes[at] != '"' && bytes[at] != '\''))
            return std::nullopt;
        const char quote = bytes[at++];
        const std::size_t valueStart = at;
        const std::size_t valueEnd = bytes.find(quote, at);
        if (valueEnd == std::string_view::npos)
            return std::nullopt;
        at = valueEnd + 1;
        // When the name occurs more than once, the first occurrence is the one reported.
        if (attribute == name && !spot.Found)
        {
            spot.Found = true;
            spot.ValueStart = valueStart;
            spot.ValueEnd = valueEnd;
        }
    }
}
} // namespace

TServerMsgManager::TServerMsgManager(std::filesystem::path folder, const TServerApi& api,
                                     TInternetDownloader* downloader, const IClock& clock)
    : m_folder(std::move(folder)),
      m_api(api),
      m_downloader(downloader),
      m_clock(clock),
      m_document(m_folder / kFileName, IsWebGameList)
{
}

std::string TServerMsgManager::DateStamp(const IClock& clock)
{
    // Month and day carry no leading zeros, so this text compares equal to stamps written by this
    // same function.
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.WallNow());
    std::tm local{};
    localtime_r(&now, &local);
    return FormatText("%d-%d-%d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

const TGames* TServerMsgManager::GetGroup(std::size_t index) const
{
    return index < m_groups.size() ? &m_groups[index] : nullptr;
}

bool TServerMsgManager::EnsureLoaded(bool force)
{
    if (!m_loaded || force)
        return LoadWebGames();
    // Without force this reports whether any group was built, which can differ from what the first
    // load returned: elements whose id is not positive count there but add no group.
    return !m_groups.empty();
}

bool TServerMsgManager::LoadWebGames()
{
    // Listeners are told before the groups are dropped, and m_loaded is set first, so EnsureLoaded
    // does not reload even when the cache turns out to be missing.
    if (OnClear)
        OnClear();
    m_groups.clear();
    m_loaded = true;
    m_version = "0";
    // Stays true for a missing, unreadable or broken cache, so each of these leads to a request.
    bool stale = true;
    bool result = false;
    pugi::xml_document document;
    std::string bytes;
    switch (m_document.ReadCached(document, &bytes))
    {
    case TServerDocument::TCached::Missing: break;
    case TServerDocument::TCached::Unreadable: QbLogFmt("TServerMsgManager: %s cannot be read", kFileName); break;
    case TServerDocument::TCached::Broken:
        QbLogFmt("TServerMsgManager: %s cannot be parsed; it counts as missing", kFileName);
        break;
    case TServerDocument::TCached::Loaded:
    {
        const pugi::xml_node root = document.document_element();
        const std::string today = DateStamp(m_clock);
        stale = !SameTextAscii(root.attribute("updatetime").value(), today);
        const std::string_view version = root.attribute("version").value();
        if (version.size() > kMaxVersionBytes)
            QbLogFmt("TServerMsgManager: the version of %s is %zu bytes long; 0 is sent instead", kFileName,
                     version.size());
        else if (root.attribute("version"))
            m_version = std::string(version);
        for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling())
        {
            if (child.type() != pugi::node_element)
                continue;
            // Any element child makes the result true, even one skipped below for a missing or
            // non-positive id.
            result = true;
            const std::int64_t id = child.attribute("id").as_llong(0);
            if (id <= 0)
                continue;
            TGames games;
            games.ID = id;
            games.Caption = child.attribute("caption").value();
            for (pugi::xml_node server : child.children())
                if (server.type() == pugi::node_element)
                    games.Games.push_back(
                        {server.attribute("gameid").as_llong(0), server.attribute("caption").value()});
            m_groups.push_back(std::move(games));
        }
        // The stamp is written before the request, so it stays even when the request then fails.
        if (stale)
            Stamp(bytes, document, today);
        break;
    }
    }
    // m_requested limits this to one request per run. A reload after a replacement therefore does
    // not ask again, but it does stamp the new copy when the server's copy is not dated today.
    if (stale && !m_requested)
        Request();
    if (result && OnLoaded)
        OnLoaded();
    return result;
}

void TServerMsgManager::Stamp(const std::string& bytes, const pugi::xml_document& document, const std::string& today)
{
    const pugi::xml_node root = document.document_element();
    // offset_debug points at the element's name, one byte past its '<', hence the minus one. It is
    // negative when no offset is known. An offset of 0 wraps to a huge index, which FindAttribute
    // rejects.
    const auto offset = root.offset_debug();
    std::string stamped;
    if (const auto spot = offset < 0
                              ? std::nullopt
                              : FindAttribute(bytes, static_cast<std::size_t>(offset) - 1, root.name(), "updatetime"))
    {
        stamped = bytes;
        if (spot->Found)
            stamped.replace(spot->ValueStart, spot->ValueEnd - spot->ValueStart, today);
        else
            stamped.insert(spot->InsertAt, " updatetime=\"" + today + "\"");
    }
    else
    {
        // A form the byte edit does not know (another encoding): written anew, same content.
        pugi::xml_document copy;
        // Copies the whole parsed tree, so only the stamp differs from what was read.
        copy.reset(document);
        pugi::xml_node copyRoot = copy.document_element();
        (copyRoot.attribute("updatetime") ? copyRoot.attribute("updatetime") : copyRoot.append_attribute("updatetime"))
            .set_value(today.c_str());
        struct TWriter final : pugi::xml_writer
        {
            std::string Text;
            void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
        } writer;
        // Raw format and UTF-8 output, with no indentation added.
        copy.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
        stamped = std::move(writer.Text);
    }
    std::string error;
    // Written to a temporary file and then renamed, so a failed stamp leaves the old file as it
    // was.
    if (!WriteFileAtomic(m_document.CacheFile(), stamped, &error))
        QbLogFmt("TServerMsgManager: %s cannot be stamped: %s", kFileName, error.c_str());
}

void TServerMsgManager::Request()
{
    // Set even without a downloader, so a run without one never tries again.
    m_requested = true;
    if (m_downloader == nullptr)
        return;
    const TServerRequest request = m_api.DocumentRequest("GetGameList", m_version);
    m_document.Refresh(*m_downloader, request.Url(),
                       [this](bool replaced)
                       {
                           // A failed request and an answer that was rejected both set
                           // m_loadFailed. Only a replacement reloads the list from the freshly
                           // written file.
                           m_loadFailed = !replaced;
                           if (replaced)
                               LoadWebGames();
                           if (OnRequestDone)
                               OnRequestDone(replaced);
                       });
}
