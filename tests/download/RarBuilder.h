#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds small RAR 1.5-4.x archives with stored (uncompressed) entries, for tests that need
// names no packer would write: names that leave the folder, names in an 8-bit code page.
// Rar5::Build below writes RAR 5 archives, for entries only that format has.
// The layout is that of the format's published technical note: a marker block, the main
// archive header, one file header plus data per entry, and the end-of-archive block; each
// header starts with the low 16 bits of the CRC-32 of the rest of the header.

namespace RarBuilder
{
inline std::uint32_t Crc32(const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

constexpr std::uint8_t kHostMsDos = 0;
constexpr std::uint8_t kHostWindows = 2;
constexpr std::uint8_t kHostUnix = 3;

struct TEntry
{
    std::string Name; // bytes as stored in the header
    std::string Data;
    std::uint8_t HostOs = kHostWindows;
    bool Directory = false;
};

inline void Put16(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

inline void Put32(std::string& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// header: the header from its type byte on; the CRC is put in front of it.
inline std::string Block(const std::string& header)
{
    std::string out;
    Put16(out, Crc32(header) & 0xFFFF);
    return out + header;
}

inline std::string Build(const std::vector<TEntry>& entries)
{
    std::string archive("Rar!\x1A\x07\x00", 7);

    std::string main;
    main += '\x73';
    Put16(main, 0);  // flags
    Put16(main, 13); // header size
    Put16(main, 0);  // reserved
    Put32(main, 0);
    archive += Block(main);

    for (const auto& entry : entries)
    {
        const std::uint32_t dataSize = entry.Directory ? 0 : static_cast<std::uint32_t>(entry.Data.size());
        std::string file;
        file += '\x74';
        Put16(file, 0x8000 | (entry.Directory ? 0x00E0 : 0)); // long block; folder
        Put16(file, 32 + static_cast<std::uint32_t>(entry.Name.size()));
        Put32(file, dataSize); // packed size
        Put32(file, dataSize); // unpacked size
        file += static_cast<char>(entry.HostOs);
        Put32(file, entry.Directory ? 0 : Crc32(entry.Data));
        Put32(file, ((2020u - 1980u) << 25) | (1u << 21) | (1u << 16)); // 2020-01-01 00:00 (DOS)
        file += static_cast<char>(20);                                  // version needed: 2.0
        file += '\x30';                                                 // method: store
        Put16(file, static_cast<std::uint32_t>(entry.Name.size()));
        if (entry.HostOs == kHostUnix)
            Put32(file, entry.Directory ? 040755 : 0100644);
        else
            Put32(file, entry.Directory ? 0x10 : 0x20);
        file += entry.Name;
        archive += Block(file);
        if (!entry.Directory)
            archive += entry.Data;
    }

    std::string end;
    end += '\x7B';
    Put16(end, 0x4000);
    Put16(end, 7);
    archive += Block(end);
    return archive;
}

// RAR 5 archives, laid out as the format's published technical note describes: the
// signature, the main archive header, one file header (plus stored data) per entry and the
// end-of-archive header. Each header starts with the CRC-32 of the rest of the header.
// Entries may be hard links or file copies, which name another entry and carry no data.
namespace Rar5
{
constexpr std::uint32_t kRedirNone = 0;
constexpr std::uint32_t kRedirHardLink = 4;
constexpr std::uint32_t kRedirFileCopy = 5;

struct TEntry
{
    std::string Name; // UTF-8, '/' between folders
    std::string Data; // ignored for links and copies
    std::uint32_t Redir = kRedirNone;
    std::string Target;                 // the entry a link or copy names
    std::uint64_t LinkUnpackedSize = 0; // the size a link or copy declares
};

inline void PutVint(std::string& out, std::uint64_t value)
{
    do
    {
        const auto low = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        out += static_cast<char>(low | (value ? 0x80 : 0));
    } while (value);
}

// body: the header from its type field on; the size and the CRC are put in front of it.
inline std::string Header(const std::string& body)
{
    std::string sized;
    PutVint(sized, body.size());
    sized += body;
    std::string out;
    Put32(out, Crc32(sized));
    return out + sized;
}

inline std::string Build(const std::vector<TEntry>& entries)
{
    std::string archive("Rar!\x1A\x07\x01\x00", 8);

    std::string main;
    PutVint(main, 1); // main archive header
    PutVint(main, 0); // header flags
    PutVint(main, 0); // archive flags
    archive += Header(main);

    for (const auto& entry : entries)
    {
        const bool redirect = entry.Redir != kRedirNone;
        std::string extra;
        if (redirect)
        {
            std::string record;
            PutVint(record, 5); // file system redirection
            PutVint(record, entry.Redir);
            PutVint(record, 0); // flags: the target is a file
            PutVint(record, entry.Target.size());
            record += entry.Target;
            PutVint(extra, record.size());
            extra += record;
        }
        const std::string data = redirect ? std::string() : entry.Data;

        std::string file;
        PutVint(file, 2);                                                 // file header
        PutVint(file, (redirect ? 0x0001 : 0) | (redirect ? 0 : 0x0002)); // extra area; data area
        if (redirect)
            PutVint(file, extra.size());
        else
            PutVint(file, data.size());
        PutVint(file, redirect ? 0 : 0x0004); // file flags: data CRC present
        PutVint(file, redirect ? entry.LinkUnpackedSize : data.size());
        PutVint(file, 0x20); // attributes: archive
        if (!redirect)
            Put32(file, Crc32(data));
        PutVint(file, 0); // compression: version 0, stored
        PutVint(file, 0); // host OS: Windows
        PutVint(file, entry.Name.size());
        file += entry.Name;
        file += extra;
        archive += Header(file);
        archive += data;
    }

    std::string end;
    PutVint(end, 5); // end of archive
    PutVint(end, 0); // header flags
    PutVint(end, 0); // end flags: last volume
    archive += Header(end);
    return archive;
}
} // namespace Rar5
} // namespace RarBuilder
