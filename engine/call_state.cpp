// Reduction of the engine's call events to per-line status texts.
#include "engine_handlers.h"

#include "text.h"

#include <ortp/port.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace corvid {

// Line of a call being invited right now: the engine reports the first
// states of an outgoing call from inside the invite, before the call can
// carry its line number.
int pendingInviteSlot = -1;

namespace {

// The call's line; -1 for a call whose line was let go (engineTerminateCall).
int callSlotOf(LinphoneCall* call) {
    auto value = reinterpret_cast<std::intptr_t>(linphone_call_get_user_data(call));
    // Only the new call adopts the line being invited: a call already on a
    // line (line 0's call carries 0 too) may change state inside the invite,
    // e.g. when the engine pauses it for the new one.
    if (value == 0 && pendingInviteSlot >= 0 && !std::count(std::begin(callSlots), std::end(callSlots), call)) {
        linphone_call_set_user_data(call, reinterpret_cast<void*>(static_cast<std::intptr_t>(pendingInviteSlot)));
        return pendingInviteSlot;
    }
    if (value == releasedCallLine)
        return -1;
    if (value < 0 || value >= engineCallSlotCount)
        return 0;
    return static_cast<int>(value);
}

QString remoteAddressText(LinphoneCall* call) {
    char* address = linphone_call_get_remote_address_as_string(call);
    QString text = address ? fromAnsi(QByteArray(address)) : QString();
    if (address)
        ortp_free(address);
    return text;
}

} // namespace

void onCallState(LinphoneCore*, LinphoneCall* call, LinphoneCallState state, const char*) {
    if (!call)
        return;
    if (state == LinphoneCallStateIncomingReceived) {
        if (!callSlots[incomingCallSlot]) {
            callSlots[incomingCallSlot] = call;
            linMsg[incomingCallSlot] = QStringLiteral("Incoming call ") + remoteAddressText(call);
        }
        linphone_call_set_user_data(call, reinterpret_cast<void*>(static_cast<std::intptr_t>(incomingCallSlot)));
        linphone_call_enable_camera(call, FALSE);
        return;
    }
    const int slot = callSlotOf(call);
    // A call the window hung up has no line any more.
    if (slot < 0)
        return;
    // A line that holds another call (a second incoming call while line 6
    // rings) is left to that call.
    if (callSlots[slot] && callSlots[slot] != call)
        return;
    switch (state) {
    case LinphoneCallStateOutgoingProgress:
        linMsg[slot] = QStringLiteral("Call progress");
        break;
    case LinphoneCallStateOutgoingRinging:
        linMsg[slot] = QStringLiteral("Remote ringing");
        break;
    case LinphoneCallStateConnected:
        linMsg[slot] = QStringLiteral("Call answered");
        break;
    case LinphoneCallStateError:
        linMsg[slot] = QStringLiteral("Call failed");
        break;
    case LinphoneCallStateEnd:
        callSlots[slot] = nullptr;
        linMsg[slot] = linphone_call_get_reason(call) == LinphoneReasonNotAnswered
                           ? QStringLiteral("Call missed")
                           : QStringLiteral("Call ended");
        break;
    case LinphoneCallStateReleased:
        // liblinphone 5 releases a failed call without an end state; the
        // line must not keep a call the engine is about to free.
        if (callSlots[slot] == call)
            callSlots[slot] = nullptr;
        break;
    default:
        break;
    }
}

EngineLineTexts engineTakeLineTexts() {
    EngineLineTexts lines;
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    for (int slot = 0; slot < engineCallSlotCount; ++slot) {
        auto& line = lines[static_cast<size_t>(slot)];
        line.text = std::exchange(linMsg[slot], QString());
        line.hasCall = callSlots[slot] != nullptr;
    }
    return lines;
}

void onPresence(LinphoneCore*, LinphoneFriend*) {}
// The client shows no presence and takes no subscription. The engine has
// accepted a stranger's presence subscription before it asks: refusing it
// ends the subscription (and frees its state) at once, and declines every
// later one of that sender.
void onSubscriptionRequest(LinphoneCore* lc, LinphoneFriend* buddy, const char*) {
    linphone_friend_edit(buddy);
    linphone_core_reject_subscriber(lc, buddy);
    linphone_friend_done(buddy);
}
// Any other event package waits for an answer from here: declined.
void onSubscribeReceived(LinphoneCore*, LinphoneEvent* event, const char*, const LinphoneContent*) {
    linphone_event_deny_subscription(event, LinphoneReasonDeclined);
}
void onAuthRequested(LinphoneCore*, const char*, const char*, const char*) {}
void onTextReceived(LinphoneCore*, LinphoneChatRoom*, const LinphoneAddress*, const char*) {}
void onDtmf(LinphoneCore*, LinphoneCall*, int) {}
void onEncryptionChanged(LinphoneCore*, LinphoneCall*, bool_t, const char*) {}
void onNotify(LinphoneCore*, LinphoneEvent*, const char* eventName, const LinphoneContent*) {
    // A "refer" notification is recognised and ignored like every other one.
    (void)eventName;
}
void onEngineText(LinphoneCore*, const char*) {}
void onDisplayUrl(LinphoneCore*, const char*, const char*) {}

} // namespace corvid
