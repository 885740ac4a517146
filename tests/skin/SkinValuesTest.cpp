/*
 * Checks the parsers that turn skin attribute text into integers, booleans, colours, rectangles,
 * lists and anchor sets, the header check on a skin document, and the colour and font mappings.
 * Table rows run one input through several parsers at once, and SCOPED_TRACE names the row that
 * fails.
 */
#include <gtest/gtest.h>

#include "skin/SkinValues.h"

TEST(SkinValueTest, IntegerBooleanAndColourForms)
{
    struct TCase
    {
        const char* Text;
        std::optional<int> Integer;
        std::optional<bool> Boolean;
        std::optional<std::uint32_t> Colour;
    };
    // Rows pin the shared rules: absent or empty text gives nothing, surrounding spaces pass, and
    // hexadecimal or trailing letters fail. Any nonzero integer is true. As a colour, a negative
    // integer becomes its 32-bit two's complement, so -3 gives 0xFFFFFFFD, and values above the
    // int range still fit up to 4294967295; 4294967296, or anything below the int range, fails all
    // three parsers.
    const TCase cases[] = {
        {nullptr, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"12", 12, true, 12u},
        {" -3 ", -3, true, 0xFFFFFFFDu},
        {"0", 0, false, 0u},
        {"1x", std::nullopt, std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt, std::nullopt},
        // The same opaque black written signed and unsigned.
        {"-16777216", -16777216, true, 0xFF000000u},
        {"4278190080", std::nullopt, std::nullopt, 0xFF000000u},
        {"4294967296", std::nullopt, std::nullopt, std::nullopt},
        {"-2147483649", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Text ? c.Text : "(absent)");
        EXPECT_EQ(SkinValue::Integer(c.Text), c.Integer);
        EXPECT_EQ(SkinValue::Boolean(c.Text), c.Boolean);
        EXPECT_EQ(SkinValue::Colour(c.Text), c.Colour);
    }
}

TEST(SkinValueTest, RectangleNeedsExactlyFourIntegers)
{
    EXPECT_EQ(SkinValue::Rectangle("10,20,300,40"), QRect(10, 20, 300, 40));
    EXPECT_EQ(SkinValue::Rectangle(" -1, -1, 0, 0"), QRect(-1, -1, 0, 0));
    for (const char* bad : {"1,2,3", "1,2,3,4,5", "1,2,,4", "a,b,c,d", ""})
        EXPECT_FALSE(SkinValue::Rectangle(bad)) << bad;
    EXPECT_FALSE(SkinValue::Rectangle(nullptr));
}

TEST(SkinValueTest, IntegerListAndAnchors)
{
    // The second argument caps the count: "1,2,3,4" with 3 keeps 1,2,3, a shorter list is
    // accepted, and one bad entry fails the whole list.
    EXPECT_EQ(SkinValue::IntegerList("1,2,3,4", 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(SkinValue::IntegerList("5", 8), (std::vector<int>{5}));
    EXPECT_FALSE(SkinValue::IntegerList("1,x", 8));
    // Anchor names match with or without the ak prefix and in any case, split by commas or spaces
    // inside optional brackets; "none" is an empty set, which is still a value, unlike absent
    // text.
    EXPECT_EQ(SkinValue::Anchors("[akLeft,akTop]"), akLeft | akTop);
    EXPECT_EQ(SkinValue::Anchors("RIGHT bottom"), akRight | akBottom);
    EXPECT_EQ(SkinValue::Anchors("none"), 0);
    EXPECT_FALSE(SkinValue::Anchors(nullptr));
}

TEST(SkinHeaderTest, HeaderCheckTable)
{
    // 2040 spaces put the 29-byte tag across byte 2048, and twice that puts it wholly beyond, so
    // both rows show the tag must end within the first 2048 bytes.
    const std::string pad(2040, ' ');
    struct TCase
    {
        const char* Name;
        std::string Document;
        int SkinID; // 0 = refused
    };
    const TCase cases[] = {
        {"plain", "<skin version=\"1\" SkinID=\"42\"><Zenla/></skin>", 42},
        {"declaration and BOM", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<skin version=\"1\" SkinID=\"5\">", 5},
        {"comment first", "<!-- <skin version=\"1\" SkinID=\"9\"> --><skin version=\"1\" SkinID=\"3\">", 3},
        {"name in any case", "<SKIN version=\"1\" SkinID=\"-4\">", -4},
        {"a longer name is no skin tag", "<skins version=\"1\" SkinID=\"4\">", 0},
        {"version 2", "<skin version=\"2\" SkinID=\"4\">", 0},
        {"no version", "<skin SkinID=\"4\">", 0},
        {"SkinID 0", "<skin version=\"1\" SkinID=\"0\">", 0},
        {"SkinID malformed", "<skin version=\"1\" SkinID=\"4a\">", 0},
        {"tag across byte 2048", pad + "<skin version=\"1\" SkinID=\"4\">", 0},
        {"tag after byte 2048", pad + pad + "<skin version=\"1\" SkinID=\"4\">", 0},
        {"no tag", "<other/>", 0},
        {"empty", "", 0},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::string error;
        const auto header = CheckSkinHeader(c.Document, &error);
        EXPECT_EQ(header ? header->SkinID : 0, c.SkinID);
        EXPECT_EQ(header.has_value(), error.empty());
    }
}

TEST(SkinHeaderTest, KeepsEveryRootAttributeDecoded)
{
    const auto header = CheckSkinHeader("<skin version=\"1\" SkinID=\"8\" Author=\"游戏盒\" Variant=\"dark\">");
    ASSERT_TRUE(header);
    ASSERT_EQ(header->Attributes.size(), 4u);
    EXPECT_EQ(header->Attributes[2].Name, "Author");
    EXPECT_EQ(header->Attributes[2].Value, QStringLiteral("游戏盒"));
}

TEST(SkinColourMapTest, TakesHueBlendsSaturationKeepsLightnessAndAlpha)
{
    const QColor source = QColor::fromHsl(0, 200, 100, 77);
    const QColor map = QColor::fromHsl(240, 100, 50);
    // The source has hue 0, saturation 200, lightness 100 and alpha 77, and the map has hue 240
    // and saturation 100. At weight 0.5 the hue is the map's, saturation is (200 + 100) / 2 = 150,
    // and lightness and alpha stay the source's; at 1.0 saturation is the map's 100.
    const QColor half = MapSkinColour(source, map, 0.5).toHsl();
    EXPECT_NEAR(half.hslHue(), 240, 1);
    EXPECT_NEAR(half.hslSaturation(), 150, 2);
    EXPECT_NEAR(half.lightness(), 100, 2);
    EXPECT_EQ(half.alpha(), 77);
    const QColor full = MapSkinColour(source, map, 1.0).toHsl();
    EXPECT_NEAR(full.hslSaturation(), 100, 2);
}

TEST(SkinFontTest, SkinFamiliesMapToOneCjkFamilyAndPointsToPixelsAt96PerInch)
{
    for (const char* family : {"宋体", "新宋体", "SimSun", "微软雅黑", "Microsoft YaHei", "黑体", "Tahoma", "arial"})
        EXPECT_EQ(MapSkinFontFamily(QString::fromUtf8(family)), QStringLiteral("Noto Sans CJK SC")) << family;
    EXPECT_EQ(MapSkinFontFamily(QStringLiteral("DejaVu Serif")), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(SkinPointsToPixels(9), 12);
    EXPECT_EQ(SkinFont(QStringLiteral("宋体"), 9).pixelSize(), 12);
}
