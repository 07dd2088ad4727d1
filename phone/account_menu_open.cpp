// Opening the account menu from the phone window (its menu button, its logo
// and the tray menu's "设置菜单").
#include "main_meun.h"
#include "ovui.h"

namespace corvid {

void OVUI::openAccountMenu(const QString& page)
{
    if (m_menuOpen) return;
    m_menuOpen = true;
    auto* menu = new MainMeun;
    menu->m_page = page;
    menu->m_phoneWindow = this;
    if (menu->Create(m_hWnd, QStringLiteral("设置菜单"), UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) == noWindow) {
        // No window, so nothing will ever clear the flag: the menu stays
        // closed and can be asked for again.
        delete menu;
        m_menuOpen = false;
        return;
    }
    menu->CenterWindow();
    if (menu->m_menuTabs && menu->m_menuTabs->GetCurSel() != 0) {
        if (menu->m_infoOption) menu->m_infoOption->Selected(true);
        menu->m_menuTabs->SelectItem(0);
    }
}

} // namespace corvid
