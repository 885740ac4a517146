/*
 * Checks the shipped Zenla package on disk. Its definition must pass the header check, hold the
 * expected Common entries and name only existing picture files. Each SVG source must have a PNG of
 * the same size. Every Common text colour must keep a WCAG contrast of at least 4.5:1 against the
 * background it is drawn on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <QImageReader>
#include <QXmlStreamReader>

#include <pugixml.hpp>

#include "skin/LumButton.h"
#include "skin/SkinManager.h"

namespace
{
// The SVG test pairs every .svg in kSources with the .png of the same stem in kPackage.
const std::filesystem::path kSources = ZENLA_SKIN_SOURCE_DIR;
const std::filesystem::path kPackage = ZENLA_SKINRES_DIR;

std::string ReadAll(const std::filesystem::path& file)
{
    // If the file cannot be opened nothing is inserted, and the result is an empty string rather
    // than an exception.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsPictureAttribute(std::string_view name)
{
    // Matches "Icon" and any name ending in "Image", such as "ItemImage"; the length test stops
    // substr from receiving a start position past the end for names shorter than five characters.
    return name == "Icon" || (name.size() >= 5 && name.substr(name.size() - 5) == "Image");
}

// WCAG relative luminance and contrast ratio.
double Luminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The ratio does not depend on argument order and runs from 1 for equal colours to 21 for
    // black on white (1.05 / 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Centre(const QImage& picture)
{
    return picture.pixelColor(picture.width() / 2, picture.height() / 2);
}
} // namespace

TEST(ShippedSkinTest, HeaderPassesAndEveryPictureAttributeNamesAPackageFile)
{
    const std::string definition = ReadAll(kPackage / "SkinResDef.xml");
    const auto header = CheckSkinHeader(definition);
    ASSERT_TRUE(header);
    EXPECT_NE(header->SkinID, 0);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(definition.c_str()));
    const pugi::xml_node common = document.child("skin").child("Common");
    for (const char* name : {"Form", "Frame", "TLumButton", "TLumLabel", "TLumPanel", "TLumImage", "TLumImageList",
                             "TLumCheckBox", "TLumEdit", "TLumPopupMenu", "HintWindow"})
        EXPECT_TRUE(common.child(name)) << name;
    int pictures = 0;
    for (const pugi::xpath_node found : document.select_nodes("//*"))
        for (const pugi::xml_attribute attribute : found.node().attributes())
            if (IsPictureAttribute(attribute.name()))
            {
                ++pictures;
                EXPECT_TRUE(std::filesystem::is_regular_file(kPackage / attribute.value())) << attribute.value();
            }
    // Requiring more than eight hits shows the scan really reached the picture attributes instead
    // of passing on a nearly empty definition.
    EXPECT_GT(pictures, 8);
}

TEST(ShippedSkinTest, EachPngHasItsSvgsSize)
{
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kSources))
    {
        if (entry.path().extension() != ".svg")
            continue;
        pugi::xml_document svg;
        ASSERT_TRUE(svg.load_file(entry.path().c_str())) << entry.path();
        // A missing width or height reads as 0, and a missing PNG gives QImageReader an invalid
        // size, so either gap fails the comparison.
        const int width = svg.child("svg").attribute("width").as_int();
        const int height = svg.child("svg").attribute("height").as_int();
        const QString png = QString::fromStdString((kPackage / entry.path().stem()).string() + ".png");
        EXPECT_EQ(QImageReader(png).size(), QSize(width, height)) << entry.path().filename();
        ++checked;
    }
    EXPECT_GT(checked, 8);
}

// Text drawn on a stretched picture is read against the picture's middle; text in state
// columns against each column's middle; text beside a mark against the form's background.
TEST(ShippedSkinTest, EveryCommonTextColourReaches4_5To1)
{
    TSkinManager manager;
    ASSERT_TRUE(manager.LoadSkin("Zenla", kPackage));
    manager.SelectSkin(0, 0, true, false, 0);
    // The Form's BackColor is dereferenced without a check, so the package must define it.
    const QColor formBack = *manager.GetCommonItem(QStringLiteral("Form")).Colour("BackColor");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file((kPackage / "SkinResDef.xml").c_str()));
    int checked = 0;
    for (const pugi::xml_node element : document.child("skin").child("Common").children())
    {
        const QString name = QString::fromUtf8(element.name());
        // The tree list's "HotColor" is a row background; its text colours are checked
        // against its own row colours (LumTreeListTest).
        if (name == QLatin1String("TLumTreeList"))
            continue;
        const TSkinItem item = manager.GetCommonItem(name);
        // The background is chosen in order: the item's own BackColor, then the middle of its
        // Image when it has SeperateX but no per-state TextColors, then the form's BackColor.
        QColor back = formBack;
        if (const auto colour = item.Colour("BackColor"))
            back = *colour;
        else if (item.Has("SeperateX") && !item.Has("TextColors"))
            back = Centre(item.Picture("Image"));
        for (const char* attribute : {"TextColor", "HotColor", "DisabledTextColor", "Caption"})
            if (const auto text = item.Colour(attribute))
            {
                EXPECT_GE(Contrast(*text, back), 4.5) << name.toStdString() << " " << attribute;
                ++checked;
            }
        if (const auto hot = item.Colour("HotTextColor"))
        {
            // HotTextColor is measured against the centre of the column that StateColumn cuts from
            // ItemImage.
            EXPECT_GE(Contrast(*hot, Centre(StateColumn(item.Picture("ItemImage"), 1, 2))), 4.5) << name.toStdString();
            ++checked;
        }
        if (const auto states = item.IntegerList("TextColors", 4))
            for (int state = 0; state < static_cast<int>(states->size()); ++state)
            {
                // Each integer is reinterpreted as an ARGB value, so negative entries are valid
                // colours; text for state i is measured against the centre of Image's state column
                // i.
                const QColor text = QColor::fromRgba(static_cast<QRgb>((*states)[state]));
                const QColor stateBack = Centre(StateColumn(item.Picture("Image"), state));
                EXPECT_GE(Contrast(text, stateBack), 4.5) << name.toStdString() << " state " << state;
                ++checked;
            }
    }
    EXPECT_GT(checked, 15);
}
