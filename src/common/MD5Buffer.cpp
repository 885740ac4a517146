/*
 * Computes the MD5 digest of one memory buffer with Nettle in a single pass; a zero length skips
 * the update, so data may then be null.
 */
#include "common/MD5Buffer.h"

#include <nettle/md5.h>

TFileHash MD5Buffer(const void* data, std::size_t length)
{
    md5_ctx context;
    md5_init(&context);
    if (length)
        md5_update(&context, length, static_cast<const std::uint8_t*>(data));
    TFileHash hash{};
    md5_digest(&context, hash.size(), hash.data());
    return hash;
}
