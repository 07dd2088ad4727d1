/*
 * Marks a control and its window busy in begin() and undoes that in end(), which gives back the
 * saved state only while the window exists.
 */
#include "ui_request.h"

#include <QWidget>

#include "ui_controls.h"
#include "window_messages.h"

namespace corvid {

void WindowRequest::begin(WindowHandle window, CControlUI* control, const QString& busyText)
{
    m_busy = true;
    m_control = control;
    m_textChanged = false;
    if (control) {
        m_savedEnabled = control->IsEnabled();
        control->SetEnabled(false);
        if (!busyText.isEmpty()) {
            m_savedText = control->GetText();
            control->SetText(busyText);
            m_textChanged = true;
        }
    }
    if (QWidget* widget = windowWidget(window)) widget->setCursor(Qt::BusyCursor);
}

bool WindowRequest::end(WindowHandle window)
{
    // Cleared before the window check, so the object accepts a new start() even when its window is
    // gone, and done() may already start the next request.
    m_busy = false;
    CControlUI* control = m_control;
    m_control = nullptr;
    if (!isWindow(window)) return false; // its controls are gone with it
    if (control) {
        if (m_textChanged) control->SetText(m_savedText);
        control->SetEnabled(m_savedEnabled);
    }
    if (QWidget* widget = windowWidget(window)) widget->unsetCursor();
    return true;
}

} // namespace corvid
