#pragma once
// The program's wiring of its windows: the one place below the entry point
// that knows every window folder. The phone window opens the others through
// the openers this sets (phone/window_openers.h).
namespace corvid {

// Sets the window openers to the program's windows. Once at start, before
// the first phone window; again changes nothing. Interface thread.
void installWindowOpeners();

} // namespace corvid
