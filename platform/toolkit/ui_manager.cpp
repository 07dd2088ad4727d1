/*
 * Runs the control tree of one window: attaches its root to a host widget, lays it out, finds
 * controls by name or point, and passes notifications and timer ticks to the registered notifiers.
 * Init has to come before AttachDialog, because widgets and layout need the host; after that
 * NeedUpdate gathers change requests into one queued UpdateLayout. A stack of busy controls,
 * shared by all managers, holds back deletions until the outermost handler has returned. Queued
 * notifications carry the sender's serial number, so a message whose sender has gone is dropped.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "install_paths.h"
#include "toolkit.h"
#include "ui_internal.h"
#include "ui_manager.h"
#include "ui_window.h"

namespace corvid {

using namespace detail;

namespace {

// Shared by all managers. Empty means that no override is set.
QString& instancePathOverride()
{
    static QString path;
    return path;
}

// Starts at the first call, so notification timestamps are milliseconds since the first delivered
// notification, not a time of day.
QElapsedTimer& programClock()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

// Appends the control and everything below it, parents before their children and siblings in item
// order. A null control adds nothing, so an empty tree gives an empty list.
void collect(CControlUI* control, std::vector<CControlUI*>& out)
{
    if (!control) return;
    out.push_back(control);
    if (auto* container = dynamic_cast<CContainerUI*>(control)) {
        for (int i = 0; i < container->GetCount(); ++i) collect(container->GetItemAt(i), out);
    }
}

// An empty path stays empty: a slash added to it would turn "not set" into the root of the file
// system.
QString withSlash(QString path)
{
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

} // namespace

// ---- Deferred deletion ---------------------------------------------------------------------------

namespace {

// Controls whose notification or input event is being handled, innermost last.
std::vector<const CControlUI*>& busyControls()
{
    static std::vector<const CControlUI*> controls;
    return controls;
}

// Owns a removed control until the event loop that removed it runs again.
class DeferredControl : public QObject {
public:
    explicit DeferredControl(CControlUI* control) : m_control(control) {}
    // deleteLater on this wrapper thus ends in the deletion of the control itself.
    ~DeferredControl() override { delete m_control; }

private:
    CControlUI* m_control;
};

} // namespace

namespace detail {

namespace {

// Removed controls and released widgets that were in use when they went;
// they are handed to deleteLater when the outermost handler returns, so a
// nested event loop (a modal message box) never deletes them under it.
std::vector<CControlUI*>& pendingControls()
{
    static std::vector<CControlUI*> controls;
    return controls;
}

std::vector<QPointer<QWidget>>& pendingWidgets()
{
    static std::vector<QPointer<QWidget>> widgets;
    return widgets;
}

} // namespace

// A null control is pushed too (a notification without a sender): it matches no subtree, but still
// marks a handler as running, so widget deletions wait for it.
BusyScope::BusyScope(CControlUI* control) { busyControls().push_back(control); }

// Scopes nest strictly, so the last entry is this scope's own. With a handler inside a handler the
// stack goes from 2 to 1 and nothing happens; only the step from 1 to 0 hands over the waiting
// objects. The lists are emptied before they are walked.
BusyScope::~BusyScope()
{
    busyControls().pop_back();
    if (!busyControls().empty()) return;
    for (CControlUI* control : std::exchange(pendingControls(), {})) {
        (new DeferredControl(control))->deleteLater();
    }
    for (const QPointer<QWidget>& widget : std::exchange(pendingWidgets(), {})) {
        // The pointer is null when the widget was deleted while it waited, for example together
        // with its parent widget.
        if (widget) widget->deleteLater();
    }
}

// Climbs from each busy control through its parents, so a row counts as busy while a button inside
// it is handling a click. The parent links below root must still be intact when this is called;
// the link from root to its own parent does not matter.
bool isBusySubtree(const CControlUI* root)
{
    for (const CControlUI* c : busyControls()) {
        for (const CControlUI* p = c; p; p = p->GetParent()) {
            if (p == root) return true;
        }
    }
    return false;
}

// Takes ownership: the caller must not use the control afterwards. It is deleted at once unless a
// handler is running in its subtree; without an application there is no event loop to wait for, so
// it is deleted at once then too.
void deferDelete(CControlUI* control)
{
    if (!control) return;
    if (!QCoreApplication::instance() || !isBusySubtree(control)) {
        delete control;
        return;
    }
    pendingControls().push_back(control);
}

void deferWidgetDelete(QWidget* widget)
{
    if (!widget) return;
    if (busyControls().empty()) widget->deleteLater();
    else pendingWidgets().emplace_back(widget);
}

} // namespace detail

// One running timer, identified by control and id together. The QTimer has no parent and the
// struct does not free it, so whoever erases an entry must first stop the timer and call
// deleteLater on it.
struct CPaintManagerUI::Timer {
    CControlUI* control = nullptr;
    UINT id = 0;
    QTimer* timer = nullptr;
};

int COptionGroupUI::Find(const COptionUI* option) const
{
    for (size_t i = 0; i < m_options.size(); ++i) {
        if (m_options[i] == option) return static_cast<int>(i);
    }
    return -1;
}

// The first selected option in the order in which they joined the group, or null when none is
// selected.
COptionUI* COptionGroupUI::GetSelected() const
{
    for (COptionUI* option : m_options) {
        if (option->IsSelected()) return option;
    }
    return nullptr;
}

CPaintManagerUI::CPaintManagerUI() = default;

// The tree has to go while the members still exist, since taking it down uses the timers, groups
// and name tables.
CPaintManagerUI::~CPaintManagerUI()
{
    DestroyTree();
}

void CPaintManagerUI::SetInstance(void*) {}

// The result ends with a slash, so callers append file names directly. An override wins over both
// the build folder and the asset folder.
QString CPaintManagerUI::GetInstancePath()
{
    if (!instancePathOverride().isEmpty()) return instancePathOverride();
    // Beside the executable in the build tree, share/corvid when installed.
    const QString dir = withSlash(assetFolder());
#ifdef CORVID_BUILD_BIN_DIR
    // Test programs live in their own folder of the build; the assets sit in
    // bin/. Only for programs inside the build tree: an installed program must
    // never pick up a build's assets.
    if (!QFileInfo(dir + QStringLiteral("Skins")).isDir()) {
        const QString built = withSlash(QStringLiteral(CORVID_BUILD_BIN_DIR));
        const QString buildRoot = withSlash(QDir::cleanPath(built + QStringLiteral("..")));
        // Both sides end with a slash, so a program in "/w/build2/" is not taken for one inside
        // "/w/build/".
        if (withSlash(executableFolder()).startsWith(buildRoot) &&
            QFileInfo(built + QStringLiteral("Skins")).isDir())
            return built;
    }
#endif
    return dir;
}

// Applies to all managers of the program; an empty path removes the override again.
void CPaintManagerUI::SetInstancePath(const QString& path)
{
    instancePathOverride() = withSlash(path);
}

QString CPaintManagerUI::GetResourcePath()
{
    return GetInstancePath() + QStringLiteral("Skins/");
}

// Blocks until the application quits and returns its exit code; without an application it returns
// 0 at once.
int CPaintManagerUI::MessageLoop()
{
    if (!QCoreApplication::instance()) return 0;
    return QCoreApplication::exec();
}

void CPaintManagerUI::Init(CWindowWnd* window, QWidget* host)
{
    m_window = window;
    m_host = host;
}

CWindowWnd* CPaintManagerUI::GetWindow() const { return m_window; }
HWND CPaintManagerUI::GetPaintWindow() const { return m_window ? m_window->GetHWND() : noWindow; }
QWidget* CPaintManagerUI::GetHostWidget() const { return m_host; }
QString CPaintManagerUI::GetSkinFolder() const { return m_skinFolder; }

// Stored with forward slashes and one at the end: "Skins\Main" becomes "Skins/Main/".
void CPaintManagerUI::SetSkinFolder(const QString& folder)
{
    QString f = folder;
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    m_skinFolder = withSlash(f);
}

// A relative skin folder lies below the instance path; an empty one gives the instance path
// itself.
QString CPaintManagerUI::GetSkinPath() const
{
    if (QDir::isAbsolutePath(m_skinFolder)) return m_skinFolder;
    return GetInstancePath() + m_skinFolder;
}

// Tries the skin folder, then the instance path, then its Skins folder; the first existing file
// wins, so a skin can replace a common file by using the same name. An absolute name is checked
// only where it points. Returns an empty string when no file is found.
QString CPaintManagerUI::ResolveFile(const QString& rawName) const
{
    QString name = rawName.trimmed();
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty()) return QString();
    if (QDir::isAbsolutePath(name)) return QFileInfo(name).isFile() ? name : QString();
    const QString candidates[] = {GetSkinPath() + name, GetInstancePath() + name,
                                  GetInstancePath() + QStringLiteral("Skins/") + name};
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    return QString();
}

// On true the manager owns the root and deletes it with the tree; on false (null, or a control
// that has a parent) it stays with the caller. The controls get their manager before their widgets
// are made, and the first layout runs at once instead of being queued. Without a host the update
// flag simply stays set.
bool CPaintManagerUI::AttachDialog(CControlUI* root)
{
    if (!root || root->GetParent()) return false;
    if (m_root) DestroyTree();
    m_root = root;
    root->SetManager(this, nullptr);
    if (m_host) root->AttachWidget(m_host);
    m_updateNeeded = true;
    UpdateLayout();
    return true;
}

CControlUI* CPaintManagerUI::GetRoot() const { return m_root; }

// Timers stop first so that no tick reaches a control on its way out. m_root is cleared before the
// deletion, so lookups and layouts started by the teardown find no tree instead of a half-deleted
// one.
void CPaintManagerUI::DestroyTree()
{
    RemoveAllTimers();
    CControlUI* root = m_root;
    m_root = nullptr;
    m_focus = nullptr;
    if (root && isBusySubtree(root)) {
        // Destroyed from a handler of one of its controls: they go once it returns.
        root->SetManager(nullptr, nullptr);
        deferDelete(root);
    } else {
        delete root;
    }
    // Only the option pointers are dropped. The group objects stay, so a pointer from
    // GetOptionGroup remains valid.
    for (auto& [name, group] : m_optionGroups) group->m_options.clear();
    m_singleNames.clear();
    m_sharedNames.clear();
    // Messages still queued from controls of this tree find no entry here on delivery and are
    // dropped.
    m_watched.clear();
    m_controlCount = 0;
}

QSize CPaintManagerUI::GetInitSize() const { return m_initSize; }
void CPaintManagerUI::SetInitSize(QSize size) { m_initSize = size; }
QSize CPaintManagerUI::GetMinInfo() const { return m_minInfo; }
void CPaintManagerUI::SetMinInfo(QSize size) { m_minInfo = size; }
QSize CPaintManagerUI::GetMaxInfo() const { return m_maxInfo; }
void CPaintManagerUI::SetMaxInfo(QSize size) { m_maxInfo = size; }
QRect CPaintManagerUI::GetCaptionRect() const { return m_caption; }
void CPaintManagerUI::SetCaptionRect(QRect rc) { m_caption = rc; }
QRect CPaintManagerUI::GetSizeBox() const { return m_sizeBox; }
void CPaintManagerUI::SetSizeBox(QRect rc) { m_sizeBox = rc; }
QSize CPaintManagerUI::GetRoundCorner() const { return m_roundCorner; }
void CPaintManagerUI::SetRoundCorner(QSize size) { m_roundCorner = size; }
ARGB CPaintManagerUI::GetWindowBkColor() const { return m_windowBkColor; }
void CPaintManagerUI::SetWindowBkColor(ARGB color) { m_windowBkColor = color; }
ARGB CPaintManagerUI::GetWindowBorderColor() const { return m_windowBorderColor; }
void CPaintManagerUI::SetWindowBorderColor(ARGB color) { m_windowBorderColor = color; }

// The first font added serves as the default until one is added with isDefault. Adding an id again
// replaces its font.
void CPaintManagerUI::AddFont(int id, const SkinFont& font, bool isDefault)
{
    m_fonts[id] = font;
    if (isDefault || m_defaultFont < 0) m_defaultFont = id;
}

bool CPaintManagerUI::HasFont(int id) const { return m_fonts.count(id) != 0; }

// An unknown id, such as the -1 of a label without a font, falls back to the default font. If the
// skin has no default either, the toolkit family at 13 pixels is used, which is also the size for
// a font whose own size is zero or negative.
QFont CPaintManagerUI::GetFont(int id) const
{
    auto it = m_fonts.find(id);
    if (it == m_fonts.end()) it = m_fonts.find(m_defaultFont);
    QFont font(toolkitFontFamily());
    if (it == m_fonts.end()) {
        font.setPixelSize(13);
        return font;
    }
    const SkinFont& f = it->second;
    if (!f.name.isEmpty()) font.setFamilies({f.name, toolkitFontFamily()});
    font.setPixelSize(f.size > 0 ? f.size : 13);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont CPaintManagerUI::GetDefaultFont() const { return GetFont(-1); }

// Lists for the same class add up, joined by a space, whereas AddStyle replaces an earlier style
// of the same name.
void CPaintManagerUI::AddDefaultAttributeList(const QString& controlClass, const QString& attributes)
{
    QString& existing = m_defaultAttributes[controlClass];
    existing = existing.isEmpty() ? attributes : existing + QLatin1Char(' ') + attributes;
}

QString CPaintManagerUI::GetDefaultAttributeList(const QString& controlClass) const
{
    return m_defaultAttributes.value(controlClass);
}

void CPaintManagerUI::AddStyle(const QString& name, const QString& attributes)
{
    m_styles[name] = attributes;
}

QString CPaintManagerUI::GetStyle(const QString& name) const { return m_styles.value(name); }
ARGB CPaintManagerUI::GetDefaultTextColor() const { return m_defaultTextColor; }
void CPaintManagerUI::SetDefaultTextColor(ARGB color) { m_defaultTextColor = color; }
ARGB CPaintManagerUI::GetDefaultDisabledColor() const { return m_defaultDisabledColor; }
void CPaintManagerUI::SetDefaultDisabledColor(ARGB color) { m_defaultDisabledColor = color; }
ARGB CPaintManagerUI::GetDefaultLinkColor() const { return m_defaultLinkColor; }
void CPaintManagerUI::SetDefaultLinkColor(ARGB color) { m_defaultLinkColor = color; }

namespace {
// User-space addresses leave the top 16 bits of a pointer clear.
constexpr int tagShift = 48;
constexpr quintptr pointerMask = (quintptr(1) << tagShift) - 1;
// Takes bits of the upper half of the hash, because the lower bits already choose the slot. The
// lowest bit is forced to 1 so that a tag is never 0, which stands for "no tag": an upper half of
// 0x00012344 gives 0x2345.
quintptr hashTag(size_t hash) { return (quintptr(hash >> 32) | 1) & 0xffff; }
} // namespace

// A free slot (0) gives null, which lets erase compare it with a control like any other slot.
CControlUI* CPaintManagerUI::SingleNames::control(quintptr slot)
{
    return reinterpret_cast<CControlUI*>(slot >> tagShift ? slot & pointerMask : slot);
}

// Packs the tag above the address: pointer 0x00007F0012345680 with tag 0x2345 is stored as
// 0x23457F0012345680.
quintptr CPaintManagerUI::SingleNames::slot(CControlUI* control, size_t hash)
{
    const auto p = reinterpret_cast<quintptr>(control);
    if (sizeof(quintptr) < 8 || (p >> tagShift)) return p; // no room for a tag: always compared
    return p | (hashTag(hash) << tagShift);
}

// A cheap test that avoids reading the control's name from memory. False rules the control out;
// true means only that the names have to be compared, since different hashes can share a tag.
bool CPaintManagerUI::SingleNames::mayMatch(quintptr slot, size_t hash)
{
    const quintptr tag = sizeof(quintptr) < 8 ? 0 : slot >> tagShift;
    return !tag || tag == hashTag(hash);
}

// Linear probing: starts at the slot chosen by the hash and moves on, wrapping at the end, until
// the name or a free slot turns up. It ends because insert keeps at least a quarter of the slots
// free, and the mask works because the size is a power of two.
CControlUI* CPaintManagerUI::SingleNames::find(const QString& name, size_t hash) const
{
    if (m_slots.empty()) return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const quintptr s = m_slots[i];
        if (!s) return nullptr;
        if (mayMatch(s, hash) && control(s)->m_name == name) return control(s);
    }
}

// The name must not be in the table yet, as no check is made here, and hash must be the hash of
// the control's name. Growth comes before three quarters would be exceeded: with 64 slots the 49th
// entry (49 * 4 = 196 > 192) doubles the table to 128.
void CPaintManagerUI::SingleNames::insert(CControlUI* c, size_t hash)
{
    if ((m_used + 1) * 4 > m_slots.size() * 3) grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i]) i = (i + 1) & mask;
    m_slots[i] = slot(c, hash);
    ++m_used;
}

// Looks for the control itself, not for an equal name. The hash must come from the name it was
// inserted under, or the probe starts in the wrong place. False means it is not in the table,
// which tells Unregister to look among the shared names.
bool CPaintManagerUI::SingleNames::erase(const CControlUI* c, size_t hash)
{
    if (m_slots.empty()) return false;
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (control(m_slots[i]) != c) {
        if (!m_slots[i]) return false;
        i = (i + 1) & mask;
    }
    // Backward shift: move up the entries of the run that hashed before the hole.
    for (size_t j = (i + 1) & mask; m_slots[j]; j = (j + 1) & mask) {
        // The slot holds just part of the hash, so it is computed again from the name. Controls in
        // the table must therefore still exist and keep their names unchanged.
        const size_t home = qHash(control(m_slots[j])->m_name) & mask;
        // An entry may stay if its home slot lies after the hole, up to its own place. With the
        // hole at 5 and an entry at 7, home 6 stays, but home 5 moves, since a search for it would
        // stop at the empty slot 5. The second form covers a run that wraps: with the hole at 62
        // of 64 and the entry at 1, homes 63, 0 and 1 stay.
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            m_slots[i] = m_slots[j];
            i = j;
        }
    }
    m_slots[i] = 0;
    --m_used;
    return true;
}

void CPaintManagerUI::SingleNames::clear()
{
    m_slots = {};
    m_used = 0;
}

// Starts at 64 and doubles, which keeps the size a power of two. Each entry gets a new place from
// its name, but its slot value is copied as it is, because the tag does not depend on the size.
void CPaintManagerUI::SingleNames::grow()
{
    const size_t size = std::max<size_t>(64, m_slots.size() * 2);
    std::vector<quintptr> old = std::exchange(m_slots, std::vector<quintptr>(size));
    const size_t mask = m_slots.size() - 1;
    for (quintptr s : old) {
        if (!s) continue;
        size_t i = qHash(control(s)->m_name) & mask;
        while (m_slots[i]) i = (i + 1) & mask;
        m_slots[i] = s;
    }
}

// A name held by one control is looked up in m_singleNames, one that several have held in
// m_sharedNames. Among equal names the control with the lowest serial wins, whatever its place in
// the tree.
CControlUI* CPaintManagerUI::FindControl(const QString& name) const
{
    if (name.isEmpty() || !m_root) return nullptr;
    const auto it = m_sharedNames.find(name);
    if (it == m_sharedNames.end()) return m_singleNames.find(name, qHash(name));
    // The known oldest control has left the tree: search once and remember the result for later
    // calls.
    if (!it->oldest) {
        std::vector<CControlUI*> all;
        collect(m_root, all);
        for (CControlUI* c : all) {
            if (c->m_name == name && (!it->oldest || c->GetSerial() < it->oldest->GetSerial())) it->oldest = c;
        }
    }
    return it->oldest;
}

// The first control of a name goes to the single names. The second moves the name to the shared
// ones with a count of 1 for the first control, raised to 2 below; a third makes it 3. The
// control's name must not change between this call and Unregister, as both find the entry by it.
void CPaintManagerUI::Register(CControlUI* control)
{
    ++m_controlCount;
    if (control->m_name.isEmpty()) return;
    auto shared = m_sharedNames.find(control->m_name);
    if (shared == m_sharedNames.end()) {
        const size_t hash = qHash(control->m_name);
        CControlUI* other = m_singleNames.find(control->m_name, hash);
        if (!other) {
            control->m_name.squeeze(); // kept for as long as the name is in the tree
            m_singleNames.insert(control, hash);
            return;
        }
        // A second control of the name: the name moves to the shared ones.
        m_singleNames.erase(other, hash);
        shared = m_sharedNames.insert(other->m_name, NameEntry{other, 1});
    }
    control->m_name = shared.key(); // equal names share one text
    NameEntry& entry = *shared;
    ++entry.count;
    // When the oldest is unknown it stays unknown: this control is not compared with the others of
    // its name, so FindControl has to search.
    if (entry.oldest && control->GetSerial() < entry.oldest->GetSerial()) entry.oldest = control;
}

// Also ends the watch on the control, so its queued notifications are dropped. A shared name stays
// among the shared ones even when one control is left, and goes at a count of 0. If the oldest
// leaves, no successor is sought here; removing many equal names would otherwise walk the tree
// each time.
void CPaintManagerUI::Unregister(CControlUI* control)
{
    --m_controlCount;
    if (!m_watched.isEmpty()) m_watched.remove(control);
    if (control->m_name.isEmpty()) return;
    if (m_singleNames.erase(control, qHash(control->m_name))) return;
    auto it = m_sharedNames.find(control->m_name);
    if (it == m_sharedNames.end()) return;
    if (--it->count == 0) {
        m_sharedNames.erase(it);
    } else if (it->oldest == control) {
        it->oldest = nullptr;
    }
}

int CPaintManagerUI::GetControlCount() const { return m_controlCount; }

// Takes a point in host coordinates. The deepest widget there may be an inner part of a control,
// so the search climbs to the nearest widget that carries a control pointer; reaching the host
// means no control was hit.
CControlUI* CPaintManagerUI::FindControl(QPoint pt) const
{
    if (!m_host) return nullptr;
    QWidget* w = m_host->childAt(pt);
    while (w && w != m_host) {
        const QVariant v = w->property("corvid_control");
        if (v.isValid()) return reinterpret_cast<CControlUI*>(v.value<quintptr>());
        w = w->parentWidget();
    }
    return nullptr;
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const QString& name) const
{
    if (!parent) return FindControl(name);
    return parent->FindSubControl(name);
}

std::vector<CControlUI*> CPaintManagerUI::GetAllControls() const
{
    std::vector<CControlUI*> all;
    collect(m_root, all);
    return all;
}

// The address alone proves nothing, since a new control can be placed where a deleted one was; the
// serial tells the two apart.
bool CPaintManagerUI::IsLive(const CControlUI* control, std::uint64_t serial) const
{
    // The set holds only controls that exist, so the serial can be read.
    if (!control) return false;
    const auto watched = m_watched.constFind(control);
    if (watched != m_watched.constEnd()) return watched->serial == serial;
    // Not watched: compare pointers only, so a control that is gone is never read.
    std::vector<CControlUI*> all;
    collect(m_root, all);
    for (CControlUI* c : all) {
        if (c == control) return c->GetSerial() == serial;
    }
    return false;
}

COptionGroupUI* CPaintManagerUI::GetOptionGroup(const QString& group)
{
    auto it = m_optionGroups.find(group);
    return it == m_optionGroups.end() ? nullptr : it->second.get();
}

// Creates the group on first use. Returns false for an empty name, a null option or an option that
// is already in the group.
bool CPaintManagerUI::AddOptionGroup(const QString& group, COptionUI* option)
{
    if (group.isEmpty() || !option) return false;
    auto& entry = m_optionGroups[group];
    if (!entry) entry = std::make_unique<COptionGroupUI>();
    if (entry->Find(option) >= 0) return false;
    entry->m_options.push_back(option);
    return true;
}

bool CPaintManagerUI::RemoveOptionGroup(const QString& group, COptionUI* option)
{
    COptionGroupUI* entry = GetOptionGroup(group);
    if (!entry) return false;
    const int index = entry->Find(option);
    if (index < 0) return false;
    entry->m_options.erase(entry->m_options.begin() + index);
    return true;
}

void CPaintManagerUI::RemoveAllOptionGroups()
{
    for (auto& [name, group] : m_optionGroups) group->m_options.clear();
}

// Calling it again for the same control and id restarts the running timer with the new interval
// instead of adding a second one.
bool CPaintManagerUI::SetTimer(CControlUI* control, UINT timerId, UINT elapseMs)
{
    if (!control || !QCoreApplication::instance()) return false;
    // Only controls of this window's tree: their timers end when they leave
    // it, so a tick never reaches a control that is gone.
    if (control->GetManager() != this || !control->IsAttached()) return false;
    for (auto& t : m_timers) {
        if (t->control == control && t->id == timerId) {
            // At least 1 ms, because a QTimer with interval 0 fires on every pass of the event
            // loop.
            t->timer->start(static_cast<int>(std::max<UINT>(elapseMs, 1)));
            return true;
        }
    }
    auto entry = std::make_unique<Timer>();
    entry->control = control;
    entry->id = timerId;
    entry->timer = new QTimer;
    entry->timer->setTimerType(Qt::PreciseTimer);
    // The lambda holds plain pointers to the manager and the control, so the timer has to be
    // stopped before either goes; ReapObjects does that for one control, DestroyTree for the whole
    // tree.
    QObject::connect(entry->timer, &QTimer::timeout, entry->timer, [this, control, timerId] {
        SendNotify(control, DUI_MSGTYPE_TIMER, timerId, 0);
    });
    entry->timer->start(static_cast<int>(std::max<UINT>(elapseMs, 1)));
    m_timers.push_back(std::move(entry));
    return true;
}

// The timer may be the one whose tick is being handled right now, so it is released with
// deleteLater; deleting it directly would destroy it in the middle of its own signal.
bool CPaintManagerUI::KillTimer(CControlUI* control, UINT timerId)
{
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if ((*it)->control == control && (*it)->id == timerId) {
            (*it)->timer->stop();
            (*it)->timer->deleteLater();
            m_timers.erase(it);
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::KillTimer(CControlUI* control)
{
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if ((*it)->control == control) {
            (*it)->timer->stop();
            (*it)->timer->deleteLater();
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

void CPaintManagerUI::RemoveAllTimers()
{
    for (auto& t : m_timers) {
        t->timer->stop();
        t->timer->deleteLater();
    }
    m_timers.clear();
}

bool CPaintManagerUI::HasTimer(CControlUI* control, UINT timerId) const
{
    for (const auto& t : m_timers) {
        if (t->control == control && t->id == timerId) return true;
    }
    return false;
}

// Delivers a tick at once, before this returns, and only for a timer that is set. The timer's own
// schedule is not changed.
bool CPaintManagerUI::FireTimer(CControlUI* control, UINT timerId)
{
    if (!HasTimer(control, timerId)) return false;
    SendNotify(control, DUI_MSGTYPE_TIMER, timerId, 0);
    return true;
}

// The notifier is not owned: it must be removed before it is destroyed. Notifiers are called in
// the order in which they were added.
bool CPaintManagerUI::AddNotifier(INotifyUI* notifier)
{
    if (!notifier || std::find(m_notifiers.begin(), m_notifiers.end(), notifier) != m_notifiers.end()) {
        return false;
    }
    m_notifiers.push_back(notifier);
    return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier)
{
    auto it = std::find(m_notifiers.begin(), m_notifiers.end(), notifier);
    if (it == m_notifiers.end()) return false;
    m_notifiers.erase(it);
    return true;
}

// A plain call on the interface thread reaches the notifiers before it returns. An async call, or
// one from another thread, queues a copy to the application's thread, and without an application
// it is dropped. Time and mouse position are filled in on delivery, so a queued message carries
// those of its arrival.
void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async)
{
    QCoreApplication* app = QCoreApplication::instance();
    const bool otherThread = app && QThread::currentThread() != app->thread();
    if (async || otherThread) {
        if (!app) return;
        TNotifyUI copy = msg;
        // Read now, while the sender surely exists; on delivery its pointer may no longer be read.
        const std::uint64_t serial = msg.pSender ? msg.pSender->GetSerial() : 0;
        // On the interface thread the sender is watched until delivery; from
        // another thread the manager is not touched here.
        const bool watch = !otherThread && msg.pSender && msg.pSender->IsAttached() &&
                           msg.pSender->GetManager() == this;
        if (watch) {
            Watch& w = m_watched[msg.pSender];
            // Counts the queued messages of one sender: two messages raise pending to 2, the first
            // delivery lowers it to 1 and the second removes the entry. A different serial means
            // that the address now belongs to another control, so the count starts again.
            if (w.pending == 0 || w.serial != serial) w = Watch{serial, 0};
            ++w.pending;
        }
        QPointer<QWidget> host = m_host;
        QMetaObject::invokeMethod(app, [this, copy, serial, host, watch]() mutable {
            // Has to come before any use of the manager, which may have gone with its window. A
            // message queued while no host is set ends here as well.
            if (!host) return; // the window is gone
            if (copy.pSender) {
                bool live = false;
                if (watch) {
                    auto it = m_watched.find(copy.pSender);
                    live = it != m_watched.end() && it->serial == serial;
                    if (live && --it->pending == 0) m_watched.erase(it);
                } else {
                    live = IsLive(copy.pSender, serial);
                }
                if (!live) return;
            }
            // Now on the application's thread and not async, so this call delivers directly.
            SendNotify(copy, false);
        }, Qt::QueuedConnection);
        return;
    }
    msg.dwTimestamp = static_cast<DWORD>(programClock().elapsed());
    if (m_host) msg.ptMouse = m_host->mapFromGlobal(QCursor::pos());
    // Handlers may add or remove notifiers, so the loop runs over a copy. One removed by an
    // earlier handler is skipped below; one added now gets its first message next time.
    const std::vector<INotifyUI*> notifiers = m_notifiers;
    // The sender (and its row) stays alive while its handlers run, whatever they remove.
    BusyScope busy(msg.pSender);
    for (INotifyUI* notifier : notifiers) {
        if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end()) continue;
        notifier->Notify(msg);
    }
}

void CPaintManagerUI::SendNotify(CControlUI* control, const QString& type, WPARAM wParam, LPARAM lParam,
                                 bool async)
{
    TNotifyUI msg;
    msg.sType = type;
    msg.pSender = control;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, async);
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter)
{
    if (!filter || std::find(m_preFilters.begin(), m_preFilters.end(), filter) != m_preFilters.end()) {
        return false;
    }
    m_preFilters.push_back(filter);
    return true;
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter)
{
    auto it = std::find(m_preFilters.begin(), m_preFilters.end(), filter);
    if (it == m_preFilters.end()) return false;
    m_preFilters.erase(it);
    return true;
}

// Filters are asked in the order in which they were added, and the first that handles the message
// ends the round. The result is written only when true is returned.
bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const std::vector<IMessageFilterUI*> filters = m_preFilters;
    for (IMessageFilterUI* filter : filters) {
        bool handled = false;
        const LRESULT r = filter->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) {
            result = r;
            return true;
        }
    }
    return false;
}

CControlUI* CPaintManagerUI::GetFocus() const { return m_focus; }

// m_focus is not written here; SetFocusState does that. Null moves the keyboard focus to the host
// widget.
void CPaintManagerUI::SetFocus(CControlUI* control)
{
    if (control) control->SetFocus();
    else if (m_host) m_host->setFocus();
}

// Any number of calls before the event loop runs again lead to one layout. During a layout only
// the flag is set, and UpdateLayout queues the next pass when it finishes.
void CPaintManagerUI::NeedUpdate()
{
    m_updateNeeded = true;
    if (m_updateQueued || !m_host || m_inLayout) return;
    m_updateQueued = true;
    QPointer<QWidget> host = m_host;
    QMetaObject::invokeMethod(m_host, [this, host] {
        if (!host) return;
        m_updateQueued = false;
        // A direct UpdateLayout may have done the work in the meantime; the flag is then clear and
        // nothing is left to do.
        if (m_updateNeeded) UpdateLayout();
    }, Qt::QueuedConnection);
}

void CPaintManagerUI::UpdateLayout()
{
    if (!m_root || !m_host || m_inLayout) return;
    m_inLayout = true;
    // Cleared before the layout, so that a flag found set afterwards must come from a change made
    // during it.
    m_updateNeeded = false;
    QRect rc(QPoint(0, 0), m_host->size());
    // A border colour that is not fully transparent takes one pixel on each side: a 300 x 200 host
    // leaves 298 x 198 for the root, starting at (1, 1).
    if (m_windowBorderColor >> 24) rc = rc.adjusted(1, 1, -1, -1);
    m_root->SetItemPos(rc);
    m_inLayout = false;
    // Changes made while laying out (estimates) are picked up next time.
    if (m_updateNeeded) NeedUpdate();
}

bool CPaintManagerUI::IsUpdateNeeded() const { return m_updateNeeded; }

// Drops the manager's timers, group membership and focus for the control, which would otherwise
// keep pointing at it. Its name and its watch are handled by Unregister.
void CPaintManagerUI::ReapObjects(CControlUI* control)
{
    KillTimer(control);
    if (auto* option = dynamic_cast<COptionUI*>(control)) {
        if (!option->GetGroup().isEmpty()) RemoveOptionGroup(option->GetGroup(), option);
    }
    if (m_focus == control) m_focus = nullptr;
}

// m_focus changes before the notification, so handlers already see the new state. On a loss it is
// cleared only if it still names this control, because another one may have reported its gain
// first.
void CPaintManagerUI::SetFocusState(CControlUI* control, bool focused)
{
    if (focused) {
        m_focus = control;
        SendNotify(control, DUI_MSGTYPE_SETFOCUS);
    } else {
        if (m_focus == control) m_focus = nullptr;
        SendNotify(control, DUI_MSGTYPE_KILLFOCUS);
    }
}

} // namespace corvid
