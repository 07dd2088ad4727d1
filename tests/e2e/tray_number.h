#pragma once
// The number the phone window shows as its account's: the one in its
// notification area tooltip ("禾音网络电话 <number>" over the line's state),
// brought up to date first. "" without a tray icon of the window.
#include <QString>

#include "desktop.h"
#include "ovui.h"

namespace corvid::e2etest {

inline QString trayNumberOf(OVUI& window)
{
    window.showRegistration();
    for (const TrayIconSpec& icon : trayIcons()) {
        if (icon.owner != window.GetHWND() || icon.id != trayIconId) continue;
        return icon.tip.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), 1);
    }
    return {};
}

} // namespace corvid::e2etest
