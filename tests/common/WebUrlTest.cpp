#include <gtest/gtest.h>

#include <string>

#include "common/WebUrl.h"

// Each address and the address a browser opens for it ("" when it refuses it). The
// expected forms follow the URL standard's rules for http/https; the punycode forms were
// taken from an independent encoder.
TEST(WebUrl, ReadsAddressesAsABrowserDoes)
{
    struct TCase
    {
        const char* address;
        const char* opened;
    };
    const TCase cases[] = {
        // Escapes, tabs, newlines and case in the host.
        {"http://evil%2Eexample/", "http://evil.example/"},
        {"http://ev\til.example/", "http://evil.example/"},
        {"http://evil.exa\r\nmple/x", "http://evil.example/x"},
        {" \x01http://a.example/x\n ", "http://a.example/x"},
        {"HTTP://EVIL.Example/A", "http://evil.example/A"},
        {"http://evil.example./", "http://evil.example./"},
        {"http://evil%252Eexample/", ""}, // decodes to a '%', which no host holds
        {"http://ev il.example/", ""},
        {"http://evil.example%2F.good.example/", ""},
        // Slashes after the scheme, backslashes, user information.
        {"http:evil.example", "http://evil.example/"},
        {"http:\\\\evil.example\\x", "http://evil.example/x"},
        {"http:///evil.example", "http://evil.example/"},
        {"https://user:pw@evil.example/", "https://evil.example/"},
        {"http://a@b@evil.example/", "http://evil.example/"},
        {"http://evil.example\\@good.example/", "http://evil.example/@good.example/"},
        // Dot segments, also escaped, and escapes in the path.
        {"http://games.example/play/../admin", "http://games.example/admin"},
        {"http://games.example/play/%2e%2e/admin", "http://games.example/admin"},
        {"http://games.example/play/.%2E/admin", "http://games.example/admin"},
        {"http://games.example/play\\..\\admin", "http://games.example/admin"},
        {"http://games.example/play/./x/.", "http://games.example/play/x/"},
        {"http://games.example/a/..", "http://games.example/"},
        {"http://games.example/../../x", "http://games.example/x"},
        {"http://games.example/%41%7e%2d/%2f%3f", "http://games.example/A~-/%2F%3F"},
        {"http://games.example/a b/\xC3\xBC", "http://games.example/a%20b/%C3%BC"},
        {"http://games.example/..%2fadmin", "http://games.example/..%2Fadmin"},
        // IPv4 in the forms a browser accepts, and IPv6.
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.01/", "http://127.0.0.1/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://256.0.0.1/", ""},
        {"http://1.2.3.4.5/", ""},
        {"http://1.2.3.09/", ""},
        {"http://[0:0::1]:8080/", "http://[::1]:8080/"},
        {"http://[::1/", ""},
        // Ports.
        {"http://a.example:80/", "http://a.example/"},
        {"https://a.example:443/", "https://a.example/"},
        {"http://a.example:443/", "http://a.example:443/"},
        {"http://a.example:0080/", "http://a.example/"},
        {"http://a.example:/", "http://a.example/"},
        {"http://a.example:65536/", ""},
        {"http://a.example:8a/", ""},
        // International names.
        {"http://b\xC3\xBC"
         "cher.example/",
         "http://xn--bcher-kva.example/"},
        {"http://B%C3%9C"
         "cher.example/",
         "http://xn--bcher-kva.example/"},
        {"http://fa\xC3\x9F.example/", "http://xn--fa-hia.example/"},
        {"http://\xE6\xB8\xB8\xE6\x88\x8F.example/", "http://xn--unup4y.example/"},
        {"http://evil\xE3\x80\x82"
         "example/",
         "http://evil.example/"},                                    // ideographic full stop
        {"http://\xEF\xBD\x85vil.example/", "http://evil.example/"}, // full-width e
        {"http://evil\xEF\xBC\x8F"
         "x.example/",
         ""}, // full-width solidus
        {"http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"},
        {"http://\xFF"
         "bad.example/",
         ""},
        // Query and fragment are kept; what a browser escapes there is escaped.
        {"http://a.example?x=1#f", "http://a.example/?x=1#f"},
        {"http://a.example/p?q=a b&r='#x y", "http://a.example/p?q=a%20b&r=%27#x%20y"},
        // Not a web address, or no host.
        {"ftp://a.example/", ""},
        {"javascript:alert(1)", ""},
        {"a.example/x", ""},
        {"//a.example/x", ""},
        {"http://", ""},
        {"http:///", ""},
        {"http://user@/", ""},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        const auto url = ParseWebUrl(c.address);
        EXPECT_EQ(url ? url->Serialize() : std::string(), c.opened) << c.address;
    }
}

TEST(WebUrl, PartsForMatching)
{
    const auto url = ParseWebUrl("https://user@Games.Example.:8443/a/../b?x#y");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->Scheme, "https");
    EXPECT_EQ(url->LookupHost(), "games.example");
    EXPECT_EQ(url->EffectivePort(), 8443);
    EXPECT_EQ(url->Path, "/b");
    EXPECT_FALSE(url->HostIsAddress());
    EXPECT_EQ(ParseWebUrl("http://a.example/")->EffectivePort(), 80);
    EXPECT_EQ(ParseWebUrl("https://a.example/")->EffectivePort(), 443);
    EXPECT_TRUE(ParseWebUrl("http://0x7f.1/")->HostIsAddress());
    EXPECT_TRUE(ParseWebUrl("http://[::1]/")->HostIsAddress());

    std::string longest = "http://a.example/";
    longest.resize(kMaxWebUrlLength, 'x');
    EXPECT_TRUE(ParseWebUrl(longest));
    EXPECT_FALSE(ParseWebUrl(longest + "x"));
}
