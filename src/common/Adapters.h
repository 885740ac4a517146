#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using TMacAddress = std::array<unsigned char, 6>;

// One network adapter as the machine identity sees it.
struct TAdapterInfo
{
    std::string Name;                     // interface name, e.g. "eth0"
    std::vector<std::string> IpAddresses; // IPv4, dotted, in the system's order
    TMacAddress Address{};
    // A software interface (bridge, veth, tun/tap, the host side of a virtual machine's
    // network...) rather than one backed by a device; its address says nothing lasting
    // about the machine.
    bool Virtual = false;
    std::vector<std::string> Gateways; // default gateways through this adapter, dotted
    TMacAddress GatewayAddress{};      // hardware address of the first gateway, zero when unknown
    // Operational status in the usual interface-table numbering: 0 not present or testing,
    // 2 down, 3 dormant, 4 connected (state unknown, carrier present), 5 up.
    int OperStatus = 0;

    bool IsActive() const { return OperStatus == 4 || OperStatus == 5; }
};

// Where the enumeration reads from; tests point it at a made-up tree.
struct TAdapterSources
{
    std::filesystem::path NetClassFolder = "/sys/class/net";
    std::map<std::string, std::vector<std::string>> Ipv4ByInterface; // from getifaddrs
    std::string RouteTable;                                          // text of /proc/net/route
    std::string ArpTable;                                            // text of /proc/net/arp
};

// The sources of this machine.
TAdapterSources SystemAdapterSources();

// The adapters that count: Ethernet-type interfaces (wired and wireless) except Bluetooth
// network interfaces, in interface-index order.
std::vector<TAdapterInfo> EnumerateAdapters(const TAdapterSources& sources);

// "00-1A-2B-3C-4D-5E" (separator '-') or "001A2B3C4D5E" (separator '\0').
std::string FormatMacAddress(const TMacAddress& address, char separator);
