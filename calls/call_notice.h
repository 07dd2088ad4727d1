#pragma once
// The desktop notification shown from the tray icon when a call comes in
// while the phone window is hidden. Replaceable, so tests can observe it.
#include <QString>

#include <functional>

namespace corvid {

using CallNoticePresenter = std::function<void(const QString& title, const QString& text)>;

// Shows the notice; the default presenter shows a message of the program's
// tray icon (nothing where the desktop has no notification area).
void showCallNotice(const QString& title, const QString& text);
// Installs a presenter; an empty one restores the default. Returns the previous one.
CallNoticePresenter setCallNoticePresenter(CallNoticePresenter presenter);

} // namespace corvid
