// Stands in for the game host in the launch tests. It finds "callback:<fd>|" in its
// argument, reads every record queued for it, and answers on the channel with one record
// 203 whose text reports "fds=<its open descriptors>;records=<ids read>;arg=<argument>".
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <sys/socket.h>

#include "hosting/HostRecords.h"

int main(int argc, char** argv)
{
    const std::string argument = argc > 1 ? argv[1] : "";
    const auto key = argument.find("callback:");
    if (key == std::string::npos)
        return 3;
    const int fd = std::atoi(argument.c_str() + key + 9);

    std::string fds;
    if (DIR* folder = ::opendir("/proc/self/fd"))
    {
        while (const dirent* entry = ::readdir(folder))
        {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder))
                continue;
            fds += std::string(fds.empty() ? "" : ",") + entry->d_name;
        }
        ::closedir(folder);
    }

    std::string records;
    std::uint8_t packet[512];
    ssize_t size = 0;
    while ((size = ::recv(fd, packet, sizeof(packet), MSG_DONTWAIT)) > 0)
    {
        if (const auto record = DecodeRecord({packet, static_cast<std::size_t>(size)}))
            records += std::string(records.empty() ? "" : ",") + std::to_string(record->Id);
    }

    const std::string report = "fds=" + fds + ";records=" + records + ";arg=" + argument;
    const auto payload = EncodeText(std::u16string(report.begin(), report.end()));
    const TBytes frame = EncodeRecord(HM_OPENURL, *payload);
    return ::send(fd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size()) ? 0 : 4;
}
