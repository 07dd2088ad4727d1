/*
 * Implements the controls that hold other controls: how they own children, share out their
 * rectangle, and give widgets to the tree. Layout runs top down: SetItemPos stores a control's
 * rectangle, LayoutChildren works out those of the children and calls their SetItemPos in turn.
 * Changes to the child list ask for a new layout through NeedUpdate. Tabs and lists add a current
 * index that has to follow each insertion and removal. A list also keeps Qt widgets just for the
 * rows in or near view, and its UpdateViewport creates and releases them as it scrolls or is laid
 * out.
 */
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "ui_container.h"
#include "ui_horizontal_layout.h"
#include "ui_internal.h"
#include "ui_list.h"
#include "ui_list_container_element.h"
#include "ui_list_header.h"
#include "ui_manager.h"
#include "ui_tab_layout.h"
#include "ui_vertical_layout.h"

namespace corvid {

using namespace detail;

namespace {

// Detaches a subtree from its manager: timers, groups and focus go, names
// stop being found. Widgets are hidden; they are deleted with their controls.
void detachSubtree(CControlUI* control, CPaintManagerUI* manager)
{
    // Called for every control of the subtree and not just for its top, as timers, groups or focus
    // may belong to one deep inside.
    if (manager) manager->ReapObjects(control);
    if (auto* container = dynamic_cast<CContainerUI*>(control)) {
        for (int i = 0; i < container->GetCount(); ++i) detachSubtree(container->GetItemAt(i), manager);
    }
}

// One visible, non-floating child in a layout pass. A cell is fixed when its size came from the
// child itself. The size of the others is written by distribute.
struct Slot {
    CControlUI* control;
    int size;    // main-axis size (0 = stretch)
    bool fixed;
};

// Shares `available` among the stretch cells within their min/max bounds.
void distribute(std::vector<Slot>& cells, int available, bool vertical)
{
    std::vector<size_t> open;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i].fixed) open.push_back(i);
    }
    // Content larger than its container gives a negative amount, which counts as 0. The stretch
    // cells then get their minimum sizes.
    int remaining = std::max(0, available);
    // Clamp to bounds until stable, then share the rest equally.
    bool changed = true;
    // With 300 for three cells, one of minimum 150, the share is 100. That cell gets 150 and
    // leaves, and the next pass offers 150 / 2 = 75 to the two others. A pass that changes
    // something removes at least one cell, so the loop ends.
    while (changed && !open.empty()) {
        changed = false;
        const int share = remaining / static_cast<int>(open.size());
        for (auto it = open.begin(); it != open.end();) {
            CControlUI* c = cells[*it].control;
            const int minSize = vertical ? c->GetMinHeight() : c->GetMinWidth();
            const int maxSize = vertical ? c->GetMaxHeight() : c->GetMaxWidth();
            int clamped = share;
            if (share < minSize) clamped = minSize;
            // Tested after the minimum, so the maximum wins if the share breaks both bounds.
            if (share > maxSize) clamped = maxSize;
            if (clamped != share) {
                cells[*it].size = clamped;
                remaining = std::max(0, remaining - clamped);
                it = open.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    if (open.empty()) return;
    const int share = remaining / static_cast<int>(open.size());
    // The rest of the integer division goes to the last open cell, so no gap remains at the end:
    // 100 over three cells gives 33, 33 and 34.
    int extra = remaining - share * static_cast<int>(open.size());
    for (size_t idx : open) {
        cells[idx].size = share;
    }
    cells[open.back()].size += extra;
}

} // namespace

// ---- CContainerUI --------------------------------------------------------------------------------

CContainerUI::~CContainerUI()
{
    // The list is emptied before the children are deleted, so code reached from a child's
    // destructor finds no half-deleted siblings in it.
    std::vector<CControlUI*> items;
    items.swap(m_items);
    for (CControlUI* item : items) delete item;
}

QString CContainerUI::GetClass() const { return QStringLiteral("Container"); }

// Each class answers to its own skin name and passes other names to its base. The void pointer is
// one to this very class and must be cast back to that type.
void* CContainerUI::GetInterface(const QString& name)
{
    return name == QLatin1String("Container") ? this : CControlUI::GetInterface(name);
}

int CContainerUI::GetCount() const { return static_cast<int>(m_items.size()); }

// Any index out of range gives nullptr. Callers pass -1 for "no selection" and rely on this.
CControlUI* CContainerUI::GetItemAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)] : nullptr;
}

int CContainerUI::GetItemIndex(CControlUI* control) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i] == control) return static_cast<int>(i);
    }
    return -1;
}

// The index is the place the child has afterwards. Moving A to 2 in A B C D erases it first,
// leaving B C D, and then inserts it to give B C A D.
bool CContainerUI::SetItemIndex(CControlUI* control, int index)
{
    const int current = GetItemIndex(control);
    if (current < 0 || index < 0 || index >= GetCount()) return false;
    m_items.erase(m_items.begin() + current);
    m_items.insert(m_items.begin() + index, control);
    NeedUpdate();
    return true;
}

bool CContainerUI::Add(CControlUI* control)
{
    return AddAt(control, GetCount());
}

bool CContainerUI::AddAt(CControlUI* control, int index)
{
    if (!control || control == this || index < 0 || index > GetCount()) return false;
    // Refuses a control that is this container or one of its ancestors, since the tree would then
    // contain itself.
    for (CControlUI* p = this; p; p = p->GetParent()) {
        if (p == control) return false;
    }
    // A control that sits elsewhere moves here.
    if (auto* oldParent = dynamic_cast<CContainerUI*>(control->GetParent())) {
        // A control that is already a child here is refused, not moved. SetItemIndex changes its
        // place.
        if (oldParent == this) return false;
        oldParent->Remove(control, true);
    }
    // Few children (list rows and their fragments) take no spare room.
    if (m_items.size() == m_items.capacity() && m_items.size() < 8) m_items.reserve(m_items.size() + 1);
    m_items.insert(m_items.begin() + index, control);
    // The manager and parent are set before the widget is attached. If this container has no
    // widget yet, the child gets one later, when AttachWidget passes over the children.
    control->SetManager(m_manager, this);
    if (m_widget && AttachesChildren()) control->AttachWidget(ChildParentWidget());
    NeedUpdate();
    return true;
}

// Calls the base RemoveAt by name and so goes past overrides of it. Classes that track a
// selection, such as CTabLayoutUI and CListUI, therefore have a Remove of their own.
bool CContainerUI::Remove(CControlUI* control, bool doNotDestroy)
{
    const int index = GetItemIndex(control);
    if (index < 0) return false;
    return CContainerUI::RemoveAt(index, doNotDestroy);
}

// Takes the child out of the list, the manager and the layout. With doNotDestroy the control lives
// on and belongs to the caller.
bool CContainerUI::RemoveAt(int index, bool doNotDestroy)
{
    CControlUI* control = GetItemAt(index);
    if (!control) return false;
    m_items.erase(m_items.begin() + index);
    detachSubtree(control, m_manager);
    control->SetManager(nullptr, nullptr);
    if (QWidget* w = control->GetWidget()) w->hide();
    // Not a plain delete, because the control may be the one whose event handler asked for the
    // removal and is still running.
    if (!doNotDestroy) deferDelete(control);
    NeedUpdate();
    return true;
}

// Works from the end, so no erase has to move other children.
void CContainerUI::RemoveAll()
{
    while (!m_items.empty()) CContainerUI::RemoveAt(GetCount() - 1, false);
}

QMargins CContainerUI::GetInset() const { return extraOrDefault().inset; }
void CContainerUI::SetInset(QMargins inset)
{
    // The block of rarely used attributes is touched only if it exists or the value differs from
    // the default. A container that sets no inset does without it.
    if (extra() || !inset.isNull()) ext().inset = inset;
    NeedUpdate();
}
int CContainerUI::GetChildPadding() const { return extraOrDefault().childPadding; }
void CContainerUI::SetChildPadding(int padding)
{
    if (extra() || padding != 0) ext().childPadding = padding;
    NeedUpdate();
}

// Searches depth first: a child, then everything below it, then the next child. With duplicate
// names the first in this order wins. The container itself is not tested.
CControlUI* CContainerUI::FindSubControl(const QString& name) const
{
    for (CControlUI* item : m_items) {
        if (item->GetName() == name) return item;
        if (CControlUI* found = item->FindSubControl(name)) return found;
    }
    return nullptr;
}

void CContainerUI::SetAttribute(const QString& rawName, const QString& value)
{
    using C = CContainerUI;
    // Accepted without effect: only lists scroll.
    static constexpr auto accepted = acceptWithoutEffect<C>;
    static const AttributeTable<CContainerUI> attributes{
        {"inset", [](C& c, const QString& v) { c.SetInset(parseMargins(v)); }},
        {"childpadding", [](C& c, const QString& v) { c.SetChildPadding(parseInt(v)); }},
        {"vscrollbar", accepted},
        {"hscrollbar", accepted},
        {"mouse", accepted},
        {"mousechild", accepted},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CControlUI::SetAttribute(name, value);
}

// The whole subtree gets the new manager, but each child keeps its direct container as parent, not
// the one passed in.
void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent)
{
    CControlUI::SetManager(manager, parent);
    for (CControlUI* item : m_items) item->SetManager(manager, this);
}

void CContainerUI::SetItemPos(const QRect& rc)
{
    CControlUI::SetItemPos(rc);
    // Cleared before the children are placed. A list sets this mark on rows whose own rectangle is
    // known but whose children have not been laid out yet.
    m_childLayoutStale = false;
    LayoutChildren(InnerRect(rc));
    // Floating children come last and are placed against the full rectangle, without the inset, so
    // that they end up above the others.
    for (CControlUI* item : m_items) {
        if (item->IsVisible() && item->IsFloat()) LayoutFloat(item, rc);
    }
}

void CContainerUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
}

void CContainerUI::SetEnabled(bool enabled)
{
    CControlUI::SetEnabled(enabled);
}

// The plain container puts its children on top of each other: each fills the rectangle less its
// padding, and a fixed size replaces the width or height while the top left corner stays.
void CContainerUI::LayoutChildren(const QRect& rc)
{
    for (CControlUI* item : m_items) {
        if (!item->IsVisible() || item->IsFloat()) continue;
        QRect r = rc.marginsRemoved(item->GetPadding());
        if (item->GetFixedWidth() > 0) r.setWidth(item->GetFixedWidth());
        if (item->GetFixedHeight() > 0) r.setHeight(item->GetFixedHeight());
        item->SetItemPos(r);
    }
}

// Places the child at its fixed offset from the parent's top left corner, computed in 64 bits so
// that large values from a skin do not overflow.
void CContainerUI::LayoutFloat(CControlUI* child, const QRect& parentRect)
{
    const qint64 x = qint64(parentRect.left()) + child->GetFixedXY().x();
    const qint64 y = qint64(parentRect.top()) + child->GetFixedXY().y();
    // Without a fixed size the child reaches to the parent's edge. QRect::right() is the last
    // pixel, hence the + 1: for a parent at 10 with width 100 and an offset of 20, x is 30 and the
    // width 109 + 1 - 30 = 80.
    const qint64 w = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : std::max<qint64>(0, parentRect.right() + 1 - x);
    const qint64 h = child->GetFixedHeight() > 0 ? child->GetFixedHeight() : std::max<qint64>(0, parentRect.bottom() + 1 - y);
    child->SetItemPos(layoutRect(x, y, w, h));
    if (QWidget* widget = child->GetWidget()) widget->raise();
}

QRect CContainerUI::InnerRect(const QRect& rc) const
{
    return rc.marginsRemoved(GetInset());
}

// The Qt parent for the children's widgets. A list returns the scrolled content instead.
QWidget* CContainerUI::ChildParentWidget() { return m_widget; }

void CContainerUI::SyncChildrenVisibility()
{
    for (CControlUI* item : m_items) {
        if (QWidget* w = item->GetWidget()) w->setVisible(item->IsVisible());
    }
}

// AttachWidget of containers: the children follow into the new widget.
// (Declared on CControlUI; containers extend it here.)

// ---- CVerticalLayoutUI -------------------------------------------------------------------------------

QString CVerticalLayoutUI::GetClass() const { return QStringLiteral("VerticalLayout"); }

void* CVerticalLayoutUI::GetInterface(const QString& name)
{
    return name == QLatin1String("VerticalLayout") ? this : CContainerUI::GetInterface(name);
}

// Works in two passes: the first collects fixed or estimated heights and sums what they use, then
// distribute fills in the rest, and the second hands out positions. With height 400, one child of
// 100, two stretch children and a child padding of 10, used is 120 and the stretch children get
// 140 each.
void CVerticalLayoutUI::LayoutChildren(const QRect& rc)
{
    // Sums in 64 bits: thousands of children of the largest sizes a skin
    // can give stay in range, and so do the positions handed out.
    std::vector<Slot> cells;
    qint64 used = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible() || item->IsFloat()) continue;
        const QMargins pad = item->GetPadding();
        int h = item->GetFixedHeight();
        // An estimate of 0 means that the child has no wish of its own and becomes a stretch cell.
        if (h == 0) h = item->EstimateSize(rc.size()).height();
        cells.push_back(Slot{item, h, h > 0});
        used += qint64(pad.top()) + pad.bottom() + (h > 0 ? h : 0);
    }
    if (cells.empty()) return;
    const int childPadding = GetChildPadding();
    used += qint64(childPadding) * (static_cast<qint64>(cells.size()) - 1);
    distribute(cells, clampLayout(rc.height() - used), true);
    qint64 y = rc.top();
    for (const Slot& slot : cells) {
        CControlUI* c = slot.control;
        const QMargins pad = c->GetPadding();
        y += pad.top();
        const int avail = std::max(0, rc.width() - pad.left() - pad.right());
        // Across the layout a child never gets more than the space left by its padding, even with
        // a larger fixed width.
        int w = c->GetFixedWidth() > 0 ? std::min(c->GetFixedWidth(), avail) : avail;
        if (c->GetFixedWidth() == 0) {
            const int est = c->EstimateSize(rc.size()).width();
            if (est > 0) w = std::min(est, avail);
            const int low = std::min(c->GetMinWidth(), avail);
            // The upper bound is raised to at least the lower one, because std::clamp is undefined
            // when its bounds are crossed.
            w = std::clamp(w, low, std::max({c->GetMaxWidth(), 0, low}));
        }
        c->SetItemPos(layoutRect(qint64(rc.left()) + pad.left(), y, w, slot.size));
        y += qint64(slot.size) + pad.bottom() + childPadding;
    }
}

// ---- CHorizontalLayoutUI -----------------------------------------------------------------------------

QString CHorizontalLayoutUI::GetClass() const { return QStringLiteral("HorizontalLayout"); }

void* CHorizontalLayoutUI::GetInterface(const QString& name)
{
    return name == QLatin1String("HorizontalLayout") ? this : CContainerUI::GetInterface(name);
}

// The vertical layout turned by ninety degrees, with one difference: the estimate is used for the
// width only. A child without a fixed height takes the full height within its bounds.
void CHorizontalLayoutUI::LayoutChildren(const QRect& rc)
{
    // Sums in 64 bits, as in the vertical layout.
    std::vector<Slot> cells;
    qint64 used = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible() || item->IsFloat()) continue;
        const QMargins pad = item->GetPadding();
        int w = item->GetFixedWidth();
        if (w == 0) w = item->EstimateSize(rc.size()).width();
        cells.push_back(Slot{item, w, w > 0});
        used += qint64(pad.left()) + pad.right() + (w > 0 ? w : 0);
    }
    if (cells.empty()) return;
    const int childPadding = GetChildPadding();
    used += qint64(childPadding) * (static_cast<qint64>(cells.size()) - 1);
    distribute(cells, clampLayout(rc.width() - used), false);
    qint64 x = rc.left();
    for (const Slot& slot : cells) {
        CControlUI* c = slot.control;
        const QMargins pad = c->GetPadding();
        x += pad.left();
        const int avail = std::max(0, rc.height() - pad.top() - pad.bottom());
        int h = c->GetFixedHeight() > 0 ? std::min(c->GetFixedHeight(), avail) : avail;
        if (c->GetFixedHeight() == 0) {
            const int low = std::min(c->GetMinHeight(), avail);
            h = std::clamp(h, low, std::max({c->GetMaxHeight(), 0, low}));
        }
        c->SetItemPos(layoutRect(x, qint64(rc.top()) + pad.top(), slot.size, h));
        x += qint64(slot.size) + pad.right() + childPadding;
    }
}

// ---- CTabLayoutUI -----------------------------------------------------------------------------------------

QString CTabLayoutUI::GetClass() const { return QStringLiteral("TabLayout"); }

void* CTabLayoutUI::GetInterface(const QString& name)
{
    return name == QLatin1String("TabLayout") ? this : CContainerUI::GetInterface(name);
}

int CTabLayoutUI::GetCurSel() const { return m_curSel; }

// Shows one page and hides the others. An index out of range is refused and the current page
// stays. Selecting the current page succeeds without any work, and no notification is sent from
// here.
bool CTabLayoutUI::SelectItem(int index)
{
    if (index < 0 || index >= GetCount()) return false;
    if (index == m_curSel) return true;
    m_curSel = index;
    for (int i = 0; i < GetCount(); ++i) m_items[static_cast<size_t>(i)]->SetVisible(i == index);
    NeedUpdate();
    return true;
}

// A control that is no page has index -1, which the other overload refuses.
bool CTabLayoutUI::SelectItem(CControlUI* control)
{
    return SelectItem(GetItemIndex(control));
}

bool CTabLayoutUI::Add(CControlUI* control)
{
    return AddAt(control, GetCount());
}

// Keeps the current page right while pages arrive. With selectedid 2 pending, the first page is
// shown for the time being, the second changes nothing, and the third makes index 2 current and
// ends the waiting.
bool CTabLayoutUI::AddAt(CControlUI* control, int index)
{
    if (!CContainerUI::AddAt(control, index)) return false;
    if (m_pendingSel >= 0 && m_pendingSel < GetCount() && m_curSel < 0) {
        m_curSel = m_pendingSel;
    } else if (m_curSel < 0) {
        m_curSel = index;
    } else if (index <= m_curSel && GetCount() > 1) {
        ++m_curSel; // keep showing the same page
    }
    if (m_pendingSel >= 0 && m_pendingSel < GetCount()) {
        m_curSel = m_pendingSel;
        // Cleared when the awaited page arrives, so that later insertions follow the normal rules
        // again.
        if (m_pendingSel == GetCount() - 1) m_pendingSel = -1;
    }
    for (int i = 0; i < GetCount(); ++i) m_items[static_cast<size_t>(i)]->SetVisible(i == m_curSel);
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool doNotDestroy)
{
    const int index = GetItemIndex(control);
    return index >= 0 && RemoveAt(index, doNotDestroy);
}

// Removing a page before the current one moves the index down with it: with page 2 of three shown,
// removing page 0 leaves the same page at index 1.
bool CTabLayoutUI::RemoveAt(int index, bool doNotDestroy)
{
    if (!CContainerUI::RemoveAt(index, doNotDestroy)) return false;
    if (GetCount() == 0) {
        m_curSel = -1;
    } else if (index == m_curSel) {
        // Reset first, since SelectItem(0) would return early if the removed page had been number
        // 0, and the new first page would stay hidden.
        m_curSel = -1;
        SelectItem(0);
    } else if (index < m_curSel) {
        --m_curSel;
    }
    return true;
}

void CTabLayoutUI::RemoveAll()
{
    CContainerUI::RemoveAll();
    m_curSel = -1;
}

// The skin builder sets attributes before it adds children, so selectedid usually names a page
// that is not there yet.
void CTabLayoutUI::SetAttribute(const QString& rawName, const QString& value)
{
    static const AttributeTable<CTabLayoutUI> attributes{
        {"selectedid", [](CTabLayoutUI& tabs, const QString& v) {
             const int index = parseInt(v);
             if (index >= 0 && index < tabs.GetCount()) tabs.SelectItem(index);
             else tabs.m_pendingSel = index; // applied when that page arrives
         }},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CContainerUI::SetAttribute(name, value);
}

// Only the current page is laid out. Another page gets its rectangle after SelectItem has asked
// for an update.
void CTabLayoutUI::LayoutChildren(const QRect& rc)
{
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* item = m_items[static_cast<size_t>(i)];
        if (i != m_curSel || !item->IsVisible() || item->IsFloat()) continue;
        QRect r = rc.marginsRemoved(item->GetPadding());
        item->SetItemPos(r);
    }
}

// ---- Lists ----------------------------------------------------------------------------------------------------

QString CListHeaderUI::GetClass() const { return QStringLiteral("ListHeader"); }

void* CListHeaderUI::GetInterface(const QString& name)
{
    return name == QLatin1String("ListHeader") ? this : CHorizontalLayoutUI::GetInterface(name);
}

QString CListContainerElementUI::GetClass() const { return QStringLiteral("ListContainerElement"); }

void* CListContainerElementUI::GetInterface(const QString& name)
{
    return name == QLatin1String("ListContainerElement") ? this : CContainerUI::GetInterface(name);
}

// nullptr while the row is in no list, so the users of this function have a path without an owner.
CListUI* CListContainerElementUI::GetOwner() const { return dynamic_cast<CListUI*>(m_parent); }

int CListContainerElementUI::GetIndex() const
{
    CListUI* owner = GetOwner();
    return owner ? owner->GetItemIndex(const_cast<CListContainerElementUI*>(this)) : -1;
}

bool CListContainerElementUI::IsSelected() const { return m_rowSelected; }

// A row in a list goes through the list, which keeps at most one row selected and sends
// "itemselect". Without a list only the row's own flag changes. Deselecting a row that is not the
// current one succeeds and does nothing.
bool CListContainerElementUI::Select(bool select)
{
    CListUI* owner = GetOwner();
    if (!owner) {
        m_rowSelected = select;
        Invalidate();
        return true;
    }
    if (select) return owner->SelectItem(GetIndex());
    if (owner->GetCurSel() == GetIndex()) return owner->SelectItem(-1);
    return true;
}

// The base class decides whether the row may be activated. Only then is "itemactivate" sent.
bool CListContainerElementUI::Activate()
{
    if (!CControlUI::Activate()) return false;
    SendNotify(DUI_MSGTYPE_ITEMACTIVATE);
    return true;
}

// Sets just the flag, as a row from a skin has no list at this point. CListUI::AddAt finds the
// flag later and turns it into the list's selection.
void CListContainerElementUI::SetAttribute(const QString& rawName, const QString& value)
{
    static const AttributeTable<CListContainerElementUI> attributes{
        {"selected", [](CListContainerElementUI& row, const QString& v) { row.m_rowSelected = parseBool(v); }},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CContainerUI::SetAttribute(name, value);
}

void CListContainerElementUI::DoPaint(QPainter& painter, const QRect& rc)
{
    CListUI* owner = GetOwner();
    // The colours rank from weak to strong: the row's own or else the list's item colour, then
    // hot, then selected. A colour of 0 counts as not set and leaves the weaker one in place.
    ARGB bk = m_bkColor;
    if (owner) {
        if (!bk) bk = owner->GetItemBkColor();
        if (m_hot && owner->GetItemHotBkColor()) bk = owner->GetItemHotBkColor();
        if (m_rowSelected && owner->GetItemSelectedBkColor()) bk = owner->GetItemSelectedBkColor();
    }
    PaintBackground(painter, rc, bk);
    if (m_rowSelected) {
        painter.fillRect(QRect(rc.left(), rc.top(), 3, rc.height()), toColor(0xFF339999));
    }
    DrawImage(painter, rc, GetBkImage());
    if (owner && owner->GetItemLineColor()) {
        painter.fillRect(QRect(rc.left(), rc.bottom(), rc.width(), 1), toColor(owner->GetItemLineColor()));
    }
    if (GetBorderSize() > 0 && GetBorderColor()) {
        painter.setPen(QPen(toColor(GetBorderColor()), GetBorderSize()));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its line, so half a pixel inwards keeps a border of one pixel inside
        // the row.
        painter.drawRect(QRectF(rc).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

// Both left and right clicks select the row. The event counts as handled in every case, also for a
// disabled row, so it goes no further.
bool CListContainerElementUI::OnMousePress(QMouseEvent* event)
{
    if (!IsEnabled()) return true;
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        // Selected first: handlers of "itemclick" read the list's selection.
        Select(true);
        // A handler of "itemselect" may have taken the row out of its list.
        if (IsAttached()) SendNotify(DUI_MSGTYPE_ITEMCLICK);
        Invalidate();
    }
    return true;
}

bool CListContainerElementUI::OnMouseRelease(QMouseEvent*) { return true; }

bool CListContainerElementUI::OnMouseDoubleClick(QMouseEvent* event)
{
    if (!IsEnabled()) return true;
    if (event->button() == Qt::LeftButton) Activate();
    return true;
}

// The header is owned through m_header and is not among the rows, so indexes and counts do not
// include it. The colours are starting values that skin attributes may replace.
CListUI::CListUI()
{
    m_header = new CListHeaderUI;
    m_header->SetVisible(false);
    m_itemHotBkColor = 0xFFEFF7F7;
    m_itemSelectedBkColor = 0xFFDDEFEF;
    m_itemLineColor = 0xFFEDF1F1;
}

CListUI::~CListUI()
{
    // The scroll bar's signal leads to UpdateViewport. It is cut before anything is torn down, so
    // a last value change cannot reach a half-destroyed list.
    if (QScrollArea* area = GetScrollArea()) area->verticalScrollBar()->disconnect(m_widget);
    m_realized.clear();
    delete m_header;
}

QString CListUI::GetClass() const { return QStringLiteral("List"); }

void* CListUI::GetInterface(const QString& name)
{
    return name == QLatin1String("List") ? this : CVerticalLayoutUI::GetInterface(name);
}

CListHeaderUI* CListUI::GetHeader() const { return m_header; }
int CListUI::GetCurSel() const { return m_curSel; }

// Makes one row current, with -1 for none. The flags, the index and the scroll position are
// updated before the notification, so a handler sees the new state. Selecting the current row
// again returns true and sends nothing.
bool CListUI::SelectItem(int index, bool takeFocus, bool sendNotify)
{
    if (index < -1 || index >= GetCount()) return false;
    if (index == m_curSel) return true;
    const int old = m_curSel;
    if (auto* previous = dynamic_cast<CListContainerElementUI*>(GetItemAt(old))) {
        previous->m_rowSelected = false;
        previous->Invalidate();
    }
    m_curSel = index;
    if (auto* row = dynamic_cast<CListContainerElementUI*>(GetItemAt(index))) {
        row->m_rowSelected = true;
        row->Invalidate();
        if (takeFocus && row->GetWidget()) row->GetWidget()->setFocus();
    }
    if (index >= 0) EnsureVisible(index);
    // For a cleared selection wParam is -1 converted to an unsigned type, so a handler must
    // convert it back to int before comparing. lParam is the previous index.
    if (sendNotify) SendNotify(DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(index), static_cast<LPARAM>(old));
    return true;
}

void CListUI::EnsureVisible(int index)
{
    CControlUI* row = GetItemAt(index);
    QScrollArea* area = GetScrollArea();
    if (!row || !area || !row->IsVisible()) return;
    // The row's rectangle is only right after a pending layout has been done.
    if (m_manager && m_manager->IsUpdateNeeded()) m_manager->UpdateLayout();
    QScrollBar* bar = area->verticalScrollBar();
    // From here on in content coordinates, where 0 is the top of the first row's space and the
    // scroll value can be compared directly.
    const int top = row->m_rcItem.top() - m_contentOrigin.y();
    const int bottom = top + row->m_rcItem.height();
    if (top < bar->value()) bar->setValue(top);
    else if (bottom > bar->value() + m_viewHeight) bar->setValue(std::min(top, bottom - m_viewHeight));
    // Called directly as well, because the bar sends no signal when its value did not change.
    UpdateViewport();
}

bool CListUI::AddAt(CControlUI* control, int index)
{
    // A row gets its widgets when it comes into view.
    if (control && control->GetWidget() && control->GetParent() != this) control->ReleaseWidget();
    if (!CVerticalLayoutUI::AddAt(control, index)) return false;
    // A row inserted at or before the current one pushes it down, and the index follows so that
    // the same row stays selected.
    if (m_curSel >= index && m_curSel >= 0) ++m_curSel;
    if (auto* row = dynamic_cast<CListContainerElementUI*>(control)) {
        if (row->m_rowSelected) {
            // Cleared and then set again by SelectItem, which also takes the mark from the row
            // selected before. No notification is sent for a row that arrives selected.
            row->m_rowSelected = false;
            SelectItem(index, false, false);
        }
    }
    return true;
}

bool CListUI::Add(CControlUI* control)
{
    return AddAt(control, GetCount());
}

bool CListUI::Remove(CControlUI* control, bool doNotDestroy)
{
    const int index = GetItemIndex(control);
    if (index < 0) return false;
    return RemoveAt(index, doNotDestroy);
}

// Unlike a tab layout, a list selects no other row when the current one goes: the index becomes
// -1, and no "itemselect" is sent.
bool CListUI::RemoveAt(int index, bool doNotDestroy)
{
    if (auto* row = dynamic_cast<CListContainerElementUI*>(GetItemAt(index))) row->m_rowSelected = false;
    // Must happen before the row can be deleted, since UpdateViewport calls into every row left in
    // m_realized.
    ForgetRow(GetItemAt(index));
    if (!CContainerUI::RemoveAt(index, doNotDestroy)) return false;
    if (index == m_curSel) m_curSel = -1;
    else if (index < m_curSel) --m_curSel;
    return true;
}

void CListUI::RemoveAll()
{
    m_realized.clear();
    // Removed rows go at once (those whose handler is still running, when
    // that returns), so a rebuild never holds two sets of rows.
    while (!m_items.empty()) {
        if (auto* row = dynamic_cast<CListContainerElementUI*>(m_items.back())) row->m_rowSelected = false;
        CContainerUI::RemoveAt(GetCount() - 1, false);
    }
    m_curSel = -1;
}

// Does nothing for a row without a place in m_realized, or for nullptr from an index out of range.
void CListUI::ForgetRow(CControlUI* row)
{
    auto it = std::find(m_realized.begin(), m_realized.end(), row);
    if (it != m_realized.end()) m_realized.erase(it);
}

void CListUI::SetAttribute(const QString& rawName, const QString& value)
{
    using L = CListUI;
    static const AttributeTable<CListUI> attributes{
        {"header", [](L& l, const QString& v) { l.m_header->SetVisible(v.toLower() == QLatin1String("true")); }},
        {"itemshowhtml", [](L& l, const QString& v) { l.m_showHtml = parseBool(v); }},
        {"vscrollbar", [](L& l, const QString& v) {
             l.m_vscroll = parseBool(v);
             // If the widgets exist already the policy is changed at once. Otherwise CreateWidget
             // reads m_vscroll later.
             if (QScrollArea* area = l.GetScrollArea()) {
                 area->setVerticalScrollBarPolicy(l.m_vscroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
             }
             l.NeedUpdate();
         }},
        {"itembkcolor", [](L& l, const QString& v) { l.m_itemBkColor = parseColor(v); }},
        {"itemhotbkcolor", [](L& l, const QString& v) { l.m_itemHotBkColor = parseColor(v); }},
        {"itemselectedbkcolor", [](L& l, const QString& v) { l.m_itemSelectedBkColor = parseColor(v); }},
        {"itemlinecolor", [](L& l, const QString& v) { l.m_itemLineColor = parseColor(v); }},
    };
    const QString name = rawName.toLower();
    if (attributes.apply(*this, name, value)) return;
    // The other attributes of the rows' texts (itemfont, itemalign, ...) are
    // accepted without effect.
    if (name.startsWith(QLatin1String("item"))) ControlAccess::markSet(this, name);
    else CVerticalLayoutUI::SetAttribute(name, value);
}

void CListUI::SetManager(CPaintManagerUI* manager, CControlUI* parent)
{
    CVerticalLayoutUI::SetManager(manager, parent);
    m_header->SetManager(nullptr, nullptr);
}

ARGB CListUI::GetItemBkColor() const { return m_itemBkColor; }
ARGB CListUI::GetItemHotBkColor() const { return m_itemHotBkColor; }
ARGB CListUI::GetItemSelectedBkColor() const { return m_itemSelectedBkColor; }
ARGB CListUI::GetItemLineColor() const { return m_itemLineColor; }

// Looked up below the list's own widget on each call, so no pointer has to be kept in step with
// it. The result is nullptr before the widget is created and after it is released.
QScrollArea* CListUI::GetScrollArea()
{
    return m_widget ? m_widget->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void CListUI::AttachWidget(QWidget* parentWidget)
{
    const bool had = m_widget;
    CVerticalLayoutUI::AttachWidget(parentWidget);
    if (!had && m_widget) NeedUpdate(); // the rows in view get their widgets at the layout
}

void CListUI::ReleaseWidget()
{
    // Only the rows in m_realized are visited, as the others have no widgets. For the same reason
    // the base control is called below and not the container, which would walk over every row.
    for (CControlUI* row : m_realized) row->ReleaseWidget();
    m_realized.clear();
    if (QScrollArea* area = GetScrollArea()) area->verticalScrollBar()->disconnect(m_widget);
    CControlUI::ReleaseWidget();
    // The content widget was a child of the scroll area and went with it.
    m_content = nullptr;
}

QWidget* CListUI::CreateWidget(QWidget* parent)
{
    auto* widget = new ControlWidget(this, parent);
    auto* area = new QScrollArea(widget);
    area->setFrameShape(QFrame::NoFrame);
    // The content's size is set by SetItemPos, not by Qt.
    area->setWidgetResizable(false);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(m_vscroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("corvidListContent"));
    m_content->setAutoFillBackground(false);
    m_content->setAttribute(Qt::WA_TranslucentBackground, false);
    area->setWidget(m_content);
    area->viewport()->setStyleSheet(QStringLiteral("background:transparent;"));
    // The list's widget is the context object, so the connection ends with it and can also be cut
    // by naming it as receiver.
    QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, widget, [this] { UpdateViewport(); });
    return widget;
}

QWidget* CListUI::ChildParentWidget()
{
    return m_content;
}

// Computes only the rows' rectangles and leaves their children for later, which keeps a layout of
// many rows cheap. Three rows of 30 with a child padding of 2 give a total of 94 and start at 0,
// 32 and 64 below the inner top edge.
void CListUI::SetItemPos(const QRect& rc)
{
    CControlUI::SetItemPos(rc);
    QScrollArea* area = GetScrollArea();
    const QRect inner = rc.marginsRemoved(GetInset());
    const QRect localInner = inner.translated(-rc.topLeft());
    // Rows: fixed heights (30 without one) one under the other.
    auto rowHeight = [](const CControlUI* item) {
        return item->m_fixedHeight > 0 ? item->m_fixedHeight : 30;
    };
    int total = 0;
    int visibleRows = 0;
    for (const CControlUI* item : m_items) {
        if (!item->m_visible || item->m_float) continue;
        const QMargins pad = item->GetPadding();
        total += rowHeight(item) + pad.top() + pad.bottom();
        ++visibleRows;
    }
    const int childPadding = GetChildPadding();
    if (visibleRows > 1) total += childPadding * (visibleRows - 1);
    int width = inner.width();
    m_viewHeight = std::max(0, inner.height());
    if (area) {
        area->setGeometry(localInner);
        if (m_vscroll && total > inner.height()) {
            // Room for the scroll bar is taken from the rows only when their total height exceeds
            // the view.
            width -= area->verticalScrollBar()->sizeHint().width();
        }
    }
    width = std::max(0, width);
    m_contentHeight = std::max(total, 1);
    if (m_content) m_content->resize(width, m_contentHeight);
    m_contentOrigin = inner.topLeft();
    // Only the rows' own rectangles here: the children of a row are laid out
    // when it comes into view (or when GetPos asks for them).
    int y = 0;
    m_floatRows = false;
    for (CControlUI* item : m_items) {
        if (item->m_float) {
            item->m_rcItem = QRect(inner.topLeft() + item->GetFixedXY(),
                                   QSize(item->m_fixedWidth, item->m_fixedHeight));
            m_floatRows = true;
            continue;
        }
        if (!item->m_visible) {
            // Hidden rows take no space; an empty rectangle keeps the order for searching.
            item->m_rcItem = QRect(m_contentOrigin.x(), m_contentOrigin.y() + y, 0, 0);
            continue;
        }
        const QMargins pad = item->GetPadding();
        const int h = rowHeight(item);
        y += pad.top();
        item->m_rcItem = QRect(m_contentOrigin.x() + pad.left(), m_contentOrigin.y() + y,
                               std::max(0, width - pad.left() - pad.right()), h);
        // UpdateViewport lays out the children of marked rows and clears the mark.
        item->m_childLayoutStale = true;
        y += h + pad.bottom() + childPadding;
    }
    if (area) {
        // Set here as well, so scrolling works before Qt has seen the new size.
        QScrollBar* bar = area->verticalScrollBar();
        // Comes after the row loop, because a changed range can move the value and so call
        // UpdateViewport, which reads the rectangles. Content of 300 in a view of 100 gives a
        // range of 0 to 200.
        bar->setRange(0, std::max(0, m_contentHeight - m_viewHeight));
        bar->setPageStep(std::max(1, m_viewHeight));
        bar->setSingleStep(20);
    }
    UpdateViewport();
}

// Gives widgets to the rows in view and takes them from those that left it, so their number
// depends on the view and not on the length of the list.
void CListUI::UpdateViewport()
{
    // Attaching and placing rows below can lead back here. The flag keeps a nested call from
    // changing m_realized halfway.
    if (m_updatingViewport) return;
    if (m_manager && m_manager->IsUpdateNeeded()) {
        m_manager->UpdateLayout(); // lays the list out and comes back here
        if (!m_manager->IsUpdateNeeded()) return;
    }
    QScrollArea* area = GetScrollArea();
    if (!m_content || !area) return;
    m_updatingViewport = true;
    const int margin = 40;
    // Rows up to 40 pixels outside the view are prepared too. With the origin at 100, a scroll
    // value of 200 and a view of 300, the view covers 300 to 600 and rows from 260 to 640 are
    // wanted.
    const int top = area->verticalScrollBar()->value() + m_contentOrigin.y() - margin;
    const int bottom = top + m_viewHeight + 2 * margin;
    // Rows are in order of their rectangles (hidden ones are empty), so the
    // first row in view is found by halving.
    auto first = std::partition_point(m_items.begin(), m_items.end(), [&](const CControlUI* item) {
        return item->m_float || item->m_rcItem.bottom() < top;
    });
    std::vector<CControlUI*> wanted;
    for (auto it = first; it != m_items.end(); ++it) {
        CControlUI* item = *it;
        if (item->m_float) continue;
        // Rows further on lie lower still, so the search ends here.
        if (item->m_rcItem.top() > bottom) break;
        if (item->m_visible && item->m_rcItem.height() > 0) wanted.push_back(item);
    }
    if (m_floatRows) {
        for (CControlUI* item : m_items) {
            if (item->m_float && item->m_visible) wanted.push_back(item);
        }
    }
    for (CControlUI* row : m_realized) {
        if (std::find(wanted.begin(), wanted.end(), row) == wanted.end()) row->ReleaseWidget();
    }
    for (CControlUI* row : wanted) {
        const bool fresh = !row->GetWidget();
        if (fresh) row->AttachWidget(m_content);
        // A new widget has no position yet, and a marked row has children that were not laid out.
        // The other rows need nothing while scrolling, as Qt moves the content widget they sit in.
        if (fresh || row->m_childLayoutStale) row->SetItemPos(row->m_rcItem);
        row->m_childLayoutStale = false;
    }
    // From now on exactly the rows this list has given widgets to, which the next call,
    // ReleaseWidget and ForgetRow rely on.
    m_realized = std::move(wanted);
    m_updatingViewport = false;
}

// The point, in the coordinates of the rows' rectangles, at which the content widget begins. It
// does not change with the scroll position.
QPoint CListUI::ChildOrigin() const { return m_contentOrigin; }

void CListUI::DoPaint(QPainter& painter, const QRect& rc)
{
    CControlUI::DoPaint(painter, rc);
}

} // namespace corvid

namespace corvid {

// The container's own widget comes first because the children's widgets are created inside it. A
// class whose AttachesChildren() is false hands them out itself.
void CContainerUI::AttachWidget(QWidget* parentWidget)
{
    CControlUI::AttachWidget(parentWidget);
    if (!m_widget || !AttachesChildren()) return;
    for (CControlUI* item : m_items) item->AttachWidget(ChildParentWidget());
}

void CContainerUI::ReleaseWidget()
{
    // Children first: their widgets lie inside this one, and Qt deletes child widgets along with
    // their parent, which would leave the children holding dead pointers.
    for (CControlUI* item : m_items) item->ReleaseWidget();
    CControlUI::ReleaseWidget();
}

} // namespace corvid
