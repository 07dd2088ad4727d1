#pragma once
// Controls of the window toolkit.
//
// A control is a node of a window's control tree. Containers own their
// children; the tree is owned by the window's paint manager (CPaintManagerUI),
// so window code keeps plain pointers. A control in a window is backed by a
// QWidget, except the controls of list rows out of view: a list gives widgets
// only to the rows it shows. Edits, rich edits, combos, lists (scroll areas)
// and the web browser use Qt's own widgets, the other kinds paint themselves
// in the shared style.
//
// Controls are configured with SetAttribute(name, value) using the attribute
// names of the skin files (see README.md in this folder for the vocabulary),
// or with the typed setters below. All calls belong on the interface thread.
#include <QColor>
#include <QMargins>
#include <QPointer>

#include <algorithm>
#include <QPoint>
#include <QWidget>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui_base.h"

class QPainter;
class QMouseEvent;
class QLineEdit;
class QTextEdit;
class QComboBox;
class QScrollArea;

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

    // Sets one attribute by its skin name. Unknown names are ignored.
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

// ---- Text ---------------------------------------------------------------------

class CLabelUI : public CControlUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void SetText(const QString& text) override;
    ARGB GetTextColor() const;
    void SetTextColor(ARGB color);
    ARGB GetDisabledTextColor() const;
    void SetDisabledTextColor(ARGB color);
    // Index of a font of the skin (<Font id=...>); -1 = the default font.
    int GetFont() const;
    void SetFont(int index);
    UINT GetTextStyle() const;
    void SetTextStyle(UINT style);
    QMargins GetTextPadding() const;
    void SetTextPadding(QMargins padding);
    // Simple markup in the text: <b>, <i>, <u>, <c #RRGGBB>...</c>, <n> (line
    // break); any other "<...>" is shown as it is, never read as HTML. Also on
    // for the texts in the rows of a list with "itemshowhtml".
    bool IsShowHtml() const;
    void SetShowHtml(bool showHtml = true);
    void SetAttribute(const QString& name, const QString& value) override;
    QSize EstimateSize(QSize available) const override;

protected:
    void DoPaint(QPainter& painter, const QRect& rc) override;
    void PaintText(QPainter& painter, const QRect& rc, ARGB color);
    // The label's own "showhtml", or the "itemshowhtml" of the list it sits in.
    bool ShowsMarkup() const;
    void PaintText(QPainter& painter, const QRect& rc, ARGB color, const QMargins& padding);
    ARGB m_textColor = 0;
    ARGB m_disabledTextColor = 0;
    std::int16_t m_font = -1;
    std::uint16_t m_textStyle = DT_VCENTER | DT_SINGLELINE;
    bool m_showHtml : 1 = false;
    bool m_autoCalcWidth : 1 = false;
};

// Multi-line text: wraps at the control's width.
class CTextUI : public CLabelUI {
public:
    CTextUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
};

// A text item of a combo.
class CListLabelElementUI : public CLabelUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    bool IsSelected() const;
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    friend class CComboUI;
    bool m_selected = false;
};

// ---- Buttons --------------------------------------------------------------------

class CButtonUI : public CLabelUI {
public:
    CButtonUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    // Sends "click" (enabled controls only).
    bool Activate() override;
    void SetNormalImage(const QString& image);
    void SetHotImage(const QString& image);
    void SetPushedImage(const QString& image);
    void SetDisabledImage(const QString& image);
    void SetFocusedImage(const QString& image);
    void SetForeImage(const QString& image);
    void SetHotTextColor(ARGB color);
    void SetPushedTextColor(ARGB color);
    void SetHotBkColor(ARGB color);
    void SetPushedBkColor(ARGB color);
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void DoPaint(QPainter& painter, const QRect& rc) override;
    bool OnMousePress(QMouseEvent* event) override;
    bool OnMouseRelease(QMouseEvent* event) override;
    bool OnMouseDoubleClick(QMouseEvent* event) override;
    virtual void PaintStateImages(QPainter& painter, const QRect& rc);
    virtual ARGB CurrentTextColor() const;
    virtual ARGB CurrentBkColor() const;
    // State images, allocated when one is set (buttons of list rows mostly have none).
    struct States {
        QString normalImage, hotImage, pushedImage, disabledImage, focusedImage;
        QString foreImage, hotForeImage;
    };
    const States& states() const;
    States& editStates();
    std::unique_ptr<States> m_states;
    ARGB m_hotTextColor = 0, m_pushedTextColor = 0, m_focusedTextColor = 0;
    ARGB m_hotBkColor = 0, m_pushedBkColor = 0, m_disabledBkColor = 0;
    ARGB m_hotBorderColor = 0;
};

// A button that stays selected. Options with the same "group" in one window
// form an option group: selecting one deselects the others. "selectchanged"
// is sent by an option that becomes selected (by a click or by Selected(true)
// from code); a click that clears an option without a group sends it too.
// Deselecting from code (Selected(false), SetCheck(false)) and the options of
// a group losing the selection send nothing.
class COptionUI : public CButtonUI {
public:
    ~COptionUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    QString GetGroup() const;
    void SetGroup(const QString& group);
    bool IsSelected() const;
    // Changes the selection; when it becomes selected and sendNotify is
    // true, sends "selectchanged".
    virtual void Selected(bool selected, bool sendNotify = true);
    // Click: selects a grouped option, toggles one without a group (both
    // ways with "selectchanged").
    bool Activate() override;
    void SetSelectedImage(const QString& image);
    void SetSelectedTextColor(ARGB color);
    void SetSelectedBkColor(ARGB color);
    void SetAttribute(const QString& name, const QString& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;

protected:
    void PaintStateImages(QPainter& painter, const QRect& rc) override;
    ARGB CurrentTextColor() const override;
    ARGB CurrentBkColor() const override;
    QString m_group;
    bool m_selected = false;
    QString m_selectedImage, m_selectedHotImage, m_selectedForeImage;
    ARGB m_selectedTextColor = 0, m_selectedBkColor = 0;
};

// A tick box: an option without a group that draws a box in front of its text.
class CCheckBoxUI : public COptionUI {
public:
    CCheckBoxUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    bool GetCheck() const;
    void SetCheck(bool check, bool sendNotify = true);

protected:
    void DoPaint(QPainter& painter, const QRect& rc) override;
};

// ---- Input ----------------------------------------------------------------------

// One-line text field (QLineEdit). Sends "setfocus", "killfocus",
// "textchanged" and "return".
class CEditUI : public CLabelUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    QString GetText() const override;
    void SetText(const QString& text) override;
    bool IsPasswordMode() const;
    void SetPasswordMode(bool password = true);
    int GetMaxChar() const;
    void SetMaxChar(int count);
    bool IsReadOnly() const;
    void SetReadOnly(bool readOnly = true);
    void SetNumberOnly(bool numberOnly = true);
    // Grey hint shown while the field is empty (attribute "tipvalue").
    void SetTipValue(const QString& tip);
    // Attributes "autofitfont" and "minfontsize": the font shrinks (down to
    // minPixelSize) while the text would not fit the field, so the whole text
    // stays in view; a text that fits keeps the control's font.
    bool IsAutoFitFont() const;
    void SetAutoFitFont(bool fit, int minPixelSize = 10);
    void SetFocus() override;
    void SetAttribute(const QString& name, const QString& value) override;
    QLineEdit* GetLineEdit();

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void SyncWidget() override;
    void DoPaint(QPainter& painter, const QRect& rc) override;
    // Gives the line edit the control's font, or the largest one the text fits with.
    void FitFont();
    bool m_password = false;
    bool m_readOnly = false;
    bool m_numberOnly = false;
    int m_maxChar = 255;
    QString m_tipValue;
    bool m_autoFitFont = false;
    int m_minFontSize = 10;
    // "bkcolor", "bordersize", "bordercolor" or "borderround" given: they
    // replace the shared field look.
    bool m_ownFieldLook = false;
};

// Multi-line text area (QTextEdit, plain text).
class CRichEditUI : public CControlUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    QString GetText() const override;
    void SetText(const QString& text) override;
    // Appends text at the end; scrolls to it when scroll is true.
    void AppendText(const QString& text, bool scroll = false);
    // Number of lines as shown: wrapped paragraphs count each of their lines
    // (a text without line breaks that fits has 1; "" has 1).
    int GetLineCount() const;
    // Scroll position in pixels (cx horizontal, cy vertical), clamped to the range.
    QSize GetScrollPos() const;
    void SetScrollPos(QSize pos);
    QSize GetScrollRange() const;
    bool IsReadOnly() const;
    void SetReadOnly(bool readOnly = true);
    void SetWordWrap(bool wrap = true);
    void SetTextColor(ARGB color);
    void SetFont(int index);
    void SetFocus() override;
    void SetAttribute(const QString& name, const QString& value) override;
    QTextEdit* GetTextEdit();

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void SyncWidget() override;
    bool m_readOnly = false;
    bool m_wordWrap = true;
    ARGB m_textColor = 0;
    int m_font = -1;
    bool m_vscroll = true;
    bool m_hscroll = false;
};

// Drop-down list (QComboBox). Items are CListLabelElementUI controls (skin:
// <ListLabelElement text="..."/> children). Sends "itemselect" when the
// selection changes.
class CComboUI : public CControlUI {
public:
    ~CComboUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    // The text of the selected item ("" when none).
    QString GetText() const override;
    int GetCount() const;
    CControlUI* GetItemAt(int index) const;
    // Takes ownership of a CListLabelElementUI (other kinds are refused).
    bool Add(CControlUI* item);
    bool AddAt(CControlUI* item, int index);
    CListLabelElementUI* AddItem(const QString& text);
    bool RemoveAt(int index);
    void RemoveAll();
    int GetCurSel() const;
    // Selects an item; sends "itemselect" when the selection changes.
    bool SelectItem(int index, bool takeFocus = false, bool sendNotify = true);
    void SetAttribute(const QString& name, const QString& value) override;
    QComboBox* GetComboBox();

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void SyncWidget() override;
    void RebuildItems();
    std::vector<CListLabelElementUI*> m_items;
    int m_curSel = -1;
    bool m_syncing = false;
    ARGB m_textColor = 0;
    int m_font = -1;
};

// ---- Containers -------------------------------------------------------------------

// Plain container: every child fills the inner rectangle (inset), unless it
// has a fixed size (then it sits at the top-left) or floats.
class CContainerUI : public CControlUI {
public:
    ~CContainerUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    virtual int GetCount() const;
    virtual CControlUI* GetItemAt(int index) const;
    virtual int GetItemIndex(CControlUI* control) const;
    virtual bool SetItemIndex(CControlUI* control, int index);
    // Takes ownership; false (and the control stays the caller's) when refused.
    virtual bool Add(CControlUI* control);
    virtual bool AddAt(CControlUI* control, int index);
    // Removes and destroys (unless doNotDestroy; then the caller owns it again).
    virtual bool Remove(CControlUI* control, bool doNotDestroy = false);
    virtual bool RemoveAt(int index, bool doNotDestroy = false);
    virtual void RemoveAll();
    QMargins GetInset() const;
    void SetInset(QMargins inset);
    int GetChildPadding() const;
    void SetChildPadding(int padding);
    CControlUI* FindSubControl(const QString& name) const override;
    void SetAttribute(const QString& name, const QString& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    void SetItemPos(const QRect& rc) override;
    void SetVisible(bool visible = true) override;
    void SetEnabled(bool enabled = true) override;
    void AttachWidget(QWidget* parentWidget) override;
    void ReleaseWidget() override;

protected:
    // Lays out the non-floating children inside rc (already minus inset).
    virtual void LayoutChildren(const QRect& rc);
    void LayoutFloat(CControlUI* child, const QRect& parentRect);
    QRect InnerRect(const QRect& rc) const;
    virtual QWidget* ChildParentWidget();
    // False for lists: they give widgets only to the rows in view.
    virtual bool AttachesChildren() const { return true; }
    void SyncChildrenVisibility();
    std::vector<CControlUI*> m_items;
};

// Children one under the other: fixed heights first, the rest share what is left.
class CVerticalLayoutUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

protected:
    void LayoutChildren(const QRect& rc) override;
};

// Children side by side: fixed widths first, the rest share what is left.
class CHorizontalLayoutUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

protected:
    void LayoutChildren(const QRect& rc) override;
};

// Shows one child (page) at a time.
class CTabLayoutUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    int GetCurSel() const;
    bool SelectItem(int index);
    bool SelectItem(CControlUI* control);
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    void LayoutChildren(const QRect& rc) override;
    int m_curSel = -1;
    int m_pendingSel = -1;
};

// ---- Lists ------------------------------------------------------------------------

class CListHeaderUI : public CHorizontalLayoutUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
};

// A row of a list: a container whose children fill it (or float in it).
// Sends "itemclick" on a click, "itemactivate" on a double click (both with
// the row as sender); clicks on buttons inside the row stay the buttons'.
class CListContainerElementUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    CListUI* GetOwner() const;
    // Index of the row in its list, -1 when not in a list.
    int GetIndex() const;
    bool IsSelected() const;
    // Selects the row in its list (as CListUI::SelectItem).
    bool Select(bool select = true);
    bool Activate() override;
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    friend class CListUI;
    void DoPaint(QPainter& painter, const QRect& rc) override;
    bool OnMousePress(QMouseEvent* event) override;
    bool OnMouseRelease(QMouseEvent* event) override;
    bool OnMouseDoubleClick(QMouseEvent* event) override;
    // Rows carry user data (the history's record ids): kept in the row.
    QString* UserDataSlot() const override { return &m_userData; }
    mutable QString m_userData;
};

// A scrolling list of rows, one under the other. Rows are
// CListContainerElementUI (any control is accepted). The list's parent-child
// relation: a row's GetParent() is the list. Selection changes send
// "itemselect" with the list as sender.
class CListUI : public CVerticalLayoutUI {
public:
    CListUI();
    ~CListUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    CListHeaderUI* GetHeader() const;
    int GetCurSel() const;
    // Selects a row (-1 clears); sends "itemselect" when it changes.
    bool SelectItem(int index, bool takeFocus = false, bool sendNotify = true);
    void EnsureVisible(int index);
    bool AddAt(CControlUI* control, int index) override;
    bool Add(CControlUI* control) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;
    void SetAttribute(const QString& name, const QString& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    ARGB GetItemBkColor() const;
    ARGB GetItemHotBkColor() const;
    ARGB GetItemSelectedBkColor() const;
    ARGB GetItemLineColor() const;
    // Attribute "itemshowhtml": the texts of the rows show the simple markup
    // of labels (see CLabelUI::SetShowHtml); otherwise they are plain.
    bool IsItemShowHtml() const { return m_showHtml; }
    QScrollArea* GetScrollArea();
    void AttachWidget(QWidget* parentWidget) override;
    void ReleaseWidget() override;
    // Rows that have widgets now (those in view), in list order.
    const std::vector<CControlUI*>& GetRealizedRows() const { return m_realized; }

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    QWidget* ChildParentWidget() override;
    bool AttachesChildren() const override { return false; }
    QPoint ChildOrigin() const override;
    void SetItemPos(const QRect& rc) override;
    void DoPaint(QPainter& painter, const QRect& rc) override;
    // Gives widgets to the rows in view (laying them out) and takes them
    // from the rows that left it.
    void UpdateViewport();
    void ForgetRow(CControlUI* row);
    CListHeaderUI* m_header = nullptr;
    QPointer<QWidget> m_content;
    QPoint m_contentOrigin;
    int m_contentHeight = 0;
    int m_viewHeight = 0;
    int m_curSel = -1;
    bool m_vscroll = true;
    bool m_showHtml = false;
    bool m_updatingViewport = false;
    bool m_floatRows = false;
    ARGB m_itemBkColor = 0, m_itemHotBkColor = 0, m_itemSelectedBkColor = 0, m_itemLineColor = 0;
    std::vector<CControlUI*> m_realized;
};

// ---- Web page -----------------------------------------------------------------------

// A web view (QWebEngineView where Qt WebEngine is available). The view is
// created the first time the control is shown; until then navigation requests
// are kept and carried out then. Where no web engine is available (or on the
// offscreen platform, unless CORVID_WEBENGINE=1), a plain panel shows the
// address instead.
class CWebBrowserUI : public CControlUI {
public:
    ~CWebBrowserUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    // With automatic navigation on, the home page is opened when the view is created.
    void SetAutoNavigation(bool autoNavigation = true);
    bool IsAutoNavigation() const;
    void SetHomePage(const QString& url);
    QString GetHomePage() const;
    void NavigateHomePage();
    // Opens an http or https page; other addresses show a blank page (they
    // are still recorded as asked for).
    void NavigateUrl(const QString& url);
    // The last address asked for ("" before any).
    QString GetCurrentUrl() const;
    // Every address asked for, in order (for tests).
    QStringList GetNavigationHistory() const;
    // True once the view (or its stand-in) exists.
    bool IsViewCreated() const;
    // True when the view is a real web engine view.
    bool IsWebEngine() const;
    // PEM file of extra authorities: a page whose certificate chain the web
    // engine refuses only for its unknown authority is shown when the chain
    // checks against this file for the page's host. "" (the default): only
    // the system's authorities. For every view, set before the first is made.
    static void SetTrustedAuthorities(const QString& caFile);
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void SyncWidget() override;
    void DoPaint(QPainter& painter, const QRect& rc) override;
    void EnsureView();
    void LoadInView(const QString& url);
    bool m_autoNavigation = false;
    QString m_homePage;
    QString m_currentUrl;
    QString m_pendingUrl;
    QStringList m_history;
    QPointer<QWidget> m_view;
    bool m_webEngine = false;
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
