#pragma once
// Internal helpers of the toolkit (not part of the public API).
#include <QLineEdit>
#include <QMargins>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <QHash>

#include <functional>
#include <initializer_list>

#include "ui_control.h"

namespace corvid::detail {

// "#AARRGGBB", "#RRGGBB", "0xAARRGGBB"; 0 when not a colour.
ARGB parseColor(const QString& value);
// Every coordinate, size and number of a skin lies within +-kCoordinateLimit
// pixels (far beyond any screen), so sums and differences of a few never
// overflow an int; a value beyond it counts as the limit.
inline constexpr int kCoordinateLimit = 1 << 20;
int clampCoordinate(qint64 value);
// Positions and sizes of laid-out controls lie within +-kLayoutLimit (sums of
// thousands of skin values included); a rectangle's edges then stay in range.
inline constexpr int kLayoutLimit = 1 << 26;
int clampLayout(qint64 value);
// QRect(x, y, w, h) with x, y clamped to +-kLayoutLimit and w, h to 0..kLayoutLimit.
QRect layoutRect(qint64 x, qint64 y, qint64 w, qint64 h);
int parseCoordinate(QStringView text);
// "l,t,r,b" (spaces allowed); missing parts are 0.
QRect parseLTRB(const QString& value, bool* ok = nullptr);
QMargins parseMargins(const QString& value);
QSize parseSize(const QString& value);
bool parseBool(const QString& value);
int parseInt(const QString& value);
// Parses name="value" name2='value' ... lists.
std::vector<std::pair<QString, QString>> parseAttributeList(const QString& list);
// l,t,r,b texts as a rect from the four numbers (QRect(l, t, r - l, b - t) semantics are NOT used).
struct Ltrb {
    int l = 0, t = 0, r = 0, b = 0;
};
Ltrb parseLtrb(const QString& value);

struct ImageSpec {
    QString file;
    bool hasSource = false;
    QRect source;
    QMargins corner;
    bool hasDest = false;
    Ltrb dest;
};
ImageSpec parseImage(const QString& value);
QPixmap loadPixmap(const QString& path);

void drawImage(QPainter& painter, const QRect& rc, const QString& resolvedPath, const ImageSpec& imageSpec);

QColor toColor(ARGB argb);

// Id of a known attribute name (lower case) below 128, or -1.
int attributeId(const QString& name);

// Destroys a control that left its tree: at once, unless a notification or
// an input event of the control or of one of its descendants is still being
// handled; then after the outermost running handler has returned (by
// deleteLater from there), so a nested event loop such as a modal message box
// never deletes a row under its own running handler.
void deferDelete(CControlUI* control);

// Marks a control as in use (its notification or input event is being
// handled) for as long as the scope lasts; see deferDelete.
class BusyScope {
public:
    explicit BusyScope(CControlUI* control);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};
// Deletes a widget given back by a control once no handler runs.
void deferWidgetDelete(QWidget* widget);
// True when a control in use is `root` or one of its descendants.
bool isBusySubtree(const CControlUI* root);

// The painted widget behind most controls.
class ControlWidget : public QWidget {
public:
    ControlWidget(CControlUI* control, QWidget* parent);
    CControlUI* control() const { return m_control; }
    void detach() { m_control = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

public:
    std::function<void()> onFirstShow;

private:
    CControlUI* m_control;
};

// Access to protected parts of controls for the toolkit's own classes.
struct ControlAccess {
    static void sendNotify(CControlUI* c, const QString& type, WPARAM w = 0, LPARAM l = 0)
    {
        c->SendNotify(type, w, l);
    }
    static void focusChanged(CControlUI* c, bool focused) { c->OnFocusChanged(focused); }
    static void syncWidget(CControlUI* c) { c->SyncWidget(); }
    static void setText(CControlUI* c, const QString& text) { c->m_text = text; }
    static QWidget* widget(CControlUI* c) { return c->m_widget; }
    static bool paintTo(CControlUI* c, QPainter& p, const QRect& rc)
    {
        c->DoPaint(p, rc);
        return true;
    }
    static bool press(CControlUI* c, QMouseEvent* e)
    {
        BusyScope busy(c);
        return c->OnMousePress(e);
    }
    static bool release(CControlUI* c, QMouseEvent* e)
    {
        BusyScope busy(c);
        return c->OnMouseRelease(e);
    }
    static bool dbl(CControlUI* c, QMouseEvent* e)
    {
        BusyScope busy(c);
        return c->OnMouseDoubleClick(e);
    }
    static void hover(CControlUI* c, bool hot) { c->OnHover(hot); }
    static bool handCursor(CControlUI* c) { return c->m_handCursor; }
    static void setManager(CControlUI* c, CPaintManagerUI* m) { c->m_manager = m; }
    // Marks an attribute as given to the control itself, unless kind defaults
    // or styles are being applied (see AttributeSet).
    static void markSet(CControlUI* c, const QString& lowerName)
    {
        if (!c->m_applyingDefaults) c->m_explicitAttributes << lowerName;
    }
};

// The attributes a control kind reads itself: lower-case skin name -> setter,
// built once per kind (a function-local static in its SetAttribute, whose
// setters may then use the kind's protected parts). A kind's SetAttribute
// applies its own names and passes the others to its base class.
template <class Control>
class AttributeTable {
public:
    using Setter = void (*)(Control& control, const QString& value);
    struct Entry {
        const char* name;
        Setter set;
    };

    AttributeTable(std::initializer_list<Entry> entries)
    {
        m_setters.reserve(static_cast<qsizetype>(entries.size()));
        for (const Entry& entry : entries) m_setters.insert(QString::fromLatin1(entry.name), entry.set);
    }

    // Sets one of the kind's attributes (marking it as the control's own);
    // false for a name the kind does not read itself.
    bool apply(Control& control, const QString& lowerName, const QString& value) const
    {
        const auto it = m_setters.constFind(lowerName);
        if (it == m_setters.cend()) return false;
        ControlAccess::markSet(&control, lowerName);
        (*it)(control, value);
        return true;
    }

private:
    QHash<QString, Setter> m_setters;
};

// The setter of a name a kind accepts without effect (DirectUI skins carry it).
template <class Control>
void acceptWithoutEffect(Control&, const QString&)
{
}

// Web view factory (ui_web.cpp: the Qt WebEngine module, loaded on first use).
bool webEngineAvailable();
QWidget* createWebEngineView(QWidget* parent);
void webEngineLoad(QWidget* view, const QString& url);
// The authorities file given to CWebBrowserUI::SetTrustedAuthorities.
QString& webTrustedAuthorities();

} // namespace corvid::detail
