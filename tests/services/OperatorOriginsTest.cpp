// The operator's origins, written as a browser writes a document's self.origin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DeployConfig.h"
#include "services/OperatorOrigins.h"
#include "support/TempFolder.h"

TEST(OperatorOriginsTest, WebOrigin)
{
    struct TCase
    {
        const char* url;
        const char* origin;
    };
    const TCase cases[] = {
        {"http://www.zenla.example/", "http://www.zenla.example"},
        {"HTTP://WWW.Zenla.EXAMPLE/Path/?q=1#f", "http://www.zenla.example"},
        {"http://www.zenla.example:80/", "http://www.zenla.example"},
        {"https://pay.zenla.example:443/", "https://pay.zenla.example"},
        {"http://www.zenla.example:443/", "http://www.zenla.example:443"},
        {"https://pay.zenla.example:80/", "https://pay.zenla.example:80"},
        {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080"},
        {"http://0x7f.1/", "http://127.0.0.1"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]"},
        {"http://user:secret@www.zenla.example/", "http://www.zenla.example"},
        {"http://\xE4\xB8\xAD\xE6\x96\x87.example/", "http://xn--fiq228c.example"},
        {"http://www.zenla.example./", "http://www.zenla.example."},
        {"ftp://www.zenla.example/", ""},
        {"file:///etc/passwd", ""},
        {"data:text/html,x", ""},
        {"javascript:alert(1)", ""},
        {"about:blank", ""},
        {"/relative/path", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebOrigin(c.url), c.origin) << c.url;
}

TEST(OperatorOriginsTest, FromEveryServerAndTheGame)
{
    TTempFolder folder;
    std::string text = R"([Servers]
Api=http://api.zenla.example/
Portal=http://WWW.zenla.example:80/portal/
GameHome=http://www.zenla.example/home/
Game=https://game.zenla.example:8443/
Payment=https://pay.zenla.example:443/
Statistics=http://127.0.0.1:8081/
Log=http://[::1]:8082/
InstallStatistics=http://api.zenla.example/inst/
[Envelope]
Key=5A3C9E17B46D2F81
IV=C7E2194A8B3D5F60
[Archive]
Password=Zn7!kQ2r@Lw5*Hd9$Tx
[Database]
Key=Qz4#mW8p!Rt2&Kv
)";
    std::vector<std::string> errors;
    const auto deploy = TDeployConfig::Load(folder.Write("deploy.ini", text), errors);
    ASSERT_TRUE(deploy) << (errors.empty() ? "" : errors[0]);
    const std::vector<std::string> servers = {
        "http://api.zenla.example",  "http://www.zenla.example", "https://game.zenla.example:8443",
        "https://pay.zenla.example", "http://127.0.0.1:8081",    "http://[::1]:8082",
    };
    EXPECT_EQ(OperatorOrigins(*deploy), servers);

    std::vector<std::string> withGame = servers;
    withGame.insert(withGame.begin(), "http://s1.game.example:8000");
    EXPECT_EQ(OperatorOrigins(*deploy, "http://S1.Game.Example:8000/start?uid=1"), withGame);
    // A game on an operator's server adds nothing; an address without an origin neither.
    EXPECT_EQ(OperatorOrigins(*deploy, "http://www.zenla.example/game/"),
              (std::vector<std::string>{"http://www.zenla.example", "http://api.zenla.example",
                                        "https://game.zenla.example:8443", "https://pay.zenla.example",
                                        "http://127.0.0.1:8081", "http://[::1]:8082"}));
    EXPECT_EQ(OperatorOrigins(*deploy, "data:text/html,x"), servers);
}
