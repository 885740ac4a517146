/*
 * Holds the skin packages and answers the controls' lookups into the selected package's
 * definition. LoadSkin opens the base package and sets the name of the element that lookups start
 * from. SelectSkin switches package, variant or colour map and calls Apply, which parses the
 * definition again, refills the picture cache and sends a TSkinChangedEvent to each registered
 * component. GetSkinItem finds a control's element by walking its chain of names down the
 * document, with the base package's matching element as fallback. TSkinItem then reads typed
 * attributes, mapping colours and pictures through the current colour map unless raw is asked.
 */
#include "skin/SkinManager.h"

#include <algorithm>

#include <QCoreApplication>
#include <QWidget>

#include "common/QbExceptionLog.h"
#include "common/QbLog.h"

namespace
{
constexpr std::uint32_t kSkinChangedMessage = 0xB80B;

// Picture cache keys are lower-cased so lookups ignore case, as the package listing does.
QString Lower(const QString& text)
{
    return text.toLower();
}

// The element a "RedirectTo" path names, from the root element down.
pugi::xml_node Redirected(const pugi::xml_node& element)
{
    // No attribute, or any missing step of the path, gives a null node.
    const pugi::xml_attribute target = element.attribute("RedirectTo");
    if (!target)
        return {};
    // The walk starts at the document's root element, so the path names elements below it:
    // "Main\Panel" leads to root, then Main, then Panel, and empty parts are dropped.
    pugi::xml_node node =
        element.root().find_child([](const pugi::xml_node& child) { return child.type() == pugi::node_element; });
    const QStringList parts = QString::fromUtf8(target.value()).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& part : parts)
    {
        node = node.child(part.toUtf8().constData());
        if (!node)
            return {};
    }
    return node;
}

// The component a control's chain continues at: a widget's parent widget; a non-visual
// component's parent when that is a widget.
const QObject* ChainParent(const QObject* component)
{
    // A widget continues at its parent widget; a non-visual component continues only when its
    // parent is a widget, otherwise the chain ends there.
    if (component->isWidgetType())
        return static_cast<const QWidget*>(component)->parentWidget();
    const QObject* parent = component->parent();
    return parent && parent->isWidgetType() ? parent : nullptr;
}
} // namespace

QEvent::Type TSkinChangedEvent::EventType()
{
    // The number is only a hint: registerEventType returns it if it is free and another type
    // otherwise, so the returned value is kept and used every time.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType(kSkinChangedMessage));
    return type;
}

// The typed readers consult only the primary element; only Picture and ChildList also look at the
// fallback.
bool TSkinItem::Has(const char* name) const
{
    return static_cast<bool>(m_primary.attribute(name));
}

std::optional<QString> TSkinItem::Text(const char* name) const
{
    const pugi::xml_attribute attribute = m_primary.attribute(name);
    if (!attribute)
        return std::nullopt;
    return QString::fromUtf8(attribute.value());
}

std::optional<int> TSkinItem::Integer(const char* name) const
{
    const pugi::xml_attribute attribute = m_primary.attribute(name);
    return attribute ? SkinValue::Integer(attribute.value()) : std::nullopt;
}

std::optional<bool> TSkinItem::Boolean(const char* name) const
{
    const pugi::xml_attribute attribute = m_primary.attribute(name);
    return attribute ? SkinValue::Boolean(attribute.value()) : std::nullopt;
}

std::optional<QColor> TSkinItem::Colour(const char* name, bool raw) const
{
    const pugi::xml_attribute attribute = m_primary.attribute(name);
    const auto argb = attribute ? SkinValue::Colour(attribute.value()) : std::nullopt;
    if (!argb)
        return std::nullopt;
    const QColor colour = SkinValue::ToQColor(*argb);
    // Unless raw is asked, or there is no manager, the colour is mapped with weight 0.5; MapColour
    // returns it unchanged when the map is off.
    return raw || !m_manager ? colour : m_manager->MapColour(colour, 0.5);
}

std::optional<QRect> TSkinItem::Rectangle(const char* name) const
{
    const pugi::xml_attribute attribute = m_primary.attribute(name);
    return attribute ? SkinValue::Rectangle(attribute.value()) : std::nullopt;
}

std::optional<QMargins> TSkinItem::Margins(const char* name) const
{
    const auto rectangle = Rectangle(name);
    if (!rectangle)
        return std::nullopt;
    // The parsed rectangle's x, y, width and height become the left, top, right and bottom
    // margins.
    return QMargins(rectangle->x(), rectangle->y(), rectangle->width(), rectangle->height());
}

std::optional<std::vector<int>> TSkinItem::IntegerList(const char* name, std::size_t maxCount, bool raw) const
{
    const pugi::xml_attribute attribute = m_primary.attribute(name);
    auto values = attribute ? SkinValue::IntegerList(attribute.value(), maxCount) : std::nullopt;
    // Each integer is taken as an ARGB value and mapped only when the colour map is on; otherwise
    // the list comes back as parsed.
    if (values && !raw && m_manager && m_manager->ColourMapOn())
        for (int& value : *values)
            value = static_cast<int>(
                m_manager->MapColour(SkinValue::ToQColor(static_cast<std::uint32_t>(value)), 0.5).rgba());
    return values;
}

std::optional<int> TSkinItem::Anchors(const char* name) const
{
    const pugi::xml_attribute attribute = m_primary.attribute(name);
    return attribute ? SkinValue::Anchors(attribute.value()) : std::nullopt;
}

QImage TSkinItem::Picture(const char* name, bool raw) const
{
    if (!m_manager)
        return {};
    pugi::xml_attribute attribute = m_primary.attribute(name);
    // The primary element wins; the base package's element is used only when the primary has no
    // such attribute, and an attribute with no text gives a null image.
    if (!attribute)
        attribute = m_fallback.attribute(name);
    if (!attribute || !*attribute.value())
        return {};
    return m_manager->GetPicture(QString::fromUtf8(attribute.value()), raw);
}

std::vector<std::pair<QString, QString>> TSkinItem::ChildList(const char* element, const char* keyAttribute,
                                                              const char* valueAttribute) const
{
    std::vector<std::pair<QString, QString>> entries;
    const auto add = [&](const pugi::xml_node& parent, bool onlyNewKeys)
    {
        for (const pugi::xml_node child : parent.children(element))
        {
            const QString key = QString::fromUtf8(child.attribute(keyAttribute).value());
            if (onlyNewKeys &&
                std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; }))
                continue;
            entries.emplace_back(key, QString::fromUtf8(child.attribute(valueAttribute).value()));
        }
    };
    // Primary entries come first in document order, duplicates kept; fallback entries follow only
    // for new keys. Example: primary A, B and fallback B, C give A, B from the primary, then C.
    add(m_primary, false);
    add(m_fallback, true);
    return entries;
}

TSkinManager::TSkinManager()
{
    // With ZENLA_SKIN_DEBUG set to 1, each missing Common entry is logged once per name.
    m_recordMissing = qEnvironmentVariable("ZENLA_SKIN_DEBUG") == QLatin1String("1");
    m_skins.OnRemove = [this](const TSkin& skin)
    {
        // When the current package is removed, its document and pictures are dropped with it, so
        // nothing still refers to the freed package.
        if (m_current == &skin)
        {
            m_current = nullptr;
            m_document.reset();
            m_pictures.clear();
        }
    };
}

TSkinManager::~TSkinManager()
{
    // The components, cache and documents are released before the packages, so OnRemove runs with
    // nothing left that points into them.
    m_state = ssDestroying;
    m_components.clear();
    m_pictures.clear();
    m_document.reset();
    m_baseDocument.reset();
    m_skins.Clear();
}

int TSkinManager::SkinID() const
{
    return m_current ? m_current->SkinID() : 0;
}

const TSkin* TSkinManager::BaseSkin() const
{
    return m_baseSkinId ? m_skins.Find(m_baseSkinId) : nullptr;
}

std::unique_ptr<TSkin> TSkinManager::OpenPackage(const std::filesystem::path& path) const
{
    std::string error;
    std::unique_ptr<TSkin> skin;
    std::error_code failed;
    // A folder opens as a folder package and a regular file as a ZIP package; anything else is
    // refused.
    if (std::filesystem::is_directory(path, failed))
        skin = TFolderSkin::Open(path, &error);
    else if (std::filesystem::is_regular_file(path, failed))
        skin = TZipSkin::Open(path, &error);
    else
        error = "no such folder or file";
    // Packages are told apart by SkinID, so a second package with an id already known is refused
    // even if its path differs.
    if (skin && m_skins.Find(skin->SkinID()))
    {
        error = "SkinID " + std::to_string(skin->SkinID()) + " is loaded already";
        skin.reset();
    }
    if (skin && !skin->IsValid())
    {
        error = "the package is not usable";
        skin.reset();
    }
    if (!skin)
        QbLogFmt("Skin: package %s not loaded: %s", path.c_str(), error.c_str());
    return skin;
}

bool TSkinManager::LoadSkin(const QString& skinName, const std::filesystem::path& path)
{
    // Asserts that no skin is loaded yet. The name is stored before opening, so it is set even
    // when the load fails.
    QbAssert(m_state != ssLoaded, "uLumSkins: a skin is loaded already");
    m_skinName = skinName;
    std::unique_ptr<TSkin> skin = OpenPackage(path);
    if (!skin)
        return false;
    // The first package loaded becomes both the base used for fallbacks and the current one.
    TSkin& added = m_skins.Add(std::move(skin));
    m_baseSkinId = added.SkinID();
    m_basePath = path;
    m_current = &added;
    m_state = ssLoaded;
    QbLogFmt("Skin: loaded \"%s\" from %s, SkinID %d", skinName.toUtf8().constData(), path.c_str(), added.SkinID());
    return true;
}

int TSkinManager::AddSkin(const std::filesystem::path& path)
{
    std::unique_ptr<TSkin> skin = OpenPackage(path);
    // The package is only added, not selected; 0 means it did not open.
    return skin ? m_skins.Add(std::move(skin)).SkinID() : 0;
}

void TSkinManager::RemoveSkin(int skinId)
{
    if (TSkin* skin = m_skins.Find(skinId))
        m_skins.Remove(*skin);
}

void TSkinManager::RegisterComponent(QObject* component, bool applyNow)
{
    if (!component)
        return;
    // A component already registered is not added twice, but applyNow still sends it a full
    // change.
    const bool known =
        std::any_of(m_components.begin(), m_components.end(),
                    [component](const QPointer<QObject>& registered) { return registered == component; });
    if (!known)
    {
        m_components.emplace_back(component);
        connect(component, &QObject::destroyed, this,
                [this](QObject* gone)
                {
                    // Null entries are swept out as well as the destroyed component.
                    std::erase_if(m_components, [gone](const QPointer<QObject>& registered)
                                  { return registered.isNull() || registered.data() == gone; });
                });
    }
    if (applyNow)
    {
        TSkinChangedEvent event(*this, true);
        QCoreApplication::sendEvent(component, &event);
    }
}

void TSkinManager::SelectSkin(int skinId, int variant, bool force, bool colourMapOn, std::uint32_t colourMapValue)
{
    // A skinId of 0 selects the base package.
    TSkin* skin = m_skins.Find(skinId == 0 ? m_baseSkinId : skinId);
    if (!skin)
        return;
    // An invalid package gets one Reload; if it is still invalid, the selection is ignored.
    if (!skin->IsValid())
    {
        skin->Reload();
        if (!skin->IsValid())
            return;
    }
    const QColor colourMap = SkinValue::ToQColor(colourMapValue);
    const bool skinChanges = skin != m_current;
    // Returns early when nothing would change. The map colour counts only while the map is on, so
    // a new colour with the map off both times does not reapply.
    if (!skinChanges && !force && variant == m_variant && colourMapOn == m_colourMapOn &&
        (!colourMapOn || colourMap == m_colourMap))
        return;
    m_variant = variant;
    m_colourMapOn = colourMapOn;
    m_colourMap = colourMap;
    // A change of package moves and resizes everything: the windows are hidden meanwhile so
    // that nobody sees them half rebuilt.
    std::vector<QPointer<QWidget>> hidden;
    if (skinChanges)
    {
        m_current = skin;
        for (const QPointer<QObject>& component : m_components)
        {
            auto* widget = qobject_cast<QWidget*>(component.data());
            if (!widget || !widget->isWindow() || !widget->isVisible())
                continue;
            // A maximized window is restored first; since it is shown again with show(), it comes
            // back unmaximized.
            if (widget->isMaximized())
                widget->showNormal();
            widget->hide();
            hidden.emplace_back(widget);
        }
    }
    // Apply also runs when only the variant, the colour map or force changed; the QPointer list
    // skips windows destroyed during Apply.
    Apply(true);
    for (const QPointer<QWidget>& widget : hidden)
        if (widget)
            widget->show();
}

void TSkinManager::Apply(bool full)
{
    // The old pictures and document are dropped before parsing, so nothing from the previous state
    // is served; on a parse failure m_document stays empty and every lookup gets an empty item.
    m_pictures.clear();
    m_document.reset();
    auto document = std::make_unique<pugi::xml_document>();
    // m_current has to be set; SelectSkin and LoadSkin set it before this can run.
    if (m_current->LoadDocument(*document))
    {
        m_document = std::move(document);
        m_current->EnumPictures(
            [this](const QString& name, const QImage& picture) {
                // The mapped copy starts empty and is made on first use by GetPicture.
                m_pictures[Lower(name)] = {picture, {}};
            });
    }
    else
    {
        // The header passed but the rest does not parse: the package is unusable and the
        // controls fall back to their built-in look.
        m_current->Invalidate();
    }
    // ssApplying marks the span in which the components are being told of the change.
    m_state = ssApplying;
    emit OnBeforeChange();
    Notify(full);
    emit OnAfterChange();
    m_state = ssLoaded;
}

void TSkinManager::Notify(bool full)
{
    // A copy: a component may be freed, or register another, while it is told.
    const std::vector<QPointer<QObject>> components = m_components;
    for (const QPointer<QObject>& component : components)
    {
        if (!component)
            continue;
        TSkinChangedEvent event(*this, full);
        QCoreApplication::sendEvent(component.data(), &event);
    }
}

pugi::xml_node TSkinManager::SkinNode(const pugi::xml_document& document) const
{
    // Lookups start at the child of the root element named by the skin name given to LoadSkin.
    return document.document_element().child(m_skinName.toUtf8().constData());
}

const pugi::xml_document* TSkinManager::BaseDocument() const
{
    const TSkin* base = BaseSkin();
    // There is no fallback document when there is no base package or the base is the current one.
    if (!base || base == m_current)
        return nullptr;
    if (!m_baseDocument)
    {
        auto document = std::make_unique<pugi::xml_document>();
        // The base definition is parsed once and kept; a failed parse is not kept, so the next
        // call tries again.
        if (!base->LoadDocument(*document))
            return nullptr;
        m_baseDocument = std::move(document);
    }
    return m_baseDocument.get();
}

TSkinItem TSkinManager::GetSkinItem(const QObject* control, const QString& styleName) const
{
    if (!m_document || !control)
        return {};
    // An unnamed control goes straight to its common item.
    if (!control->objectName().isEmpty())
    {
        std::vector<const QObject*> chain;
        // The chain is gathered from the control upward and then walked from its outermost
        // component down.
        for (const QObject* component = control; component; component = ChainParent(component))
            chain.push_back(component);
        pugi::xml_node node = SkinNode(*m_document);
        std::vector<std::string> path;
        for (auto it = chain.rbegin(); it != chain.rend() && node; ++it)
        {
            const QByteArray name = (*it)->objectName().toUtf8();
            // Each step tries the object name, then the class name, then the name under the
            // current element's redirect target. Example: MainForm, Panel1, Button1 lead to
            // MainForm, Panel1 and Button1 below the skin node; an unnamed ancestor is matched by
            // its class name.
            pugi::xml_node next = name.isEmpty() ? pugi::xml_node() : node.child(name.constData());
            if (!next)
                next = node.child((*it)->metaObject()->className());
            if (!next && !name.isEmpty())
                next = Redirected(node).child(name.constData());
            // A step that finds nothing nulls node, which ends the walk and leads to the common
            // item.
            node = next;
            if (node)
                path.emplace_back(node.name());
        }
        if (node)
        {
            // A found element that redirects is replaced by its target; a target that does not
            // exist also leads to the common item.
            const pugi::xml_node primary = node.attribute("RedirectTo") ? Redirected(node) : node;
            pugi::xml_node fallback;
            if (const pugi::xml_document* base = BaseDocument())
            {
                fallback = SkinNode(*base);
                for (const std::string& step : path)
                    fallback = fallback.child(step.c_str());
                if (fallback.attribute("RedirectTo"))
                    fallback = Redirected(fallback);
            }
            if (primary)
                return TSkinItem(primary, fallback, *this);
        }
    }
    // The common item is looked up by the style name, or by the class name when no style name is
    // given.
    return CommonItem(styleName.isEmpty() ? QString::fromLatin1(control->metaObject()->className()) : styleName);
}

TSkinItem TSkinManager::GetCommonItem(const QString& name) const
{
    if (!m_document)
        return {};
    return CommonItem(name);
}

TSkinItem TSkinManager::CommonItem(const QString& name) const
{
    const QByteArray key = name.toUtf8();
    // The entry sits below root\Common; callers have checked that m_document is set.
    const pugi::xml_node primary = m_document->document_element().child("Common").child(key.constData());
    if (!primary)
    {
        if (m_recordMissing && m_missingCommon.insert(name).second)
            QbLogFmt("Skin: no entry Common\\%s", key.constData());
        return {};
    }
    pugi::xml_node fallback;
    if (const pugi::xml_document* base = BaseDocument())
        fallback = base->document_element().child("Common").child(key.constData());
    return TSkinItem(primary, fallback, *this);
}

QImage TSkinManager::GetPicture(const QString& name, bool raw) const
{
    const QString key = Lower(name);
    auto found = m_pictures.find(key);
    // A cache miss means the current package has no such picture, so only the base package is
    // tried, by its own case-insensitive lookup.
    if (found == m_pictures.end())
    {
        QImage picture;
        if (const TSkin* base = BaseSkin())
            if (const auto data = base->ReadFile(name))
                picture = DecodeSkinPicture(*data, name);
        // A null result is cached too, so a missing picture is not searched for again until Apply
        // clears the cache.
        found = m_pictures.emplace(key, TCachedPicture{picture, {}}).first;
    }
    TCachedPicture& cached = found->second;
    if (raw || !m_colourMapOn || cached.Picture.isNull())
        return cached.Picture;
    // The mapped copy is made once per entry; Apply clears the cache, so a new colour map maps
    // again.
    if (cached.Mapped.isNull())
        cached.Mapped = MapSkinPicture(cached.Picture, m_colourMap);
    return cached.Mapped;
}

QColor TSkinManager::MapColour(const QColor& colour, double weight) const
{
    // Mapping applies only while the colour map is on; weight is passed to MapSkinColour
    // unchanged.
    return m_colourMapOn ? MapSkinColour(colour, m_colourMap, weight) : colour;
}
