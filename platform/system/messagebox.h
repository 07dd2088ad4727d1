#pragma once
// Modal message boxes behind a replaceable presenter. The desktop library
// installs the default presenter (a Qt dialog on the interface thread; a call
// from a worker thread is marshalled there and the worker waits for the
// answer). Without one, a box answers as one closed without a button: Ok for
// Ok, Cancel for OkCancel, No for YesNo. Tests install a recording presenter.
#include <QString>
#include <functional>

#include "window_handle.h"

namespace corvid {

enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    WindowHandle owner = noWindow;
    QString text;
    QString caption;
    MessageButtons buttons = MessageButtons::Ok;
};

using MessageBoxPresenter = std::function<MessageAnswer(const MessageBoxRequest&)>;

// Shows one box and returns the user's answer. Safe from any thread.
MessageAnswer messageBox(WindowHandle owner, const QString& text, const QString& caption,
                         MessageButtons buttons);

// The answer of a box closed without a button, and of one nobody can see:
// Ok for Ok, Cancel for OkCancel, No for YesNo.
MessageAnswer closedBoxAnswer(MessageButtons buttons);

// Installs a presenter; an empty one restores the default. Returns the previous one.
MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter presenter);

// Installs the default presenter (the desktop library's); an empty one leaves
// none. Returns the previous one.
MessageBoxPresenter setDefaultMessageBoxPresenter(MessageBoxPresenter presenter);

} // namespace corvid
