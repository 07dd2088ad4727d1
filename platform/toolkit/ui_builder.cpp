/*
 * Turns skin XML into a tree of controls. CDialogBuilder::Create parses the text or file into
 * plain Nodes, or copies them from a cache, hands fonts, defaults, styles and window attributes to
 * the manager, and then lets a Builder make the controls recursively. An Include element starts a
 * nested Create with the same callback and manager. The static counters of include depth and
 * control depth are shared by these nested calls, so their limits hold for the whole tree and not
 * per file. The caller owns the returned root unless it passed a parent that took it.
 */
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

#include "ui_builder.h"
#include "ui_controls.h"
#include "ui_internal.h"

namespace corvid {

using namespace detail;

namespace {

// One XML element, held by value with its whole subtree, so copying a Node copies everything below
// it. Attributes keep their document order, which is the order in which build() applies them.
struct Node {
    QString tag;
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<Node> children;

    // Ignores the case of the name and returns the first match. A missing attribute gives a null
    // string, so an isEmpty() test in a caller treats missing and empty alike.
    QString attribute(const QString& name) const
    {
        for (const auto& [k, v] : attributes) {
            if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
        }
        return QString();
    }
};

// Elements nest at most this deep in one skin, and controls in a built tree
// (includes counted): the client's skins nest under ten levels, and
// every walk over a tree (parse, copy, build, layout, paint, destroy) stays
// far within the stack. A deeper skin is refused like a broken one.
constexpr int kMaxNesting = 256;

QString tooDeepError()
{
    return QStringLiteral("skin nested too deeply (more than %1 levels)").arg(kMaxNesting);
}

// How deep the control being built sits below the outermost skin's root,
// and whether a build under way went past kMaxNesting.
int& buildNesting()
{
    static int nesting = 0;
    return nesting;
}

// Once set, stays set while nested Create calls unwind, so that the enclosing calls refuse their
// trees too. The outermost Create clears it before and after.
bool& nestingExceeded()
{
    static bool exceeded = false;
    return exceeded;
}

// Fills root from the text. On false, error holds the reason and root may be partly filled, so the
// caller must drop it and not cache it. The stack holds the open elements from the root down to
// the current one.
bool parseXml(const QString& text, Node& root, QString& error)
{
    QXmlStreamReader reader(text);
    std::vector<Node*> stack;
    bool haveRoot = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // The root arrives with an empty stack, so an element at level 256 finds 255 open ones
            // and passes, and one at level 257 is refused.
            if (stack.size() >= static_cast<size_t>(kMaxNesting)) {
                error = QStringLiteral("line %1: ").arg(reader.lineNumber()) + tooDeepError();
                return false;
            }
            Node node;
            node.tag = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes()) {
                node.attributes.emplace_back(a.name().toString(), a.value().toString());
            }
            if (stack.empty()) {
                if (haveRoot) break;
                root = std::move(node);
                haveRoot = true;
                stack.push_back(&root);
            } else {
                stack.back()->children.push_back(std::move(node));
                // This pointer into the vector stays valid while it is needed: the parent gets its
                // next child, which may move the vector's contents, after this element has ended
                // and been popped.
                stack.push_back(&stack.back()->children.back());
            }
        } else if (reader.isEndElement()) {
            if (!stack.empty()) stack.pop_back();
        }
    }
    if (reader.hasError()) {
        error = QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
        return false;
    }
    if (!haveRoot) {
        error = QStringLiteral("no root element");
        return false;
    }
    return true;
}

// Tells resources from controls, so that they are neither built as children nor taken for the
// skin's root control. The match is case-sensitive, unlike that of attribute names.
bool isResourceTag(const QString& tag)
{
    return tag == QLatin1String("Font") || tag == QLatin1String("Default") || tag == QLatin1String("Style") ||
           tag == QLatin1String("Image");
}

// Writes the attributes back as one list of name="value" pairs, leaving out those in skip. Double
// quotes inside a value become single ones, since they would end the value early: the text say
// "hi" comes out as text="say 'hi'".
QString attributesText(const Node& node, const QStringList& skip)
{
    QString out;
    for (const auto& [k, v] : node.attributes) {
        if (skip.contains(k, Qt::CaseInsensitive)) continue;
        QString value = v;
        value.replace(QLatin1Char('"'), QStringLiteral("'"));
        out += QStringLiteral("%1=\"%2\" ").arg(k, value);
    }
    return out.trimmed();
}

// Adds a <Font>, <Default> or <Style> element to the manager. A fragment
// (onlyNew) adds only what the window does not have yet: a font id, a kind's
// defaults or a style name of the window keeps its own meaning, and a
// fragment never changes the window's default font.
void applyResource(const Node& node, CPaintManagerUI* manager, bool onlyNew)
{
    if (!manager) return;
    if (node.tag == QLatin1String("Font")) {
        SkinFont font;
        font.name = node.attribute(QStringLiteral("name"));
        const QString size = node.attribute(QStringLiteral("size"));
        font.size = size.isEmpty() ? 13 : size.toInt();
        font.bold = parseBool(node.attribute(QStringLiteral("bold")));
        font.italic = parseBool(node.attribute(QStringLiteral("italic")));
        font.underline = parseBool(node.attribute(QStringLiteral("underline")));
        const QString id = node.attribute(QStringLiteral("id"));
        int fontId = id.isEmpty() ? 0 : id.toInt();
        // A font without an id takes the lowest free number from 0 up. The onlyNew test below can
        // therefore stop only a font whose id is written in the skin.
        if (id.isEmpty()) {
            while (manager->HasFont(fontId)) ++fontId;
        }
        if (onlyNew && manager->HasFont(fontId)) return;
        manager->AddFont(fontId, font, !onlyNew && parseBool(node.attribute(QStringLiteral("default"))));
    } else if (node.tag == QLatin1String("Default")) {
        const QString kind = node.attribute(QStringLiteral("name"));
        QString list = node.attribute(QStringLiteral("value"));
        const QString direct = attributesText(node, {QStringLiteral("name"), QStringLiteral("value")});
        // The value attribute comes first and attributes written directly on the element follow
        // it. With value holding height="30" and a direct width="80", the list is height="30"
        // width="80".
        if (!direct.isEmpty()) list = list.isEmpty() ? direct : list + QLatin1Char(' ') + direct;
        if (kind.isEmpty() || (onlyNew && !manager->GetDefaultAttributeList(kind).isEmpty())) return;
        manager->AddDefaultAttributeList(kind, list);
    } else if (node.tag == QLatin1String("Style")) {
        const QString name = node.attribute(QStringLiteral("name"));
        QString list = node.attribute(QStringLiteral("value"));
        const QString direct = attributesText(node, {QStringLiteral("name"), QStringLiteral("value")});
        if (!direct.isEmpty()) list = list.isEmpty() ? direct : list + QLatin1Char(' ') + direct;
        if (name.isEmpty() || (onlyNew && !manager->GetStyle(name).isEmpty())) return;
        manager->AddStyle(name, list);
    }
}

// A window is at most 16384 pixels either way (several screens wide); a
// larger size in a skin counts as that.
QSize windowSize(const QString& value)
{
    const QSize size = parseSize(value);
    // A width of 20000 comes out as 16384 and a negative one as 0.
    return QSize(std::clamp(size.width(), 0, 16384), std::clamp(size.height(), 0, 16384));
}

// Names are matched in lower case and unknown ones are passed over. Create calls this only for a
// Window root while the manager has no root control.
void applyWindowAttributes(const Node& node, CPaintManagerUI* manager)
{
    for (const auto& [rawName, value] : node.attributes) {
        const QString name = rawName.toLower();
        if (name == QLatin1String("size")) manager->SetInitSize(windowSize(value));
        else if (name == QLatin1String("mininfo")) manager->SetMinInfo(windowSize(value));
        else if (name == QLatin1String("maxinfo")) manager->SetMaxInfo(windowSize(value));
        else if (name == QLatin1String("caption")) {
            const Ltrb r = parseLtrb(value);
            // The QRect merely carries four numbers: left(), top(), right() and bottom() give back
            // l, t, r and b. Its width() would be r - l + 1, so read the edges and not the size.
            manager->SetCaptionRect(QRect(QPoint(r.l, r.t), QPoint(r.r, r.b)));
        } else if (name == QLatin1String("sizebox")) {
            const Ltrb r = parseLtrb(value);
            manager->SetSizeBox(QRect(QPoint(r.l, r.t), QPoint(r.r, r.b)));
        } else if (name == QLatin1String("roundcorner")) manager->SetRoundCorner(parseSize(value));
        else if (name == QLatin1String("bkcolor")) manager->SetWindowBkColor(parseColor(value));
        else if (name == QLatin1String("bordercolor")) manager->SetWindowBorderColor(parseColor(value));
        else if (name == QLatin1String("defaultfontcolor")) manager->SetDefaultTextColor(parseColor(value));
        else if (name == QLatin1String("disabledfontcolor")) manager->SetDefaultDisabledColor(parseColor(value));
        else if (name == QLatin1String("linkfontcolor")) manager->SetDefaultLinkColor(parseColor(value));
    }
}

// Serves one Create call. m_error refers to that call's m_lastError, so a Builder must not outlive
// it, and m_depth is 1 for the outermost call and one more for each nested one.
class Builder {
public:
    Builder(IDialogBuilderCallback* callback, CPaintManagerUI* manager, QString& error, int depth)
        : m_callback(callback), m_manager(manager), m_error(error), m_depth(depth)
    {
    }

    // Builds one element and, through recursion, its children. The caller owns the result. On
    // nullptr the element is left out together with everything below it.
    CControlUI* build(const Node& node)
    {
        // Counts this level for as long as the call runs. Doing it in a destructor keeps the
        // shared counter right on each of the return paths.
        struct Level {
            Level() { ++buildNesting(); }
            ~Level() { --buildNesting(); }
        } level;
        if (buildNesting() > kMaxNesting) {
            m_error = tooDeepError();
            nestingExceeded() = true;
            return nullptr;
        }
        // After the limit was passed anywhere, the remaining siblings are not built, as the whole
        // tree is going to be refused.
        if (nestingExceeded()) return nullptr;
        if (node.tag == QLatin1String("Include")) return buildInclude(node);
        CControlUI* control = CDialogBuilder::CreateControlOfClass(node.tag);
        if (!control && m_callback) control = m_callback->CreateControl(node.tag);
        if (!control) {
            qWarning("skin: unknown element <%s> skipped", qPrintable(node.tag));
            return nullptr;
        }
        // The manager must be known before the next steps, because defaults and named styles are
        // looked up in it.
        ControlAccess::setManager(control, m_manager);
        control->ApplyDefaults();
        // Named styles first, so the element's own attributes win.
        const QString style = node.attribute(QStringLiteral("style"));
        if (!style.isEmpty()) control->SetAttribute(QStringLiteral("style"), style);
        // Attributes are set before any child is added, so one that refers to a child, such as
        // selectedid of a TabLayout, must be remembered by the control until that child arrives.
        for (const auto& [name, value] : node.attributes) {
            if (name.compare(QLatin1String("style"), Qt::CaseInsensitive) == 0) continue;
            control->SetAttribute(name, value);
        }
        auto* container = dynamic_cast<CContainerUI*>(control);
        auto* combo = dynamic_cast<CComboUI*>(control);
        for (const Node& childNode : node.children) {
            if (isResourceTag(childNode.tag)) continue;
            CControlUI* child = build(childNode);
            if (!child) continue;
            bool added = false;
            // A combo is no container and has its own Add, which refuses everything but list label
            // elements.
            if (combo) added = combo->Add(child);
            else if (container) added = container->Add(child);
            // Until Add returns true the child belongs to this function. A child of a control that
            // takes none ends here too.
            if (!added) delete child;
        }
        return control;
    }

private:
    // Builds the file named by source and returns its root in place of the Include element. If
    // that fails, the parent merely goes without this child and the rest of the tree is kept,
    // except when kMaxNesting was passed.
    CControlUI* buildInclude(const Node& node)
    {
        // Stops files that include each other in a circle. The outermost Builder has depth 1, so
        // includes may nest eight deep, and an Include met by the Builder of depth 9 is refused.
        if (m_depth > 8) {
            m_error = QStringLiteral("includes nested too deep");
            return nullptr;
        }
        CDialogBuilder nested;
        CControlUI* root = nested.Create(node.attribute(QStringLiteral("source")), QString(), m_callback,
                                         m_manager, nullptr);
        if (!root) qWarning("skin: include %s failed: %s", qPrintable(node.attribute(QStringLiteral("source"))),
                            qPrintable(nested.GetLastError()));
        return root;
    }

    IDialogBuilderCallback* m_callback;
    CPaintManagerUI* m_manager;
    QString& m_error;
    int m_depth;
};

// Number of Create calls now building. Zero tells Create that it is the outermost one, which a
// call made from within a callback's CreateControl is not.
int& includeDepth()
{
    static int depth = 0;
    return depth;
}

} // namespace

// Names are case-sensitive and the caller owns the new control. build() asks here first, so a
// callback cannot replace one of these kinds, only add others.
CControlUI* CDialogBuilder::CreateControlOfClass(const QString& name)
{
    if (name == QLatin1String("Control")) return new CControlUI;
    if (name == QLatin1String("Label")) return new CLabelUI;
    if (name == QLatin1String("Text")) return new CTextUI;
    if (name == QLatin1String("Button")) return new CButtonUI;
    if (name == QLatin1String("Option")) return new COptionUI;
    if (name == QLatin1String("CheckBox")) return new CCheckBoxUI;
    if (name == QLatin1String("Edit")) return new CEditUI;
    if (name == QLatin1String("RichEdit")) return new CRichEditUI;
    if (name == QLatin1String("Combo")) return new CComboUI;
    if (name == QLatin1String("Container")) return new CContainerUI;
    if (name == QLatin1String("VerticalLayout")) return new CVerticalLayoutUI;
    if (name == QLatin1String("HorizontalLayout")) return new CHorizontalLayoutUI;
    if (name == QLatin1String("TabLayout")) return new CTabLayoutUI;
    if (name == QLatin1String("List")) return new CListUI;
    if (name == QLatin1String("ListContainerElement")) return new CListContainerElementUI;
    if (name == QLatin1String("ListLabelElement")) return new CListLabelElementUI;
    if (name == QLatin1String("ListHeader")) return new CListHeaderUI;
    if (name == QLatin1String("WebBrowser")) return new CWebBrowserUI;
    return nullptr;
}

// The second parameter is not used. An error from an earlier call is cleared first, so after a
// nullptr the message belongs to this call.
CControlUI* CDialogBuilder::Create(const QString& xml, const QString&, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent)
{
    m_lastError.clear();
    // Parsed skins are kept (by text, or by file and its change time): code
    // builds the same fragment once per list row.
    struct Parsed {
        QDateTime modified;
        Node root;
    };
    static QHash<QString, Parsed> parsedCache;
    Node root;
    if (xml.trimmed().startsWith(QLatin1Char('<'))) {
        auto cached = parsedCache.constFind(xml);
        if (cached != parsedCache.constEnd()) {
            // Copied out, not referenced: building may reach an Include, whose nested Create can
            // insert into this cache or clear it.
            root = cached->root;
        } else {
            if (!parseXml(xml, root, m_lastError)) return nullptr;
            // A plain bound on memory: the cache grows to at most 257 entries, and the next new
            // skin empties it and starts again with one.
            if (parsedCache.size() > 256) parsedCache.clear();
            parsedCache.insert(xml, Parsed{QDateTime(), root});
        }
    } else {
        QString path;
        // The manager's own lookup goes first. Failing that, the name is tried as it stands, then
        // under the resource path, then under the instance path, with backslashes turned into
        // slashes.
        if (manager) path = manager->ResolveFile(xml);
        if (path.isEmpty()) {
            QString name = xml;
            name.replace(QLatin1Char('\\'), QLatin1Char('/'));
            for (const QString& candidate :
                 {name, CPaintManagerUI::GetResourcePath() + name, CPaintManagerUI::GetInstancePath() + name}) {
                if (!name.isEmpty() && QFileInfo(candidate).isFile()) {
                    path = candidate;
                    break;
                }
            }
        }
        if (path.isEmpty()) {
            m_lastError = QStringLiteral("skin file not found: %1").arg(xml);
            return nullptr;
        }
        const QFileInfo info(path);
        auto cached = parsedCache.constFind(path);
        // A changed file fails this test, is parsed again, and its insert below replaces the old
        // entry under the same path.
        if (cached != parsedCache.constEnd() && cached->modified == info.lastModified()) {
            root = cached->root;
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                m_lastError = QStringLiteral("cannot read %1").arg(path);
                return nullptr;
            }
            // Skins are small; anything huge is not a skin.
            if (file.size() > 4 * 1024 * 1024) {
                m_lastError = QStringLiteral("skin file too large: %1").arg(path);
                return nullptr;
            }
            if (!parseXml(QString::fromUtf8(file.readAll()), root, m_lastError)) return nullptr;
            if (parsedCache.size() > 256) parsedCache.clear();
            parsedCache.insert(path, Parsed{info.lastModified(), root});
        }
    }

    const Node* controlNode = nullptr;
    if (root.tag == QLatin1String("Window") || root.tag == QLatin1String("Theme")) {
        // While the window has no root control, included files count as window skins as well, so
        // their resources too are applied in full.
        const bool windowSkin = manager && !manager->GetRoot();
        if (windowSkin && root.tag == QLatin1String("Window")) applyWindowAttributes(root, manager);
        for (const Node& child : root.children) {
            if (isResourceTag(child.tag)) {
                // The window's skin and the shared style set them; a fragment
                // adds only fonts and styles the window has none of.
                applyResource(child, manager, !windowSkin && root.tag != QLatin1String("Theme"));
                continue;
            }
            // The first element that is no resource becomes the root and later ones are ignored.
            // The loop still runs to the end, so resources written after the control are in place
            // before it is built.
            if (!controlNode) controlNode = &child;
        }
        if (!controlNode) {
            // A Theme without a control is a normal case: the result is nullptr but the error
            // stays empty, which lets a caller tell it from a failure.
            if (root.tag != QLatin1String("Theme")) m_lastError = QStringLiteral("no control in the skin");
            return nullptr;
        }
    } else {
        controlNode = &root;
    }
    const bool outermost = includeDepth() == 0;
    // Only the outermost call may reset the flag. A nested call doing so would hide the failure
    // from the calls around it.
    if (outermost) nestingExceeded() = false;
    ++includeDepth();
    Builder builder(callback, manager, m_lastError, includeDepth());
    CControlUI* control = builder.build(*controlNode);
    --includeDepth();
    if (nestingExceeded()) {
        // Refused whole, included skins too: a part of a tree is no window.
        delete control;
        m_lastError = tooDeepError();
        if (outermost) nestingExceeded() = false;
        return nullptr;
    }
    if (!control) {
        if (m_lastError.isEmpty()) m_lastError = QStringLiteral("the root element is not a control");
        return nullptr;
    }
    // A parent that is no container, or that refuses the control, makes the whole call fail, and
    // the finished tree is deleted.
    if (parent) {
        auto* container = dynamic_cast<CContainerUI*>(parent);
        if (!container || !container->Add(control)) {
            delete control;
            m_lastError = QStringLiteral("the parent does not take the control");
            return nullptr;
        }
    }
    return control;
}

} // namespace corvid
