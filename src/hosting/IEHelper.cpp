/*
 * Runs browser cleanup through a library loaded at run time and answers that library's requests to
 * clear browser data. A process-wide binding loads the library for its first user and unloads it
 * after the last. CleanNow starts the library's steps. Their progress arrives on library threads
 * through Sink, which queues HandleProgress onto this object's thread, where States is updated and
 * OnFinished follows once every step has finished or failed. BeginClear stores the library's
 * answer function. StartClear then asks the portal and every game host, and FinishClear delivers
 * one combined answer.
 */
#include "hosting/IEHelper.h"

#include <cstring>

#include <dlfcn.h>

#include <QMetaObject>
#include <QStringList>
#include <QTimer>

#include "common/Folders.h"
#include "common/QbLog.h"
#include "hosting/CoreManager.h"

namespace fs = std::filesystem;

namespace
{
// How long the button waits for the cache thread of the previous cleanup to end, in steps.
constexpr int kCacheRetries = 40;
// With 40 steps of 50 ms, the cache step waits up to about 2000 ms before it is marked failed.
constexpr int kCacheRetryMs = 50;

// The library, loaded once for the whole program and unloaded when its last user is gone.
struct TLibraryBinding
{
    std::mutex Lock;
    void* Handle = nullptr;
    TTessikCreateHelper Create = nullptr;
    // Counts the objects that have called LoadCleanupLibrary, including those whose load failed.
    // Each of them later calls UnloadCleanupLibrary once.
    int Count = 0;
};

TLibraryBinding& Binding()
{
    // A function-local static is constructed on first use, and the language makes that
    // construction thread-safe.
    static TLibraryBinding binding;
    return binding;
}

// Counts one user; the creation function, or nullptr with the reason.
TTessikCreateHelper LoadCleanupLibrary(const fs::path& library, QString& reason)
{
    TLibraryBinding& binding = Binding();
    std::lock_guard lock(binding.Lock);
    // The count rises even when loading fails, because the caller always pairs this call with one
    // UnloadCleanupLibrary.
    ++binding.Count;
    if (!binding.Handle)
    {
        ::dlerror();
        // dlerror was cleared just before, so the message read on failure belongs to this dlopen.
        // RTLD_NOW resolves the library's symbols at load time, so an unresolved one makes this
        // call fail.
        binding.Handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!binding.Handle)
        {
            const char* error = ::dlerror();
            reason = QString::fromLocal8Bit(error ? error : "cannot load the library");
            return nullptr;
        }
        binding.Create = reinterpret_cast<TTessikCreateHelper>(::dlsym(binding.Handle, kTessikCreateSymbol));
        if (!binding.Create)
        {
            reason = QStringLiteral("%1 has no %2")
                         .arg(QString::fromStdString(library.string()), QString::fromLatin1(kTessikCreateSymbol));
            ::dlclose(binding.Handle);
            // Handle is reset, so the next user tries to load the library again.
            binding.Handle = nullptr;
        }
    }
    // When Handle was already set, the stored function is returned without loading again.
    return binding.Create;
}

// Only once every object of the library has been released: unloading under a running
// thread of the library would crash.
void UnloadCleanupLibrary()
{
    TLibraryBinding& binding = Binding();
    std::lock_guard lock(binding.Lock);
    // The guard keeps Count from going below zero.
    if (binding.Count > 0)
        --binding.Count;
    if (binding.Count == 0 && binding.Handle)
    {
        ::dlclose(binding.Handle);
        binding.Handle = nullptr;
        binding.Create = nullptr;
    }
}
} // namespace

std::optional<TCleanupRecord> DecodeCleanupRecord(std::span<const std::uint8_t> bytes)
{
    // Only a record of exactly kCleanRecordSize bytes is read. State is the little-endian 32-bit
    // value at offset 0, the text is UTF-16LE from offset 4, and Extra is at offset 524.
    if (bytes.size() != kCleanRecordSize)
        return std::nullopt;
    const auto i32 = [&](std::size_t at)
    {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
            static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    TCleanupRecord record;
    record.State = i32(0);
    record.Extra = i32(524);
    std::u16string text;
    for (std::size_t unit = 0; unit < kCleanTextUnits; ++unit)
    {
        const char16_t c = static_cast<char16_t>(bytes[4 + unit * 2] | bytes[5 + unit * 2] << 8);
        // The text ends at the first NUL, or after kCleanTextUnits units when there is none.
        if (c == u'\0')
            break;
        text.push_back(c);
    }
    record.Text = QString::fromStdU16String(text);
    return record;
}

fs::path DefaultCleanupLibraryPath()
{
    const fs::path folder = GetAppFolder();
    // The installed layout (a bin folder beside lib/zenla) is chosen only when its library exists
    // and none lies next to the program. Otherwise the program's own folder is used, even when no
    // library is there.
    const fs::path installed = folder.parent_path() / "lib" / "zenla" / "libTessik.so";
    std::error_code ec;
    if (folder.filename() == "bin" && fs::exists(installed, ec) && !fs::exists(folder / "libTessik.so", ec))
        return installed;
    return folder / "libTessik.so";
}

TIEHelper::TIEHelper(TSettings settings, QObject* parent) : QObject(parent), m_settings(std::move(settings))
{
    // States gets defined values before the library is loaded, so they are valid even when cleanup
    // is unavailable.
    ResetStates(0);
    const TTessikCreateHelper create = LoadCleanupLibrary(m_settings.Library, m_unavailable);
    // Set whether or not the load worked, because LoadCleanupLibrary counted this object either
    // way.
    m_loaded = true;
    if (create)
    {
        IIEHelper* cleaner = nullptr;
        const std::int32_t result = create(&cleaner);
        // Both the success code and a non-null object are required. A success code with no object
        // still leaves cleanup unavailable.
        if (result == kTessikOk && cleaner)
            m_cleaner = cleaner;
        else
            m_unavailable = QStringLiteral("the cleanup library could not make its object (%1)").arg(result);
    }
    if (!m_cleaner)
    {
        QbLogFmt("browser cleanup not available: %s", qPrintable(m_unavailable));
        return;
    }
    m_cleaner->SetNotifySink(&TIEHelper::Sink, this);
    m_cleaner->SetBrowserData(this);
    // m_places owns the strings whose c_str pointers go into TCleanupPlaces, so those pointers
    // live as long as this object.
    m_places[0] = m_settings.TempFolder.string();
    m_places[1] = m_settings.ConfigFolder.string();
    m_places[2] = m_settings.DataFolder.string();
    m_places[3] = m_settings.GamesFolder.string();
    m_places[4] = m_settings.DnsProgram;
    TCleanupPlaces places;
    places.TempFolder = m_places[0].c_str();
    places.ConfigFolder = m_places[1].c_str();
    places.DataFolder = m_places[2].c_str();
    places.GamesFolder = m_places[3].c_str();
    places.StartTime = m_settings.StartTime;
    // An empty DNS program is passed as nullptr instead of an empty string.
    places.DnsProgram = m_places[4].empty() ? nullptr : m_places[4].c_str();
    m_cleaner->SetCleanupPlaces(&places);
    if (m_settings.Hosts)
        connect(m_settings.Hosts, &TCoreManager::OnBrowserDataCleared, this, &TIEHelper::OnHostAnswer);
}

TIEHelper::~TIEHelper()
{
    if (m_cleaner)
        m_cleaner->Release(); // stops and joins the library's threads
    m_cleaner = nullptr;
    if (m_loaded)
        UnloadCleanupLibrary();
}

bool TIEHelper::CleanNow()
{
    // Without the library the construction has logged why, once.
    if (!m_cleaner || m_running)
        return false;
    // m_running is set before any step starts, so failures reported by the steps are collected for
    // this run and can end it. A second CleanNow during a run returns false.
    m_running = true;
    m_failures.clear();
    // ResetStates(0) marks the kinds 0 to 2 as failed from the start, so AllFinished waits only
    // for the higher step kinds.
    ResetStates(0);
    FlushDns();
    CleanTemp();
    CleanCache();
    CleanHistory();
    return true;
}

void TIEHelper::FlushDns()
{
    if (m_cleaner)
        m_cleaner->FlushDnsCache();
}

void TIEHelper::CleanTemp()
{
    if (m_cleaner)
        m_cleaner->CleanTempFiles();
}

void TIEHelper::CleanCache()
{
    // A false answer means the library's cache slot is still busy with the previous run; the
    // retries take over from here.
    if (m_cleaner && !m_cleaner->CleanInternetCache(0))
        RetryCache(kCacheRetries);
}

// The cache thread of the last cleanup reports its end a moment before it ends; the slot
// takes the new run once it has.
void TIEHelper::RetryCache(int attemptsLeft)
{
    QTimer::singleShot(kCacheRetryMs, this,
                       [this, attemptsLeft]
                       {
                           // A retry stops when the cleaner is gone, the run has ended, or the
                           // cache step has reported a state other than 0 since ResetStates.
                           if (!m_cleaner || !m_running || States[kCleanInternetCache] != 0)
                               return;
                           if (m_cleaner->CleanInternetCache(0))
                               return;
                           // attemptsLeft counts down from kCacheRetries. The last failed try
                           // records the cache step as failed through Fail, which can end the run.
                           if (attemptsLeft > 1)
                               RetryCache(attemptsLeft - 1);
                           else
                               Fail(kCleanInternetCache, QStringLiteral("the previous cache cleanup has not ended"));
                       });
}

void TIEHelper::CleanHistory()
{
    if (m_cleaner)
        m_cleaner->CleanHistory();
}

void TIEHelper::ResetStates(std::uint8_t value)
{
    // Kinds 0, 1 and 2 are always set to failed, and every higher kind gets value.
    for (std::size_t kind = 0; kind < States.size(); ++kind)
        States[kind] = kind <= 2 ? static_cast<std::uint8_t>(kCleanFailed) : value;
}

bool TIEHelper::AllFinished() const
{
    // A step counts as done when it has either finished or failed.
    for (const std::uint8_t state : States)
        if (state != kCleanFinished && state != kCleanFailed)
            return false;
    return true;
}

QString TIEHelper::StepName(std::uint32_t kind)
{
    switch (kind)
    {
    case kCleanCacheAndCookies: return QStringLiteral("缓存和 Cookie");
    case kCleanInternetCache: return QStringLiteral("浏览器缓存");
    case kCleanTempFiles: return QStringLiteral("临时文件");
    case kCleanDns: return QStringLiteral("DNS 缓存");
    case kCleanHistory: return QStringLiteral("浏览历史");
    default: return QString::number(kind);
    }
}

QString TIEHelper::FinishedText() const
{
    // Without failures the plain completion text is returned. Otherwise each failure is listed on
    // its own line with the step's label and its reason.
    if (m_failures.empty())
        return QStringLiteral("清理完毕！");
    QString text = QStringLiteral("以下项目未能完成：");
    for (const TFailure& failure : m_failures)
        text += QStringLiteral("\n%1：%2").arg(StepName(failure.Kind), failure.Reason);
    return text;
}

void TIEHelper::Fail(std::uint32_t kind, const QString& reason)
{
    TCleanupProgress record;
    record.State = kCleanFailed;
    // Fail builds a record like the library's and feeds it to HandleProgress. A failure found here
    // therefore updates States, the failure list and the signals exactly as one reported by the
    // library. The reason is cut to one unit below the text field's size.
    const std::u16string text = reason.left(static_cast<int>(kCleanTextUnits) - 1).toStdU16String();
    std::memcpy(record.Text, text.data(), text.size() * sizeof(char16_t));
    HandleProgress(kind, QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
}

void TIEHelper::HandleProgress(std::uint32_t kind, const QByteArray& bytes)
{
    const auto record = DecodeCleanupRecord(
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
    // A record of the wrong size, or a kind beyond States, is dropped without any effect.
    if (!record || kind >= States.size())
        return;
    States[kind] = static_cast<std::uint8_t>(record->State);
    if (record->State == kCleanFailed)
    {
        QbLogFmt("browser cleanup: step %u failed: %s", kind, qPrintable(record->Text));
        // Failures are collected only during a run started by CleanNow. Outside a run they are
        // logged and signalled but not kept.
        if (m_running)
            m_failures.push_back({kind, record->Text});
    }
    emit OnProgress(kind, record->Text, record->State, record->Extra);
    // m_running is cleared before the signal, so OnFinished is emitted once per run even if more
    // records of that run arrive later.
    if ((record->State == kCleanFinished || record->State == kCleanFailed) && m_running && AllFinished())
    {
        m_running = false;
        emit OnFinished();
    }
}

// Runs on the library's threads and must not let an exception escape into the library, hence
// noexcept and the catch-all below.
void TIEHelper::Sink(void* context, std::uint32_t kind, const TCleanupProgress* record) noexcept
{
    if (!record)
        return;
    auto* self = static_cast<TIEHelper*>(context);
    try
    {
        // Copied and posted: the library's thread never waits for this object's thread,
        // which may be the one stopping it.
        QByteArray bytes(reinterpret_cast<const char*>(record), static_cast<qsizetype>(kCleanRecordSize));
        QMetaObject::invokeMethod(
            self, [self, kind, bytes] { self->HandleProgress(kind, bytes); }, Qt::QueuedConnection);
    }
    catch (...)
    {
        // Out of memory: the record is lost, the step's end still comes.
    }
}

// Called by the library, possibly on one of its threads. The answer function is stored under the
// lock, keyed by context, and the actual work is queued onto this object's thread. A context that
// is already waiting gets its answer function replaced.
void TIEHelper::BeginClear(std::uint32_t what, TBrowserDataAnswer answer, void* context) noexcept
{
    try
    {
        {
            std::lock_guard lock(m_answerLock);
            m_answers[context] = answer;
        }
        QMetaObject::invokeMethod(
            this, [this, what, context] { StartClear(what, context); }, Qt::QueuedConnection);
    }
    catch (...)
    {
        // If storing or queuing fails, Deliver answers at once, but only when the answer function
        // was already stored.
        Deliver(context, false, QStringLiteral("out of memory"));
    }
}

void TIEHelper::Abandon(void* context) noexcept
{
    std::lock_guard lock(m_answerLock);
    m_answers.erase(context);
}

// Under the lock, so that Abandon returns only once no answer can reach the library any more.
void TIEHelper::Deliver(void* context, bool done, const QString& reason)
{
    // The text is converted before the lock is taken, and its c_str stays valid for the whole call
    // to answer.
    const std::string text = reason.toStdString();
    std::lock_guard lock(m_answerLock);
    const auto it = m_answers.find(context);
    if (it == m_answers.end())
        return;
    const TBrowserDataAnswer answer = it->second;
    // The entry is erased before the call, so each stored answer function is called at most once.
    m_answers.erase(it);
    answer(context, done, text.c_str());
}

void TIEHelper::StartClear(std::uint32_t what, void* context)
{
    {
        std::lock_guard lock(m_answerLock);
        // A context abandoned between BeginClear and this queued call is never worked on.
        if (!m_answers.contains(context))
            return; // given up already
    }
    TClearRun run;
    run.Context = context;
    if (m_settings.ClearPortal)
    {
        QString reason;
        // A portal failure is recorded, but the game hosts are still asked.
        if (!m_settings.ClearPortal(what, reason))
            run.Failures.push_back(QStringLiteral("portal pages: %1").arg(reason));
    }
    // Each run gets a new request number, so a late answer meant for an earlier run cannot count
    // for this one.
    const std::uint32_t request = ++m_nextRequest;
    if (m_settings.Hosts)
        for (const std::int64_t host : m_settings.Hosts->ClearBrowserData(request, what))
            run.Waiting.insert(host);
    const bool waiting = !run.Waiting.empty();
    m_runs[request] = std::move(run);
    // When no host id came back, the answer is delivered at once without starting the timer.
    if (!waiting)
    {
        FinishClear(request);
        return;
    }
    // After HostAnswerMs, every host still waited for is reported as silent. If all hosts answered
    // first, the run is already gone and the timer does nothing; with 3000 ms the message reads "3
    // s".
    QTimer::singleShot(m_settings.HostAnswerMs, this,
                       [this, request]
                       {
                           const auto it = m_runs.find(request);
                           if (it == m_runs.end())
                               return;
                           for (const std::int64_t host : it->second.Waiting)
                               it->second.Failures.push_back(QStringLiteral("game host %1 did not answer within %2 s")
                                                                 .arg(host)
                                                                 .arg(m_settings.HostAnswerMs / 1000.0));
                           it->second.Waiting.clear();
                           FinishClear(request);
                       });
}

void TIEHelper::OnHostAnswer(std::int64_t hostId, std::uint32_t request, bool done)
{
    const auto it = m_runs.find(request);
    // An answer for an unknown request, or from a host that is not waited for or has already
    // answered, is ignored.
    if (it == m_runs.end() || !it->second.Waiting.erase(hostId))
        return;
    if (!done)
        it->second.Failures.push_back(QStringLiteral("game host %1 could not clear its data").arg(hostId));
    if (it->second.Waiting.empty())
        FinishClear(request);
}

void TIEHelper::FinishClear(std::uint32_t request)
{
    const auto it = m_runs.find(request);
    if (it == m_runs.end())
        return;
    // The run is moved out and erased before Deliver, so neither a late host answer nor the
    // timeout can finish it a second time.
    const TClearRun run = std::move(it->second);
    m_runs.erase(it);
    // done is true only when no failure was collected; the reasons are joined with "; ".
    Deliver(run.Context, run.Failures.isEmpty(), run.Failures.join(QStringLiteral("; ")));
}
