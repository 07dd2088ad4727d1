// The process's window openers, and the phone window's account menu (its
// menu button, its logo and the tray menu's "设置菜单"): one at a time.
#include "window_openers.h"

#include "ovui.h"

namespace corvid {

WindowOpeners& windowOpeners()
{
    static WindowOpeners openers;
    return openers;
}

void OVUI::openAccountMenu(const QString& page)
{
    if (m_menuOpen || !windowOpeners().accountMenu) return;
    m_menuOpen = true;
    // No window, so nothing will ever clear the flag: the menu stays closed
    // and can be asked for again.
    if (!windowOpeners().accountMenu(*this, page)) m_menuOpen = false;
}

} // namespace corvid
