#include <gtest/gtest.h>

#include "common/Envelope.h"

namespace
{
// Known answers computed with an independent DES implementation (OpenSSL's des-cbc).
const TEnvelopeKey kKey{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
                        {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
} // namespace

TEST(Envelope, KnownAnswers)
{
    struct TCase
    {
        std::string text, data;
    };
    const TCase cases[] = {
        {"", "0C6A1867791B548A"},                         // one block of padding only
        {"12345678", "8171CC895B2526764A134D04C6444133"}, // a whole block gets a whole padding block
        {"username=abc&password=x&gameid=7",
         "4EBBA112D4FDF797890F8ABEDC3A86E62F116DE60188B5D83EA47081EC241F54C68DF6225BB8FDA3"},
        {"用户=张三", "B4980525F1CF7265E3C359669DB61EB2"}, // UTF-8 bytes
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(EncryptEnvelope(c.text, kKey), c.data) << c.text;
        EXPECT_EQ(DecryptEnvelope(c.data, kKey), c.text) << c.text;
    }
}

TEST(Envelope, CheckValueIsTheMd5OfTheDataText)
{
    const TEnvelope envelope = BuildEnvelope("", kKey);
    EXPECT_EQ(envelope.Data, "0C6A1867791B548A");
    EXPECT_EQ(envelope.Md5, "dad090df289dcbc3523c4401a2415673");
    EXPECT_EQ(BuildEnvelope("12345678", kKey).Md5, "9f72e02626773595d47f61644620a0c8");
}

TEST(Envelope, RejectsBadInput)
{
    const std::string cases[] = {
        "C88007691D76A1CE", // decrypts to a last byte of 0: no valid padding
        "23491F277420E3DD", // last byte 2, but the byte before it is 3
        "0187AD8C01B9B05B", // last byte 9: more than a block
        "",                 // nothing
        "0C6A1867791B54",   // not a whole block
        "0C6A1867791B548",  // odd number of digits
        "0C6A1867791B548X", // not hexadecimal
    };
    for (const auto& data : cases)
        EXPECT_FALSE(DecryptEnvelope(data, kKey)) << data;
    // The right data under another key does not pass either (the padding breaks).
    TEnvelopeKey other = kKey;
    other.Key[0] ^= 0x02;
    EXPECT_FALSE(DecryptEnvelope("0C6A1867791B548A", other));
}

TEST(Envelope, WeakKeysAreRecognised)
{
    EXPECT_TRUE(IsWeakDesKey({0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}));
    EXPECT_TRUE(IsWeakDesKey({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})); // same key, parity ignored
    EXPECT_TRUE(IsWeakDesKey({0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE})); // semi-weak
    EXPECT_FALSE(IsWeakDesKey(kKey.Key));
}
