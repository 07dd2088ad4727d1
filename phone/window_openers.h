#pragma once
// The windows the phone window opens without knowing them: the account menu,
// the contact editor, the chat dialog and the sign-in window of a change of
// user. Their folders use the phone window; it reaches them only through
// these functions, which the program sets once at start, before any phone
// window exists (installWindowOpeners, signin/program_windows.h).
//
// Interface thread only. An opener that was never set opens nothing.
#include <QString>

#include <functional>

namespace corvid {

class OVUI;

struct WindowOpeners {
    // Creates, centres and shows the account menu of the phone window on its
    // first page (page: what the caller asked for). false: no window.
    std::function<bool(OVUI& phone, const QString& page)> accountMenu;
    // Creates and shows a contact editor for the mode ("add",
    // "add_from_callling" or "edit"). false: no window.
    std::function<bool(OVUI& phone, const QString& mode)> contactEditor;
    // Opens a chat dialog with the title, the subscriber's own number
    // labelling what they send.
    std::function<void(OVUI& phone, const QString& title, const QString& ownLabel)> chat;
    // Opens a fresh sign-in window, shown and in front, whose next sign-in
    // registers the SIP account again. false: no window.
    std::function<bool()> signIn;
};

// The process's openers.
WindowOpeners& windowOpeners();

} // namespace corvid
