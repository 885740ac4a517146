/*
 * Keeps one server document's cache file current. ReadCached parses what is on disk, and Refresh
 * queues a download into memory whose completion callback hands the body to Accept. Accept
 * overwrites the file only after the body parses and passes the owner's validator. The object
 * remembers the downloader it last queued with, so that the destructor or a later Refresh can
 * withdraw this object's earlier tasks, whose callbacks capture this pointer.
 */
#include "services/ServerDocument.h"

#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/FileOps.h"
#include "common/QbLog.h"
#include "download/InternetDownloader.h"
#include "services/ServerApi.h"

TServerDocument::TServerDocument(std::filesystem::path cacheFile, Validator validator)
    : m_cacheFile(std::move(cacheFile)), m_validator(std::move(validator))
{
}

TServerDocument::~TServerDocument()
{
    // Withdraws the tasks owned by this object, whose OnDone and OnFail callbacks hold this
    // pointer.
    if (m_downloader != nullptr)
        m_downloader->RemoveOwner(this);
}

TServerDocument::TCached TServerDocument::ReadCached(pugi::xml_document& document, std::string* bytesOut) const
{
    // Without a data folder there is no cache, rather than one in the working folder.
    std::error_code ec;
    // A path without a folder part counts as Missing. So does a failing symlink_status: the error
    // code keeps it from throwing and yields a status that exists() reports as absent.
    if (!m_cacheFile.has_parent_path() || !std::filesystem::exists(std::filesystem::symlink_status(m_cacheFile, ec)))
        return TCached::Missing;
    std::string bytes;
    if (!ReadFileBytes(m_cacheFile, bytes, kMaxDocumentBytes))
        return TCached::Unreadable;
    // Only Loaded and Broken fill bytesOut; a Broken file's bytes are handed out even though they
    // did not parse.
    const bool parsed = document.load_buffer(bytes.data(), bytes.size());
    if (bytesOut != nullptr)
        *bytesOut = std::move(bytes);
    return parsed ? TCached::Loaded : TCached::Broken;
}

bool TServerDocument::Accept(const std::string& body)
{
    const std::string name = m_cacheFile.filename().string();
    pugi::xml_document document;
    if (body.empty())
    {
        QbLogFmt("TServerDocument: %s: the server answered nothing; the cached copy stays", name.c_str());
        return false;
    }
    if (const auto parsed = document.load_buffer(body.data(), body.size()); !parsed)
    {
        QbLogFmt("TServerDocument: %s: the answer is not XML (%s); the cached copy stays", name.c_str(),
                 parsed.description());
        return false;
    }
    // A document without a root element, or one the validator rejects, leaves the cached copy
    // untouched.
    if (!document.document_element() || !m_validator(document))
    {
        QbLogFmt("TServerDocument: %s: the answer is not the expected document; the cached copy stays", name.c_str());
        return false;
    }
    std::string error;
    if (!m_cacheFile.has_parent_path())
        return false;
    if (!WriteFileAtomic(m_cacheFile, body, &error))
    {
        QbLogFmt("TServerDocument: %s cannot be written: %s", name.c_str(), error.c_str());
        return false;
    }
    return true;
}

void TServerDocument::Refresh(TInternetDownloader& downloader, const std::string& url,
                              std::function<void(bool replaced)> onFinished)
{
    if (m_downloader != nullptr)
        m_downloader->RemoveOwner(this);
    // Remembered so that the destructor and the next Refresh can withdraw this object's tasks.
    m_downloader = &downloader;
    TDownRec request;
    request.Mode = kDownQueued;
    request.Url = url;
    request.Owner = this;
    request.MaxStreamBytes = kMaxDocumentBytes;
    request.Stream = std::make_shared<std::string>();
    request.OnDone = [this, onFinished](TInternetDownloader&, const TDownNotification& n)
    {
        // A notification without a stream is passed on as an empty answer, which Accept rejects.
        const bool replaced = Accept(n.Stream ? *n.Stream : std::string());
        if (onFinished)
            onFinished(replaced);
    };
    request.OnFail = [this, onFinished](TInternetDownloader&, const TDownNotification& n)
    {
        QbLogFmt("TServerDocument: %s not refreshed (%s, status %ld); the cached copy stays",
                 m_cacheFile.filename().string().c_str(), UrlForLog(n.Url).c_str(), n.Status);
        if (onFinished)
            onFinished(false);
    };
    downloader.AddTask(std::move(request));
}

pugi::xml_node FindDepthFirst(pugi::xml_node root, const char* name)
{
    // find_node visits the descendants in document order and returns the first for which the
    // predicate holds, or an empty node.
    return root.find_node([name](pugi::xml_node node)
                          { return node.type() == pugi::node_element && std::string_view(node.name()) == name; });
}
