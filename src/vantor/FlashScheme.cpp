/*
 * Serves the player's files and a local movie's folder to the web engine under the host's own
 * scheme. Register declares the scheme, and FindPlayerFolder picks the player's folder. For each
 * request, the host part selects a folder, ResolveInside maps the path to a real file within it,
 * and FlashContentType names the type sent with it.
 */
#include "vantor/FlashScheme.h"

#include <algorithm>
#include <system_error>

#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "common/FileOps.h"
#include "common/Folders.h"
#include "common/GlobalFunc.h"
#include "common/QbLog.h"

namespace fs = std::filesystem;

void CFlashScheme::Register()
{
    QWebEngineUrlScheme scheme(kName);
    // Host syntax lets the URL's host part, player or movie, choose the folder.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure: a game page on https may use the player without mixed-content blocks.
    // CORS-enabled: the player fetches its WebAssembly from a page of another origin.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

fs::path CFlashScheme::FindPlayerFolder()
{
    // The folder beside the executable is tried first, so a copy there wins over the installed
    // one.
    for (const fs::path& folder : {GetAppFolder() / "ruffle", GetResourceFolder() / "ruffle"})
    {
        std::error_code error;
        if (!folder.empty() && fs::is_regular_file(folder / "ruffle.js", error))
            return folder;
    }
    return {};
}

CFlashScheme::CFlashScheme(fs::path playerFolder, fs::path movieFolder, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_playerFolder(std::move(playerFolder)), m_movieFolder(std::move(movieFolder))
{
}

void CFlashScheme::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    const QString host = url.host();
    fs::path root;
    if (host == QLatin1String(kPlayerHost))
        root = m_playerFolder;
    else if (host == QLatin1String(kMovieHost))
        root = m_movieFolder;
    // Only GET is served. An unknown host, or the movie host with no local movie, leaves root
    // empty and is refused as not found.
    if (job->requestMethod() != "GET" || root.empty())
    {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The fully decoded path is checked, so an encoded %2e%2e is seen as .. and refused.
    const auto file = ResolveInside(root, url.path(QUrl::FullyDecoded));
    if (!file)
    {
        QbLogFmt("flash: refused %s", url.toString(QUrl::RemoveQuery).toUtf8().constData());
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The file is parented to the job and goes away with it; the job reads the reply body from it.
    auto* device = new QFile(QString::fromStdString(file->string()), job);
    if (!device->open(QIODevice::ReadOnly))
    {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    job->reply(FlashContentType(*file), device);
}

std::optional<fs::path> ResolveInside(const fs::path& root, const QString& urlPath)
{
    if (root.empty() || urlPath.contains(QChar(0)))
        return std::nullopt;
    fs::path relative;
    // Empty parts are skipped, so //a.swf and /a.swf name the same file. A path of only slashes
    // leaves relative empty.
    for (const QString& part : urlPath.split('/', Qt::SkipEmptyParts))
    {
        if (part == u"." || part == u"..")
            return std::nullopt;
        relative /= part.toStdString();
    }
    if (relative.empty())
        return std::nullopt;
    std::error_code error;
    // canonical resolves links and fails for a missing file, which is how a name that does not
    // exist is refused.
    const fs::path file = fs::canonical(root / relative, error);
    // A link inside the folder may point anywhere: the real path must stay inside.
    if (error || !fs::is_regular_file(file, error) || !IsInsideFolder(root, file))
        return std::nullopt;
    return file;
}

QByteArray FlashContentType(const fs::path& file)
{
    // The extension is lowered first, so G.SWF matches .swf. Any unknown extension falls back to
    // application/octet-stream.
    const std::string extension = LowerAscii(file.extension().string());
    if (extension == ".js")
        return "text/javascript";
    if (extension == ".wasm")
        return "application/wasm";
    if (extension == ".swf")
        return "application/x-shockwave-flash";
    if (extension == ".html" || extension == ".htm")
        return "text/html";
    if (extension == ".xml")
        return "text/xml";
    if (extension == ".png")
        return "image/png";
    if (extension == ".jpg" || extension == ".jpeg")
        return "image/jpeg";
    if (extension == ".json" || extension == ".map")
        return "application/json";
    return "application/octet-stream";
}
