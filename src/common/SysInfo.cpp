/*
 * Collects machine facts on Linux (network adapters, the CPUID leaf 1 registers, a fixed-disk
 * serial, root privilege) and turns them into strings. TSystemMachineFacts reads the live system
 * and is handed out as one static instance by SystemMachineFacts. The free functions take any
 * IMachineFacts, so another source can stand in for the system. TSysInfo asks its facts once per
 * value and caches the answer under a lock. GetMachineIdentity joins the adapter address, CPUID
 * text, disk serial and a fixed suffix into one string.
 */
#include "common/SysInfo.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "common/GlobalFunc.h"

namespace fs = std::filesystem;

namespace
{
// Reads at most 512 bytes. A missing or unreadable file gives an empty string because gcount is
// then 0.
std::string ReadAttribute(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    char buffer[512];
    in.read(buffer, sizeof buffer);
    return std::string(buffer, static_cast<std::size_t>(in.gcount()));
}

// Keeps only printable ASCII; a serial that holds anything else is not trusted.
bool IsPrintable(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Kernel disk names that are no physical drives.
bool IsPseudoDisk(const std::string& name)
{
    static const char* const kPrefixes[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd", "drbd"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

// Opens the udev record named "b" plus the "major:minor" text. It returns the value after the
// 18-character "E:ID_SERIAL_SHORT=" prefix, or empty when there is no such record or line.
std::string UdevSerial(const fs::path& udevDataFolder, const std::string& majorMinor)
{
    std::ifstream in(udevDataFolder / ("b" + majorMinor));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("E:ID_SERIAL_SHORT=", 0) == 0)
            return TrimBlanks(line.substr(18));
    return {};
}

// The unit serial number page of a SCSI-like disk: page code 0x80, a 16-bit length,
// then the serial.
std::string VpdSerial(const fs::path& file)
{
    const std::string page = ReadAttribute(file);
    // Example: bytes 00 80 00 08 followed by eight serial bytes give length 8 and substr(4, 8).
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80)
        return {};
    const std::size_t length = static_cast<unsigned char>(page[2]) << 8 | static_cast<unsigned char>(page[3]);
    // The min clamps a declared length that is longer than what was read, so substr never reads
    // past the data.
    std::string serial = page.substr(4, std::min(length, page.size() - 4));
    serial = serial.substr(0, serial.find('\0')); // the text ends at the first zero byte
    return TrimBlanks(serial);
}

class TSystemMachineFacts final : public IMachineFacts
{
public:
    std::vector<TAdapterInfo> Adapters() const override
    {
        // Enumerates once per object, and later calls return a copy of the cached list. Concurrent
        // first callers wait inside call_once.
        std::call_once(m_adaptersOnce, [this] { m_adapters = EnumerateAdapters(SystemAdapterSources()); });
        return m_adapters;
    }

    std::optional<TCpuIdRegisters> CpuIdLeaf1() const override
    {
#if defined(__x86_64__) || defined(__i386__)
        // EBX carries the number of the processor that executes the instruction, so the
        // thread is bound to the first processor it may use for the moment of the query.
        cpu_set_t previous;
        CPU_ZERO(&previous);
        const bool haveAffinity = ::pthread_getaffinity_np(::pthread_self(), sizeof previous, &previous) == 0;
        bool bound = false;
        if (haveAffinity)
        {
            int first = -1;
            for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
                if (CPU_ISSET(cpu, &previous))
                    first = cpu;
            // Binds only when more than one CPU is allowed. Affinity is restored afterwards only
            // if the binding succeeded.
            if (first >= 0 && CPU_COUNT(&previous) > 1)
            {
                cpu_set_t only;
                CPU_ZERO(&only);
                CPU_SET(first, &only);
                bound = ::pthread_setaffinity_np(::pthread_self(), sizeof only, &only) == 0;
            }
        }
        TCpuIdRegisters r;
        // __get_cpuid returns 0 when leaf 1 is not supported, and the result is then empty.
        const bool ok = __get_cpuid(1, &r.Eax, &r.Ebx, &r.Ecx, &r.Edx) != 0;
        if (bound)
            ::pthread_setaffinity_np(::pthread_self(), sizeof previous, &previous);
        if (!ok)
            return std::nullopt;
        return r;
#else
        return std::nullopt;
#endif
    }

    std::string DiskSerial() const override
    {
        return ReadDiskSerial();
    }

    bool IsAdmin() const override
    {
        return ::geteuid() == 0;
    }

private:
    mutable std::once_flag m_adaptersOnce;
    mutable std::vector<TAdapterInfo> m_adapters;
};
} // namespace

const IMachineFacts& SystemMachineFacts()
{
    // Built on first use and shared by every caller.
    static const TSystemMachineFacts facts;
    return facts;
}

std::string FormatCpuId(const TCpuIdRegisters& r)
{
    char text[40];
    // Each register is written as eight zero-padded hex digits, so Eax 0x1 becomes "00000001". The
    // 35 characters plus the terminator fit in 40.
    std::snprintf(text, sizeof text, "%.8x-%.8x-%.8x-%.8x", r.Eax, r.Ebx, r.Ecx, r.Edx);
    return text;
}

std::string ReadDiskSerial(const fs::path& blockClassFolder, const fs::path& udevDataFolder)
{
    std::vector<std::string> disks;
    std::error_code ec;
    // The error_code form yields no entries for a missing folder instead of throwing.
    for (const auto& entry : fs::directory_iterator(blockClassFolder, ec))
    {
        const std::string name = entry.path().filename().string();
        if (!IsPseudoDisk(name))
            disks.push_back(name);
    }
    // Sorting by name makes the pick repeatable, for example nvme0n1 is tried before sda.
    std::sort(disks.begin(), disks.end());
    for (const std::string& name : disks)
    {
        const fs::path folder = blockClassFolder / name;
        if (TrimBlanks(ReadAttribute(folder / "removable")) == "1")
            continue;
        // All four sources are read for each disk. The first non-empty, printable one wins, in
        // this order.
        const std::string candidates[] = {
            UdevSerial(udevDataFolder, TrimBlanks(ReadAttribute(folder / "dev"))),
            TrimBlanks(ReadAttribute(folder / "device" / "serial")), // NVMe, some SCSI
            TrimBlanks(ReadAttribute(folder / "serial")),            // virtio
            VpdSerial(folder / "device" / "vpd_pg80"),
        };
        for (const std::string& serial : candidates)
            if (!serial.empty() && IsPrintable(serial))
                return serial;
    }
    return {};
}

std::string TSysInfo::GetCpuId()
{
    std::lock_guard lock(m_lock);
    // The result is stored even when empty, so a failed query is not retried.
    if (!m_cpuId)
    {
        const auto registers = m_facts.CpuIdLeaf1();
        m_cpuId = registers ? FormatCpuId(*registers) : std::string();
    }
    return *m_cpuId;
}

std::string TSysInfo::GetDiskSerial()
{
    std::lock_guard lock(m_lock);
    // Cached like the CPU id: the first answer, empty included, is kept for the object's lifetime.
    if (!m_diskSerial)
        m_diskSerial = m_facts.DiskSerial();
    return *m_diskSerial;
}

bool IsAdmin(const IMachineFacts& facts)
{
    return facts.IsAdmin();
}

std::string GetAdapterList(const IMachineFacts& facts)
{
    std::string list;
    for (const auto& adapter : facts.Adapters())
    {
        // Skips inactive and virtual adapters and joins the rest with commas, using '-' between
        // the address bytes.
        if (!adapter.IsActive() || adapter.Virtual)
            continue;
        if (!list.empty())
            list += ',';
        list += FormatMacAddress(adapter.Address, '-');
    }
    return list;
}

std::optional<TMacAddress> GetFirstAdapterAddress(const IMachineFacts& facts)
{
    for (const auto& adapter : facts.Adapters())
    {
        if (!adapter.IsActive() || adapter.Virtual)
            continue;
        // Only the first active, non-virtual adapter is examined. If its bytes are all zero,
        // nothing is returned and later adapters are not tried.
        const bool zero = std::all_of(adapter.Address.begin(), adapter.Address.end(), [](auto b) { return b == 0; });
        if (zero)
            return std::nullopt;
        return adapter.Address;
    }
    return std::nullopt;
}

std::string GetMachineIdentity(const IMachineFacts& facts)
{
    std::string identity;
    if (const auto address = GetFirstAdapterAddress(facts))
        identity += FormatMacAddress(*address, '\0');
    // Each part is appended with no separator and is left out when unavailable.
    if (const auto registers = facts.CpuIdLeaf1())
        identity += FormatCpuId(*registers);
    identity += TrimBlanks(facts.DiskSerial());
    identity += "Zenla";
    return identity;
}

int GetNetBarSoftware()
{
    return -1;
}
