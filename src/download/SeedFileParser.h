#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "download/QbMD5.h"

// One content file listed by a seed file.
struct TSeedFileItem
{
    TFileHash Hash{};           // all-zero when the seed's Hash is not 32 hex digits
    std::uint32_t FileSize = 0; // 0 when missing, not a decimal number or above 32 bits
};

// Reads a seed file: an XML document whose root element (of any name) has the attribute
// Count and, for k = 1..Count, an element named File<k> (names compared without regard to
// case, at any depth below the root) with the attributes Hash and FileSize. The first such
// element in document order counts. If any File<k> is missing, or the file is missing or
// not well-formed XML, the list is empty: a seed is used whole or not at all.
//
// The file is read once, on first use; later calls return that result even when empty.
class TSeedFileParser final
{
public:
    explicit TSeedFileParser(std::filesystem::path file);

    std::size_t FileCount();
    // The entry for File<index + 1>, or nullptr outside 0..FileCount()-1.
    const TSeedFileItem* Items(std::size_t index);

    // Entries the download task may want to refuse: those with the all-zero hash, and
    // those whose (non-zero) hash repeats that of an earlier entry.
    std::size_t ZeroHashCount();
    std::size_t DuplicateHashCount();

private:
    void Parse();

    const std::filesystem::path m_file;
    bool m_parsed = false;
    std::vector<TSeedFileItem> m_items;
    std::size_t m_zeroHashes = 0;
    std::size_t m_duplicateHashes = 0;
};
