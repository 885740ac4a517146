/*
 * Computes MD5 digests with nettle. THashRun holds one digest and decides the read size, the
 * progress calls, the throttling sleep and aborts. MD5Stream and MD5File both read into a buffer
 * of ReadSize bytes, bounded by Left, pass each chunk to Add, and return Finish or the all-zero
 * hash. TMD5Stream digests data handed over piece by piece, and the text helpers convert to and
 * from 32 hex digits.
 */
#include "download/QbMD5.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <istream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <nettle/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/GlobalFunc.h"
#include "common/MainThread.h"
#include "common/UniqueFd.h"

namespace
{
// One hash in progress: feeds the digest and runs the step after every 20,480 bytes.
class THashRun final
{
public:
    THashRun(const TMD5Options& options, std::uint64_t size)
        : m_options(options), m_size(size), m_sleep(options.Yield && !IsMainThread())
    {
        md5_init(&m_context);
    }

    // With Yield, five 4,096-byte reads make a step. A 256 KiB fast read passes a step boundary
    // every time, so each read ends a step.
    std::size_t ReadSize() const { return m_options.Yield ? kMD5BlockSize : kMD5FastReadSize; }
    std::uint64_t Left() const { return m_size > m_done ? m_size - m_done : 0; }

    // False when the hash is to stop (aborted).
    bool Add(const std::uint8_t* data, std::size_t length)
    {
        md5_update(&m_context, length, data);
        m_done += length;
        // Between steps only the abort flag is checked.
        if (m_done < m_nextStep)
            return !Aborted();
        // The next boundary above m_done, for example 262,144 done gives 13 × 20,480 = 266,240.
        m_nextStep = (m_done / kMD5StepBytes + 1) * kMD5StepBytes;
        if (m_options.OnProgress && m_size > 0)
            m_options.OnProgress(static_cast<int>(std::min<std::uint64_t>((m_done * 100 + m_size / 2) / m_size, 100)));
        if (m_sleep)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !Aborted();
    }

    TFileHash Finish()
    {
        TFileHash hash{};
        md5_digest(&m_context, hash.size(), hash.data());
        // Aborting after the last step still gives the all-zero hash.
        return Aborted() ? kZeroHash : hash;
    }

private:
    bool Aborted() const { return m_options.Abort && m_options.Abort->load(std::memory_order_relaxed); }

    const TMD5Options& m_options;
    const std::uint64_t m_size;
    const bool m_sleep;
    md5_ctx m_context{};
    std::uint64_t m_done = 0;
    std::uint64_t m_nextStep = kMD5StepBytes;
};
} // namespace

TFileHash MD5Stream(std::istream& stream, const TMD5Options& options)
{
    const auto savedState = stream.rdstate();
    // Cleared so that tellg and seekg work on a stream that had already failed.
    stream.clear();
    const auto savedPosition = stream.tellg();
    std::uint64_t size = 0;
    // The whole stream from position 0 is hashed, wherever the caller had left it.
    if (savedPosition != std::istream::pos_type(-1))
    {
        stream.seekg(0, std::ios::end);
        const auto end = stream.tellg();
        size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        stream.seekg(0, std::ios::beg);
    }

    THashRun run(options, size);
    const std::size_t readSize = run.ReadSize();
    const auto buffer = std::make_unique<std::uint8_t[]>(readSize);
    bool failed = !stream;
    while (!failed)
    {
        // An unknown size (a stream that cannot seek) is read to its end.
        const std::size_t want =
            size ? static_cast<std::size_t>(std::min<std::uint64_t>(readSize, run.Left())) : readSize;
        // Zero once the known size has been read. A stream of size 0 counts as unknown and is read
        // to its end.
        if (want == 0)
            break;
        stream.read(reinterpret_cast<char*>(buffer.get()), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(stream.gcount());
        // Only bad is a failure; a short read at eof still adds its bytes before the loop ends.
        if (stream.bad())
            failed = true;
        else if (got == 0)
            break;
        else if (!run.Add(buffer.get(), got))
            break;
        if (stream.eof())
            break;
    }
    const TFileHash hash = run.Finish();

    stream.clear();
    if (savedPosition != std::istream::pos_type(-1))
        stream.seekg(savedPosition);
    // Restores the caller's error flags as they were before the hash.
    stream.clear(savedState);
    return failed ? kZeroHash : hash;
}

struct TMD5Stream::TContext
{
    md5_ctx Context{};
};

TMD5Stream::TMD5Stream() : m_context(std::make_unique<TContext>())
{
    md5_init(&m_context->Context);
}

TMD5Stream::~TMD5Stream() = default;

void TMD5Stream::Update(const void* data, std::size_t length)
{
    md5_update(&m_context->Context, length, static_cast<const std::uint8_t*>(data));
}

TFileHash TMD5Stream::Digest() const
{
    // md5_digest starts the context afresh: a copy keeps the stream going.
    md5_ctx copy = m_context->Context;
    TFileHash hash{};
    md5_digest(&copy, hash.size(), hash.data());
    return hash;
}

TFileHash MD5File(const std::filesystem::path& file, const TMD5Options& options)
{
    // Non-blocking open so that a named pipe in place of a file cannot hang the hashing
    // thread; only regular files are read.
    TUniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0)
        return kZeroHash;
    struct stat info
    {
    };
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return kZeroHash;
    // Reads stop at this size even if the file grows; if it shrinks, a read returns 0 and the
    // shorter data is hashed.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    THashRun run(options, size);
    const std::size_t readSize = run.ReadSize();
    const auto buffer = std::make_unique<std::uint8_t[]>(readSize);
    for (;;)
    {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(readSize, run.Left()));
        if (want == 0)
            break;
        const ssize_t got = ::read(fd.Get(), buffer.get(), want);
        if (got < 0)
        {
            // An interrupted read is tried again.
            if (errno == EINTR)
                continue;
            return kZeroHash;
        }
        if (got == 0 || !run.Add(buffer.get(), static_cast<std::size_t>(got)))
            break;
    }
    return run.Finish();
}

std::string HashToText(const TFileHash& hash)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(hash.size() * 2, '0');
    for (std::size_t i = 0; i < hash.size(); ++i)
    {
        text[2 * i] = kDigits[hash[i] >> 4];
        text[2 * i + 1] = kDigits[hash[i] & 0x0F];
    }
    return text;
}

TFileHash TextToHash(std::string_view text)
{
    TFileHash hash{};
    // Any length other than 32 is refused.
    if (text.size() != hash.size() * 2)
        return kZeroHash;
    for (std::size_t i = 0; i < hash.size(); ++i)
    {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        // A negative result marks a character that is not a hex digit.
        if (high < 0 || low < 0)
            return kZeroHash;
        hash[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return hash;
}

bool IsZeroHash(const TFileHash& hash)
{
    return hash == kZeroHash;
}
