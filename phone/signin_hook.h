#pragma once
// The phone window goes back to the sign-in window on a change of user, but
// the phone library does not link the sign-in library (which links it). The
// sign-in library installs the opener here; the phone window only calls it.
#include <functional>

namespace corvid {

// Opens a fresh sign-in window (centred, shown, focused) whose next sign-in
// registers the SIP account again. Returns false when it could not be opened.
using SignInWindowOpener = std::function<bool()>;

inline SignInWindowOpener& signInWindowOpener()
{
    static SignInWindowOpener opener;
    return opener;
}

// Installs the opener; an empty one removes it. Returns the previous one.
inline SignInWindowOpener setSignInWindowOpener(SignInWindowOpener opener)
{
    SignInWindowOpener previous = std::move(signInWindowOpener());
    signInWindowOpener() = std::move(opener);
    return previous;
}

// Runs the installed opener; false when none is installed.
inline bool openSignInWindow()
{
    const SignInWindowOpener& opener = signInWindowOpener();
    return opener ? opener() : false;
}

} // namespace corvid
