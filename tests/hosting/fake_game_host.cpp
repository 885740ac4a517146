// Stands in for the game host in the game host manager's tests. From its argument it takes
// "callback:<fd>|" and "id:<n>|". It waits FAKE_HOST_DELAY_MS (default 0), reports the ids
// of the records that reached it before it was ready, sends record 200, then one key press
// (F11) and two web calls (101 with a login, then 7), and from then on echoes every record
// it receives. Reports and echoes travel as records 203 with addresses
//   http://fake.test/before?ids=<id>,<id>...&url=<the command line's url entry>
//   http://fake.test/echo?id=<id>&payload=<hex>
// It answers record 122 with record 123 (done), unless FAKE_HOST_SILENT_CLEAR is set.
// It ends with 0 after an echoed record 100, and with 173 when the channel closes.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/socket.h>

#include "hosting/HostRecords.h"

namespace
{
int g_fd = -1;

long long Entry(const std::string& argument, const std::string& key)
{
    const auto at = argument.find(key + ":");
    return at == std::string::npos ? 0 : std::atoll(argument.c_str() + at + key.size() + 1);
}

void Send(std::uint32_t id, const TBytes& payload)
{
    const TBytes frame = EncodeRecord(id, payload);
    ::send(g_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

void Report(const std::string& url)
{
    Send(HM_OPENURL, *EncodeText(std::u16string(url.begin(), url.end())));
}

std::string Hex(const TBytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes)
    {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string argument = argc > 1 ? argv[1] : "";
    g_fd = static_cast<int>(Entry(argument, "callback"));
    const long long hostId = Entry(argument, "id");
    if (g_fd <= 2)
        return 3;
    if (const char* delay = std::getenv("FAKE_HOST_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));

    std::string before;
    std::uint8_t packet[kRecordHeaderSize + kMaxRecordPayload];
    ssize_t size = 0;
    while ((size = ::recv(g_fd, packet, sizeof(packet), MSG_DONTWAIT)) > 0)
        if (const auto record = DecodeRecord({packet, static_cast<std::size_t>(size)}))
            before += (before.empty() ? "" : ",") + std::to_string(record->Id);
    // The command line's address, its characters outside [A-Za-z0-9] as %XX.
    std::string url;
    if (const auto at = argument.find("url:"); at != std::string::npos)
        for (std::size_t i = at + 4; i < argument.size() && argument[i] != '|'; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(argument[i]);
            if (std::isalnum(c))
                url += static_cast<char>(c);
            else
                url += "%" + Hex({c});
        }
    Report("http://fake.test/before?ids=" + before + "&url=" + url);

    Send(HM_READY, EncodeReady({hostId, 0x400001}));
    Send(HM_KEY, EncodeKey({.Window = 0x400001, .VirtualKey = kVkF11}));
    Send(HM_WEBCALL, *EncodeWebCall({static_cast<std::int32_t>(hostId), 101, u"{\"uid\":42,\"temp\":1}", u""}));
    Send(HM_WEBCALL, *EncodeWebCall({static_cast<std::int32_t>(hostId), 7, u"\"a\"", u"b"}));

    while ((size = ::recv(g_fd, packet, sizeof(packet), 0)) > 0)
    {
        const auto record = DecodeRecord({packet, static_cast<std::size_t>(size)});
        if (!record)
            continue;
        Report("http://fake.test/echo?id=" + std::to_string(record->Id) + "&payload=" + Hex(record->Payload));
        if (record->Id == HC_CLOSE)
            return 0;
        if (record->Id == HC_CLEAR_BROWSER_DATA && !std::getenv("FAKE_HOST_SILENT_CLEAR"))
            if (const auto request = DecodeBrowserData(record->Payload))
                Send(HM_BROWSER_DATA_CLEARED, EncodeBrowserData({request->Request, 0}));
    }
    return 173;
}
