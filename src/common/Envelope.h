#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The encrypted-parameter envelope of server requests that carry user names, passwords or
// machine data. The parameter text (UTF-8) is encrypted with DES in CBC mode under the
// deployment's fixed key and IV, padded PKCS #5 style (1 to 8 bytes, each holding the
// count), and written as upper-case hexadecimal digits. The request also carries the MD5
// of that hexadecimal text as a check value; no secret enters the check value.
struct TEnvelopeKey
{
    std::array<std::uint8_t, 8> Key{};
    std::array<std::uint8_t, 8> Iv{};
};

// Upper-case hexadecimal ciphertext of the text.
std::string EncryptEnvelope(const std::string& text, const TEnvelopeKey& key);
// The text inside, or nullopt when the input is not whole DES blocks of hexadecimal digits
// or its padding is not valid.
std::optional<std::string> DecryptEnvelope(const std::string& data, const TEnvelopeKey& key);

// The "data" and "md5" request parameters for a parameter text.
struct TEnvelope
{
    std::string Data; // EncryptEnvelope of the text
    std::string Md5;  // MD5 of Data's characters, 32 lower-case hexadecimal digits
};
TEnvelope BuildEnvelope(const std::string& text, const TEnvelopeKey& key);

// True when the key is one of DES's weak or semi-weak keys (parity bits ignored), which a
// deployment must not use.
bool IsWeakDesKey(const std::array<std::uint8_t, 8>& key);
