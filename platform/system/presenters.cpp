// The message-box function and the sound player of the headless core: each
// call goes to the installed presenter, else to the default one the desktop
// library installs, else to the answer of a box nobody can see.
#include "messagebox.h"
#include "replaceable.h"
#include "sound.h"

namespace corvid {
namespace {

Replaceable<MessageBoxPresenter> presenterSlot;
Replaceable<MessageBoxPresenter> defaultPresenterSlot;
Replaceable<SoundPlayer> playerSlot;
Replaceable<SoundPlayer> defaultPlayerSlot;

} // namespace

// Nobody can answer, so nobody agreed either.
MessageAnswer closedBoxAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::OkCancel: return MessageAnswer::Cancel;
    case MessageButtons::YesNo: return MessageAnswer::No;
    }
    return MessageAnswer::Ok;
}

MessageAnswer messageBox(WindowHandle owner, const QString& text, const QString& caption,
                         MessageButtons buttons)
{
    MessageBoxPresenter presenter = presenterSlot.get();
    if (!presenter) presenter = defaultPresenterSlot.get();
    const MessageBoxRequest request{owner, text, caption, buttons};
    return presenter ? presenter(request) : closedBoxAnswer(buttons);
}

MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter presenter)
{
    return presenterSlot.replace(std::move(presenter));
}

MessageBoxPresenter setDefaultMessageBoxPresenter(MessageBoxPresenter presenter)
{
    return defaultPresenterSlot.replace(std::move(presenter));
}

void playSound(const QString& path)
{
    SoundPlayer player = playerSlot.get();
    if (!player) player = defaultPlayerSlot.get();
    if (player) player(path);
}

SoundPlayer setSoundPlayer(SoundPlayer player)
{
    return playerSlot.replace(std::move(player));
}

SoundPlayer setDefaultSoundPlayer(SoundPlayer player)
{
    return defaultPlayerSlot.replace(std::move(player));
}

} // namespace corvid
