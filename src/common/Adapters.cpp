/*
 * Builds the list of network adapters from Linux sysfs, the IPv4 addresses reported by getifaddrs
 * and the text of the kernel's route and ARP tables. SystemAdapterSources gathers the addresses
 * and table texts once. EnumerateAdapters then walks each interface folder and keeps the
 * Ethernet-type, non-Bluetooth ones that have a readable hardware address. For each one it adds
 * the addresses, the default gateways and the first gateway's hardware address, then sorts by
 * interface index. A failed read yields empty text or a zero value, so a missing file drops or
 * blanks one adapter instead of stopping the enumeration.
 */
#include "common/Adapters.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "common/GlobalFunc.h"

namespace fs = std::filesystem;

namespace
{
constexpr int kArphrdEther = 1;
constexpr unsigned kRouteGateway = 0x2; // RTF_GATEWAY
constexpr unsigned kArpComplete = 0x2;  // ATF_COM

std::string ReadSmallFile(const fs::path& file)
{
    // A missing or unreadable file leaves gcount at 0, so the result is empty text; only the first
    // 4096 bytes are kept, which is ample for the one-line sysfs attributes read here.
    std::ifstream in(file, std::ios::binary);
    std::string text;
    char buffer[4096];
    in.read(buffer, sizeof buffer);
    text.assign(buffer, static_cast<std::size_t>(in.gcount()));
    return TrimBlanks(text);
}

// Whole text of a procfs table; empty when the file cannot be opened.
std::string ReadWholeFile(const char* file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ParseMac(const std::string& text, TMacAddress& mac)
{
    unsigned b[6];
    char tail = 0;
    // The trailing %c matches only when something follows the sixth pair, which makes the count 7,
    // so "00:1a:2b:3c:4d:5e" is accepted and the same text with anything appended is rejected.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[static_cast<std::size_t>(i)] = static_cast<unsigned char>(b[i]);
    return true;
}

int OperStatusOf(const fs::path& folder)
{
    const std::string state = ReadSmallFile(folder / "operstate");
    if (state == "up")
        return 5;
    if (state == "dormant")
        return 3;
    if (state == "down" || state == "lowerlayerdown")
        return 2;
    if (state == "unknown") // drivers that do not report a state; the carrier tells
        return ReadSmallFile(folder / "carrier") == "1" ? 4 : 2;
    // Any other state text, including the empty text of a missing file, maps to 0.
    return 0;
}

// Default gateways per interface from the kernel's route table.
std::map<std::string, std::vector<std::string>> GatewaysByInterface(const std::string& table)
{
    std::map<std::string, std::vector<std::string>> result;
    std::istringstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags;
        if (!(fields >> name >> destination >> gateway >> flags))
            continue;
        unsigned long gw = 0, fl = 0, dst = 0;
        try
        {
            dst = std::stoul(destination, nullptr, 16);
            gw = std::stoul(gateway, nullptr, 16);
            fl = std::stoul(flags, nullptr, 16);
        }
        catch (const std::exception&)
        {
            continue;
        }
        // Only default routes count: destination 0, a nonzero gateway and the gateway flag set. An
        // interface with several such routes keeps them in table order.
        if (dst != 0 || gw == 0 || !(fl & kRouteGateway))
            continue;
        // The table prints the address as the host's 32-bit value of network-order bytes.
        in_addr address{};
        // On a little-endian host the field 0101A8C0 parses to 0x0101A8C0, whose bytes in memory
        // are C0 A8 01 01, and inet_ntop prints them as 192.168.1.1.
        address.s_addr = static_cast<in_addr_t>(gw);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        result[name].push_back(text);
    }
    return result;
}

TMacAddress NeighbourAddress(const std::string& table, const std::string& ip, const std::string& device)
{
    std::istringstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string address, type, flags, mac, mask, name;
        if (!(fields >> address >> type >> flags >> mac >> mask >> name))
            continue;
        TMacAddress result{};
        unsigned long fl = 0;
        try
        {
            fl = std::stoul(flags, nullptr, 16);
        }
        catch (const std::exception&)
        {
            continue;
        }
        // An entry counts only for the same address on the same device, with the complete flag set
        // and a parseable hardware address. The first such line wins; with none, the all-zero
        // address comes back, which the header treats as unknown.
        if (address == ip && name == device && (fl & kArpComplete) && ParseMac(mac, result))
            return result;
    }
    return {};
}
} // namespace

TAdapterSources SystemAdapterSources()
{
    TAdapterSources sources;
    ifaddrs* list = nullptr;
    // If getifaddrs fails the address map stays empty, but both tables are still read.
    if (::getifaddrs(&list) == 0)
    {
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next)
        {
            // Entries without an IPv4 address are skipped; an interface with several IPv4
            // addresses gets each one, in list order.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                sources.Ipv4ByInterface[entry->ifa_name].push_back(text);
        }
        ::freeifaddrs(list);
    }
    sources.RouteTable = ReadWholeFile("/proc/net/route");
    sources.ArpTable = ReadWholeFile("/proc/net/arp");
    return sources;
}

std::vector<TAdapterInfo> EnumerateAdapters(const TAdapterSources& sources)
{
    struct TFound
    {
        long Index;
        TAdapterInfo Info;
    };
    std::vector<TFound> found;
    const auto gateways = GatewaysByInterface(sources.RouteTable);
    std::error_code ec;
    // Because ec is passed, an unreadable folder ends the loop at once and the result is an empty
    // list rather than an exception.
    for (const auto& entry : fs::directory_iterator(sources.NetClassFolder, ec))
    {
        const fs::path folder = entry.path();
        if (ReadSmallFile(folder / "type") != std::to_string(kArphrdEther))
            continue;
        const std::string uevent = ReadSmallFile(folder / "uevent");
        if (uevent.find("DEVTYPE=bluetooth") != std::string::npos)
            continue;
        TAdapterInfo info;
        info.Name = folder.filename().string();
        if (!ParseMac(ReadSmallFile(folder / "address"), info.Address))
            continue;
        // A missing device entry in the interface's folder marks a software interface; an error
        // from exists also reads as virtual.
        info.Virtual = !fs::exists(folder / "device", ec);
        info.OperStatus = OperStatusOf(folder);
        if (const auto ips = sources.Ipv4ByInterface.find(info.Name); ips != sources.Ipv4ByInterface.end())
            info.IpAddresses = ips->second;
        if (const auto gw = gateways.find(info.Name); gw != gateways.end())
        {
            info.Gateways = gw->second;
            // Only the first gateway's hardware address is looked up; Gateways is non-empty here
            // because the map only holds names that received a push_back.
            info.GatewayAddress = NeighbourAddress(sources.ArpTable, info.Gateways.front(), info.Name);
        }
        long index = 0;
        try
        {
            // A missing or non-numeric ifindex gives 0, which sorts before every real index.
            index = std::stol(ReadSmallFile(folder / "ifindex"));
        }
        catch (const std::exception&)
        {
            index = 0;
        }
        found.push_back({index, std::move(info)});
    }
    // Ties on index fall back to the name, so the order does not depend on the order of directory
    // iteration.
    std::stable_sort(found.begin(), found.end(),
                     [](const TFound& a, const TFound& b)
                     { return a.Index != b.Index ? a.Index < b.Index : a.Info.Name < b.Info.Name; });
    std::vector<TAdapterInfo> adapters;
    for (auto& f : found)
        adapters.push_back(std::move(f.Info));
    return adapters;
}

std::string FormatMacAddress(const TMacAddress& address, char separator)
{
    std::string text;
    for (std::size_t i = 0; i < address.size(); ++i)
    {
        // A zero separator joins the pairs directly; pair holds two uppercase hex digits plus the
        // terminator.
        if (i > 0 && separator)
            text += separator;
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", address[i]);
        text += pair;
    }
    return text;
}
