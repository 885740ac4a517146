/*
 * Runs each RAR extraction job on its own thread with its own TRAR, and reports progress, success
 * or failure back to the main thread through TUnrar. Extract registers a TUnrarThread in m_running
 * and starts it while holding m_lock. The thread opens the first volume and extracts, then, under
 * the same lock, posts its result and moves its own std::thread handle into m_finished through
 * ThreadEnded. Later calls to Extract, or the destructor, join those handles. Notifications hold
 * only a weak reference to the service, so those still queued after it is destroyed do nothing.
 */
#include "download/Unrar.h"

#include <exception>

#include "common/MainThread.h"
#include "common/QbLog.h"
#include "download/Rar.h"

// One job running on its own thread with its own RAR component.
class TUnrarThread final
{
public:
    TUnrarThread(TUnrar& owner, std::mutex& ownerLock, const TUnrarSettings& settings, TUnrarRec job)
        : m_owner(&owner), m_ownerLock(ownerLock), m_job(std::move(job))
    {
        Configure(settings);
    }

    void Run(const std::shared_ptr<TUnrarThread>& self);

    // Both under the owner's lock.
    void Detach()
    {
        // Clearing the owner stops any further Post or ThreadEnded from this thread.
        m_owner = nullptr;
        // The abort makes the library return soon, so the destructor's join need not wait for the
        // whole extraction.
        m_rar.Abort();
    }

    const TUnrarRec& Job() const { return m_job; }
    std::thread Handle;

private:
    void Configure(const TUnrarSettings& settings);
    void Progress(std::uint64_t processed, std::uint64_t total);
    bool Terminated() const { return m_rar.Aborted(); }

    TUnrar* m_owner;         // the back reference; cleared when the service goes away
    std::mutex& m_ownerLock; // the service's list lock; it outlives the thread (joined first)
    const TUnrarRec m_job;
    TRAR m_rar;
    std::size_t m_volumeIndex = 0;
    const IClock* m_clock = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_lastProgress;
};

void TUnrarThread::Configure(const TUnrarSettings& settings)
{
    // OpenFile walks through the volumes only when there is more than one. OnNextVolumeRequired
    // serves m_job.Volumes in order from index 1, and the empty path past the end ends the walk.
    m_rar.ReadMultiVolumeToEnd = m_job.Volumes.size() > 1;
    m_rar.DllName = settings.LibraryName;
    m_rar.FileSystem = settings.FileSystem;
    m_clock = settings.Clock;
    const std::string password = settings.Password;
    // The settings' password is offered every time the library asks, even when it is empty.
    m_rar.OnPasswordRequired = [password]() -> std::optional<std::string> { return password; };
    m_rar.OnNextVolumeRequired = [this]
    {
        const std::size_t next = m_volumeIndex + 1;
        return next < m_job.Volumes.size() ? m_job.Volumes[next] : std::filesystem::path();
    };
    m_rar.OnVolumeChanged = [this](const std::filesystem::path&) { ++m_volumeIndex; };
    // Existing files are always overwritten.
    m_rar.OnReplace = [](const std::filesystem::path&) { return true; };
    m_rar.OnProgress = [this](std::uint64_t processed, std::uint64_t total) { Progress(processed, total); };
}

void TUnrarThread::Progress(std::uint64_t processed, std::uint64_t total)
{
    if (!m_job.Owner || !m_job.OnProgress)
        return;
    const auto now = m_clock->Now();
    // Progress is posted at most once per kProgressIntervalMs, measured by the clock from the
    // settings; the first call always posts.
    if (m_lastProgress && now - *m_lastProgress <= std::chrono::milliseconds(TUnrar::kProgressIntervalMs))
        return;
    std::uint64_t percent = 0;
    // A total of 0 reports 0 percent. The product is taken in 128 bits so that processed * 100
    // cannot overflow; for example, 3 of 4 bytes gives 300 / 4 = 75.
    if (total > 0)
        percent = processed >= total
                      ? 100
                      : static_cast<std::uint64_t>(static_cast<unsigned __int128>(processed) * 100 / total);
    {
        const std::lock_guard lock(m_ownerLock);
        if (m_owner)
            m_owner->Post(m_job, m_job.OnProgress, static_cast<std::uint8_t>(percent));
    }
    m_lastProgress = now;
}

void TUnrarThread::Run(const std::shared_ptr<TUnrarThread>& self)
{
    bool ok = false;
    bool report = true;
    try
    {
        if (!Terminated())
        {
            m_volumeIndex = 0;
            ok = m_rar.OpenFile(m_job.Volumes.front());
            // If Abort came during OpenFile, the job ends without any done or fail notification.
            if (Terminated())
                report = false;
            else if (ok)
            {
                // OpenFile may have walked through further volumes and advanced m_volumeIndex, so
                // extraction starts counting again from the first volume.
                m_volumeIndex = 0;
                ok = m_rar.ExtractAll(m_job.DestFolder);
            }
        }
        if (ok)
            QbLogFmt("Unrar: job %lld extracted into %s", static_cast<long long>(m_job.ID), m_job.DestFolder.c_str());
        else
            QbLogFmt("Unrar: job %lld (%s) failed: %s", static_cast<long long>(m_job.ID), m_job.Volumes.front().c_str(),
                     m_rar.LastError().c_str());
    }
    catch (const std::exception& e)
    {
        ok = false;
        QbLogFmt("Unrar: job %lld failed: %s", static_cast<long long>(m_job.ID), e.what());
    }

    // Report and leave the list in one step, so that the job's ID is free again by the
    // time its notification runs on the main thread.
    const std::lock_guard lock(m_ownerLock);
    if (m_owner)
    {
        if (report && m_job.Owner)
        {
            if (ok)
                m_owner->Post(m_job, m_job.OnDone, 100);
            else
                m_owner->Post(m_job, m_job.OnFail, 0);
        }
        // ThreadEnded runs under the lock held here, so the final post and leaving m_running
        // happen as one step.
        m_owner->ThreadEnded(self);
    }
}

TUnrar::TUnrar(TUnrarSettings settings) : m_settings(std::move(settings)), m_self(std::make_shared<TUnrar*>(this))
{
}

TUnrar::~TUnrar()
{
    m_self.reset(); // queued notifications find the service gone
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(m_lock);
        for (const auto& thread : m_running)
        {
            thread->Detach();
            threads.push_back(std::move(thread->Handle));
        }
        m_running.clear();
        for (auto& thread : m_finished)
            threads.push_back(std::move(thread));
        m_finished.clear();
    }
    // The joins happen after m_lock is released, because each thread takes that lock before it
    // ends.
    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();
}

void TUnrar::Post(const TUnrarRec& job, const TUnrarRec::TEvent& event, std::uint8_t percent)
{
    if (!job.Owner || !event)
        return;
    TUnrarNotification notification;
    notification.ID = job.ID;
    notification.DestFolder = job.DestFolder;
    notification.Percent = percent;
    // The notification is copied into the queued task, and the main thread runs event only while
    // m_self still lives.
    std::weak_ptr<TUnrar*> self = m_self;
    PostToMainThread(
        [self, event, notification]
        {
            if (const auto unrar = self.lock())
                event(**unrar, notification);
        });
}

void TUnrar::ThreadEnded(const std::shared_ptr<TUnrarThread>& thread)
{
    std::erase(m_running, thread);
    // A thread cannot join itself, so it leaves its handle in m_finished for a later JoinFinished
    // or the destructor to join.
    m_finished.push_back(std::move(thread->Handle));
}

void TUnrar::JoinFinished(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::thread> finished;
    finished.swap(m_finished);
    // The joins run without the lock held; these threads have already left m_running and only have
    // to return.
    lock.unlock();
    for (auto& thread : finished)
        if (thread.joinable())
            thread.join(); // already ended or about to: it has left the list
    lock.lock();
}

void TUnrar::Extract(const TUnrarRec& job)
{
    std::unique_lock lock(m_lock);
    JoinFinished(lock);
    if (job.Volumes.empty() || job.DestFolder.empty())
    {
        QbLogFmt("Unrar: job %lld refused: %s", static_cast<long long>(job.ID),
                 job.Volumes.empty() ? "no volume given" : "no destination folder given");
        Post(job, job.OnFail, 0);
        return;
    }
    // A job whose ID is already running is ignored, and no notification is sent.
    for (const auto& running : m_running)
        if (running->Job().ID == job.ID)
            return;
    // The thread's lambda captures this shared_ptr, which keeps the object alive until Run
    // returns, even after ThreadEnded has removed it from m_running.
    auto thread = std::make_shared<TUnrarThread>(*this, m_lock, m_settings, job);
    m_running.push_back(thread);
    try
    {
        // Started under the lock: the thread cannot report or leave the list before it is
        // completely registered.
        thread->Handle = std::thread([thread] { thread->Run(thread); });
    }
    catch (const std::exception& e)
    {
        // If the thread cannot be started, the job is taken back out of the list and fails at
        // once.
        m_running.pop_back();
        QbLogFmt("Unrar: job %lld cannot start a thread: %s", static_cast<long long>(job.ID), e.what());
        Post(job, job.OnFail, 0);
    }
}

bool TUnrar::IsExtracting(std::int64_t id) const
{
    const std::lock_guard lock(m_lock);
    for (const auto& running : m_running)
        if (running->Job().ID == id)
            return true;
    return false;
}

std::size_t TUnrar::RunningCount() const
{
    const std::lock_guard lock(m_lock);
    return m_running.size();
}
