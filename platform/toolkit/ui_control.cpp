/*
 * Implements the base node of the control tree and the Qt widget that stands for it on screen. A
 * control holds the lasting state, while its widget may come and go: AttachWidget creates one and
 * copies the state over, and ReleaseWidget cuts the links and gives it back. Qt events enter
 * through ControlWidget, which hands them on through ControlAccess or Activate. Changes to size or
 * position ask the manager for a new layout, and changes of look only repaint. Attributes set
 * explicitly are remembered in an AttributeSet, so that kind defaults and styles, applied once a
 * manager is known, leave them alone.
 */
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>

#include <atomic>

#include "ui_control.h"
#include "ui_internal.h"
#include "ui_manager.h"

namespace corvid {

using namespace detail;

namespace {
// The constructor increments before it reads, so the first control gets serial 1 and a larger
// serial means a younger control.
std::atomic<std::uint64_t> serialCounter{0};
}

namespace {
// User data lives beside the controls: list rows often carry it and nothing
// else that is rare, so it does not cost them the whole set of rare parts.
QHash<const CControlUI*, QString>& userDataTable()
{
    // Keyed by the control's address, so an entry has to go when its control does; the destructor
    // removes it.
    static QHash<const CControlUI*, QString> table;
    return table;
}
} // namespace


// ---- ControlWidget ----------------------------------------------------------------

namespace detail {

ControlWidget::ControlWidget(CControlUI* control, QWidget* parent)
    : QWidget(parent), m_control(control)
{
    // Without WA_Hover Qt does not repaint the widget by itself on enter and leave. OnHover asks
    // for the repaint when the hot state changes.
    setAttribute(Qt::WA_Hover, false);
    setFocusPolicy(Qt::NoFocus);
}

void ControlWidget::paintEvent(QPaintEvent*)
{
    // The handlers test m_control because ReleaseWidget detaches a widget that lives on until its
    // deferred deletion and can still receive events.
    if (!m_control) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    ControlAccess::paintTo(m_control, painter, rect());
}

// Qt passes an ignored mouse event on to the parent widget, so a control that declines the press
// leaves it to the control around it.
void ControlWidget::mousePressEvent(QMouseEvent* event)
{
    if (m_control && ControlAccess::press(m_control, event)) event->accept();
    else event->ignore();
}

void ControlWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_control && ControlAccess::release(m_control, event)) event->accept();
    else event->ignore();
}

void ControlWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (m_control && ControlAccess::dbl(m_control, event)) event->accept();
    else event->ignore();
}

void ControlWidget::mouseMoveEvent(QMouseEvent* event)
{
    event->ignore();
}

void ControlWidget::enterEvent(QEnterEvent*)
{
    if (m_control) ControlAccess::hover(m_control, true);
}

void ControlWidget::leaveEvent(QEvent*)
{
    if (m_control) ControlAccess::hover(m_control, false);
}

void ControlWidget::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (m_control) ControlAccess::focusChanged(m_control, true);
}

void ControlWidget::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (m_control) ControlAccess::focusChanged(m_control, false);
}

// Space, Return and Enter act as a click, but only on a widget that has a focus policy and only
// when Activate reports success. Otherwise the key is ignored and climbs to the parent widget.
void ControlWidget::keyPressEvent(QKeyEvent* event)
{
    if (m_control && focusPolicy() != Qt::NoFocus &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
         event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        if (m_control->Activate()) {
            event->accept();
            return;
        }
    }
    event->ignore();
}

void ControlWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (onFirstShow) {
        // Taken out of the member before the call, so that a second show event raised from inside
        // the callback does not run it again, and the callback may store a new one.
        auto call = std::move(onFirstShow);
        onFirstShow = nullptr;
        call();
    }
}

} // namespace detail

// ---- CControlUI --------------------------------------------------------------------

// ---- AttributeSet -----------------------------------------------------------------

namespace {
// The receiver of the widgets' "destroyed" signals (see AttachWidget).
QObject* widgetWatch()
{
    // A control is no QObject and cannot receive signals itself. One shared receiver lets a widget
    // drop its connection with disconnect(widgetWatch()), and since it is never deleted it is
    // still there for controls destroyed late in the program's exit.
    static QObject* const watch = new QObject;
    return watch;
}

// The names of a set kept aside: vocabulary ids from 63 on as bits, and
// names outside the vocabulary as texts.
struct OtherAttributes {
    std::uint64_t bits = 0;
    QStringList names;
};
QHash<const AttributeSet*, OtherAttributes>& otherAttributes()
{
    static QHash<const AttributeSet*, OtherAttributes> sets;
    return sets;
}
constexpr int inlineBits = 63;
// Marks in m_bits that this set has an entry in otherAttributes(). This is why only 63 names, ids
// 0 to 62, fit inline.
constexpr std::uint64_t asideBit = std::uint64_t(1) << 63;
} // namespace

AttributeSet::~AttributeSet()
{
    // The entry is keyed by address. If it stayed, a later set at the same address would get these
    // old names back as soon as it kept a name aside itself.
    if (m_bits & asideBit) otherAttributes().remove(this);
}

// Stores the name in one of three places by its vocabulary id. Id 5 becomes bit 5 of m_bits; id 70
// becomes bit 70 - 63 = 7 of the bits kept aside; id 127 or more, or a name with no id, is kept as
// text, once. The last two also set the aside mark, which contains() and the destructor rely on.
AttributeSet& AttributeSet::operator<<(const QString& name)
{
    const int id = attributeId(name);
    if (id >= 0 && id < inlineBits) {
        m_bits |= std::uint64_t(1) << id;
        return *this;
    }
    m_bits |= asideBit;
    OtherAttributes& other = otherAttributes()[this];
    if (id >= inlineBits && id - inlineBits < 64) {
        other.bits |= std::uint64_t(1) << (id - inlineBits);
    } else if (!other.names.contains(name)) {
        other.names.append(name);
    }
    return *this;
}

bool AttributeSet::contains(const QString& name) const
{
    const int id = attributeId(name);
    if (id >= 0 && id < inlineBits) return (m_bits >> id) & 1;
    // Without the mark there is no entry, so the usual control answers without a hash lookup.
    if (!(m_bits & asideBit)) return false;
    const auto it = otherAttributes().constFind(this);
    if (it == otherAttributes().cend()) return false;
    if (id >= inlineBits && id - inlineBits < 64) return (it->bits >> (id - inlineBits)) & 1;
    return it->names.contains(name);
}

// ---- CControlUI --------------------------------------------------------------------

CControlUI::CControlUI() : m_serial(++serialCounter) {}

// Derived parts are already gone here, so the ties are cut before the widget is deleted: nothing
// the deletion sets off may call back into this control. Unregistering comes first, while the name
// and manager are still in place.
CControlUI::~CControlUI()
{
    if (m_manager) {
        if (m_inTree) m_manager->Unregister(this);
        m_manager->ReapObjects(this);
    }
    if (m_widget) {
        m_widget->disconnect(widgetWatch());
        // CreateWidget is virtual and may return another kind of widget, which has no detach().
        if (auto* cw = dynamic_cast<ControlWidget*>(m_widget.data())) cw->detach();
        m_widget->setProperty("corvid_control", QVariant());
        delete m_widget.data();
    }
    if (m_hasUserData) userDataTable().remove(this);
    delete m_extra;
}

// Allocates the rare parts on first use, so call it only to write. Reads go through extra() or
// extraOrDefault(), which leave a plain control without them.
ControlExtra& CControlUI::ext()
{
    if (!m_extra) m_extra = new ControlExtra;
    return *m_extra;
}

// One shared set of defaults for controls without rare parts, such as minimum width 0 and maximum
// width 9999.
const ControlExtra& CControlUI::noExtra()
{
    static const ControlExtra none;
    return none;
}

QString CControlUI::GetClass() const { return QStringLiteral("Control"); }

// The result is a CControlUI pointer turned into void*, so it must be cast back to exactly that
// type.
void* CControlUI::GetInterface(const QString& name)
{
    return name == QLatin1String("Control") ? this : nullptr;
}

QString CControlUI::GetName() const { return m_name; }

void CControlUI::SetName(const QString& name)
{
    if (m_name == name) return;
    // The manager's index goes by name, so the control has to leave it under the old name and
    // enter it again under the new one. Changing m_name first would leave the old entry behind.
    if (m_inTree && m_manager) {
        m_manager->Unregister(this);
        m_name = name;
        m_manager->Register(this);
    } else {
        m_name = name;
    }
}
QString CControlUI::GetText() const { return m_text; }

void CControlUI::SetText(const QString& text)
{
    if (m_text == text) return;
    m_text = text;
    Invalidate();
}

QString CControlUI::GetToolTip() const { return m_extra ? m_extra->tooltip : QString(); }

void CControlUI::SetToolTip(const QString& tip)
{
    // Clearing what was never set must not allocate the rare parts; several setters below have the
    // same guard.
    if (!m_extra && tip.isEmpty()) return;
    ext().tooltip = tip;
    if (m_widget) m_widget->setToolTip(tip);
}

QString CControlUI::GetUserData() const
{
    // A kind that supplies its own slot takes precedence, and the table is then not consulted at
    // all.
    if (const QString* slot = UserDataSlot()) return *slot;
    return m_hasUserData ? userDataTable().value(this) : QString();
}

void CControlUI::SetUserData(const QString& data)
{
    if (QString* slot = UserDataSlot()) {
        *slot = data;
        return;
    }
    // Empty data counts as none and drops the entry, which keeps m_hasUserData true exactly while
    // the table holds one.
    if (data.isEmpty()) {
        if (m_hasUserData) userDataTable().remove(this);
        m_hasUserData = false;
        return;
    }
    userDataTable().insert(this, data);
    m_hasUserData = true;
}

std::uintptr_t CControlUI::GetTag() const { return m_extra ? m_extra->tag : 0; }

void CControlUI::SetTag(std::uintptr_t tag)
{
    if (!m_extra && tag == 0) return;
    ext().tag = tag;
}
bool CControlUI::IsVisible() const { return m_visible; }

void CControlUI::SetVisible(bool visible)
{
    if (m_visible == visible) return;
    m_visible = visible;
    if (m_widget) m_widget->setVisible(visible);
    NeedParentUpdate();
}

bool CControlUI::IsEnabled() const { return m_enabled; }

void CControlUI::SetEnabled(bool enabled)
{
    if (m_enabled == enabled) return;
    m_enabled = enabled;
    if (!enabled) {
        // Dropped at once, so that a control disabled under the mouse or in mid-press does not
        // come back hot or pushed when it is enabled again.
        m_hot = false;
        m_pushed = false;
    }
    if (m_widget) m_widget->setEnabled(enabled);
    Invalidate();
}

bool CControlUI::IsFocused() const { return m_focused; }

void CControlUI::SetFocus()
{
    if (!m_widget) return;
    // keyPressEvent reacts only on a widget with a focus policy, so one is given here. TabFocus
    // adds the Tab key but does not make a mouse click take the focus.
    if (m_widget->focusPolicy() == Qt::NoFocus) m_widget->setFocusPolicy(Qt::TabFocus);
    m_widget->setFocus(Qt::OtherFocusReason);
}

namespace {
// Fits a layout value into the 16-bit fields by limiting it rather than wrapping: 40000 becomes
// 32767. The size setters first raise negatives to 0, which means not fixed, while positions may
// stay negative.
std::int16_t small(int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }
} // namespace

int CControlUI::GetFixedWidth() const { return m_fixedWidth; }
void CControlUI::SetFixedWidth(int width)
{
    m_fixedWidth = small(std::max(0, width));
    NeedParentUpdate();
}
int CControlUI::GetFixedHeight() const { return m_fixedHeight; }
void CControlUI::SetFixedHeight(int height)
{
    m_fixedHeight = small(std::max(0, height));
    NeedParentUpdate();
}
int CControlUI::GetMinWidth() const { return extraOrDefault().minWidth; }
void CControlUI::SetMinWidth(int width)
{
    ext().minWidth = std::max(0, width);
    NeedParentUpdate();
}
int CControlUI::GetMaxWidth() const { return extraOrDefault().maxWidth; }
void CControlUI::SetMaxWidth(int width)
{
    ext().maxWidth = std::max(0, width);
    NeedParentUpdate();
}
int CControlUI::GetMinHeight() const { return extraOrDefault().minHeight; }
void CControlUI::SetMinHeight(int height)
{
    ext().minHeight = std::max(0, height);
    NeedParentUpdate();
}
int CControlUI::GetMaxHeight() const { return extraOrDefault().maxHeight; }
void CControlUI::SetMaxHeight(int height)
{
    ext().maxHeight = std::max(0, height);
    NeedParentUpdate();
}
QPoint CControlUI::GetFixedXY() const { return QPoint(m_fixedX, m_fixedY); }
void CControlUI::SetFixedXY(QPoint xy)
{
    m_fixedX = small(xy.x());
    m_fixedY = small(xy.y());
    NeedParentUpdate();
}
bool CControlUI::IsFloat() const { return m_float; }
void CControlUI::SetFloat(bool isFloat)
{
    if (m_float == isFloat) return;
    m_float = isFloat;
    NeedParentUpdate();
}
QMargins CControlUI::GetPadding() const { return m_extra ? m_extra->padding : QMargins(); }
void CControlUI::SetPadding(QMargins padding)
{
    if (!m_extra && padding.isNull()) return;
    ext().padding = padding;
    NeedParentUpdate();
}

// Although const, this can run a layout: a pending update is carried out first, so the answer
// reflects earlier setter calls. Outside a window tree it returns the last rectangle stored.
QRect CControlUI::GetPos() const
{
    if (!m_manager || !m_inTree) return m_rcItem;
    if (m_manager->IsUpdateNeeded()) m_manager->UpdateLayout();
    // Rows out of view keep their children's layout until it is asked for.
    CControlUI* stale = nullptr;
    // The walk goes up to the root and overwrites stale each time, so the outermost stale ancestor
    // wins. Placing that one again in its own rectangle lays out what lies below it, from the top
    // down.
    for (CControlUI* c = m_parent; c; c = c->m_parent) {
        if (c->m_childLayoutStale) stale = c;
    }
    if (stale) stale->SetItemPos(stale->m_rcItem);
    return m_rcItem;
}

void CControlUI::SetPos(const QRect& rc)
{
    m_fixedX = small(rc.left());
    m_fixedY = small(rc.top());
    m_fixedWidth = small(std::max(0, rc.width()));
    m_fixedHeight = small(std::max(0, rc.height()));
    NeedParentUpdate();
}

ARGB CControlUI::GetBkColor() const { return m_bkColor; }
void CControlUI::SetBkColor(ARGB color)
{
    m_bkColor = color;
    // Records the attribute as explicitly set, so that defaults applied later, when the control
    // joins a manager, do not replace the colour. While defaults themselves are being applied
    // MarkSet records nothing.
    MarkSet("bkcolor");
    Invalidate();
}
QString CControlUI::GetBkImage() const { return m_extra ? m_extra->bkImage : QString(); }
void CControlUI::SetBkImage(const QString& image)
{
    if (m_extra || !image.isEmpty()) ext().bkImage = image;
    MarkSet("bkimage");
    Invalidate();
}
ARGB CControlUI::GetBorderColor() const { return m_extra ? m_extra->borderColor : 0; }
void CControlUI::SetBorderColor(ARGB color)
{
    if (m_extra || color) ext().borderColor = color;
    Invalidate();
}
int CControlUI::GetBorderSize() const { return m_extra ? m_extra->borderSize : 0; }
void CControlUI::SetBorderSize(int size)
{
    if (m_extra || size > 0) ext().borderSize = std::max(0, size);
    MarkSet("bordersize");
    Invalidate();
}
QSize CControlUI::GetBorderRound() const { return QSize(m_borderRoundW, m_borderRoundH); }
void CControlUI::SetBorderRound(QSize round)
{
    // Limited to a byte, so 300 is kept as 255. The values are corner diameters; painting halves
    // them to get the radii.
    m_borderRoundW = static_cast<std::uint8_t>(std::clamp(round.width(), 0, 255));
    m_borderRoundH = static_cast<std::uint8_t>(std::clamp(round.height(), 0, 255));
    MarkSet("borderround");
    Invalidate();
}

CControlUI* CControlUI::GetParent() const { return m_parent; }
CPaintManagerUI* CControlUI::GetManager() const { return m_manager; }
CControlUI* CControlUI::FindSubControl(const QString&) const { return nullptr; }

void CControlUI::SetAttribute(const QString& rawName, const QString& value)
{
    using C = CControlUI;
    // Built on the first call and shared by all controls; the entries capture nothing and get the
    // control as an argument. Keys are in lower case, to match the lowered name below.
    static const AttributeTable<CControlUI> attributes{
        {"name", [](C& c, const QString& v) { c.SetName(v); }},
        {"text", [](C& c, const QString& v) { c.SetText(v); }},
        {"tooltip", [](C& c, const QString& v) { c.SetToolTip(v); }},
        {"userdata", [](C& c, const QString& v) { c.SetUserData(v); }},
        {"visible", [](C& c, const QString& v) { c.SetVisible(parseBool(v)); }},
        {"enabled", [](C& c, const QString& v) { c.SetEnabled(parseBool(v)); }},
        {"float", [](C& c, const QString& v) { c.SetFloat(parseBool(v)); }},
        {"pos", [](C& c, const QString& v) {
             // The four numbers are edges, not a size: "10,20,110,50" gives position 10,20, width
             // 100 and height 30. A right edge left of the left one gives width 0, that is, not
             // fixed.
             const Ltrb r = parseLtrb(v);
             c.m_fixedX = small(r.l);
             c.m_fixedY = small(r.t);
             c.m_fixedWidth = small(std::max(0, r.r - r.l));
             c.m_fixedHeight = small(std::max(0, r.b - r.t));
             c.NeedParentUpdate();
         }},
        {"width", [](C& c, const QString& v) { c.SetFixedWidth(parseInt(v)); }},
        {"height", [](C& c, const QString& v) { c.SetFixedHeight(parseInt(v)); }},
        {"minwidth", [](C& c, const QString& v) { c.SetMinWidth(parseInt(v)); }},
        {"maxwidth", [](C& c, const QString& v) { c.SetMaxWidth(parseInt(v)); }},
        {"minheight", [](C& c, const QString& v) { c.SetMinHeight(parseInt(v)); }},
        {"maxheight", [](C& c, const QString& v) { c.SetMaxHeight(parseInt(v)); }},
        {"padding", [](C& c, const QString& v) { c.SetPadding(parseMargins(v)); }},
        {"bkcolor", [](C& c, const QString& v) { c.m_bkColor = parseColor(v); c.Invalidate(); }},
        {"bkcolor1", [](C& c, const QString& v) { c.m_bkColor = parseColor(v); c.Invalidate(); }},
        {"bkimage", [](C& c, const QString& v) {
             if (c.m_extra || !v.isEmpty()) c.ext().bkImage = v;
             c.Invalidate();
         }},
        {"bordercolor", [](C& c, const QString& v) { c.SetBorderColor(parseColor(v)); }},
        {"focusbordercolor", [](C& c, const QString& v) {
             c.ext().focusBorderColor = parseColor(v);
             c.Invalidate();
         }},
        {"bordersize", [](C& c, const QString& v) {
             c.ext().borderSize = std::max(0, parseInt(v));
             c.Invalidate();
         }},
        {"borderround", [](C& c, const QString& v) { c.SetBorderRound(parseSize(v)); }},
        {"keyboard", [](C& c, const QString& v) { c.m_keyboardEnabled = parseBool(v); }},
        {"cursor", [](C& c, const QString& v) {
             c.m_handCursor = v.trimmed().toLower() == QLatin1String("hand");
             c.SyncWidget();
         }},
    };
    const QString name = rawName.toLower();
    // Handled ahead of the table and never marked as explicit, since a style is only a source of
    // other attributes.
    if (name == QLatin1String("style")) {
        ApplyStyles(value);
        return;
    }
    // A name no kind reads is still the control's own: defaults never set it.
    if (!attributes.apply(*this, name, value)) ControlAccess::markSet(this, name);
}

void CControlUI::ApplyStyles(const QString& value)
{
    const QStringList styles = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Styles are looked up in the manager, so until there is one only their names are kept;
    // ApplyDefaults picks them up.
    if (!m_manager) {
        ext().pendingStyles << styles;
        return;
    }
    // The previous value is restored at the end instead of false, because this also runs from
    // within ApplyDefaults, which still needs the flag afterwards. Styles do not mark what they
    // set, so a later style in the list overrides an earlier one.
    const bool wasApplying = m_applyingDefaults;
    m_applyingDefaults = true;
    for (const QString& style : styles) {
        for (const auto& [attr, val] : parseAttributeList(m_manager->GetStyle(style))) {
            if (!m_explicitAttributes.contains(attr.toLower())) SetAttribute(attr, val);
        }
    }
    m_applyingDefaults = wasApplying;
}

void CControlUI::ApplyAttributeList(const QString& list)
{
    for (const auto& [name, value] : parseAttributeList(list)) SetAttribute(name, value);
}

// Applies kind defaults first and pending styles second, so styles win over defaults and explicit
// values win over both. With a default bordersize of 1 and a style giving 2 the result is 2, but
// after an earlier SetBorderSize(3) it stays 3.
void CControlUI::ApplyDefaults()
{
    if (m_defaultsApplied || !m_manager) return;
    // Set before the work starts, so a nested call returns at once. It is not reset here, so a
    // move to another manager does not apply that manager's defaults.
    m_defaultsApplied = true;
    const bool wasApplying = m_applyingDefaults;
    m_applyingDefaults = true;
    for (const auto& [attr, val] : parseAttributeList(m_manager->GetDefaultAttributeList(GetClass()))) {
        if (!m_explicitAttributes.contains(attr.toLower())) SetAttribute(attr, val);
    }
    // Moves the names out and leaves the list empty. As the manager is set by now, the
    // SetAttribute call below applies them instead of storing them again.
    const QStringList styles = m_extra ? std::exchange(m_extra->pendingStyles, {}) : QStringList();
    if (!styles.isEmpty()) SetAttribute(QStringLiteral("style"), styles.join(QLatin1Char(' ')));
    m_applyingDefaults = wasApplying;
}

// The base has no action of its own; the result only tells whether the control could be activated.
// It looks at the control's own flags, not at its ancestors.
bool CControlUI::Activate()
{
    return IsVisible() && IsEnabled();
}

void CControlUI::NeedParentUpdate()
{
    // The request names no control, so this and NeedUpdate come to the same thing here. Without a
    // manager it does nothing.
    if (m_manager) m_manager->NeedUpdate();
}

void CControlUI::NeedUpdate()
{
    if (m_manager) m_manager->NeedUpdate();
}

void CControlUI::Invalidate()
{
    if (m_widget) m_widget->update();
}

void CControlUI::ReleaseWidget()
{
    if (!m_widget) return;
    // Must come before detach(): after that, the widget's own focus-out event no longer reaches
    // the control, and the manager would keep it as focused.
    if (m_focused) OnFocusChanged(false); // the focus goes with the widget
    QWidget* widget = m_widget.data();
    m_widget = nullptr;
    m_hot = false;
    m_pushed = false;
    // The widget is deleted later, when the control may have a new widget or be gone. A connection
    // left in place would then clear the new m_widget or write into freed memory.
    widget->disconnect(widgetWatch());
    if (auto* cw = dynamic_cast<ControlWidget*>(widget)) cw->detach();
    // An invalid QVariant removes the property, so controlOfWidget cannot find this control
    // through the dying widget.
    widget->setProperty("corvid_control", QVariant());
    widget->hide();
    // The widget may be in the middle of one of its own events.
    deferWidgetDelete(widget);
}

QWidget* CControlUI::GetWidget() { return m_widget; }

// Joins the control to a manager and parent, moves it, or with a null manager takes it out. The
// parent's m_inTree is read here, so a parent has to be updated before its children.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent)
{
    // Having a manager is not enough to be in the tree: a control without a parent counts only if
    // it is the manager's root, and any other only if its parent is in the tree.
    const bool inTree = manager && (parent ? parent->m_inTree : manager->GetRoot() == this);
    // Done while m_manager is still the old manager, which is the one that holds the registration.
    if (m_inTree && (!inTree || manager != m_manager)) {
        m_manager->Unregister(this);
        m_inTree = false;
    }
    m_manager = manager;
    m_parent = parent;
    if (inTree && !m_inTree) {
        m_inTree = true;
        manager->Register(this);
    }
    if (manager) ApplyDefaults();
}

void CControlUI::SetItemPos(const QRect& rc)
{
    // The stored copy limits left, width and height to 16 bits, while the widget below is placed
    // from the full rectangle.
    m_rcItem = rc;
    if (m_widget) {
        const QRect local = LocalRect(rc);
        if (m_widget->geometry() != local) m_widget->setGeometry(local);
        m_widget->update();
    }
}

QSize CControlUI::EstimateSize(QSize) const
{
    // A side that is not fixed comes back as 0.
    return QSize(m_fixedWidth, m_fixedHeight);
}

std::uint64_t CControlUI::GetSerial() const { return m_serial; }

bool CControlUI::IsAttached() const { return m_manager && m_inTree; }

// Creates the widget on the first call and only moves it to the new parent on later ones. State
// changed while there was no widget reaches it through SyncWidget.
void CControlUI::AttachWidget(QWidget* parentWidget)
{
    if (!parentWidget) return;
    if (!m_widget) {
        m_widget = CreateWidget(parentWidget);
        // A widget destroyed along with a parent widget leaves the control.
        QObject::connect(m_widget, &QObject::destroyed, widgetWatch(), [this] { m_widget = nullptr; });
        m_widget->setProperty("corvid_control",
                              QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(this)));
    } else if (m_widget->parentWidget() != parentWidget) {
        m_widget->setParent(parentWidget);
    }
    SyncWidget();
    // Needed in both cases: Qt hides a widget when setParent moves it, and a new child of a parent
    // already on screen stays hidden until it is shown.
    m_widget->setVisible(m_visible);
}

QPoint CControlUI::ChildOrigin() const { return m_rcItem.topLeft(); }

QWidget* CControlUI::CreateWidget(QWidget* parent)
{
    return new ControlWidget(this, parent);
}

// A single hidden ancestor is enough for false, unlike IsVisible, which reads only the control's
// own flag.
bool CControlUI::IsVisibleInTree() const
{
    for (const CControlUI* c = this; c; c = c->m_parent) {
        if (!c->m_visible) return false;
    }
    return true;
}

void CControlUI::SyncWidget()
{
    if (!m_widget) return;
    m_widget->setEnabled(m_enabled);
    m_widget->setToolTip(GetToolTip());
    if (m_handCursor) m_widget->setCursor(Qt::PointingHandCursor);
    m_widget->update();
}

void CControlUI::PaintBackground(QPainter& painter, const QRect& rc, ARGB color)
{
    // The top byte is alpha, so 0x00FFFFFF draws nothing, just like 0.
    if ((color >> 24) == 0) return;
    const QSize round = GetBorderRound();
    if (round.width() > 0 || round.height() > 0) {
        QPainterPath path;
        // Halves the stored diameters: a rounding of 10 by 10 gives radii of 5.
        path.addRoundedRect(QRectF(rc), round.width() / 2.0, round.height() / 2.0);
        painter.fillPath(path, toColor(color));
    } else {
        painter.fillRect(rc, toColor(color));
    }
}

// Returns false when nothing was drawn: an empty image text, no manager to resolve the file, or a
// file it cannot resolve.
bool CControlUI::DrawImage(QPainter& painter, const QRect& rc, const QString& image)
{
    if (image.isEmpty() || !m_manager) return false;
    const ImageSpec imageSpec = parseImage(image);
    const QString path = m_manager->ResolveFile(imageSpec.file);
    if (path.isEmpty()) return false;
    drawImage(painter, rc, path, imageSpec);
    return true;
}

// Paints from back to front: colour, image, then border. A control without rare parts has neither
// image nor border and ends after the colour.
void CControlUI::DoPaint(QPainter& painter, const QRect& rc)
{
    PaintBackground(painter, rc, m_bkColor);
    if (!m_extra) return;
    const ControlExtra& x = *m_extra;
    DrawImage(painter, rc, x.bkImage);
    // The focus colour replaces the border colour only if one is set; 0 keeps the normal border on
    // a focused control.
    const ARGB border = (m_focused && x.focusBorderColor) ? x.focusBorderColor : x.borderColor;
    if (x.borderSize > 0 && (border >> 24) != 0) {
        QPen pen(toColor(border));
        pen.setWidth(x.borderSize);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its line, so the line moves in by half its width to keep the whole
        // border inside rc. For size 3 and a 100 by 40 rectangle the line runs at 1.5 from each
        // edge and is 97 by 37.
        const qreal half = x.borderSize / 2.0;
        const QRectF r = QRectF(rc).adjusted(half, half, -half, -half);
        if (m_borderRoundW > 0) {
            painter.drawRoundedRect(r, m_borderRoundW / 2.0, m_borderRoundH / 2.0);
        } else {
            painter.drawRect(r);
        }
    }
}

// The base declines mouse input, so a plain control inside a clickable one lets the click through
// to it.
bool CControlUI::OnMousePress(QMouseEvent*) { return false; }
bool CControlUI::OnMouseRelease(QMouseEvent*) { return false; }
bool CControlUI::OnMouseDoubleClick(QMouseEvent*) { return false; }

void CControlUI::OnHover(bool hot)
{
    if (m_hot == hot) return;
    // A disabled control does not become hot, and leaving the control also ends a press in
    // progress.
    m_hot = hot && m_enabled;
    if (!hot) m_pushed = false;
    Invalidate();
}

void CControlUI::OnFocusChanged(bool focused)
{
    // Stored before the manager is told, so that IsFocused already gives the new answer to code
    // the manager runs.
    m_focused = focused;
    if (m_manager) m_manager->SetFocusState(this, focused);
    Invalidate();
}

void CControlUI::SendNotify(const QString& type, WPARAM wParam, LPARAM lParam)
{
    if (m_manager) m_manager->SendNotify(this, type, wParam, lParam);
}

// Qt places a child relative to its parent widget. With a parent origin of 100,50 a window
// rectangle at 120,80 becomes 20,30; a control without a parent keeps its window coordinates.
QRect CControlUI::LocalRect(const QRect& windowRect) const
{
    const QPoint origin = m_parent ? m_parent->ChildOrigin() : QPoint(0, 0);
    return windowRect.translated(-origin);
}

// Climbs from the widget to its window, which is itself still checked. The address read from the
// property is valid because the control removes the property when it releases its widget or is
// destroyed.
CControlUI* controlOfWidget(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property("corvid_control");
        if (v.isValid() && v.value<quintptr>() != 0) return reinterpret_cast<CControlUI*>(v.value<quintptr>());
        if (w->isWindow()) break;
    }
    return nullptr;
}

bool controlTakesClicks(CControlUI* c)
{
    // A null control gives false, since dynamic_cast of a null pointer is null. Classes derived
    // from these kinds count as well.
    return dynamic_cast<CButtonUI*>(c) || dynamic_cast<CEditUI*>(c) || dynamic_cast<CRichEditUI*>(c) ||
           dynamic_cast<CComboUI*>(c) || dynamic_cast<CWebBrowserUI*>(c) || dynamic_cast<CListUI*>(c);
}

// The point is in the coordinates of the control's own widget. Without a control or a widget the
// result is 0,0, which looks like an ordinary point, so check for a widget first.
QPoint clickPointOf(CControlUI* control)
{
    QWidget* widget = control ? control->GetWidget() : nullptr;
    if (!widget) return {};
    const QRect r = widget->rect();
    auto free = [&](QPoint p) {
        QWidget* hit = widget->childAt(p);
        if (!hit) return true;
        CControlUI* hitControl = controlOfWidget(hit);
        // A child widget is no obstacle if it belongs to the control itself or to one that passes
        // clicks on. A child for which no control is found counts as taken.
        return hitControl == control || (hitControl && !controlTakesClicks(hitControl));
    };
    if (free(r.center())) return r.center();
    // If the centre is taken, tries a grid of 7 rows by 15 columns that leaves out the edges, row
    // by row from the top. In a 160 by 80 widget the first point is 10,10 and the last 150,70.
    for (int fy = 1; fy < 8; ++fy) {
        for (int fx = 1; fx < 16; ++fx) {
            const QPoint p(r.left() + r.width() * fx / 16, r.top() + r.height() * fy / 8);
            if (free(p)) return p;
        }
    }
    // Reached when every tried point is covered. It is a last guess near the corner and has not
    // been tested with free().
    return QPoint(r.left() + 2, r.top() + 2);
}

} // namespace corvid
