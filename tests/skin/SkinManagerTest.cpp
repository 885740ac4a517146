/*
 * Exercises TSkinManager against packages written by TSkinFolder. The cases cover header checks
 * that refuse a package and the walk from a widget to its element through names, classes,
 * RedirectTo and Common. They also cover merging with the base skin, picture lookup and limits,
 * reloads, notifications, the colour map and missing-entry recording. In these tests, SelectSkin's
 * first argument 0 picks the package given to LoadSkin, and other values pick a skin added with
 * AddSkin.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <QLabel>
#include <QWidget>

#include "SkinFixture.h"
#include "common/QbExceptionLog.h"
#include "skin/SkinManager.h"

namespace
{
// dlgMain holds an element matched by name and one matched by class (QLabel). pnlTools redirects
// to the hidden pnlShared inside the dialog, and pnlJump redirects to Elsewhere outside it. Common
// supplies entries by class (QWidget), by style (Primary) and a TLumMenu list with key b only.
const std::string kWalkBody = R"(
<Zenla>
  <dlgMain Image="Frame.png">
    <btnOk Position="1,2,3,4"/>
    <QLabel Position="2,2,2,2"/>
    <pnlTools RedirectTo="Zenla\dlgMain\pnlShared"/>
    <pnlShared Hide="1"><btnInner Position="5,6,7,8"/></pnlShared>
    <pnlJump RedirectTo="Zenla\Elsewhere"/>
  </dlgMain>
  <Elsewhere><btnFar Position="9,9,9,9"/></Elsewhere>
</Zenla>
<Common>
  <QWidget Position="0,0,1,1" TextColor="-16776961"/>
  <Primary Position="3,3,3,3"/>
  <TLumMenu><Item Key="b" Value="current"/></TLumMenu>
</Common>)";

// Records the skin notifications it receives, in a shared journal.
class TRecorder final : public QObject
{
public:
    // The journal is held by reference, so it must outlive the recorder; the object name labels
    // each entry.
    TRecorder(const char* name, std::vector<std::string>& journal) : m_journal(journal) { setObjectName(name); }

    bool event(QEvent* event) override
    {
        // Other events go on to QObject; a skin change is consumed and logged as "name:full" or
        // "name:colours" according to Full().
        if (event->type() != TSkinChangedEvent::EventType())
            return QObject::event(event);
        const auto* changed = static_cast<TSkinChangedEvent*>(event);
        m_journal.push_back(objectName().toStdString() + (changed->Full() ? ":full" : ":colours"));
        return true;
    }

private:
    std::vector<std::string>& m_journal;
};

QRect PositionOf(const TSkinItem& item)
{
    // A missing item maps to (-100, -100, 0, 0), while an item without Position maps to an empty
    // QRect, so the table can tell the two apart.
    return item ? item.Rectangle("Position").value_or(QRect()) : QRect(-100, -100, 0, 0);
}
} // namespace

TEST(SkinManagerTest, PackagesThatFailTheChecksLeaveTheManagerIdle)
{
    TSkinFolder noDefinition;
    std::filesystem::remove(noDefinition.Path() / "SkinResDef.xml");
    TSkinFolder version2;
    version2.WriteDefinition("<skin version=\"2\" SkinID=\"3\"/>");
    TSkinFolder skinIdZero(0);
    TSkinFolder otherRoot;
    otherRoot.WriteDefinition("<theme version=\"1\" SkinID=\"3\"/>");
    // Each path fails one check: no definition file, version 2, SkinID 0, a root other than skin,
    // or a folder that does not exist.
    for (const std::filesystem::path& path :
         {noDefinition.Path(), version2.Path(), skinIdZero.Path(), otherRoot.Path(), noDefinition.Path() / "missing"})
    {
        SCOPED_TRACE(path.string());
        TSkinManager manager;
        EXPECT_FALSE(manager.LoadSkin("Zenla", path));
        EXPECT_EQ(manager.State(), TSkinManager::ssIdle);
        EXPECT_EQ(manager.SkinID(), 0);
        QWidget widget;
        EXPECT_FALSE(manager.GetSkinItem(&widget));
    }
}

TEST(SkinManagerTest, LoadsOnceAndRefusesAKnownSkinID)
{
    TSkinFolder base(11, kWalkBody);
    TSkinFolder sameId(11);
    TSkinManager manager;
    ASSERT_TRUE(manager.LoadSkin("Zenla", base.Path()));
    EXPECT_EQ(manager.State(), TSkinManager::ssLoaded);
    EXPECT_EQ(manager.SkinID(), 11);
    // A package whose SkinID is already known is refused with 0, and a second LoadSkin on the same
    // manager trips an assertion.
    EXPECT_EQ(manager.AddSkin(sameId.Path()), 0);
    EXPECT_THROW(manager.LoadSkin("Zenla", base.Path()), EAssertionFailed);
}

TEST(SkinManagerTest, ItemWalkTable)
{
    TSkinFolder folder(12, kWalkBody);
    TSkinManager manager;
    ASSERT_TRUE(manager.LoadSkin("Zenla", folder.Path()));
    manager.SelectSkin(0, 0, true, false, 0);

    QWidget dialog;
    dialog.setObjectName("dlgMain");
    auto* ok = new QWidget(&dialog);
    ok->setObjectName("btnOk");
    auto* label = new QLabel(&dialog);
    label->setObjectName("lblByClass");
    auto* tools = new QWidget(&dialog);
    tools->setObjectName("pnlTools");
    auto* inner = new QWidget(tools);
    inner->setObjectName("btnInner");
    auto* jump = new QWidget(&dialog);
    jump->setObjectName("pnlJump");
    auto* far = new QWidget(jump);
    far->setObjectName("btnFar");
    auto* unnamed = new QWidget(&dialog);
    auto* unknown = new QWidget(&dialog);
    unknown->setObjectName("btnUnknown");
    // This is a plain QObject child of btnOk, not a widget; the table expects no item for it.
    QObject nonVisual(ok);
    nonVisual.setObjectName("NotInSkin");

    struct TCase
    {
        const char* Name;
        const QObject* Control;
        QString Style;
        QRect Position;
    };
    // The last case shows that a style replaces the class lookup: unknown with style Nothing gets
    // no item, even though Common has a QWidget entry.
    const TCase cases[] = {
        {"by name", ok, {}, QRect(1, 2, 3, 4)},
        {"by class", label, {}, QRect(2, 2, 2, 2)},
        {"child found through the parent's RedirectTo", inner, {}, QRect(5, 6, 7, 8)},
        {"RedirectTo across the tree", far, {}, QRect(9, 9, 9, 9)},
        {"no name: Common by class", unnamed, {}, QRect(0, 0, 1, 1)},
        {"no name: Common by style", unnamed, QStringLiteral("Primary"), QRect(3, 3, 3, 3)},
        {"walk fails: Common by class", unknown, {}, QRect(0, 0, 1, 1)},
        {"non-visual component: chain goes on at its widget", &nonVisual, {}, QRect(-100, -100, 0, 0)},
        {"no Common entry: no item", unknown, QStringLiteral("Nothing"), QRect(-100, -100, 0, 0)},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PositionOf(manager.GetSkinItem(c.Control, c.Style)), c.Position);
    }
    // An element with RedirectTo shares the attributes of the element it names.
    EXPECT_EQ(manager.GetSkinItem(tools).Boolean("Hide"), true);
}

TEST(SkinManagerTest, FallbackChildListAddsOnlyKeysThePrimaryLacks)
{
    // The base TLumMenu has keys a and b plus a picture; the added skin's TLumMenu (from
    // kWalkBody) has only b and no picture.
    TSkinFolder base(21, R"(<Zenla/><Common><TLumMenu Image="Menu.png">
        <Item Key="a" Value="base-a"/><Item Key="b" Value="base-b"/></TLumMenu></Common>)");
    base.WritePicture("Menu.png", FilledPicture(4, 4, Qt::red));
    TSkinFolder other(22, kWalkBody);
    TSkinManager manager;
    ASSERT_TRUE(manager.LoadSkin("Zenla", base.Path()));
    ASSERT_EQ(manager.AddSkin(other.Path()), 22);
    manager.SelectSkin(22, 0, false, false, 0);
    ASSERT_EQ(manager.SkinID(), 22);

    const TSkinItem menu = manager.GetCommonItem(QStringLiteral("TLumMenu"));
    ASSERT_TRUE(menu);
    const auto entries = menu.ChildList("Item", "Key", "Value");
    // The current skin's entries come first, then base entries whose key it lacks, so base's b is
    // dropped and a is appended.
    const std::vector<std::pair<QString, QString>> expected = {{"b", "current"}, {"a", "base-a"}};
    EXPECT_EQ(entries, expected);
    // Pictures come from the base skin's element when the current one has none.
    EXPECT_EQ(menu.Picture("Image").size(), QSize(4, 4));
}

TEST(SkinManagerTest, RemovingTheCurrentSkinForgetsIt)
{
    TSkinFolder base(23, "<Common><QWidget Hide=\"1\"/></Common>");
    TSkinFolder other(24, "<Common><QWidget Hide=\"0\"/></Common>");
    TSkinManager manager;
    ASSERT_TRUE(manager.LoadSkin("Zenla", base.Path()));
    ASSERT_EQ(manager.AddSkin(other.Path()), 24);
    manager.SelectSkin(24, 0, false, false, 0);
    QWidget widget;
    EXPECT_EQ(manager.GetSkinItem(&widget).Boolean("Hide"), false);
    // Removing the current skin leaves none selected: SkinID reads 0 and no item is found until
    // SelectSkin(0, …) picks the base skin again.
    manager.RemoveSkin(24);
    EXPECT_EQ(manager.SkinID(), 0);
    EXPECT_FALSE(manager.GetSkinItem(&widget));
    manager.SelectSkin(24, 0, true, false, 0); // unknown now: nothing happens
    EXPECT_EQ(manager.SkinID(), 0);
    manager.SelectSkin(0, 0, false, false, 0);
    EXPECT_EQ(manager.GetSkinItem(&widget).Boolean("Hide"), true);
}

TEST(SkinManagerTest, PictureNamesInAnyCaseShareOneCachedPicture)
{
    TSkinFolder folder(31);
    folder.WritePicture("Frame.PNG", FilledPicture(10, 10, Qt::blue));
    folder.WriteFile("notes.txt", "not a picture");
    TSkinManager manager;
    ASSERT_TRUE(manager.LoadSkin("Zenla", folder.Path()));
    manager.SelectSkin(0, 0, true, false, 0);
    // The file was written as Frame.PNG; lookups in other cases still find it, and equal cache
    // keys show that one decoded picture is shared.
    const QImage first = manager.GetPicture(QStringLiteral("frame.png"));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(manager.GetPicture(QStringLiteral("FRAME.png")).cacheKey(), first.cacheKey());
    EXPECT_TRUE(manager.GetPicture(QStringLiteral("notes.txt")).isNull());
    EXPECT_TRUE(manager.GetPicture(QStringLiteral("missing.png")).isNull());
}

TEST(SkinManagerTest, NamesReachNoFileOutsideThePackage)
{
    TTempFolder outer;
    outer.Write("SkinResDef.xml", "<skin version=\"1\" SkinID=\"99\"/>");
    FilledPicture(2, 2, Qt::green).save(QString::fromStdString((outer / "outside.png").string()));
    const std::filesystem::path inner = outer / "package";
    std::filesystem::create_directory(inner);
    std::ofstream(inner / "SkinResDef.xml") << "<skin version=\"1\" SkinID=\"41\"/>";

    std::string error;
    const auto skin = TFolderSkin::Open(inner, &error);
    ASSERT_TRUE(skin) << error;
    // Each name tries to leave or bypass the package folder: a parent step with either separator,
    // an absolute path, a prefix naming the package folder, or an empty name. All must fail, while
    // a case-changed definition name succeeds.
    for (const char* name :
         {"..\\SkinResDef.xml", "../SkinResDef.xml", "/etc/passwd", "../outside.png", "package/SkinResDef.xml", ""})
        EXPECT_FALSE(skin->ReadFile(QString::fromUtf8(name))) << name;
    EXPECT_TRUE(skin->ReadFile(QStringLiteral("skinresdef.XML")));

    TSkinManager manager;
    ASSERT_TRUE(manager.LoadSkin("Zenla", inner));
    EXPECT_TRUE(manager.GetPicture(QStringLiteral("../outside.png")).isNull());
}

TEST(SkinManagerTest, OversizedPictureIsSkippedBeforeDecoding)
{
    TSkinFolder folder(32);
    // Format_Mono keeps both files small; the width limit falls between 8192 (accepted) and 8193
    // (refused).
    folder.WritePicture("Huge.png", FilledPicture(8193, 1, Qt::black, QImage::Format_Mono));
    folder.WritePicture("Edge.png", FilledPicture(8192, 1, Qt::black, QImage::Format_Mono));
    TSkinManager manager;
    ASSERT_TRUE(manager.LoadSkin("Zenla", folder.Path()));
    manager.SelectSkin(0, 0, true, false, 0);
    EXPECT_TRUE(manager.GetPicture(QStringLiteral("Huge.png")).isNull());
    EXPECT_EQ(manager.GetPicture(QStringLiteral("Edge.png")).width(), 8192);
}

TEST(SkinManagerTest, BrokenDefinitionAndChangedSkinIDMakeThePackageUnusable)
{
    TSkinFolder folder(51, "<Zenla><unclosed></Zenla>");
    TSkinManager manager;
    // An unclosed element still passes the header check, but the skin is then invalid and yields
    // no items.
    ASSERT_TRUE(manager.LoadSkin("Zenla", folder.Path())); // the header passes
    manager.SelectSkin(0, 0, true, false, 0);
    QWidget widget;
    EXPECT_FALSE(manager.GetSkinItem(&widget));
    EXPECT_FALSE(manager.CurrentSkin()->IsValid());

    // A reload that finds another SkinID keeps it unusable.
    folder.WriteDefinition("<skin version=\"1\" SkinID=\"52\"><Common><QWidget Hide=\"1\"/></Common></skin>");
    // Passing true as the third argument rereads the package from disk, which picks up the
    // rewritten definition.
    manager.SelectSkin(0, 0, true, false, 0);
    EXPECT_FALSE(manager.GetSkinItem(&widget));

    // Restoring SkinID 51 with a well-formed body makes the same package usable on the next
    // reload.
    folder.WriteDefinition("<skin version=\"1\" SkinID=\"51\"><Common><QWidget Hide=\"1\"/></Common></skin>");
    manager.SelectSkin(0, 0, true, false, 0);
    EXPECT_EQ(manager.GetSkinItem(&widget).Boolean("Hide"), true);
}

TEST(SkinManagerTest, NotifiesLivingComponentsInRegistrationOrder)
{
    TSkinFolder folder(61);
    TSkinManager manager;
    ASSERT_TRUE(manager.LoadSkin("Zenla", folder.Path()));
    std::vector<std::string> journal;
    TRecorder first("first", journal);
    auto second = std::make_unique<TRecorder>("second", journal);
    TRecorder third("third", journal);
    // Registration order is third, first, second. Only second passes true, and it gets a full
    // notification at once; registering third again adds no entry.
    manager.RegisterComponent(&third, false);
    manager.RegisterComponent(&first, false);
    manager.RegisterComponent(second.get(), true);
    manager.RegisterComponent(&third, false); // once only
    EXPECT_EQ(journal, std::vector<std::string>{"second:full"});
    journal.clear();
    // second is destroyed before the reload, so only the living recorders are told, in the order
    // they registered.
    second.reset();
    manager.SelectSkin(0, 0, true, false, 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"third:full", "first:full"}));

    // Nothing changes: nobody is told.
    journal.clear();
    manager.SelectSkin(0, 0, false, false, 0);
    EXPECT_TRUE(journal.empty());
}

TEST(SkinManagerTest, ColourMapAppliesToItemColoursAndPicturesUnlessRaw)
{
    TSkinFolder folder(71, "<Common><QWidget TextColor=\"-65536\" Image=\"Red.png\"/></Common>");
    folder.WritePicture("Red.png", FilledPicture(2, 2, Qt::red));
    TSkinManager manager;
    ASSERT_TRUE(manager.LoadSkin("Zenla", folder.Path()));
    // The last two arguments turn on a colour map towards blue, while raw reads (second argument
    // true) still return the package's red.
    manager.SelectSkin(0, 0, true, true, QColor(Qt::blue).rgba());
    QWidget widget;
    const TSkinItem item = manager.GetSkinItem(&widget);
    ASSERT_TRUE(item);
    EXPECT_EQ(item.Colour("TextColor", true), QColor(Qt::red));
    EXPECT_EQ(item.Colour("TextColor")->hslHue(), 240);
    EXPECT_EQ(item.Picture("Image", true).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(item.Picture("Image").pixelColor(0, 0), QColor(Qt::blue));
    // Equal cache keys show the mapped picture is built once and reused.
    EXPECT_EQ(item.Picture("Image").cacheKey(), item.Picture("Image").cacheKey());
}

TEST(SkinManagerTest, MissingCommonEntriesAreRecordedWhenAsked)
{
    TSkinFolder folder(81, "<Common><QWidget/></Common>");
    TSkinManager manager;
    manager.SetRecordMissing(true);
    ASSERT_TRUE(manager.LoadSkin("Zenla", folder.Path()));
    manager.SelectSkin(0, 0, true, false, 0);
    QLabel label;
    EXPECT_FALSE(manager.GetSkinItem(&label));
    EXPECT_TRUE(manager.GetSkinItem(&label, QStringLiteral("QWidget")));
    // The unnamed QLabel has no Common entry and is recorded by class; the lookup with style
    // QWidget succeeds and records nothing.
    EXPECT_EQ(manager.MissingCommon(), std::set<QString>{QStringLiteral("QLabel")});
}
