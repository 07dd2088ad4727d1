/*
 * Wraps Qt's line edit, multi-line text edit and combo box as toolkit controls. A control keeps
 * its state in its own members, so it can be set up before a Qt widget exists; CreateWidget makes
 * the widget and SyncWidget pushes the stored state into it. User input comes back through signal
 * connections and focus overrides, which update the control and send its notifications. Changes
 * made from code must not come back as user input, which the edit gets from its choice of signal
 * and the combo from its m_syncing flag.
 */
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <functional>

#include "ui_combo.h"
#include "ui_edit.h"
#include "ui_internal.h"
#include "ui_list_label_element.h"
#include "ui_manager.h"
#include "ui_rich_edit.h"

namespace corvid {

using namespace detail;

namespace detail {

// Line edit that reports focus changes and resizes to its control, since Qt delivers these events
// to the widget alone. m_control is a plain back pointer that is not owned, so the control must
// still exist while events can arrive.
class EditWidget : public QLineEdit {
public:
    EditWidget(CControlUI* control, QWidget* parent) : QLineEdit(parent), m_control(control) {}
    CControlUI* m_control;
    // Called after every resize (the room for the text changed).
    std::function<void(EditWidget*)> onResized;

    // Width the text can take without scrolling: the contents rectangle of
    // the style (border and padding of the style sheet removed) less the text
    // margins and the line edit's own 2-pixel margin on each side and the cursor.
    int textRoom() const
    {
        // With a contents rectangle 100 pixels wide and no text margins, 100 - 2 * 2 - 1 leaves 95
        // pixels for text.
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
        const QMargins margins = textMargins();
        return contents.width() - margins.left() - margins.right() - 2 * 2 - 1;
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QLineEdit::resizeEvent(e);
        // Empty until CreateWidget assigns it, so an earlier resize passes without a call.
        if (onResized) onResized(this);
    }
    void focusInEvent(QFocusEvent* e) override
    {
        QLineEdit::focusInEvent(e);
        // Reported after Qt's own handling, so whoever reacts finds the field already in its
        // focused state.
        ControlAccess::focusChanged(m_control, true);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QLineEdit::focusOutEvent(e);
        ControlAccess::focusChanged(m_control, false);
    }
};

// Multi-line counterpart of EditWidget. It forwards focus changes but has no resize callback,
// because the font is not fitted here.
class RichWidget : public QTextEdit {
public:
    RichWidget(CControlUI* control, QWidget* parent) : QTextEdit(parent), m_control(control) {}
    CControlUI* m_control;

protected:
    void focusInEvent(QFocusEvent* e) override
    {
        QTextEdit::focusInEvent(e);
        ControlAccess::focusChanged(m_control, true);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QTextEdit::focusOutEvent(e);
        ControlAccess::focusChanged(m_control, false);
    }
};

// Combo box that forwards focus changes to its control; selection changes travel by the signal
// connected in CComboUI::CreateWidget.
class ComboWidget : public QComboBox {
public:
    ComboWidget(CControlUI* control, QWidget* parent) : QComboBox(parent), m_control(control) {}
    CControlUI* m_control;

protected:
    void focusInEvent(QFocusEvent* e) override
    {
        QComboBox::focusInEvent(e);
        ControlAccess::focusChanged(m_control, true);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QComboBox::focusOutEvent(e);
        ControlAccess::focusChanged(m_control, false);
    }
};

} // namespace detail

namespace {

// Alpha is written as 0 to 255 like the other channels, which Qt style sheets accept, and not as
// the 0 to 1 fraction of web CSS.
QString cssColor(ARGB argb)
{
    const QColor c = toColor(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The text colours of a Qt text widget. The application's style sheet gives
// every field its colour, and a style sheet wins over the palette, so the
// control's colours go into a style sheet of the widget itself (which wins
// over the application's). The enabled colour applies only while enabled,
// so a disabled field keeps the shared disabled grey unless the control has
// a disabled colour of its own.
void applyTextColors(QWidget* widget, const char* kind, ARGB textColor, ARGB disabledColor,
                     const QString& ownLook = QString())
{
    // A colour of 0 means not given and adds no rule. With both colours 0 and no own look the
    // sheet ends up empty, and the application's style sheet decides again.
    QString sheet = ownLook;
    if (textColor) {
        sheet += QStringLiteral(" %1:enabled { color: %2; }").arg(QLatin1String(kind), cssColor(textColor));
    }
    if (disabledColor) {
        sheet += QStringLiteral(" %1:disabled { color: %2; }").arg(QLatin1String(kind), cssColor(disabledColor));
    }
    sheet = sheet.trimmed();
    // Setting a style sheet makes Qt restyle the widget even when the text is the same, and
    // SyncWidget runs after every small change, hence the comparison.
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

// Font and colours for the rich edit and the combo. The one-line edit calls applyTextColors
// directly, because FitFont chooses its font.
void applyTextLook(QWidget* widget, const char* kind, CPaintManagerUI* manager, int font, ARGB textColor,
                   ARGB disabledColor = 0)
{
    // Fonts are looked up by index in the manager, so without one the widget keeps its font and
    // gets just the colours.
    if (manager) {
        const QFont wanted = manager->GetFont(font);
        if (widget->font() != wanted) widget->setFont(wanted);
    }
    applyTextColors(widget, kind, textColor, disabledColor);
}

} // namespace

// ---- CEditUI ---------------------------------------------------------------------------------

QString CEditUI::GetClass() const { return QStringLiteral("Edit"); }

// The result is a void pointer to exactly the class asked for, so the caller must cast it back to
// CEditUI. The name is compared with case.
void* CEditUI::GetInterface(const QString& name)
{
    return name == QLatin1String("Edit") ? this : CLabelUI::GetInterface(name);
}

// Null while there is no widget; callers test for that and fall back to the stored members.
QLineEdit* CEditUI::GetLineEdit() { return qobject_cast<QLineEdit*>(m_widget.data()); }

QString CEditUI::GetText() const
{
    // The live widget is asked first, and m_text answers while there is none.
    if (auto* edit = qobject_cast<QLineEdit*>(m_widget.data())) return edit->text();
    return m_text;
}

void CEditUI::SetText(const QString& text)
{
    // A limit of 0 or less means unlimited. With m_maxChar 3, "12345" is stored as "123".
    m_text = text.left(m_maxChar > 0 ? m_maxChar : text.size());
    if (auto* edit = GetLineEdit()) {
        // QLineEdit::setText moves the cursor to the end and clears selection and undo history, so
        // equal text is not set again. It emits textChanged but not textEdited, so a change from
        // code refits the font without sending DUI_MSGTYPE_TEXTCHANGED.
        if (edit->text() != m_text) edit->setText(m_text);
    }
}

bool CEditUI::IsPasswordMode() const { return m_password; }
void CEditUI::SetPasswordMode(bool password)
{
    // Like the other setters here, this stores the value first and lets SyncWidget apply it, so it
    // also works before the widget exists.
    m_password = password;
    SyncWidget();
}
int CEditUI::GetMaxChar() const { return m_maxChar; }
void CEditUI::SetMaxChar(int count)
{
    m_maxChar = count;
    SyncWidget();
}
bool CEditUI::IsReadOnly() const { return m_readOnly; }
void CEditUI::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    SyncWidget();
}
void CEditUI::SetNumberOnly(bool numberOnly)
{
    m_numberOnly = numberOnly;
    SyncWidget();
}
void CEditUI::SetTipValue(const QString& tip)
{
    m_tipValue = tip;
    SyncWidget();
}

void CEditUI::SetFocus()
{
    // With OtherFocusReason QLineEdit leaves the selection alone, whereas focus by Tab would
    // select the whole text.
    if (auto* edit = GetLineEdit()) edit->setFocus(Qt::OtherFocusReason);
}

void CEditUI::SetAttribute(const QString& rawName, const QString& value)
{
    using E = CEditUI;
    // A label attribute that changes how the line edit is drawn; one of the
    // field's own look replaces the shared field style.
    static constexpr auto look = [](E& e, const char* name, const QString& v, bool ownFieldLook) {
        // The label parses and stores the value. The call names CLabelUI explicitly, because the
        // virtual one would find the same table entry again and recurse without end. The flag has
        // to be set before SyncWidget, which reads it to build the style sheet.
        e.CLabelUI::SetAttribute(QString::fromLatin1(name), v);
        if (ownFieldLook) e.m_ownFieldLook = true;
        e.SyncWidget();
    };
    // Built once and shared by all edits, so the handlers receive the control as a parameter. Keys
    // must be lower case, since the name is lowered before the lookup. "autofitfont" and
    // "minfontsize" each pass on the other's current value, so they may come in either order.
    static const AttributeTable<CEditUI> attributes{
        {"password", [](E& e, const QString& v) { e.SetPasswordMode(parseBool(v)); }},
        {"maxchar", [](E& e, const QString& v) { e.SetMaxChar(parseInt(v)); }},
        {"readonly", [](E& e, const QString& v) { e.SetReadOnly(parseBool(v)); }},
        {"numberonly", [](E& e, const QString& v) { e.SetNumberOnly(parseBool(v)); }},
        {"tipvalue", [](E& e, const QString& v) { e.SetTipValue(v); }},
        {"autofitfont", [](E& e, const QString& v) { e.SetAutoFitFont(parseBool(v), e.m_minFontSize); }},
        {"minfontsize", [](E& e, const QString& v) { e.SetAutoFitFont(e.m_autoFitFont, parseInt(v)); }},
        {"bkcolor", [](E& e, const QString& v) { look(e, "bkcolor", v, true); }},
        {"bordersize", [](E& e, const QString& v) { look(e, "bordersize", v, true); }},
        {"bordercolor", [](E& e, const QString& v) { look(e, "bordercolor", v, true); }},
        {"borderround", [](E& e, const QString& v) { look(e, "borderround", v, true); }},
        {"textcolor", [](E& e, const QString& v) { look(e, "textcolor", v, false); }},
        {"disabledtextcolor", [](E& e, const QString& v) { look(e, "disabledtextcolor", v, false); }},
        {"font", [](E& e, const QString& v) { look(e, "font", v, false); }},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CLabelUI::SetAttribute(name, value);
}

QWidget* CEditUI::CreateWidget(QWidget* parent)
{
    auto* edit = new EditWidget(this, parent);
    edit->setFrame(true);
    // Set before the connections below, so the initial text does not trigger them.
    edit->setText(m_text);
    // textEdited fires for the user's edits but not for setText. m_text must follow the typing,
    // because SyncWidget writes m_text back whenever it differs from the widget and would
    // otherwise undo it. The edit is the context object, so the connection ends with the widget.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString& text) {
        m_text = text;
        SendNotify(DUI_MSGTYPE_TEXTCHANGED);
    });
    QObject::connect(edit, &QLineEdit::returnPressed, edit, [this] { SendNotify(DUI_MSGTYPE_RETURN); });
    // Typed or set from code, the text may need a smaller font (autofitfont).
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this] { FitFont(); });
    edit->onResized = [this](EditWidget*) { FitFont(); };
    return edit;
}

bool CEditUI::IsAutoFitFont() const { return m_autoFitFont; }

void CEditUI::SetAutoFitFont(bool fit, int minPixelSize)
{
    m_autoFitFont = fit;
    // QFont needs a pixel size above zero, so 0 or a negative minimum becomes 1.
    m_minFontSize = std::max(1, minPixelSize);
    SyncWidget();
}

// Starts from the manager's font on each call and not from the widget's present one, so a shrunken
// font can grow back when text is deleted, the field widens or fitting is switched off. The
// measured text is displayText, which in password mode is the masking characters.
void CEditUI::FitFont()
{
    auto* edit = dynamic_cast<EditWidget*>(m_widget.data());
    if (!edit || !m_manager) return;
    QFont font = m_manager->GetFont(m_font);
    if (m_autoFitFont) {
        // Like a dialer's number field: the whole text stays in view, the
        // font getting smaller (down to the minimum size) as the text grows.
        const QString shown = edit->displayText();
        const int room = edit->textRoom();
        // The largest size from the minimum up that fits, found by halving
        // (a text's width grows with the size), so a skin font of any size
        // costs a few measurements.
        int size = font.pixelSize() > 0 ? font.pixelSize() : 13;
        // The minimum never enlarges the font: with a skin font of 8 and a minimum of 10, both
        // ends are 8 and the search is skipped.
        const int minimum = std::min(size, m_minFontSize);
        // Each probe leaves its size in font, so the chosen size must be set again after the
        // search.
        auto fits = [&](int pixels) {
            font.setPixelSize(pixels);
            return QFontMetrics(font).horizontalAdvance(shown) <= room;
        };
        // Empty text, a size already at the minimum and text that fits at full size all keep the
        // starting size.
        if (!shown.isEmpty() && size > minimum && !fits(size)) {
            int low = minimum;   // taken when nothing larger fits
            int high = size - 1; // the largest size still to try
            while (low < high) {
                // Rounds up, so that middle is above low and the loop always advances; rounding
                // down with low 13 and high 14 would try 13 forever. For size 20, minimum 10 and a
                // largest fitting size of 14, the probes are 15 (no), 12, 13 and 14 (yes), ending
                // at 14.
                const int middle = low + (high - low + 1) / 2;
                if (fits(middle)) low = middle;
                else high = middle - 1;
            }
            size = low;
        }
        font.setPixelSize(size);
    }
    if (edit->font() != font) edit->setFont(font);
}

// Applies every stored setting again, whichever one changed, so each step must be harmless when
// repeated.
void CEditUI::SyncWidget()
{
    CControlUI::SyncWidget();
    auto* edit = GetLineEdit();
    if (!edit) return;
    edit->setEchoMode(m_password ? QLineEdit::Password : QLineEdit::Normal);
    // 32767 is QLineEdit's own default length and stands for no limit.
    edit->setMaxLength(m_maxChar > 0 ? m_maxChar : 32767);
    edit->setReadOnly(m_readOnly);
    edit->setPlaceholderText(m_tipValue);
    // The presence of a validator marks the current mode, so repeated calls do not create another
    // one. It restrains typing; setText is not validated by Qt. The pattern also matches empty
    // text, so Return in an empty field is still reported.
    if (m_numberOnly && !edit->validator()) {
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    } else if (!m_numberOnly && edit->validator()) {
        edit->setValidator(nullptr);
    }
    Qt::Alignment align = Qt::AlignVCenter;
    // Centre wins when both flags are set, and left is the fallback when neither is.
    if (m_textStyle & DT_CENTER) align |= Qt::AlignHCenter;
    else if (m_textStyle & DT_RIGHT) align |= Qt::AlignRight;
    else align |= Qt::AlignLeft;
    edit->setAlignment(align);
    edit->setTextMargins(GetTextPadding());
    QString look;
    // Without a background colour the field is transparent, and a border without a colour gets a
    // default one. The rounding is given as the full width of the corner, so a width of 8 becomes
    // a radius of 4px.
    if (m_ownFieldLook) {
        // The field's own background and border instead of the shared ones,
        // in every state (hover and focus included).
        look = QStringLiteral("QLineEdit { background: %1; border: %2; border-radius: %3px; }")
                   .arg(m_bkColor ? cssColor(m_bkColor) : QStringLiteral("transparent"),
                        GetBorderSize() > 0 ? QStringLiteral("%1px solid %2").arg(GetBorderSize()).arg(
                                               cssColor(GetBorderColor() ? GetBorderColor() : 0xFFCFD9D9))
                                         : QStringLiteral("none"))
                   .arg(GetBorderRound().width() / 2);
    }
    applyTextColors(edit, "QLineEdit", m_textColor, m_disabledTextColor, look);
    // Covers text stored before the widget was in step; the comparison keeps cursor and selection
    // when nothing changed.
    if (edit->text() != m_text) edit->setText(m_text);
    // Comes last, because echo mode, margins, border and text all affect what FitFont measures.
    FitFont();
}

// Left empty because the Qt widget draws the whole field itself.
void CEditUI::DoPaint(QPainter&, const QRect&) {}

// ---- CRichEditUI ------------------------------------------------------------------------------

QString CRichEditUI::GetClass() const { return QStringLiteral("RichEdit"); }

void* CRichEditUI::GetInterface(const QString& name)
{
    return name == QLatin1String("RichEdit") ? this : CControlUI::GetInterface(name);
}

QTextEdit* CRichEditUI::GetTextEdit() { return qobject_cast<QTextEdit*>(m_widget.data()); }

QString CRichEditUI::GetText() const
{
    // Typing is not copied into m_text, so while the widget exists its document is the one to
    // read.
    if (auto* edit = qobject_cast<QTextEdit*>(m_widget.data())) return edit->toPlainText();
    return m_text;
}

void CRichEditUI::SetText(const QString& text)
{
    m_text = text;
    if (auto* edit = GetTextEdit()) edit->setPlainText(text);
}

void CRichEditUI::AppendText(const QString& text, bool scroll)
{
    auto* edit = GetTextEdit();
    if (!edit) {
        // Collected here until CreateWidget hands m_text to the new widget.
        m_text += text;
        return;
    }
    // A separate cursor on the document inserts at the end without replacing what the user has
    // selected. No line break is added, so a caller who wants a new line puts it into the text.
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    m_text = edit->toPlainText();
    if (scroll) {
        QScrollBar* bar = edit->verticalScrollBar();
        bar->setValue(bar->maximum());
        // The layout may still be growing, so the scroll is repeated once the event loop runs.
        // With edit as the context, the call is dropped if the widget is destroyed first.
        QTimer::singleShot(0, edit, [edit] {
            edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
        });
    }
}

int CRichEditUI::GetLineCount() const
{
    auto* edit = qobject_cast<QTextEdit*>(m_widget.data());
    // Without a widget there is no wrapping to count, so line breaks decide: "a\nb" gives 2 and
    // empty text gives 1.
    if (!edit) return static_cast<int>(m_text.count(QLatin1Char('\n'))) + 1;
    // Lines as shown: a paragraph that wraps counts with each of its lines,
    // so scrolling by the line count reaches the end of a long message.
    QTextDocument* document = edit->document();
    document->documentLayout()->documentSize(); // lays the whole text out
    int lines = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        // A paragraph without laid-out lines still counts as one. A paragraph wrapped into three
        // lines followed by an empty one gives 4.
        lines += std::max(1, layout ? layout->lineCount() : 0);
    }
    return std::max(1, lines);
}

QSize CRichEditUI::GetScrollPos() const
{
    auto* edit = qobject_cast<QTextEdit*>(m_widget.data());
    if (!edit) return QSize(0, 0);
    // The size serves as a pair: width is the horizontal and height the vertical position.
    // GetScrollRange and SetScrollPos use the same order.
    return QSize(edit->horizontalScrollBar()->value(), edit->verticalScrollBar()->value());
}

QSize CRichEditUI::GetScrollRange() const
{
    auto* edit = qobject_cast<QTextEdit*>(m_widget.data());
    if (!edit) return QSize(0, 0);
    return QSize(edit->horizontalScrollBar()->maximum(), edit->verticalScrollBar()->maximum());
}

void CRichEditUI::SetScrollPos(QSize pos)
{
    auto* edit = GetTextEdit();
    if (!edit) return;
    // A scroll bar clamps to its current range. If the maximum is 200, a request for 500 stops at
    // 200 now and reaches 500 in the repeated call once the maximum has grown that far.
    edit->horizontalScrollBar()->setValue(pos.width());
    edit->verticalScrollBar()->setValue(pos.height());
    // The scroll range grows when the text's layout catches up; apply the
    // request again then so a position past the old end still arrives.
    const QSize wanted = pos;
    QTimer::singleShot(0, edit, [edit, wanted] {
        edit->horizontalScrollBar()->setValue(wanted.width());
        edit->verticalScrollBar()->setValue(wanted.height());
    });
}

bool CRichEditUI::IsReadOnly() const { return m_readOnly; }
void CRichEditUI::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    SyncWidget();
}
void CRichEditUI::SetWordWrap(bool wrap)
{
    m_wordWrap = wrap;
    SyncWidget();
}
void CRichEditUI::SetTextColor(ARGB color)
{
    m_textColor = color;
    SyncWidget();
}
void CRichEditUI::SetFont(int index)
{
    m_font = index;
    SyncWidget();
}

void CRichEditUI::SetFocus()
{
    if (auto* edit = GetTextEdit()) edit->setFocus(Qt::OtherFocusReason);
}

void CRichEditUI::SetAttribute(const QString& rawName, const QString& value)
{
    using R = CRichEditUI;
    // Accepted without effect: the field is always multi-line plain text.
    static constexpr auto accepted = acceptWithoutEffect<R>;
    // The entries without effect are listed so that their names count as handled and are not
    // passed on to CControlUI.
    static const AttributeTable<CRichEditUI> attributes{
        {"readonly", [](R& r, const QString& v) { r.SetReadOnly(parseBool(v)); }},
        {"wordwrap", [](R& r, const QString& v) { r.SetWordWrap(parseBool(v)); }},
        {"vscrollbar", [](R& r, const QString& v) {
             r.m_vscroll = parseBool(v);
             r.SyncWidget();
         }},
        {"hscrollbar", [](R& r, const QString& v) {
             r.m_hscroll = parseBool(v);
             r.SyncWidget();
         }},
        {"textcolor", [](R& r, const QString& v) { r.SetTextColor(parseColor(v)); }},
        {"font", [](R& r, const QString& v) { r.SetFont(parseInt(v)); }},
        {"multiline", accepted},
        {"rich", accepted},
        {"autovscroll", accepted},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CControlUI::SetAttribute(name, value);
}

QWidget* CRichEditUI::CreateWidget(QWidget* parent)
{
    auto* edit = new RichWidget(this, parent);
    // Pasted or dropped formatted text is reduced to plain text.
    edit->setAcceptRichText(false);
    edit->setPlainText(m_text);
    return edit;
}

// Leaves the text alone, unlike the one-line edit: typing does not reach m_text, so writing it
// back here could discard what the user entered.
void CRichEditUI::SyncWidget()
{
    CControlUI::SyncWidget();
    auto* edit = GetTextEdit();
    if (!edit) return;
    edit->setReadOnly(m_readOnly);
    edit->setLineWrapMode(m_wordWrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    edit->setVerticalScrollBarPolicy(m_vscroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(m_hscroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    applyTextLook(edit, "QTextEdit", m_manager, m_font, m_textColor);
}

// ---- CComboUI ---------------------------------------------------------------------------------

CComboUI::~CComboUI()
{
    // The combo owns its items, which are held as plain pointers, from a successful AddAt until
    // they are removed or the combo is destroyed.
    for (CListLabelElementUI* item : m_items) delete item;
}

QString CComboUI::GetClass() const { return QStringLiteral("Combo"); }

void* CComboUI::GetInterface(const QString& name)
{
    return name == QLatin1String("Combo") ? this : CControlUI::GetInterface(name);
}

QComboBox* CComboUI::GetComboBox() { return qobject_cast<QComboBox*>(m_widget.data()); }

QString CComboUI::GetText() const
{
    // No selection is -1 and gives an empty string.
    if (m_curSel < 0 || m_curSel >= GetCount()) return QString();
    return m_items[static_cast<size_t>(m_curSel)]->GetText();
}

int CComboUI::GetCount() const { return static_cast<int>(m_items.size()); }

CControlUI* CComboUI::GetItemAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)] : nullptr;
}

bool CComboUI::Add(CControlUI* item)
{
    return AddAt(item, GetCount());
}

bool CComboUI::AddAt(CControlUI* item, int index)
{
    // Takes list label elements and refuses other controls. When it returns false the item was not
    // taken over and still belongs to the caller. An index equal to the count appends.
    auto* label = dynamic_cast<CListLabelElementUI*>(item);
    if (!label || index < 0 || index > GetCount()) return false;
    m_items.insert(m_items.begin() + index, label);
    label->m_manager = m_manager;
    // Keeps the same item selected as it moves down: with item 2 selected, inserting at 1 makes
    // the selection 3.
    if (m_curSel >= index) ++m_curSel;
    const bool initiallySelected = label->IsSelected();
    RebuildItems();
    // An item already marked as selected when added becomes the selection, without taking focus or
    // notifying. The rebuild has to come first, so that the Qt list has a row at this index.
    if (initiallySelected) SelectItem(index, false, false);
    return true;
}

CListLabelElementUI* CComboUI::AddItem(const QString& text)
{
    auto* item = new CListLabelElementUI;
    // The text is set before adding, because Add copies it into the Qt list. The combo owns the
    // returned item.
    item->SetText(text);
    Add(item);
    return item;
}

bool CComboUI::RemoveAt(int index)
{
    if (index < 0 || index >= GetCount()) return false;
    delete m_items[static_cast<size_t>(index)];
    m_items.erase(m_items.begin() + index);
    // Removing the selected item clears the selection without a notification; removing an earlier
    // one shifts it, so 3 becomes 2 after removing item 1.
    if (m_curSel == index) m_curSel = -1;
    else if (m_curSel > index) --m_curSel;
    RebuildItems();
    return true;
}

void CComboUI::RemoveAll()
{
    for (CListLabelElementUI* item : m_items) delete item;
    m_items.clear();
    m_curSel = -1;
    RebuildItems();
}

int CComboUI::GetCurSel() const { return m_curSel; }

bool CComboUI::SelectItem(int index, bool takeFocus, bool sendNotify)
{
    // -1 is valid and clears the selection.
    if (index < -1 || index >= GetCount()) return false;
    // Selecting the current item again succeeds but neither moves the focus nor notifies. This
    // also ends the round trip when a change comes from the widget.
    if (index == m_curSel) return true;
    const int old = m_curSel;
    m_curSel = index;
    for (size_t i = 0; i < m_items.size(); ++i) m_items[i]->m_selected = static_cast<int>(i) == index;
    if (auto* combo = GetComboBox()) {
        // setCurrentIndex emits currentIndexChanged, and the flag stops the handler from calling
        // SelectItem again for a change made here.
        m_syncing = true;
        combo->setCurrentIndex(index);
        m_syncing = false;
        if (takeFocus) combo->setFocus();
    }
    if (sendNotify) {
        // Sent last, so a receiver sees the new selection everywhere. It carries the new index
        // first and then the old one, either of which can be -1.
        SendNotify(DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(index), static_cast<LPARAM>(old));
    }
    return true;
}

void CComboUI::SetAttribute(const QString& rawName, const QString& value)
{
    using K = CComboUI;
    // Accepted without effect: the drop-down is Qt's own.
    static constexpr auto accepted = acceptWithoutEffect<K>;
    static const AttributeTable<CComboUI> attributes{
        {"textcolor", [](K& k, const QString& v) {
             k.m_textColor = parseColor(v);
             k.SyncWidget();
         }},
        {"font", [](K& k, const QString& v) {
             k.m_font = parseInt(v);
             k.SyncWidget();
         }},
        {"dropboxsize", accepted},
        {"itemfont", accepted},
        {"itemtextcolor", accepted},
        {"textpadding", accepted},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CControlUI::SetAttribute(name, value);
}

QWidget* CComboUI::CreateWidget(QWidget* parent)
{
    auto* combo = new ComboWidget(this, parent);
    combo->setEditable(false);
    // Reached by the user's choice in the drop-down; changes made by the control itself are
    // filtered out by m_syncing.
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this](int index) {
        if (!m_syncing) SelectItem(index);
    });
    return combo;
}

void CComboUI::SyncWidget()
{
    CControlUI::SyncWidget();
    if (auto* combo = GetComboBox()) applyTextLook(combo, "QComboBox", m_manager, m_font, m_textColor);
    // CreateWidget leaves the drop-down empty, so this is where a new widget gets its items.
    RebuildItems();
}

void CComboUI::RebuildItems()
{
    auto* combo = GetComboBox();
    if (!combo) return;
    // clear() and the first addItem change Qt's current index by themselves. Without the flag
    // those signals would reach SelectItem, overwrite m_curSel and send false selection
    // notifications.
    m_syncing = true;
    combo->clear();
    for (CListLabelElementUI* item : m_items) combo->addItem(item->GetText());
    // Needed even for -1, because Qt selects the first item added to an empty combo box.
    combo->setCurrentIndex(m_curSel);
    m_syncing = false;
}

} // namespace corvid
