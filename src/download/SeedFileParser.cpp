#include "download/SeedFileParser.h"

#include <charconv>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include <pugixml.hpp>

namespace
{
// A decimal number without sign; surrounding blanks are allowed. Nothing for an empty
// text, any other character, or a value above 64 bits.
std::optional<std::uint64_t> ParseDecimal(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// k when name is "File<k>" in any case, with k written without leading zeros; else 0.
std::uint64_t FileIndex(std::string_view name)
{
    if (name.size() < 5)
        return 0;
    for (std::size_t i = 0; i < 4; ++i)
        if ((name[i] | 0x20) != "file"[i])
            return 0;
    const std::string_view digits = name.substr(4);
    if (digits.front() < '1' || digits.front() > '9')
        return 0;
    std::uint64_t k = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return k;
}
} // namespace

TSeedFileParser::TSeedFileParser(std::filesystem::path file) : m_file(std::move(file))
{
}

std::size_t TSeedFileParser::FileCount()
{
    Parse();
    return m_items.size();
}

const TSeedFileItem* TSeedFileParser::Items(std::size_t index)
{
    Parse();
    return index < m_items.size() ? &m_items[index] : nullptr;
}

std::size_t TSeedFileParser::ZeroHashCount()
{
    Parse();
    return m_zeroHashes;
}

std::size_t TSeedFileParser::DuplicateHashCount()
{
    Parse();
    return m_duplicateHashes;
}

void TSeedFileParser::Parse()
{
    if (m_parsed)
        return;
    m_parsed = true;

    pugi::xml_document document;
    if (!document.load_file(m_file.c_str()))
        return;
    const pugi::xml_node root = document.document_element();
    if (!root)
        return;
    const std::uint64_t count = ParseDecimal(root.attribute("Count").value()).value_or(0);
    if (count < 1)
        return;

    // One walk through the tree below the root, depth first in document order, noting the
    // first element of each File<k> name. Count cannot make this allocate more than the
    // document holds: a Count above the number of elements found fails below.
    std::unordered_map<std::uint64_t, pugi::xml_node> found;
    pugi::xml_node node = root.first_child();
    while (node)
    {
        if (node.type() == pugi::node_element)
        {
            const std::uint64_t k = FileIndex(node.name());
            if (k >= 1 && k <= count)
                found.try_emplace(k, node);
        }
        if (node.first_child())
        {
            node = node.first_child();
            continue;
        }
        while (node != root && !node.next_sibling())
            node = node.parent();
        if (node == root)
            break;
        node = node.next_sibling();
    }
    if (found.size() != count)
        return; // some File<k> is missing: nothing of this seed is used

    std::vector<TSeedFileItem> items;
    items.reserve(found.size());
    std::set<TFileHash> seen;
    std::size_t zeroHashes = 0;
    std::size_t duplicateHashes = 0;
    for (std::uint64_t k = 1; k <= count; ++k)
    {
        const pugi::xml_node element = found[k];
        TSeedFileItem item;
        item.Hash = TextToHash(element.attribute("Hash").value());
        const std::uint64_t size = ParseDecimal(element.attribute("FileSize").value()).value_or(0);
        item.FileSize = size <= UINT32_MAX ? static_cast<std::uint32_t>(size) : 0;
        if (IsZeroHash(item.Hash))
            ++zeroHashes;
        else if (!seen.insert(item.Hash).second)
            ++duplicateHashes;
        items.push_back(item);
    }
    m_items = std::move(items);
    m_zeroHashes = zeroHashes;
    m_duplicateHashes = duplicateHashes;
}
