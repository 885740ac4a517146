/*
 * Checks how machine facts become identifier text: TSysInfo and the free functions read an
 * IMachineFacts, here a fixed one whose fields each test sets, and format the processor registers,
 * adapter addresses and disk serial from it. EnumerateAdapters and ReadDiskSerial are fed a
 * made-up interface and block-device tree in a temporary folder, plus route, ARP and address text,
 * so their filtering and ordering can be checked without the host. The last test calls the
 * argument-free overloads against the real system and checks only properties that hold on any
 * machine.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/SysInfo.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
// Answers every query with the public field the test last set; IsAdmin is always false.
class TFixedFacts final : public IMachineFacts
{
public:
    std::vector<TAdapterInfo> AdapterList;
    std::optional<TCpuIdRegisters> Cpu;
    std::string Disk;

    std::vector<TAdapterInfo> Adapters() const override { return AdapterList; }
    std::optional<TCpuIdRegisters> CpuIdLeaf1() const override { return Cpu; }
    std::string DiskSerial() const override { return Disk; }
    bool IsAdmin() const override { return false; }
};

// Builds an adapter with only name, address, status and virtual flag set; every other field keeps
// its default.
TAdapterInfo Adapter(const std::string& name, TMacAddress address, int status, bool isVirtual = false)
{
    TAdapterInfo info;
    info.Name = name;
    info.Address = address;
    info.OperStatus = status;
    info.Virtual = isVirtual;
    return info;
}

// Writes one interface of a made-up /sys/class/net.
void AddInterface(const TTempFolder& root, const std::string& name, const std::string& type, const std::string& mac,
                  const std::string& state, int index, bool hasDevice, const std::string& uevent = {})
{
    const fs::path folder = root.Path() / "net" / name;
    fs::create_directories(folder);
    root.Write("net/" + name + "/type", type + "\n");
    root.Write("net/" + name + "/address", mac + "\n");
    root.Write("net/" + name + "/operstate", state + "\n");
    // Carrier is always written as present, so an interface in the unknown state is seen with a
    // link.
    root.Write("net/" + name + "/carrier", "1\n");
    root.Write("net/" + name + "/ifindex", std::to_string(index) + "\n");
    root.Write("net/" + name + "/uevent", uevent);
    // The device subfolder is what tells physical interfaces apart here: docker0 is made without
    // one and comes back Virtual.
    if (hasDevice)
        fs::create_directories(folder / "device");
}
} // namespace

TEST(SysInfo, CpuIdTextForm)
{
    // Each register becomes eight zero-padded lowercase hex digits joined by dashes: 4 × 8 + 3 =
    // 35 characters.
    EXPECT_EQ(FormatCpuId({0x000306C3, 0x02100800, 0x7FFAFBFF, 0xBFEBFBFF}), "000306c3-02100800-7ffafbff-bfebfbff");
    EXPECT_EQ(FormatCpuId({}), "00000000-00000000-00000000-00000000");

    TFixedFacts facts;
    // With no registers the identifier is empty rather than four zero groups.
    EXPECT_EQ(TSysInfo(facts).GetCpuId(), ""); // no processor information instruction
    facts.Cpu = TCpuIdRegisters{1, 2, 3, 0xABCDEF};
    TSysInfo info(facts);
    EXPECT_EQ(info.GetCpuId(), "00000001-00000002-00000003-00abcdef");
    // The facts change after the first GetCpuId call, and the same object must still give what it
    // saw then.
    facts.Cpu.reset();
    EXPECT_EQ(info.GetCpuId(), "00000001-00000002-00000003-00abcdef"); // gathered once per object
}

TEST(SysInfo, AdapterListSkipsVirtualAndInactiveAdapters)
{
    TFixedFacts facts;
    facts.AdapterList = {
        Adapter("vboxnet0", {0x0A, 0, 0x27, 0, 0, 0}, 5, true),
        Adapter("eth1", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 2), // cable out
        Adapter("eth0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}, 5),
        Adapter("wlan0", {0xA4, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}, 4),
    };
    // Only vboxnet0 (virtual) and eth1 (status 2) drop out; statuses 5 and 4 both qualify, the
    // input order is kept, and addresses are uppercase hex with dashes.
    EXPECT_EQ(GetAdapterList(facts), "00-1A-2B-3C-4D-5F,A4-B1-C2-D3-E4-F5");
    // The first qualifying adapter, eth0, not the first in the list.
    EXPECT_EQ(GetFirstAdapterAddress(facts), (TMacAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}));

    // eth1 would qualify, but the search stops at the first qualifying adapter instead of skipping
    // on to the next.
    facts.AdapterList = {Adapter("eth0", {}, 5), Adapter("eth1", {1, 2, 3, 4, 5, 6}, 5)};
    EXPECT_FALSE(GetFirstAdapterAddress(facts)); // the first qualifying one is all zeros
    facts.AdapterList.clear();
    EXPECT_EQ(GetAdapterList(facts), "");
    EXPECT_FALSE(GetFirstAdapterAddress(facts));
}

TEST(SysInfo, MachineIdentity)
{
    TFixedFacts facts;
    facts.Cpu = TCpuIdRegisters{0x000306C3, 0x02100800, 0x7FFAFBFF, 0xBFEBFBFF};
    // Without a disk serial and adapters: the processor identifier followed by "Zenla".
    EXPECT_EQ(GetMachineIdentity(facts), "000306c3-02100800-7ffafbff-bfebfbffZenla");
    facts.Disk = "  WD-WCC4N1234567 \t";
    facts.AdapterList = {Adapter("eth0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}, 5)};
    // Order is address, processor identifier, disk serial, suffix; the address loses its dashes
    // and the serial its surrounding spaces and tabs.
    EXPECT_EQ(GetMachineIdentity(facts), "001A2B3C4D5F000306c3-02100800-7ffafbff-bfebfbffWD-WCC4N1234567Zenla");
    facts.Cpu.reset();
    facts.AdapterList.clear();
    facts.Disk.clear();
    // With nothing known only the suffix remains, so the identity is never empty.
    EXPECT_EQ(GetMachineIdentity(facts), "Zenla");
}

TEST(SysInfo, EnumeratesAdaptersFromTheInterfaceTree)
{
    TTempFolder root;
    // Type 772 with no device folder is the loopback, which must be left out.
    AddInterface(root, "lo", "772", "00:00:00:00:00:00", "unknown", 1, false);
    AddInterface(root, "wlp2s0", "1", "a4:b1:c2:d3:e4:f5", "dormant", 3, true, "DEVTYPE=wlan\n");
    AddInterface(root, "enp3s0", "1", "00:1a:2b:3c:4d:5f", "up", 2, true);
    AddInterface(root, "docker0", "1", "02:42:ac:11:00:01", "up", 4, false, "DEVTYPE=bridge\n");
    // Has a device folder and is up, yet DEVTYPE=bluetooth alone excludes it.
    AddInterface(root, "bnep0", "1", "00:11:22:33:44:55", "up", 5, true, "DEVTYPE=bluetooth\n");
    AddInterface(root, "usb0", "1", "0e:0e:0e:0e:0e:0e", "unknown", 6, true);
    TAdapterSources sources;
    sources.NetClassFolder = root.Path() / "net";
    // IPv4 addresses come from this map by interface name, in the order given.
    sources.Ipv4ByInterface["enp3s0"] = {"192.168.1.20", "10.0.0.5"};
    sources.RouteTable = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                         "enp3s0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
                         "enp3s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n";
    // The ARP entry for the gateway's IP address supplies enp3s0's GatewayAddress.
    sources.ArpTable = "IP address       HW type     Flags       HW address            Mask     Device\n"
                       "192.168.1.1      0x1         0x2         00:aa:bb:cc:dd:ee     *        enp3s0\n";

    const auto adapters = EnumerateAdapters(sources);
    ASSERT_EQ(adapters.size(), 4u);        // loopback and Bluetooth are no adapters
    EXPECT_EQ(adapters[0].Name, "enp3s0"); // interface-index order
    // Operstate "up" becomes 5.
    EXPECT_EQ(adapters[0].OperStatus, 5);
    EXPECT_FALSE(adapters[0].Virtual);
    EXPECT_EQ(adapters[0].IpAddresses, (std::vector<std::string>{"192.168.1.20", "10.0.0.5"}));
    EXPECT_EQ(adapters[0].Gateways, std::vector<std::string>{"192.168.1.1"});
    EXPECT_EQ(adapters[0].GatewayAddress, (TMacAddress{0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
    EXPECT_EQ(adapters[1].Name, "wlp2s0");
    // "dormant" becomes 3, a status the adapter list does not count.
    EXPECT_EQ(adapters[1].OperStatus, 3);
    EXPECT_EQ(adapters[2].Name, "docker0");
    EXPECT_TRUE(adapters[2].Virtual);
    EXPECT_EQ(adapters[3].Name, "usb0");
    EXPECT_EQ(adapters[3].OperStatus, 4); // state unknown, carrier present

    class TTreeFacts final : public IMachineFacts
    {
    public:
        explicit TTreeFacts(std::vector<TAdapterInfo> list) : m_list(std::move(list)) {}
        std::vector<TAdapterInfo> Adapters() const override { return m_list; }
        std::optional<TCpuIdRegisters> CpuIdLeaf1() const override { return std::nullopt; }
        std::string DiskSerial() const override { return {}; }
        bool IsAdmin() const override { return false; }

    private:
        std::vector<TAdapterInfo> m_list;
    };
    // Fed back through GetAdapterList, only enp3s0 and usb0 (statuses 5 and 4) remain: wlp2s0's
    // status 3 and docker0's virtual flag keep them out.
    EXPECT_EQ(GetAdapterList(TTreeFacts(adapters)), "00-1A-2B-3C-4D-5F,0E-0E-0E-0E-0E-0E");
}

TEST(SysInfo, DiskSerialFromDeviceDatabaseOrAttributes)
{
    TTempFolder root;
    // Makes a block device with a device subfolder, its major:minor dev number and its removable
    // flag.
    const auto disk = [&](const std::string& name, const std::string& dev, bool removable)
    {
        fs::create_directories(root.Path() / "block" / name / "device");
        root.Write("block/" + name + "/dev", dev + "\n");
        root.Write("block/" + name + "/removable", removable ? "1\n" : "0\n");
    };
    disk("loop0", "7:0", false);
    disk("sda", "8:0", true); // a memory stick
    disk("sdb", "8:16", false);
    disk("vda", "254:0", false);
    fs::create_directories(root.Path() / "udev");
    // The database file is "b" plus the dev number; sda has a serial there but is removable, so it
    // is passed over.
    root.Write("udev/b8:0", "E:ID_SERIAL_SHORT=STICK1\n");
    // ID_SERIAL_SHORT is taken rather than ID_SERIAL, with its surrounding spaces trimmed.
    root.Write("udev/b8:16", "S:disk/by-id/ata-X\nE:ID_SERIAL=WDC_X_WD-123\nE:ID_SERIAL_SHORT=  WD-123  \n");
    root.Write("block/vda/serial", "VIRTIO-9\n");

    EXPECT_EQ(ReadDiskSerial(root.Path() / "block", root.Path() / "udev"), "WD-123");
    // Without the device database the kernel's own attributes answer.
    fs::remove(root.Path() / "udev" / "b8:16");
    // sdb then has no serial, so the search moves on to vda's serial attribute.
    EXPECT_EQ(ReadDiskSerial(root.Path() / "block", root.Path() / "udev"), "VIRTIO-9");
    // A SCSI unit serial number page.
    root.Write("block/sdb/device/vpd_pg80", std::string("\x00\x80\x00\x08  S3Z9 \x00\x00", 12));
    // The page has a four-byte header whose last byte, 8, gives the length; those eight bytes,
    // padded with spaces and a NUL, trim to S3Z9, and sdb wins over vda again.
    EXPECT_EQ(ReadDiskSerial(root.Path() / "block", root.Path() / "udev"), "S3Z9");
    // Missing folders give an empty serial, not an error.
    EXPECT_EQ(ReadDiskSerial(root.Path() / "none", root.Path() / "none"), "");
}

TEST(SysInfo, SystemFactsAnswer)
{
    // On any machine: the identity ends with "Zenla", and the list matches the first address.
    const std::string identity = GetMachineIdentity();
    EXPECT_EQ(identity.substr(identity.size() - 5), "Zenla");
    const auto first = GetFirstAdapterAddress();
    const std::string list = GetAdapterList();
    if (first)
    {
        // Six bytes as two hex digits each plus five dashes make the 17 characters of the first
        // list entry.
        EXPECT_EQ(list.substr(0, 17), FormatMacAddress(*first, '-'));
    }
#if defined(__x86_64__) || defined(__i386__)
    // Only on x86 is the processor instruction expected to answer, giving the 35-character form.
    EXPECT_EQ(TSysInfo().GetCpuId().size(), 35u);
#endif
    EXPECT_EQ(GetNetBarSoftware(), -1);
}
