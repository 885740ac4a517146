#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <pugixml.hpp>

class TInternetDownloader;

// The first element called name below root (root itself not included), in document
// order: a document may nest its lists at any depth. An empty node when there is none.
pugi::xml_node FindDepthFirst(pugi::xml_node root, const char* name);

// One server document cached as a file in the data folder ("UrlList.xml", ...). Its owner
// loads the cached copy first and then asks the server for a newer one, sending the cached
// version. The answer is taken into memory and replaces the cached copy (write to a
// temporary file, then rename) only when it parses as the expected document: an empty
// answer, an error page or broken XML never replaces a good cache. After a replacement
// the owner's reload runs, on the main thread.
class TServerDocument final
{
public:
    // Documents are small; a bigger answer is not one of them.
    static constexpr std::uint64_t kMaxDocumentBytes = 4ull * 1024 * 1024;

    // True when the parsed answer is the document this owner expects.
    using Validator = std::function<bool(const pugi::xml_document&)>;

    TServerDocument(std::filesystem::path cacheFile, Validator validator);
    ~TServerDocument();
    TServerDocument(const TServerDocument&) = delete;
    TServerDocument& operator=(const TServerDocument&) = delete;

    const std::filesystem::path& CacheFile() const { return m_cacheFile; }

    // What reading the cached copy found.
    enum class TCached
    {
        Missing,    // no cached copy (or no data folder)
        Unreadable, // it could not be read (an I/O error, no access, over the size cap)
        Broken,     // it was read and is not well-formed XML
        Loaded,
    };
    // With bytes, the file's bytes as read are kept there too.
    TCached ReadCached(pugi::xml_document& document, std::string* bytes = nullptr) const;
    // Parses the cached copy; false when there is none or it is not well-formed XML.
    bool LoadCached(pugi::xml_document& document) const { return ReadCached(document) == TCached::Loaded; }

    // Requests url with the downloader (queued mode, into memory). onFinished runs on the
    // main thread when the request has ended, with true when the cache was replaced. Any
    // earlier refresh of this document is forgotten.
    void Refresh(TInternetDownloader& downloader, const std::string& url,
                 std::function<void(bool replaced)> onFinished);

    // Checks and stores an answer; true when the cache was replaced. Refresh uses it.
    bool Accept(const std::string& body);

private:
    std::filesystem::path m_cacheFile;
    Validator m_validator;
    TInternetDownloader* m_downloader = nullptr;
};
