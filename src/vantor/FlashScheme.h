#pragma once

#include <filesystem>
#include <optional>

#include <QString>
#include <QWebEngineUrlSchemeHandler>

// The host's own URL scheme. It serves two folders and nothing else:
//   vantor://player/<file>  the Flash player emulator's files (beside the executable)
//   vantor://movie/<file>   the folder of a Flash movie started from a local file
// A request names a file inside its folder; anything that would leave the folder, is not a
// regular file or does not exist is refused.
class CFlashScheme final : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CFlashScheme)

public:
    static constexpr const char* kName = "vantor";
    static constexpr const char* kPlayerHost = "player";
    static constexpr const char* kMovieHost = "movie";

    // Makes the scheme known to the web engine; only before the application object exists.
    static void Register();

    // The folder of the player's files: "ruffle" beside the executable, else under the
    // installed resource folder. Empty when neither holds the player's script.
    static std::filesystem::path FindPlayerFolder();

    CFlashScheme(std::filesystem::path playerFolder, std::filesystem::path movieFolder, QObject* parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const std::filesystem::path m_playerFolder;
    const std::filesystem::path m_movieFolder;
};

// The file that urlPath (a URL's decoded path, "/a/b.swf") names inside root; nullopt when
// it leaves root (through "..", a link or an absolute part), is empty, or is no regular file.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& root, const QString& urlPath);

// The content type the scheme sends for a file name.
QByteArray FlashContentType(const std::filesystem::path& file);
