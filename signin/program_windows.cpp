/*
 * Binds the openers for the account menu, contact editor, chat and sign-in window to the concrete
 * classes, so code that holds only the openers can reach those windows without their headers.
 */
#include "program_windows.h"

#include "address_book_dialog.h"
#include "login_win.h"
#include "main_meun.h"
#include "ov_dialog.h"
#include "ovui.h"
#include "window_openers.h"

namespace corvid {

void installWindowOpeners()
{
    WindowOpeners& openers = windowOpeners();
    openers.accountMenu = [](OVUI& phone, const QString& page) { return MainMeun::open(phone, page) != nullptr; };
    openers.contactEditor = [](OVUI& phone, const QString& mode) {
        return addressBookDialog::open(phone, mode) != nullptr;
    };
    openers.chat = [](OVUI& phone, const QString& title, const QString& ownLabel) {
        OVDialog::open(title, ownLabel, &phone);
    };
    // A null window is reported as false before anything is shown.
    openers.signIn = [] {
        LoginWin* signIn = LoginWin::open(nullptr, true);
        if (!signIn) return false;
        signIn->ShowWindow(true, true);
        signIn->SetForegroundWindow();
        return true;
    };
}

} // namespace corvid
