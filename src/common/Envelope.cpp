/*
 * Encrypts and decrypts request parameter text with nettle's DES in CBC mode, and builds the data
 * and MD5 pair that requests carry. Each call sets up a fresh DES context and a local copy of the
 * IV, so calls share no state.
 */
#include "common/Envelope.h"

#include <nettle/cbc.h>
#include <nettle/des.h>

#include "common/GlobalFunc.h"
#include "common/MD5Buffer.h"

namespace
{
constexpr std::size_t kBlock = DES_BLOCK_SIZE;

// Adapters with the signature that nettle's cbc functions take; ctx is the des_ctx passed to them.
void EncryptBlocks(const void* ctx, std::size_t length, std::uint8_t* dst, const std::uint8_t* src)
{
    des_encrypt(static_cast<const des_ctx*>(ctx), length, dst, src);
}

void DecryptBlocks(const void* ctx, std::size_t length, std::uint8_t* dst, const std::uint8_t* src)
{
    des_decrypt(static_cast<const des_ctx*>(ctx), length, dst, src);
}

des_ctx MakeContext(const TEnvelopeKey& key)
{
    des_ctx ctx{};
    // The return value only flags weak keys; the deployment settings refuse those.
    des_set_key(&ctx, key.Key.data());
    return ctx;
}
} // namespace

std::string EncryptEnvelope(const std::string& text, const TEnvelopeKey& key)
{
    // pad is always 1 to 8: a 5-byte text gets three bytes of 3, and a 16-byte text gets a whole
    // extra block of 8s.
    const std::size_t pad = kBlock - text.size() % kBlock;
    std::string plain = text;
    plain.append(pad, static_cast<char>(pad));
    std::string cipher(plain.size(), '\0');
    des_ctx ctx = MakeContext(key);
    // cbc_encrypt advances the IV it is given, so working on a copy keeps key.Iv unchanged for
    // later calls.
    std::array<std::uint8_t, kBlock> iv = key.Iv;
    cbc_encrypt(&ctx, EncryptBlocks, kBlock, iv.data(), plain.size(), reinterpret_cast<std::uint8_t*>(cipher.data()),
                reinterpret_cast<const std::uint8_t*>(plain.data()));
    return TextToHex(cipher);
}

std::optional<std::string> DecryptEnvelope(const std::string& data, const TEnvelopeKey& key)
{
    const auto cipher = HexToText(data);
    // Empty input is refused here, so plain.back() below always has a byte.
    if (!cipher || cipher->empty() || cipher->size() % kBlock != 0)
        return std::nullopt;
    std::string plain(cipher->size(), '\0');
    des_ctx ctx = MakeContext(key);
    std::array<std::uint8_t, kBlock> iv = key.Iv;
    cbc_decrypt(&ctx, DecryptBlocks, kBlock, iv.data(), cipher->size(), reinterpret_cast<std::uint8_t*>(plain.data()),
                reinterpret_cast<const std::uint8_t*>(cipher->data()));
    const std::size_t pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > kBlock)
        return std::nullopt;
    // Every padding byte must hold the count, not just the last one.
    for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != pad)
            return std::nullopt;
    plain.resize(plain.size() - pad);
    return plain;
}

TEnvelope BuildEnvelope(const std::string& text, const TEnvelopeKey& key)
{
    TEnvelope envelope;
    envelope.Data = EncryptEnvelope(text, key);
    const TFileHash digest = MD5Buffer(envelope.Data.data(), envelope.Data.size());
    // The digest is taken over the hexadecimal text and written in lower case.
    envelope.Md5 = LowerAscii(TextToHex(std::string(digest.begin(), digest.end())));
    return envelope;
}

bool IsWeakDesKey(const std::array<std::uint8_t, 8>& key)
{
    des_ctx ctx{};
    // des_set_key returns 0 for a weak key; the context is then discarded.
    return des_set_key(&ctx, key.data()) == 0;
}
