/*
 * Answers file system questions for the real machine by forwarding to FreeBytesAt, through one
 * shared instance built on first use.
 */
#include "common/FileSystemFacts.h"

#include "common/Mounts.h"

namespace
{
class TSystemFileSystemFacts final : public IFileSystemFacts
{
public:
    std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) const override
    {
        return FreeBytesAt(path);
    }
};
} // namespace

const IFileSystemFacts& SystemFileSystemFacts()
{
    static const TSystemFileSystemFacts facts;
    return facts;
}
