// Opening the account menu for the phone window (its menu button, its logo
// and the tray menu's "设置菜单" reach it through the window openers).
#include "main_meun.h"
#include "ovui.h"

namespace corvid {

MainMeun* MainMeun::open(OVUI& phone, const QString& page)
{
    auto* menu = new MainMeun;
    menu->m_page = page;
    menu->m_phoneWindow = &phone;
    if (menu->Create(phone.m_hWnd, QStringLiteral("设置菜单"), UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) == noWindow) {
        delete menu;
        return nullptr;
    }
    menu->CenterWindow();
    if (menu->m_menuTabs && menu->m_menuTabs->GetCurSel() != 0) {
        if (menu->m_infoOption) menu->m_infoOption->Selected(true);
        menu->m_menuTabs->SelectItem(0);
    }
    return menu;
}

} // namespace corvid
