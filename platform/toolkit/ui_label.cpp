/*
 * Turns the text and state of labels, buttons, options and check boxes into paint calls, and mouse
 * releases into clicks and selection changes. Each class builds on the one before: attributes go
 * to the class's own table first and then to the base, and the painting of a button asks for the
 * current colours and state images, for which an option has its own answers. A left press sets the
 * pushed flag, and a release inside the control leads through Activate to the notifications.
 * Options of one group find each other through the manager, so the exclusive choice holds only
 * once they are attached. A colour of 0 means "not set" throughout.
 */
#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextDocument>

#include "ui_button.h"
#include "ui_check_box.h"
#include "ui_internal.h"
#include "ui_label.h"
#include "ui_list.h"
#include "ui_list_label_element.h"
#include "ui_manager.h"
#include "ui_option.h"
#include "ui_text.h"

namespace corvid {

using namespace detail;

namespace {

// Escapes the whole text first and then turns only the known tags back into HTML, so any other tag
// or stray "<" shows as typed. Tags match in lower case only: "<b>" becomes bold, "<B>" stays
// visible text.
QString markupToHtml(const QString& text)
{
    QString html = text.toHtmlEscaped();
    html.replace(QStringLiteral("&lt;b&gt;"), QStringLiteral("<b>"));
    html.replace(QStringLiteral("&lt;/b&gt;"), QStringLiteral("</b>"));
    html.replace(QStringLiteral("&lt;i&gt;"), QStringLiteral("<i>"));
    html.replace(QStringLiteral("&lt;/i&gt;"), QStringLiteral("</i>"));
    html.replace(QStringLiteral("&lt;u&gt;"), QStringLiteral("<u>"));
    html.replace(QStringLiteral("&lt;/u&gt;"), QStringLiteral("</u>"));
    html.replace(QStringLiteral("&lt;n&gt;"), QStringLiteral("<br/>"));
    html.replace(QStringLiteral("&lt;/c&gt;"), QStringLiteral("</span>"));
    // Runs on the escaped text, hence "&lt;" and "&gt;" in the pattern. The "#" is optional, but
    // at least one space must follow the "c".
    static const QRegularExpression colour(QStringLiteral("&lt;c\\s+#?([0-9A-Fa-f]{6,8})&gt;"));
    QString out;
    qsizetype last = 0;
    auto it = colour.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        out += html.mid(last, m.capturedStart() - last);
        QString hex = m.captured(1);
        // Eight digits are AARRGGBB, and the span takes RRGGBB, so the alpha pair is dropped: "<c
        // #FF112233>" gives "color:#112233".
        if (hex.size() == 8) hex = hex.mid(2);
        out += QStringLiteral("<span style=\"color:#%1\">").arg(hex);
        last = m.capturedEnd();
    }
    out += html.mid(last);
    // HTML would fold a raw line feed into a space, so it becomes a break just like "<n>".
    out.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return out;
}

// Maps the DT_ style bits to Qt flags for drawText. Left and top are what remains when no other
// bit of their axis is set; when both bits of an axis are set, centring wins.
int alignmentOf(UINT style)
{
    int flags = 0;
    if (style & DT_CENTER) flags |= Qt::AlignHCenter;
    else if (style & DT_RIGHT) flags |= Qt::AlignRight;
    else flags |= Qt::AlignLeft;
    if (style & DT_VCENTER) flags |= Qt::AlignVCenter;
    else if (style & DT_BOTTOM) flags |= Qt::AlignBottom;
    else flags |= Qt::AlignTop;
    if (style & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    return flags;
}

} // namespace

// ---- CLabelUI -------------------------------------------------------------------------

QString CLabelUI::GetClass() const { return QStringLiteral("Label"); }

// Asks for the class by its exact, case-sensitive name and climbs the base classes until one knows
// it. The result is an untyped pointer, so the caller must cast it to the very class it named.
void* CLabelUI::GetInterface(const QString& name)
{
    return name == QLatin1String("Label") ? this : CControlUI::GetInterface(name);
}

void CLabelUI::SetText(const QString& text)
{
    if (m_text == text) return;
    CControlUI::SetText(text);
    // New text can change the size only when the width follows the text; otherwise the parent need
    // not lay out again.
    if (m_autoCalcWidth) NeedParentUpdate();
}

ARGB CLabelUI::GetTextColor() const { return m_textColor; }
// A colour of 0 returns the label to the manager's default text colour, since DoPaint treats 0 as
// unset. The attribute is recorded as the control's own unless defaults are being applied.
void CLabelUI::SetTextColor(ARGB color)
{
    m_textColor = color;
    if (!m_applyingDefaults) m_explicitAttributes << QStringLiteral("textcolor");
    Invalidate();
}
ARGB CLabelUI::GetDisabledTextColor() const { return m_disabledTextColor; }
void CLabelUI::SetDisabledTextColor(ARGB color)
{
    m_disabledTextColor = color;
    MarkSet("disabledtextcolor");
    Invalidate();
}
int CLabelUI::GetFont() const { return m_font; }
void CLabelUI::SetFont(int index)
{
    m_font = index;
    if (!m_applyingDefaults) m_explicitAttributes << QStringLiteral("font");
    SyncWidget();
    Invalidate();
}
UINT CLabelUI::GetTextStyle() const { return m_textStyle; }
void CLabelUI::SetTextStyle(UINT style)
{
    m_textStyle = style;
    Invalidate();
}
QMargins CLabelUI::GetTextPadding() const { return extraOrDefault().textPadding; }
void CLabelUI::SetTextPadding(QMargins padding)
{
    // Zero padding on a control without an extra block stores nothing, so the block is not created
    // for it.
    if (extra() || !padding.isNull()) ext().textPadding = padding;
    Invalidate();
}
bool CLabelUI::IsShowHtml() const { return m_showHtml; }
void CLabelUI::SetShowHtml(bool showHtml)
{
    m_showHtml = showHtml;
    Invalidate();
}

// Looks the lower-case name up in the label's table and hands unknown names to CControlUI. The
// setters must stay free of captures, because the table holds plain function pointers; the shared
// helpers are static so that the setters can use them without capturing.
void CLabelUI::SetAttribute(const QString& rawName, const QString& value)
{
    using L = CLabelUI;
    // "align" and "valign" take the same words; "center" means across for
    // one and down for the other.
    static constexpr auto align = [](L& l, const QString& v, bool vertical) {
        // Several words may be joined by space, comma or "|", and either attribute accepts words
        // of both axes: align="center,vcenter" sets DT_CENTER and DT_VCENTER. Unknown words are
        // ignored.
        for (const QString& part : v.toLower().split(QRegularExpression(QStringLiteral("[ ,|]")),
                                                     Qt::SkipEmptyParts)) {
            // Each word clears the rival bits of its axis. Without that, "right" after "center"
            // would stay centred, because alignmentOf tests DT_CENTER first.
            if (part == QLatin1String("left")) l.m_textStyle &= ~(DT_CENTER | DT_RIGHT);
            else if (part == QLatin1String("center")) {
                if (vertical) {
                    l.m_textStyle = (l.m_textStyle & ~DT_BOTTOM) | DT_VCENTER;
                } else {
                    l.m_textStyle = (l.m_textStyle & ~DT_RIGHT) | DT_CENTER;
                }
            } else if (part == QLatin1String("right")) l.m_textStyle = (l.m_textStyle & ~DT_CENTER) | DT_RIGHT;
            else if (part == QLatin1String("top")) l.m_textStyle &= ~(DT_VCENTER | DT_BOTTOM);
            else if (part == QLatin1String("vcenter")) l.m_textStyle = (l.m_textStyle & ~DT_BOTTOM) | DT_VCENTER;
            else if (part == QLatin1String("bottom")) l.m_textStyle = (l.m_textStyle & ~DT_VCENTER) | DT_BOTTOM;
        }
        l.Invalidate();
    };
    // Keeps DT_WORDBREAK and DT_SINGLELINE exclusive: setting one clears the other.
    static constexpr auto multiline = [](L& l, const QString& v) {
        if (parseBool(v)) {
            l.m_textStyle = (l.m_textStyle | DT_WORDBREAK) & ~DT_SINGLELINE;
        } else {
            l.m_textStyle = (l.m_textStyle & ~DT_WORDBREAK) | DT_SINGLELINE;
        }
        l.Invalidate();
    };
    static const AttributeTable<CLabelUI> attributes{
        {"textcolor", [](L& l, const QString& v) { l.SetTextColor(parseColor(v)); }},
        {"disabledtextcolor", [](L& l, const QString& v) { l.SetDisabledTextColor(parseColor(v)); }},
        {"font", [](L& l, const QString& v) { l.SetFont(parseInt(v)); }},
        {"align", [](L& l, const QString& v) { align(l, v, false); }},
        {"valign", [](L& l, const QString& v) { align(l, v, true); }},
        {"textpadding", [](L& l, const QString& v) { l.SetTextPadding(parseMargins(v)); }},
        {"showhtml", [](L& l, const QString& v) { l.SetShowHtml(parseBool(v)); }},
        {"endellipsis", [](L& l, const QString& v) {
             if (parseBool(v)) l.m_textStyle |= DT_END_ELLIPSIS;
             else l.m_textStyle &= ~DT_END_ELLIPSIS;
             l.Invalidate();
         }},
        {"multiline", multiline},
        {"wordbreak", multiline},
        {"autocalcwidth", [](L& l, const QString& v) {
             l.m_autoCalcWidth = parseBool(v);
             l.NeedParentUpdate();
         }},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CControlUI::SetAttribute(name, value);
}

// Replaces the width only when the base class reports 0, so a width it does give wins over the
// automatic one. With a text advance of 40 and paddings of 5 and 5 the width is 40 + 5 + 5 + 2 =
// 52.
QSize CLabelUI::EstimateSize(QSize available) const
{
    QSize size = CControlUI::EstimateSize(available);
    if (m_autoCalcWidth && size.width() == 0) {
        const QFont font = m_manager ? m_manager->GetFont(m_font) : QFont();
        const QMargins padding = GetTextPadding();
        size.setWidth(QFontMetrics(font).horizontalAdvance(m_text) + padding.left() + padding.right() + 2);
    }
    return size;
}

void CLabelUI::DoPaint(QPainter& painter, const QRect& rc)
{
    CControlUI::DoPaint(painter, rc);
    // A Qt widget also counts as disabled when one of its parents is, so the widget is asked
    // first; the own flag serves controls that have no widget.
    const bool enabled = m_widget ? m_widget->isEnabled() : m_enabled;
    // The order is own colour, manager default, then a fixed colour for a label that has no
    // manager yet.
    ARGB color = m_textColor ? m_textColor : (m_manager ? m_manager->GetDefaultTextColor() : 0xFF333333);
    if (!enabled) {
        color = m_disabledTextColor ? m_disabledTextColor
                                    : (m_manager ? m_manager->GetDefaultDisabledColor() : 0xFFA0A0A0);
    }
    PaintText(painter, rc, color);
}

// The label's own flag is enough to show markup. Otherwise the nearest list above it decides, and
// the search ends there even if that list says no.
bool CLabelUI::ShowsMarkup() const
{
    if (m_showHtml) return true;
    for (const CControlUI* c = m_parent; c; c = c->GetParent()) {
        if (const auto* list = dynamic_cast<const CListUI*>(c)) return list->IsItemShowHtml();
    }
    return false;
}

void CLabelUI::PaintText(QPainter& painter, const QRect& rc, ARGB color)
{
    PaintText(painter, rc, color, GetTextPadding());
}

// Draws the text inside rc less the padding, as a rich text document when it holds tags that
// should show, else with drawText. The padding is a parameter so that a caller such as the check
// box, which has already used up the left part, can pass its own.
void CLabelUI::PaintText(QPainter& painter, const QRect& rc, ARGB color, const QMargins& padding)
{
    if (m_text.isEmpty()) return;
    const QRect r = rc.marginsRemoved(padding);
    // Padding wider or taller than the control leaves a rectangle of zero or negative size, with
    // no room for text.
    if (r.width() <= 0 || r.height() <= 0) return;
    const QFont font = m_manager ? m_manager->GetFont(m_font) : QFont();
    painter.setFont(font);
    painter.setPen(toColor(color));
    // A text without a tag looks the same either way; it takes the plain path.
    if (m_text.contains(QLatin1Char('<')) && ShowsMarkup()) {
        QTextDocument doc;
        doc.setDefaultFont(font);
        doc.setDocumentMargin(0);
        // The style sheet must be set before setHtml, as it has no effect on content already in
        // the document.
        doc.setDefaultStyleSheet(QStringLiteral("body{color:%1}").arg(toColor(color).name()));
        doc.setHtml(QStringLiteral("<body>%1</body>").arg(markupToHtml(m_text)));
        // A width of -1 turns wrapping off, so the document takes the natural width of its lines.
        doc.setTextWidth((m_textStyle & DT_WORDBREAK) ? r.width() : -1);
        const QSizeF size = doc.size();
        // The document is placed by hand from its measured size: with a height of 40 and a
        // document 16 high, DT_VCENTER starts it 12 pixels below the top. A document taller than
        // the rectangle starts above it and is cut by the clip.
        qreal y = r.top();
        if (m_textStyle & DT_VCENTER) y = r.top() + (r.height() - size.height()) / 2;
        else if (m_textStyle & DT_BOTTOM) y = r.bottom() - size.height();
        qreal x = r.left();
        if (m_textStyle & DT_CENTER) x = r.left() + (r.width() - size.width()) / 2;
        else if (m_textStyle & DT_RIGHT) x = r.right() - size.width();
        painter.save();
        // The clip is set before the translation because r is in the painter's untranslated
        // coordinates. The save and restore around both keep them from reaching whatever is
        // painted next.
        painter.setClipRect(r);
        painter.translate(x, y);
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette.setColor(QPalette::Text, toColor(color));
        doc.documentLayout()->draw(&painter, ctx);
        painter.restore();
        return;
    }
    QString text = m_text;
    // Eliding makes one line that fits the width, which would defeat wrapping, so DT_WORDBREAK
    // takes precedence.
    if ((m_textStyle & DT_END_ELLIPSIS) && !(m_textStyle & DT_WORDBREAK)) {
        text = QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width());
    }
    painter.drawText(r, alignmentOf(m_textStyle), text);
}

// ---- CTextUI ------------------------------------------------------------------------------

CTextUI::CTextUI()
{
    // Replaces the whole style, so the text wraps and starts at the top left until attributes
    // change it.
    m_textStyle = DT_WORDBREAK;
}

QString CTextUI::GetClass() const { return QStringLiteral("Text"); }

void* CTextUI::GetInterface(const QString& name)
{
    return name == QLatin1String("Text") ? this : CLabelUI::GetInterface(name);
}

// ---- CListLabelElementUI --------------------------------------------------------------------

QString CListLabelElementUI::GetClass() const { return QStringLiteral("ListLabelElement"); }

void* CListLabelElementUI::GetInterface(const QString& name)
{
    return name == QLatin1String("ListLabelElement") ? this : CLabelUI::GetInterface(name);
}

bool CListLabelElementUI::IsSelected() const { return m_selected; }

void CListLabelElementUI::SetAttribute(const QString& rawName, const QString& value)
{
    static const AttributeTable<CListLabelElementUI> attributes{
        {"selected", [](CListLabelElementUI& item, const QString& v) { item.m_selected = parseBool(v); }},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CLabelUI::SetAttribute(name, value);
}

// ---- CButtonUI ------------------------------------------------------------------------------

CButtonUI::CButtonUI()
{
    // Assigns the full style instead of adding to the label's, so text is centred both ways on one
    // line.
    m_textStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
    m_handCursor = true;
}

QString CButtonUI::GetClass() const { return QStringLiteral("Button"); }

void* CButtonUI::GetInterface(const QString& name)
{
    return name == QLatin1String("Button") ? this : CLabelUI::GetInterface(name);
}

// The base class may refuse the activation; then no click is sent and false tells a derived class
// to leave its own state alone.
bool CButtonUI::Activate()
{
    if (!CControlUI::Activate()) return false;
    SendNotify(DUI_MSGTYPE_CLICK);
    return true;
}

// Reading never creates the block of state images: a button without one gets a shared empty set.
// Writers must go through editStates, which creates the block on first use.
const CButtonUI::States& CButtonUI::states() const
{
    static const States none;
    return m_states ? *m_states : none;
}

CButtonUI::States& CButtonUI::editStates()
{
    if (!m_states) m_states = std::make_unique<States>();
    return *m_states;
}

void CButtonUI::SetNormalImage(const QString& image) { editStates().normalImage = image; Invalidate(); }
void CButtonUI::SetHotImage(const QString& image) { editStates().hotImage = image; Invalidate(); }
void CButtonUI::SetPushedImage(const QString& image) { editStates().pushedImage = image; Invalidate(); }
void CButtonUI::SetDisabledImage(const QString& image) { editStates().disabledImage = image; Invalidate(); }
void CButtonUI::SetFocusedImage(const QString& image) { editStates().focusedImage = image; Invalidate(); }
void CButtonUI::SetForeImage(const QString& image) { editStates().foreImage = image; Invalidate(); }
void CButtonUI::SetHotTextColor(ARGB color) { m_hotTextColor = color; MarkSet("hottextcolor"); Invalidate(); }
void CButtonUI::SetPushedTextColor(ARGB color) { m_pushedTextColor = color; MarkSet("pushedtextcolor"); Invalidate(); }
void CButtonUI::SetHotBkColor(ARGB color) { m_hotBkColor = color; MarkSet("hotbkcolor"); Invalidate(); }
void CButtonUI::SetPushedBkColor(ARGB color) { m_pushedBkColor = color; MarkSet("pushedbkcolor"); Invalidate(); }

void CButtonUI::SetAttribute(const QString& rawName, const QString& value)
{
    using B = CButtonUI;
    static const AttributeTable<CButtonUI> attributes{
        {"normalimage", [](B& b, const QString& v) { b.SetStateImage(&States::normalImage, v); }},
        {"hotimage", [](B& b, const QString& v) { b.SetStateImage(&States::hotImage, v); }},
        {"pushedimage", [](B& b, const QString& v) { b.SetStateImage(&States::pushedImage, v); }},
        {"disabledimage", [](B& b, const QString& v) { b.SetStateImage(&States::disabledImage, v); }},
        {"focusedimage", [](B& b, const QString& v) { b.SetStateImage(&States::focusedImage, v); }},
        {"foreimage", [](B& b, const QString& v) { b.SetStateImage(&States::foreImage, v); }},
        {"hotforeimage", [](B& b, const QString& v) { b.SetStateImage(&States::hotForeImage, v); }},
        {"hottextcolor", [](B& b, const QString& v) { b.SetStateColor(&B::m_hotTextColor, v); }},
        {"pushedtextcolor", [](B& b, const QString& v) { b.SetStateColor(&B::m_pushedTextColor, v); }},
        {"focusedtextcolor", [](B& b, const QString& v) { b.SetStateColor(&B::m_focusedTextColor, v); }},
        {"hotbkcolor", [](B& b, const QString& v) { b.SetStateColor(&B::m_hotBkColor, v); }},
        {"pushedbkcolor", [](B& b, const QString& v) { b.SetStateColor(&B::m_pushedBkColor, v); }},
        {"disabledbkcolor", [](B& b, const QString& v) { b.SetStateColor(&B::m_disabledBkColor, v); }},
        {"hotbordercolor", [](B& b, const QString& v) { b.SetStateColor(&B::m_hotBorderColor, v); }},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CLabelUI::SetAttribute(name, value);
}

// Picks the image through a member pointer, so one function serves all the image attributes. An
// empty value on a button without a block changes nothing and so does not create one.
void CButtonUI::SetStateImage(QString States::*image, const QString& value)
{
    if (m_states || !value.isEmpty()) editStates().*image = value;
    Invalidate();
}

// Does not mark the attribute itself, because AttributeTable::apply has done so before calling the
// setter. Text that is not a colour parses to 0 and thus unsets the colour.
void CButtonUI::SetStateColor(ARGB CButtonUI::*color, const QString& value)
{
    this->*color = parseColor(value);
    Invalidate();
}

QWidget* CButtonUI::CreateWidget(QWidget* parent)
{
    auto* widget = new ControlWidget(this, parent);
    // Qt::TabFocus takes the focus by the Tab key but not by a click, so pressing the button
    // leaves the focus where it was.
    if (m_keyboardEnabled) widget->setFocusPolicy(Qt::TabFocus);
    return widget;
}

bool CButtonUI::OnMousePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return true;
    m_pushed = true;
    Invalidate();
    return true;
}

// Clicks only when the press began on this button and the release lands inside it; dragging out
// before letting go cancels.
bool CButtonUI::OnMouseRelease(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return true;
    const bool wasPushed = m_pushed;
    // The flag is cleared before Activate, so a click handler finds the button released and a
    // nested event loop does not leave it painted as pushed.
    m_pushed = false;
    Invalidate();
    // The event position is relative to the control, so without a widget the test rectangle starts
    // at 0,0 and takes only its size from m_rcItem.
    const QRect local = m_widget ? m_widget->rect() : QRect(QPoint(0, 0), m_rcItem.size());
    if (wasPushed && local.contains(event->position().toPoint())) Activate();
    return true;
}

bool CButtonUI::OnMouseDoubleClick(QMouseEvent* event)
{
    // Qt sends a double-click event in place of the second press. Treating it as a press makes two
    // quick clicks count as two activations.
    return OnMousePress(event);
}

// The first colour that is set wins, in the order pushed, hot, focused, normal. A pushed button
// without a pushed colour uses the hot one, even if the pointer has moved off it.
ARGB CButtonUI::CurrentTextColor() const
{
    const bool enabled = m_widget ? m_widget->isEnabled() : m_enabled;
    if (!enabled) {
        return m_disabledTextColor ? m_disabledTextColor
                                   : (m_manager ? m_manager->GetDefaultDisabledColor() : 0xFFA0A0A0);
    }
    if (m_pushed && m_pushedTextColor) return m_pushedTextColor;
    if ((m_hot || m_pushed) && m_hotTextColor) return m_hotTextColor;
    if (m_focused && m_focusedTextColor) return m_focusedTextColor;
    return m_textColor ? m_textColor : (m_manager ? m_manager->GetDefaultTextColor() : 0xFF333333);
}

// Follows the order of CurrentTextColor but has no focus colour; a state without its own colour
// falls back to the plain background.
ARGB CButtonUI::CurrentBkColor() const
{
    const bool enabled = m_widget ? m_widget->isEnabled() : m_enabled;
    if (!enabled) return m_disabledBkColor ? m_disabledBkColor : m_bkColor;
    if (m_pushed && m_pushedBkColor) return m_pushedBkColor;
    if ((m_hot || m_pushed) && m_hotBkColor) return m_hotBkColor;
    return m_bkColor;
}

// Chooses one image for the state and lays the foreground image over it. DrawImage's result drives
// the fallbacks: a pushed button tries the pushed, then the hot and finally the normal image.
void CButtonUI::PaintStateImages(QPainter& painter, const QRect& rc)
{
    if (!m_states) return;
    const States& st = *m_states;
    const bool enabled = m_widget ? m_widget->isEnabled() : m_enabled;
    bool drawn = false;
    if (!enabled) drawn = DrawImage(painter, rc, st.disabledImage);
    else if (m_pushed) drawn = DrawImage(painter, rc, st.pushedImage) || DrawImage(painter, rc, st.hotImage);
    else if (m_hot) drawn = DrawImage(painter, rc, st.hotImage);
    else if (m_focused) drawn = DrawImage(painter, rc, st.focusedImage);
    if (!drawn) DrawImage(painter, rc, st.normalImage);
    if ((m_hot || m_pushed) && !st.hotForeImage.isEmpty()) DrawImage(painter, rc, st.hotForeImage);
    else DrawImage(painter, rc, st.foreImage);
}

void CButtonUI::DoPaint(QPainter& painter, const QRect& rc)
{
    const ControlExtra& x = extraOrDefault();
    // The order is the stacking order: background colour, background image, state images, text and
    // border, each over the one before.
    PaintBackground(painter, rc, CurrentBkColor());
    DrawImage(painter, rc, x.bkImage);
    PaintStateImages(painter, rc);
    PaintText(painter, rc, CurrentTextColor());
    ARGB border = x.borderColor;
    if ((m_hot || m_pushed) && m_hotBorderColor) border = m_hotBorderColor;
    const bool keyboardFocus = m_focused && m_widget && m_widget->hasFocus();
    if (keyboardFocus) border = x.focusBorderColor ? x.focusBorderColor : 0xFF339999;
    // Keyboard focus shows a border at least 2 pixels wide even on a button that has none, so Tab
    // users can see where they are.
    const int size = keyboardFocus ? std::max(2, x.borderSize) : x.borderSize;
    if (size > 0 && (border >> 24) != 0) {
        QPen pen(toColor(border));
        pen.setWidthF(size);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path moves in by half the width: a 2 pixel border
        // is drawn 1 pixel inside and stays within rc.
        const qreal half = size / 2.0;
        const QRectF r = QRectF(rc).adjusted(half, half, -half, -half);
        if (m_borderRoundW > 0) {
            painter.drawRoundedRect(r, m_borderRoundW / 2.0, m_borderRoundH / 2.0);
        } else {
            painter.drawRect(r);
        }
    }
}

// ---- COptionUI ------------------------------------------------------------------------------

COptionUI::~COptionUI()
{
    // The group refers to its options by pointer, so an option has to leave it before it is gone.
    if (m_manager && !m_group.isEmpty()) m_manager->RemoveOptionGroup(m_group, this);
}

QString COptionUI::GetClass() const { return QStringLiteral("Option"); }

void* COptionUI::GetInterface(const QString& name)
{
    return name == QLatin1String("Option") ? this : CButtonUI::GetInterface(name);
}

QString COptionUI::GetGroup() const { return m_group; }

void COptionUI::SetGroup(const QString& group)
{
    if (m_group == group) return;
    // Leaves the old group while m_group still holds its name. An option not yet attached only
    // stores the new name, and SetManager registers it later.
    if (m_manager && !m_group.isEmpty()) m_manager->RemoveOptionGroup(m_group, this);
    m_group = group;
    if (m_manager && !m_group.isEmpty() && IsAttached()) m_manager->AddOptionGroup(m_group, this);
}

bool COptionUI::IsSelected() const { return m_selected; }

void COptionUI::Selected(bool selected, bool sendNotify)
{
    if (m_selected == selected) return;
    // The flag changes before the group is visited. The other options then only clear their own
    // flag and return at the check below, so the calls do not go round in circles.
    m_selected = selected;
    Invalidate();
    if (!m_manager || !m_selected) return;
    // Deselecting from code is quiet: handlers of "selectchanged" act on
    // the option that became selected (they do not ask IsSelected), so a
    // handler that deselects another option must not run that option's
    // handler. The options of a group that lose the selection are quiet too.
    if (!m_group.isEmpty()) {
        if (COptionGroupUI* group = m_manager->GetOptionGroup(m_group)) {
            for (int i = 0; i < group->GetSize(); ++i) {
                if (group->GetAt(i) != this) group->GetAt(i)->Selected(false, false);
            }
        }
    }
    // Sent last, when the group is settled: if A was selected and B gets selected, A is already
    // off when B's handler runs.
    if (sendNotify) SendNotify(DUI_MSGTYPE_SELECTCHANGED);
}

// The click goes out before the selection changes. In a group, activating the option that is
// already selected leaves it on and sends no "selectchanged", since Selected returns early.
bool COptionUI::Activate()
{
    if (!CButtonUI::Activate()) return false;
    if (!m_group.isEmpty()) {
        Selected(true);
    } else if (!m_selected) {
        Selected(true);
    } else {
        // The user cleared an option without a group (a switch such as a
        // check box): its handler hears of it and reads IsSelected.
        Selected(false, false);
        SendNotify(DUI_MSGTYPE_SELECTCHANGED);
    }
    return true;
}

void COptionUI::SetSelectedImage(const QString& image) { m_selectedImage = image; Invalidate(); }
void COptionUI::SetSelectedTextColor(ARGB color) { m_selectedTextColor = color; MarkSet("selectedtextcolor"); Invalidate(); }
void COptionUI::SetSelectedBkColor(ARGB color) { m_selectedBkColor = color; Invalidate(); }

void COptionUI::SetAttribute(const QString& rawName, const QString& value)
{
    using O = COptionUI;
    static const AttributeTable<COptionUI> attributes{
        {"group", [](O& o, const QString& v) { o.SetGroup(v); }},
        // The skin's initial state: no notification.
        {"selected", [](O& o, const QString& v) { o.Selected(parseBool(v), false); }},
        {"selectedimage", [](O& o, const QString& v) { o.SetSelectedImage(v); }},
        {"selectedhotimage", [](O& o, const QString& v) {
             o.m_selectedHotImage = v;
             o.Invalidate();
         }},
        {"selectedforeimage", [](O& o, const QString& v) {
             o.m_selectedForeImage = v;
             o.Invalidate();
         }},
        {"selectedtextcolor", [](O& o, const QString& v) { o.SetSelectedTextColor(parseColor(v)); }},
        {"selectedbkcolor", [](O& o, const QString& v) { o.SetSelectedBkColor(parseColor(v)); }},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CButtonUI::SetAttribute(name, value);
}

// Completes what the attributes left open: "group" and "selected" may be set in either order
// before the option has a manager. If two options of a group both start selected, the one attached
// last keeps the selection.
void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent)
{
    CButtonUI::SetManager(manager, parent);
    if (manager && !m_group.isEmpty() && IsAttached()) {
        manager->AddOptionGroup(m_group, this);
        if (m_selected) {
            // A selected option joining a group deselects the others quietly.
            if (COptionGroupUI* group = manager->GetOptionGroup(m_group)) {
                for (int i = 0; i < group->GetSize(); ++i) {
                    if (group->GetAt(i) != this) group->GetAt(i)->Selected(false, false);
                }
            }
        }
    }
}

// A selected option tries its selected hot image, then its selected image, and only without either
// the button's images. When a selected image is drawn, the button's own foreground images are left
// out; the selected foreground goes on top in both cases.
void COptionUI::PaintStateImages(QPainter& painter, const QRect& rc)
{
    if (m_selected) {
        bool drawn = false;
        if ((m_hot || m_pushed) && !m_selectedHotImage.isEmpty()) drawn = DrawImage(painter, rc, m_selectedHotImage);
        if (!drawn) drawn = DrawImage(painter, rc, m_selectedImage);
        if (!drawn) CButtonUI::PaintStateImages(painter, rc);
        DrawImage(painter, rc, m_selectedForeImage);
        return;
    }
    CButtonUI::PaintStateImages(painter, rc);
}

// While the option is enabled, the selected colour outranks the hot and pushed ones; a disabled
// option keeps the button's disabled colour.
ARGB COptionUI::CurrentTextColor() const
{
    const bool enabled = m_widget ? m_widget->isEnabled() : m_enabled;
    if (m_selected && enabled && m_selectedTextColor) return m_selectedTextColor;
    return CButtonUI::CurrentTextColor();
}

ARGB COptionUI::CurrentBkColor() const
{
    const bool enabled = m_widget ? m_widget->isEnabled() : m_enabled;
    if (m_selected && enabled && m_selectedBkColor) return m_selectedBkColor;
    return CButtonUI::CurrentBkColor();
}

// ---- CCheckBoxUI ------------------------------------------------------------------------------

CCheckBoxUI::CCheckBoxUI()
{
    m_textStyle = DT_SINGLELINE | DT_VCENTER | DT_LEFT;
}

QString CCheckBoxUI::GetClass() const { return QStringLiteral("CheckBox"); }

void* CCheckBoxUI::GetInterface(const QString& name)
{
    return name == QLatin1String("CheckBox") ? this : COptionUI::GetInterface(name);
}

bool CCheckBoxUI::GetCheck() const { return m_selected; }
// Goes through Selected, so clearing the check from code sends nothing even when sendNotify is
// true.
void CCheckBoxUI::SetCheck(bool check, bool sendNotify) { Selected(check, sendNotify); }

// A skin that gives a normal or selected image paints the check box like an option; otherwise the
// box, tick and focus ring are drawn here.
void CCheckBoxUI::DoPaint(QPainter& painter, const QRect& rc)
{
    if (!states().normalImage.isEmpty() || !m_selectedImage.isEmpty()) {
        COptionUI::DoPaint(painter, rc);
        return;
    }
    PaintBackground(painter, rc, CurrentBkColor());
    const bool enabled = m_widget ? m_widget->isEnabled() : m_enabled;
    const int box = 16;
    const QMargins padding = GetTextPadding();
    // The outline is 15 units square, and the half units put its lines on pixel centres. In a
    // control 24 high the box runs from 4.5 to 19.5 below the top.
    const QRectF boxRect(rc.left() + padding.left() + 1.5,
                         rc.top() + (rc.height() - box) / 2.0 + 0.5, box - 1, box - 1);
    const QColor accent = toColor(m_selectedBkColor ? m_selectedBkColor : 0xFF339999);
    const bool keyboardFocus = m_focused && m_widget && m_widget->hasFocus();
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(enabled ? accent : QColor(0xB8, 0xC8, 0xC8));
        painter.drawRoundedRect(boxRect, 3, 3);
        QPen tick(Qt::white);
        tick.setWidthF(2.0);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter.setPen(tick);
        painter.setBrush(Qt::NoBrush);
        QPainterPath path;
        // Measured from the box's top left corner, the tick goes from (3.5, 7.5) down to (6.5, 11)
        // and up to (11.5, 4.5).
        path.moveTo(boxRect.left() + 3.5, boxRect.center().y());
        path.lineTo(boxRect.left() + 6.5, boxRect.bottom() - 4);
        path.lineTo(boxRect.right() - 3.5, boxRect.top() + 4.5);
        painter.drawPath(path);
    } else {
        QPen pen(m_hot || keyboardFocus ? accent : QColor(0xB4, 0xC0, 0xC0));
        pen.setWidthF(1.2);
        painter.setPen(pen);
        painter.setBrush(enabled ? Qt::white : QColor(0xF0, 0xF2, 0xF2));
        painter.drawRoundedRect(boxRect, 3, 3);
    }
    // A translucent ring 2 pixels outside the box marks keyboard focus, whether the box is checked
    // or not.
    if (keyboardFocus) {
        QPen ring(QColor(0x33, 0x99, 0x99, 90));
        ring.setWidthF(3);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(boxRect.adjusted(-2, -2, 2, 2), 4, 4);
    }
    QRect textRect = rc;
    // The text begins 8 pixels after the 16 pixel box: a left padding of 4 puts it 28 pixels in.
    // That padding is part of the new left edge, so PaintText gets 0 for it; otherwise it would
    // count twice.
    textRect.setLeft(rc.left() + padding.left() + box + 8);
    PaintText(painter, textRect, CurrentTextColor(), QMargins(0, padding.top(), padding.right(), padding.bottom()));
}

} // namespace corvid
