#pragma once
// The base of every control of the window toolkit.
//
// A control is a node of a window's control tree. Containers own their
// children; the tree is owned by the window's paint manager (CPaintManagerUI),
// so window code keeps plain pointers. A control in a window is backed by a
// QWidget, except the controls of list rows out of view: a list gives widgets
// only to the rows it shows.
//
// Controls are configured with SetAttribute(name, value) using the attribute
// names of the skin files (see README.md in this folder for the vocabulary),
// or with the typed setters. All calls belong on the interface thread.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>

#include "ui_base.h"

class QPainter;
class QMouseEvent;
class QWidget;

namespace corvid {

class CPaintManagerUI;
class CContainerUI;
class CListUI;
namespace detail { class ControlWidget; struct ControlAccess; }

// Text alignment flags (attribute "align" / "valign" or SetTextStyle).
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;

// Colours are 0xAARRGGBB (attributes take "#AARRGGBB" or "#RRGGBB"); 0 = none.
using ARGB = std::uint32_t;

namespace detail {
// Rarely set parts of a control, allocated the first time one of them is set,
// so that the many plain controls of long lists stay small.
struct ControlExtra {
    QString tooltip;
    QString bkImage;
    std::uintptr_t tag = 0;
    int minWidth = 0;
    int maxWidth = 9999;
    int minHeight = 0;
    int maxHeight = 9999;
    QMargins padding;
    ARGB borderColor = 0;
    ARGB focusBorderColor = 0;
    int borderSize = 0;
    QMargins textPadding; // labels and their kinds
    QMargins inset;       // containers
    int childPadding = 0; // containers
    QStringList pendingStyles;
};
} // namespace detail

// The attributes a control had set explicitly (by the skin or by code): kind
// defaults and styles never override them. Known attribute names are bits;
// other names (attributes of kinds added later) are kept as texts.
class AttributeSet {
public:
    AttributeSet() = default;
    ~AttributeSet();
    AttributeSet(const AttributeSet&) = delete;
    AttributeSet& operator=(const AttributeSet&) = delete;
    // Marks an attribute (lower-case name) as set.
    AttributeSet& operator<<(const QString& name);
    bool contains(const QString& name) const;

private:
    // The first 63 names of the vocabulary are bits here; bit 63: the set also
    // holds later names or names outside the vocabulary (kept aside, rare).
    std::uint64_t m_bits = 0;
};

// The widget of a control: a plain pointer, cleared by the toolkit when the
// widget is destroyed by anyone else (see CControlUI::AttachWidget).
class WidgetRef {
public:
    WidgetRef& operator=(QWidget* widget)
    {
        m_widget = widget;
        return *this;
    }
    QWidget* data() const { return m_widget; }
    operator QWidget*() const { return m_widget; }
    QWidget* operator->() const { return m_widget; }

private:
    QWidget* m_widget = nullptr;
};

// A control's rectangle, compact: the top (rows of long lists lie far down)
// in 32 bits, the left, width and height in 16.
class ItemRect {
public:
    ItemRect() = default;
    ItemRect(const QRect& rc) { *this = rc; }
    ItemRect& operator=(const QRect& rc)
    {
        m_topLow = static_cast<std::uint16_t>(rc.top() & 0xffff);
        m_topHigh = static_cast<std::int16_t>(rc.top() >> 16);
        m_left = clamp16(rc.left());
        m_width = clamp16(rc.width());
        m_height = clamp16(rc.height());
        return *this;
    }
    operator QRect() const { return QRect(m_left, top(), m_width, m_height); }
    int left() const { return m_left; }
    int top() const { return int(std::uint32_t(std::uint16_t(m_topHigh)) << 16 | m_topLow); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int bottom() const { return top() + m_height - 1; }
    QPoint topLeft() const { return QPoint(m_left, top()); }
    QSize size() const { return QSize(m_width, m_height); }

private:
    static std::int16_t clamp16(int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }
    // The top in two halves, so that the rectangle packs on 16-bit boundaries.
    std::uint16_t m_topLow = 0;
    std::int16_t m_topHigh = 0;
    std::int16_t m_left = 0;
    std::int16_t m_width = 0;
    std::int16_t m_height = 0;
};

static_assert(sizeof(ItemRect) == 10);

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    // Kind of the control: "Control", "Label", "Text", "Button", "Option",
    // "CheckBox", "Edit", "RichEdit", "Combo", "Container", "VerticalLayout",
    // "HorizontalLayout", "TabLayout", "List", "ListContainerElement",
    // "ListLabelElement", "ListHeader", "WebBrowser".
    virtual QString GetClass() const;
    // DuiLib-style interface query: the control when it is of that kind
    // (same names as GetClass), else nullptr. dynamic_cast works as well.
    virtual void* GetInterface(const QString& name);

    QString GetName() const;
    void SetName(const QString& name);
    virtual QString GetText() const;
    virtual void SetText(const QString& text);
    QString GetToolTip() const;
    void SetToolTip(const QString& tip);
    QString GetUserData() const;
    void SetUserData(const QString& data);
    std::uintptr_t GetTag() const;
    void SetTag(std::uintptr_t tag);

    // The control's own visibility flag (a visible control inside a hidden
    // container answers true).
    bool IsVisible() const;
    virtual void SetVisible(bool visible = true);
    bool IsEnabled() const;
    virtual void SetEnabled(bool enabled = true);
    bool IsFocused() const;
    virtual void SetFocus();

    // ---- Layout -------------------------------------------------------------
    // Size rules: see README.md. 0 = not fixed.
    int GetFixedWidth() const;
    void SetFixedWidth(int width);
    int GetFixedHeight() const;
    void SetFixedHeight(int height);
    int GetMinWidth() const;
    void SetMinWidth(int width);
    int GetMaxWidth() const;
    void SetMaxWidth(int width);
    int GetMinHeight() const;
    void SetMinHeight(int height);
    int GetMaxHeight() const;
    void SetMaxHeight(int height);
    // Top-left of a floating control relative to its parent.
    QPoint GetFixedXY() const;
    void SetFixedXY(QPoint xy);
    bool IsFloat() const;
    void SetFloat(bool isFloat = true);
    // Space around the control inside its parent's layout (left, top, right, bottom).
    QMargins GetPadding() const;
    void SetPadding(QMargins padding);
    // The rectangle the layout gave the control, in window coordinates.
    // Controls of list rows: in the coordinates of the list's unscrolled content.
    QRect GetPos() const;
    // Like the attribute "pos": fixed x,y (for floating controls) and fixed
    // width and height from the rectangle (left, top, right, bottom).
    void SetPos(const QRect& rc);

    // ---- Look -----------------------------------------------------------------
    ARGB GetBkColor() const;
    void SetBkColor(ARGB color);
    QString GetBkImage() const;
    void SetBkImage(const QString& image);
    ARGB GetBorderColor() const;
    void SetBorderColor(ARGB color);
    int GetBorderSize() const;
    void SetBorderSize(int size);
    QSize GetBorderRound() const;
    void SetBorderRound(QSize round);

    // ---- Tree -------------------------------------------------------------------
    CControlUI* GetParent() const;
    CPaintManagerUI* GetManager() const;
    // The first descendant (depth first, in child order) with that name, or nullptr.
    virtual CControlUI* FindSubControl(const QString& name) const;

    // Sets one attribute by its skin name (any case). Unknown names are ignored.
    virtual void SetAttribute(const QString& name, const QString& value);
    // Applies a list in skin syntax: name="value" name2="value2".
    void ApplyAttributeList(const QString& list);

    // Makes the control do what a click would (buttons, options, list rows).
    virtual bool Activate();

    // Redo the layout of this control's parent / of this control soon.
    void NeedParentUpdate();
    void NeedUpdate();
    void Invalidate();

    // The Qt widget behind the control; nullptr until the control joins a
    // window, and for controls of list rows out of view (a list gives widgets
    // only to the rows it shows).
    QWidget* GetWidget();

    // ---- Internal: called by the toolkit -------------------------------------
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);
    // Places the control (window coordinates) and lays out its children.
    virtual void SetItemPos(const QRect& rc);
    // Preferred size within `available` (for labels and buttons without a fixed size).
    virtual QSize EstimateSize(QSize available) const;
    // Creation order; among controls of the same name, FindControl returns the oldest.
    std::uint64_t GetSerial() const;
    // True when the control is part of its manager's window tree.
    bool IsAttached() const;
    // Creates or re-parents the widgets of this control and its children.
    virtual void AttachWidget(QWidget* parentWidget);
    // Gives back the widgets of this control and its children (a list row
    // that scrolled out of view); the control keeps all of its state.
    virtual void ReleaseWidget();
    // Window-coordinate origin of the widget that holds this control's children.
    virtual QPoint ChildOrigin() const;
    // Applies the manager's defaults for the kind and the pending styles
    // (once), keeping attributes that were set explicitly.
    void ApplyDefaults();

protected:
    friend class detail::ControlWidget;
    friend struct detail::ControlAccess;
    friend class CContainerUI;
    friend class CListUI;
    friend class CPaintManagerUI;

    virtual QWidget* CreateWidget(QWidget* parent);
    virtual void DoPaint(QPainter& painter, const QRect& rc);
    void PaintBackground(QPainter& painter, const QRect& rc, ARGB color);
    bool DrawImage(QPainter& painter, const QRect& rc, const QString& image);
    // Mouse input on the control's own widget; return false to pass it to the parent.
    virtual bool OnMousePress(QMouseEvent* event);
    virtual bool OnMouseRelease(QMouseEvent* event);
    virtual bool OnMouseDoubleClick(QMouseEvent* event);
    virtual void OnHover(bool hot);
    virtual void OnFocusChanged(bool focused);
    // Qt side of the state after a change (visibility, enabled, tooltip, text...).
    virtual void SyncWidget();
    // A widget's visibility follows the flags of the control and its ancestors.
    bool IsVisibleInTree() const;
    void SendNotify(const QString& type, WPARAM wParam = 0, LPARAM lParam = 0);
    QRect LocalRect(const QRect& windowRect) const;
    // Attribute "style": applies the named styles of the manager (space
    // separated), keeping the attributes set explicitly; kept until the
    // control has a manager.
    void ApplyStyles(const QString& styles);

    // Rare parts: read through extra() (nullptr = all defaults), written through ext().
    // Where a kind keeps its user data itself (nullptr: in a table beside the controls).
    virtual QString* UserDataSlot() const { return nullptr; }
    const detail::ControlExtra* extra() const { return m_extra; }
    detail::ControlExtra& ext();
    static const detail::ControlExtra& noExtra();
    const detail::ControlExtra& extraOrDefault() const { return m_extra ? *m_extra : noExtra(); }

    QString m_name;
    QString m_text;
    CControlUI* m_parent = nullptr;
    CPaintManagerUI* m_manager = nullptr;
    WidgetRef m_widget;
    // Creation order (48 bits never wrap) and the flags, in one word.
    std::uint64_t m_serial : 48 = 0;
    bool m_visible : 1 = true;
    bool m_enabled : 1 = true;
    bool m_float : 1 = false;
    bool m_focused : 1 = false;
    bool m_hot : 1 = false;
    bool m_pushed : 1 = false;
    bool m_defaultsApplied : 1 = false;
    bool m_applyingDefaults : 1 = false;
    bool m_keyboardEnabled : 1 = true;
    bool m_handCursor : 1 = false;
    // In its manager's window tree (registered in the manager's name index).
    bool m_inTree : 1 = false;
    // Children not laid out since the last layout (list rows out of view).
    bool m_childLayoutStale : 1 = false;
    // User data is set (kept in a table beside the controls).
    bool m_hasUserData : 1 = false;
    // A list row is selected (kept here for CListContainerElementUI).
    bool m_rowSelected : 1 = false;
    ItemRect m_rcItem;
    // Fixed position (floating controls) and size; 0 = not fixed.
    std::int16_t m_fixedX = 0;
    std::int16_t m_fixedY = 0;
    std::int16_t m_fixedWidth = 0;
    std::int16_t m_fixedHeight = 0;
    // Corner rounding (attribute "borderround"); kind defaults give it to every button.
    std::uint8_t m_borderRoundW = 0;
    std::uint8_t m_borderRoundH = 0;
    ARGB m_bkColor = 0;
    // Attributes set by the skin or by code; kind defaults and styles never
    // override them.
    AttributeSet m_explicitAttributes;
    void MarkSet(const char* attribute)
    {
        if (!m_applyingDefaults) m_explicitAttributes << QString::fromLatin1(attribute);
    }

private:
    detail::ControlExtra* m_extra = nullptr;
};

// The control a widget of the toolkit stands for: the nearest one up to its
// window; nullptr for a widget of no control.
CControlUI* controlOfWidget(QWidget* widget);
// True for the kinds of control that take a click themselves (buttons,
// edits, combos, lists, web views) rather than passing it to their parent.
bool controlTakesClicks(CControlUI* control);
// A point of the control's widget where a click lands on the control itself,
// or on a child that passes the click on to it, not on a button, edit, combo,
// list or web view inside it (for driving a window from outside).
QPoint clickPointOf(CControlUI* control);

} // namespace corvid
