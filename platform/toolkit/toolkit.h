#pragma once
// The window toolkit: include this one header.
//
//   ui_base.h      message numbers, virtual keys, styles, notification types
//   ui_controls.h  CControlUI and its kinds
//   ui_manager.h   CPaintManagerUI, TNotifyUI, option groups, control timers
//   ui_builder.h   CDialogBuilder (skin XML)
//   ui_window.h    CWindowWnd, WindowImplBase
//
// Skin format and attribute vocabulary: README.md in this folder.
#include <QApplication>

#include <memory>

#include "ui_base.h"
#include "ui_builder.h"
#include "ui_controls.h"
#include "ui_manager.h"
#include "ui_message_box.h"
#include "ui_request.h"
#include "ui_window.h"
#include "window_messages.h"

namespace corvid {

// Prepares Qt for the toolkit before the application object exists
// (attributes the web view needs, its sandbox when run as root).
void prepareToolkitApplication();

// Creates the QApplication of the client (calls prepareToolkitApplication),
// applies the shared style (the CJK font, colours, edits, menus) and makes
// the toolkit's own message box (ui_message_box.h) the presenter of
// messageBox. The message loop then ends only with postQuitMessage (not
// when the last window closes). Keep the returned object alive for the
// program's lifetime.
std::unique_ptr<QApplication> createToolkitApplication(int& argc, char** argv);

// Applies the shared style to an existing application (tests that created
// their own QApplication) and installs the desktop's message box and key
// sound presenters. Idempotent.
void applyToolkitStyle();

// Name of the font family every skin uses by default ("WenQuanYi Micro Hei").
QString toolkitFontFamily();

} // namespace corvid
