#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "common/IEHelper.h"

class TCoreManager;

// One progress record of the cleanup library, read from its bytes.
struct TCleanupRecord
{
    std::int32_t State = 0;
    QString Text; // up to the first NUL of the 260 units
    std::int32_t Extra = 0;
};
// nullopt unless the bytes are exactly one record.
std::optional<TCleanupRecord> DecodeCleanupRecord(std::span<const std::uint8_t> bytes);

// Where the cleanup library lies: libTessik.so beside the executable, or in
// <prefix>/lib/zenla when the executable is an installed <prefix>/bin one.
std::filesystem::path DefaultCleanupLibraryPath();

// The main program's side of the cleanup library: loads it on first use, runs the cleanup
// the game bar's button asks for and tells when every step has ended. The library reports
// from its own threads; its records are copied and handed to this object's thread in the
// order they came, and the library never waits for that thread. The library asks this
// object for the browser data of the program: the portal profile (on this thread) and every
// running game host (records 122/123, 5 s for an answer).
class TIEHelper final : public QObject, private IBrowserData
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TIEHelper)

public:
    struct TSettings
    {
        std::filesystem::path Library = DefaultCleanupLibraryPath();
        // The places of the temporary-files step and the program's start (seconds since 1970).
        std::filesystem::path TempFolder, ConfigFolder, DataFolder, GamesFolder;
        std::int64_t StartTime = 0;
        std::string DnsProgram; // empty: the system's resolver tool
        // Clears the portal profile's data (kBrowser... bits); false with the reason when it
        // cannot. Empty: there is no portal profile to clear.
        std::function<bool(std::uint32_t what, QString& reason)> ClearPortal;
        TCoreManager* Hosts = nullptr;
        int HostAnswerMs = 5000;
    };

    explicit TIEHelper(TSettings settings, QObject* parent = nullptr);
    // Releases the cleanup object (its threads end and are joined) before the library goes.
    ~TIEHelper() override;

    // Whether the library was loaded and made its object; why not when it was not.
    bool Available() const { return m_cleaner != nullptr; }
    const QString& UnavailableReason() const { return m_unavailable; }
    bool Running() const { return m_running; }

    // The four steps of the button: DNS, temporary files, cache (cookies stay), history.
    // False, doing nothing, while a cleanup runs (a second press would reset the states of
    // steps that have reported but whose threads still end, and the end would never come)
    // or without the library.
    bool CleanNow();
    void FlushDns();
    void CleanTemp();
    void CleanCache();
    void CleanHistory();
    // Kinds 0 to 2 := failed (they never hold the end back); 3 to 6 := value.
    void ResetStates(std::uint8_t value);
    bool AllFinished() const;

    std::array<std::uint8_t, kCleanKindCount> States{};

    struct TFailure
    {
        std::uint32_t Kind = 0;
        QString Reason;
    };
    // The steps of the current or last cleanup that failed, in the order they reported.
    const std::vector<TFailure>& Failures() const { return m_failures; }
    // The message at the end: "清理完毕！", or the failed steps, each with its reason.
    QString FinishedText() const;
    static QString StepName(std::uint32_t kind);

    // One record of the library, on this object's thread (the library's records arrive
    // here; tests hand in bytes directly).
    void HandleProgress(std::uint32_t kind, const QByteArray& record);

signals:
    void OnProgress(std::uint32_t kind, const QString& path, std::int32_t state, std::int32_t extra);
    void OnFinished();

private:
    static void Sink(void* context, std::uint32_t kind, const TCleanupProgress* record) noexcept;
    void BeginClear(std::uint32_t what, TBrowserDataAnswer answer, void* context) noexcept override;
    void Abandon(void* context) noexcept override;
    void StartClear(std::uint32_t what, void* context);
    void OnHostAnswer(std::int64_t hostId, std::uint32_t request, bool done);
    void FinishClear(std::uint32_t request);
    void Deliver(void* context, bool done, const QString& reason);
    void RetryCache(int attemptsLeft);
    void Fail(std::uint32_t kind, const QString& reason);

    TSettings m_settings;
    IIEHelper* m_cleaner = nullptr;
    bool m_loaded = false;
    QString m_unavailable;
    bool m_running = false;
    std::vector<TFailure> m_failures;
    std::string m_places[5]; // the UTF-8 texts TCleanupPlaces points into

    // The library's browser-data requests waiting for their answer, by the library's context.
    std::mutex m_answerLock;
    std::map<void*, TBrowserDataAnswer> m_answers;

    // Requests to the hosts, by request number.
    struct TClearRun
    {
        void* Context = nullptr;
        std::set<std::int64_t> Waiting;
        QStringList Failures;
    };
    std::map<std::uint32_t, TClearRun> m_runs;
    std::uint32_t m_nextRequest = 0;
};
