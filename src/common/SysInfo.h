#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Adapters.h"

// Facts about this machine that identify an installation towards the servers. Their text
// forms are part of the contract with the servers: a change of form changes the identity
// the servers see.

// The four result registers of processor information leaf 1.
struct TCpuIdRegisters
{
    std::uint32_t Eax = 0;
    std::uint32_t Ebx = 0;
    std::uint32_t Ecx = 0;
    std::uint32_t Edx = 0;
};

// Where the facts come from. The system's own is SystemMachineFacts(); tests hand in a
// fixed set.
class IMachineFacts
{
public:
    virtual ~IMachineFacts() = default;
    virtual std::vector<TAdapterInfo> Adapters() const = 0; // enumeration order
    // Leaf 1 read on the first processor; nullopt where the instruction is not available.
    virtual std::optional<TCpuIdRegisters> CpuIdLeaf1() const = 0;
    virtual std::string DiskSerial() const = 0; // "" when no disk tells one
    virtual bool IsAdmin() const = 0;
};

// The running machine. The adapter list is read once per process; the processor and disk
// queries run on each call (TSysInfo keeps their results).
const IMachineFacts& SystemMachineFacts();

// "%.8x-%.8x-%.8x-%.8x" of EAX, EBX, ECX, EDX.
std::string FormatCpuId(const TCpuIdRegisters& registers);

// Reads the serial number of the first non-removable disk that tells one: from the device
// manager's database (ID_SERIAL_SHORT, as the drive reports it) or else from the kernel's
// device attributes. Needs no special rights. Disks are visited in name order.
std::string ReadDiskSerial(const std::filesystem::path& blockClassFolder = "/sys/block",
                           const std::filesystem::path& udevDataFolder = "/run/udev/data");

// Gathers the processor and disk facts once per object on first request and keeps them.
class TSysInfo final
{
public:
    explicit TSysInfo(const IMachineFacts& facts = SystemMachineFacts()) : m_facts(facts) {}

    std::string GetCpuId();      // FormatCpuId of leaf 1, "" without the instruction
    std::string GetDiskSerial(); // the disk serial, "" when none

private:
    const IMachineFacts& m_facts;
    std::mutex m_lock;
    std::optional<std::string> m_cpuId;
    std::optional<std::string> m_diskSerial;
};

// Whether the process runs with the rights of the administrator (effective user root).
bool IsAdmin(const IMachineFacts& facts = SystemMachineFacts());

// The addresses of the active, non-virtual adapters as "00-1A-2B-3C-4D-5E", joined with
// "," in enumeration order; "" when there is none.
std::string GetAdapterList(const IMachineFacts& facts = SystemMachineFacts());

// The address of the first active, non-virtual adapter; nullopt when there is none or its
// bytes are all zero.
std::optional<TMacAddress> GetFirstAdapterAddress(const IMachineFacts& facts = SystemMachineFacts());

// First adapter address as 12 upper-case hexadecimal digits (or nothing), the processor
// identifier, the disk serial without surrounding blanks, then "Zenla".
std::string GetMachineIdentity(const IMachineFacts& facts = SystemMachineFacts());

// The internet-café management software found on this machine; such software does not
// exist for this platform, so the answer is always -1 (none).
int GetNetBarSoftware();
