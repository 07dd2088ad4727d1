#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>

#include <atomic>

#include "ui_internal.h"
#include "ui_manager.h"

namespace corvid {

using namespace detail;

namespace {
std::atomic<std::uint64_t> serialCounter{0};
}

// ---- ControlWidget ----------------------------------------------------------------

namespace detail {

ControlWidget::ControlWidget(CControlUI* control, QWidget* parent)
    : QWidget(parent), m_control(control)
{
    setAttribute(Qt::WA_Hover, false);
    setFocusPolicy(Qt::NoFocus);
}

void ControlWidget::paintEvent(QPaintEvent*)
{
    if (!m_control) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    ControlAccess::paintTo(m_control, painter, rect());
}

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
        auto call = std::move(onFirstShow);
        onFirstShow = nullptr;
        call();
    }
}

} // namespace detail

// ---- CControlUI --------------------------------------------------------------------

CControlUI::CControlUI() : m_serial(++serialCounter) {}

CControlUI::~CControlUI()
{
    if (m_manager) m_manager->ReapObjects(this);
    if (m_widget) {
        if (auto* cw = dynamic_cast<ControlWidget*>(m_widget.data())) cw->detach();
        m_widget->setProperty("corvid_control", QVariant());
        delete m_widget.data();
    }
}

QString CControlUI::GetClass() const { return QStringLiteral("Control"); }

void* CControlUI::GetInterface(const QString& name)
{
    return name == QLatin1String("Control") ? this : nullptr;
}

QString CControlUI::GetName() const { return m_name; }
void CControlUI::SetName(const QString& name) { m_name = name; }
QString CControlUI::GetText() const { return m_text; }

void CControlUI::SetText(const QString& text)
{
    if (m_text == text) return;
    m_text = text;
    Invalidate();
}

QString CControlUI::GetToolTip() const { return m_tooltip; }

void CControlUI::SetToolTip(const QString& tip)
{
    m_tooltip = tip;
    if (m_widget) m_widget->setToolTip(tip);
}

QString CControlUI::GetUserData() const { return m_userData; }
void CControlUI::SetUserData(const QString& data) { m_userData = data; }
std::uintptr_t CControlUI::GetTag() const { return m_tag; }
void CControlUI::SetTag(std::uintptr_t tag) { m_tag = tag; }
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
    if (m_widget->focusPolicy() == Qt::NoFocus) m_widget->setFocusPolicy(Qt::TabFocus);
    m_widget->setFocus(Qt::OtherFocusReason);
}

int CControlUI::GetFixedWidth() const { return m_fixedWidth; }
void CControlUI::SetFixedWidth(int width)
{
    m_fixedWidth = std::max(0, width);
    NeedParentUpdate();
}
int CControlUI::GetFixedHeight() const { return m_fixedHeight; }
void CControlUI::SetFixedHeight(int height)
{
    m_fixedHeight = std::max(0, height);
    NeedParentUpdate();
}
int CControlUI::GetMinWidth() const { return m_minWidth; }
void CControlUI::SetMinWidth(int width)
{
    m_minWidth = std::max(0, width);
    NeedParentUpdate();
}
int CControlUI::GetMaxWidth() const { return m_maxWidth; }
void CControlUI::SetMaxWidth(int width)
{
    m_maxWidth = std::max(0, width);
    NeedParentUpdate();
}
int CControlUI::GetMinHeight() const { return m_minHeight; }
void CControlUI::SetMinHeight(int height)
{
    m_minHeight = std::max(0, height);
    NeedParentUpdate();
}
int CControlUI::GetMaxHeight() const { return m_maxHeight; }
void CControlUI::SetMaxHeight(int height)
{
    m_maxHeight = std::max(0, height);
    NeedParentUpdate();
}
QPoint CControlUI::GetFixedXY() const { return m_fixedXY; }
void CControlUI::SetFixedXY(QPoint xy)
{
    m_fixedXY = xy;
    NeedParentUpdate();
}
bool CControlUI::IsFloat() const { return m_float; }
void CControlUI::SetFloat(bool isFloat)
{
    if (m_float == isFloat) return;
    m_float = isFloat;
    NeedParentUpdate();
}
QMargins CControlUI::GetPadding() const { return m_padding; }
void CControlUI::SetPadding(QMargins padding)
{
    m_padding = padding;
    NeedParentUpdate();
}

QRect CControlUI::GetPos() const
{
    if (m_manager && m_manager->IsUpdateNeeded() && IsAttached()) m_manager->UpdateLayout();
    return m_rcItem;
}

void CControlUI::SetPos(const QRect& rc)
{
    m_fixedXY = rc.topLeft();
    m_fixedWidth = std::max(0, rc.width());
    m_fixedHeight = std::max(0, rc.height());
    NeedParentUpdate();
}

ARGB CControlUI::GetBkColor() const { return m_bkColor; }
void CControlUI::SetBkColor(ARGB color)
{
    m_bkColor = color;
    if (!m_applyingDefaults) m_explicitAttributes << QStringLiteral("bkcolor");
    Invalidate();
}
QString CControlUI::GetBkImage() const { return m_bkImage; }
void CControlUI::SetBkImage(const QString& image)
{
    m_bkImage = image;
    if (!m_applyingDefaults) m_explicitAttributes << QStringLiteral("bkimage");
    Invalidate();
}
ARGB CControlUI::GetBorderColor() const { return m_borderColor; }
void CControlUI::SetBorderColor(ARGB color)
{
    m_borderColor = color;
    Invalidate();
}
int CControlUI::GetBorderSize() const { return m_borderSize; }
void CControlUI::SetBorderSize(int size)
{
    m_borderSize = std::max(0, size);
    if (!m_applyingDefaults) m_explicitAttributes << QStringLiteral("bordersize");
    Invalidate();
}
QSize CControlUI::GetBorderRound() const { return m_borderRound; }
void CControlUI::SetBorderRound(QSize round)
{
    m_borderRound = round;
    MarkSet("borderround");
    Invalidate();
}

CControlUI* CControlUI::GetParent() const { return m_parent; }
CPaintManagerUI* CControlUI::GetManager() const { return m_manager; }
CControlUI* CControlUI::FindSubControl(const QString&) const { return nullptr; }

void CControlUI::SetAttribute(const QString& rawName, const QString& value)
{
    const QString name = rawName.toLower();
    if (!m_applyingDefaults && name != QLatin1String("style")) m_explicitAttributes << name;
    if (name == QLatin1String("name")) SetName(value);
    else if (name == QLatin1String("text")) SetText(value);
    else if (name == QLatin1String("tooltip")) SetToolTip(value);
    else if (name == QLatin1String("userdata")) SetUserData(value);
    else if (name == QLatin1String("visible")) SetVisible(parseBool(value));
    else if (name == QLatin1String("enabled")) SetEnabled(parseBool(value));
    else if (name == QLatin1String("float")) SetFloat(parseBool(value));
    else if (name == QLatin1String("pos")) {
        const Ltrb r = parseLtrb(value);
        m_fixedXY = QPoint(r.l, r.t);
        m_fixedWidth = std::max(0, r.r - r.l);
        m_fixedHeight = std::max(0, r.b - r.t);
        NeedParentUpdate();
    } else if (name == QLatin1String("width")) SetFixedWidth(parseInt(value));
    else if (name == QLatin1String("height")) SetFixedHeight(parseInt(value));
    else if (name == QLatin1String("minwidth")) SetMinWidth(parseInt(value));
    else if (name == QLatin1String("maxwidth")) SetMaxWidth(parseInt(value));
    else if (name == QLatin1String("minheight")) SetMinHeight(parseInt(value));
    else if (name == QLatin1String("maxheight")) SetMaxHeight(parseInt(value));
    else if (name == QLatin1String("padding")) SetPadding(parseMargins(value));
    else if (name == QLatin1String("bkcolor") || name == QLatin1String("bkcolor1")) {
        m_bkColor = parseColor(value);
        Invalidate();
    } else if (name == QLatin1String("bkimage")) {
        m_bkImage = value;
        Invalidate();
    } else if (name == QLatin1String("bordercolor")) SetBorderColor(parseColor(value));
    else if (name == QLatin1String("focusbordercolor")) {
        m_focusBorderColor = parseColor(value);
        Invalidate();
    } else if (name == QLatin1String("bordersize")) {
        m_borderSize = std::max(0, parseInt(value));
        Invalidate();
    } else if (name == QLatin1String("borderround")) SetBorderRound(parseSize(value));
    else if (name == QLatin1String("keyboard")) m_keyboardEnabled = parseBool(value);
    else if (name == QLatin1String("cursor")) {
        m_handCursor = value.trimmed().toLower() == QLatin1String("hand");
        SyncWidget();
    } else if (name == QLatin1String("style")) {
        const QStringList styles = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!m_manager) {
            m_pendingStyles << styles;
            return;
        }
        const bool wasApplying = m_applyingDefaults;
        m_applyingDefaults = true;
        for (const QString& style : styles) {
            for (const auto& [attr, val] : parseAttributeList(m_manager->GetStyle(style))) {
                if (!m_explicitAttributes.contains(attr.toLower())) SetAttribute(attr, val);
            }
        }
        m_applyingDefaults = wasApplying;
    }
}

void CControlUI::ApplyAttributeList(const QString& list)
{
    for (const auto& [name, value] : parseAttributeList(list)) SetAttribute(name, value);
}

void CControlUI::ApplyDefaults()
{
    if (m_defaultsApplied || !m_manager) return;
    m_defaultsApplied = true;
    const bool wasApplying = m_applyingDefaults;
    m_applyingDefaults = true;
    for (const auto& [attr, val] : parseAttributeList(m_manager->GetDefaultAttributeList(GetClass()))) {
        if (!m_explicitAttributes.contains(attr.toLower())) SetAttribute(attr, val);
    }
    const QStringList styles = std::exchange(m_pendingStyles, {});
    if (!styles.isEmpty()) SetAttribute(QStringLiteral("style"), styles.join(QLatin1Char(' ')));
    m_applyingDefaults = wasApplying;
}

bool CControlUI::Activate()
{
    return IsVisible() && IsEnabled();
}

void CControlUI::NeedParentUpdate()
{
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

QWidget* CControlUI::GetWidget() { return m_widget; }

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent)
{
    m_manager = manager;
    m_parent = parent;
    if (manager) ApplyDefaults();
}

void CControlUI::SetItemPos(const QRect& rc)
{
    m_rcItem = rc;
    if (m_widget) {
        const QRect local = LocalRect(rc);
        if (m_widget->geometry() != local) m_widget->setGeometry(local);
        m_widget->update();
    }
}

QSize CControlUI::EstimateSize(QSize) const
{
    return QSize(m_fixedWidth, m_fixedHeight);
}

std::uint64_t CControlUI::GetSerial() const { return m_serial; }

bool CControlUI::IsAttached() const
{
    if (!m_manager) return false;
    const CControlUI* c = this;
    while (c->m_parent) c = c->m_parent;
    return m_manager->GetRoot() == c;
}

void CControlUI::AttachWidget(QWidget* parentWidget)
{
    if (!parentWidget) return;
    if (!m_widget) {
        m_widget = CreateWidget(parentWidget);
        m_widget->setProperty("corvid_control",
                              QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(this)));
    } else if (m_widget->parentWidget() != parentWidget) {
        m_widget->setParent(parentWidget);
    }
    SyncWidget();
    m_widget->setVisible(m_visible);
}

QPoint CControlUI::ChildOrigin() const { return m_rcItem.topLeft(); }

QWidget* CControlUI::CreateWidget(QWidget* parent)
{
    return new ControlWidget(this, parent);
}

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
    m_widget->setToolTip(m_tooltip);
    if (m_handCursor) m_widget->setCursor(Qt::PointingHandCursor);
    m_widget->update();
}

void CControlUI::PaintBackground(QPainter& painter, const QRect& rc, ARGB color)
{
    if ((color >> 24) == 0) return;
    if (m_borderRound.width() > 0 || m_borderRound.height() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rc), m_borderRound.width() / 2.0, m_borderRound.height() / 2.0);
        painter.fillPath(path, toColor(color));
    } else {
        painter.fillRect(rc, toColor(color));
    }
}

bool CControlUI::DrawImage(QPainter& painter, const QRect& rc, const QString& image)
{
    if (image.isEmpty() || !m_manager) return false;
    const ImageSpec imageSpec = parseImage(image);
    const QString path = m_manager->ResolveFile(imageSpec.file);
    if (path.isEmpty()) return false;
    drawImage(painter, rc, path, imageSpec);
    return true;
}

void CControlUI::DoPaint(QPainter& painter, const QRect& rc)
{
    PaintBackground(painter, rc, m_bkColor);
    DrawImage(painter, rc, m_bkImage);
    const ARGB border = (m_focused && m_focusBorderColor) ? m_focusBorderColor : m_borderColor;
    if (m_borderSize > 0 && (border >> 24) != 0) {
        QPen pen(toColor(border));
        pen.setWidth(m_borderSize);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const qreal half = m_borderSize / 2.0;
        const QRectF r = QRectF(rc).adjusted(half, half, -half, -half);
        if (m_borderRound.width() > 0) {
            painter.drawRoundedRect(r, m_borderRound.width() / 2.0, m_borderRound.height() / 2.0);
        } else {
            painter.drawRect(r);
        }
    }
}

bool CControlUI::OnMousePress(QMouseEvent*) { return false; }
bool CControlUI::OnMouseRelease(QMouseEvent*) { return false; }
bool CControlUI::OnMouseDoubleClick(QMouseEvent*) { return false; }

void CControlUI::OnHover(bool hot)
{
    if (m_hot == hot) return;
    m_hot = hot && m_enabled;
    if (!hot) m_pushed = false;
    Invalidate();
}

void CControlUI::OnFocusChanged(bool focused)
{
    m_focused = focused;
    if (m_manager) m_manager->SetFocusState(this, focused);
    Invalidate();
}

void CControlUI::SendNotify(const QString& type, WPARAM wParam, LPARAM lParam)
{
    if (m_manager) m_manager->SendNotify(this, type, wParam, lParam);
}

QRect CControlUI::LocalRect(const QRect& windowRect) const
{
    const QPoint origin = m_parent ? m_parent->ChildOrigin() : QPoint(0, 0);
    return windowRect.translated(-origin);
}

} // namespace corvid
