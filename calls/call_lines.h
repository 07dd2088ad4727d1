#pragma once
// The phone window's call lines, without widgets: who is on each of the
// seven lines (0 to 5 outgoing calls, 6 the incoming call), what its status
// says, its talk time, and which line the call panel shows. Beside them the
// ways a call starts (CallMode) and the checks placeCall makes before a line
// is taken, each giving the message to show, or "" to go on.
//
// The line numbers are the engine's (engineCallSlotCount lines): the same
// number names a line here, its engine call and its call tab.
//
// Interface thread only: the phone window owns one and binds it to its
// controls; nothing here touches a widget or the engine.
#include <QString>

#include <array>
#include <optional>

#include "engine.h"

namespace corvid {

namespace calls {

// Statuses a line shows.
inline const QString kCalling = QStringLiteral("正在呼叫...");
inline const QString kIncoming = QStringLiteral("来电..");
inline const QString kIncomingArrived = QStringLiteral("电话呼入");
inline const QString kInCall = QStringLiteral("通话中");

} // namespace calls

// One call line. An empty number = the line is free.
struct CallSlot {
    QString number;      // the other party's number, without the dial prefix
    QString contactName; // the other party's name, or ""
    QString statusText;  // what the panel shows for the line ("正在呼叫...", "通话中", ...)
    QString callType;    // "callOut" or "callIn"
    QString location;    // from the number-location task
    // The engine's last lasting report ("Call progress", "Remote ringing",
    // "Call answered"): the engine hands each text over once, and these
    // stand until the next one (the talk time counts every tick of
    // "Call answered"). While an incoming call is presented: its text.
    QString engineText;
    bool answered = false; // the call was connected (answered on line 6)
    bool muted = false;    // the microphone is muted for this call

    // Whether the call was connected: answered, or showing "通话中".
    bool connected() const { return answered || statusText == calls::kInCall; }
};

// A line's talk time: the ticks of the one-second poll at which its call
// was connected.
struct TalkTime {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;

    // One tick more: 60 seconds make a minute, 60 minutes an hour; hours
    // are not bounded.
    void addSecond();
    bool operator==(const TalkTime&) const = default;
};

// The time length of a call record: "1时2分5秒", "2分5秒", "5秒", "" for none.
QString talkTimeText(const TalkTime& time);
// A digit pair of the panel's timer: "00" to "59", more digits as they come.
QString timerDigits(int value);

// How a call starts. Controls and callers name the mode by its text.
enum class CallMode {
    Typed,    // "": the number typed in "input_phoneText"
    Contact,  // "2": the contact picked in the contact list
    History,  // "3": the history entry picked for calling
    Answer,   // "4": answers the incoming call on line 6
    Redial,   // "5": the last dialled number again
    Incoming, // "6": presents the incoming call the engine reported on line 6
};

// The mode of a mode text; none for a text that is no mode.
std::optional<CallMode> callModeOf(const QString& text);
// Typed, Contact, History and Redial: the modes that call out.
bool isOutgoing(CallMode mode);

class CallLines {
public:
    static constexpr int count = engineCallSlotCount;
    static constexpr int incomingLine = incomingCallSlot;
    using Slots = std::array<CallSlot, count>;
    using Clocks = std::array<TalkTime, count>;

    static bool isLine(int line) { return line >= 0 && line < count; }

    // Only for isLine(line).
    CallSlot& at(int line) { return m_slots[static_cast<size_t>(line)]; }
    const CallSlot& at(int line) const { return m_slots[static_cast<size_t>(line)]; }
    TalkTime& talkTime(int line) { return m_clocks[static_cast<size_t>(line)]; }
    const TalkTime& talkTime(int line) const { return m_clocks[static_cast<size_t>(line)]; }

    // The lowest free outgoing line (0 to 5); -1 when all six are busy.
    // Line 6 stays free for an incoming call.
    int freeOutgoingLine() const;
    // The line a call of this mode takes: 6 for an incoming call, else the
    // lowest free outgoing line (-1 for none).
    int lineFor(CallMode mode) const;
    // Whether some line holds a call with this number (a free line holds none).
    bool holds(const QString& number) const;
    // Frees a line: its texts, its flags and its talk time.
    void release(int line);

    // The line the call panel shows, -1 for none.
    int shown() const { return m_shown; }
    void show(int line) { m_shown = line; }
    // The shown line's slot; null while no line is shown.
    const CallSlot* shownSlot() const { return isLine(m_shown) ? &at(m_shown) : nullptr; }
    CallSlot* shownSlot() { return isLine(m_shown) ? &at(m_shown) : nullptr; }
    // Whether the shown line holds a call.
    bool shownHasCall() const;
    // Whether the shown line's call is connected, so dial keys go to it.
    bool shownIsConnected() const;

    // The storage itself, for the phone window's fields m_callSlots,
    // m_callClock and m_currentCallSlot.
    Slots& lineSlots() { return m_slots; }
    Clocks& clocks() { return m_clocks; }
    int& shownLine() { return m_shown; }

private:
    Slots m_slots;
    Clocks m_clocks{};
    int m_shown = -1;
};

// ---- The checks of placeCall, in the order it makes them --------------------------
// Each gives the message to show (the call stops there), or "" to go on.

// An outgoing call of a trial account (type "0") becomes a callback order,
// after this notice; "" for a direct call (any other type, the empty text
// before the type is known included, and every incoming call).
QString callbackNotice(CallMode mode, const QString& userType);
// Before anything changes: a number shorter than 6 or longer than 22
// characters or with anything but digits, and a call with all six outgoing
// lines busy. An incoming call is never refused: refused, it would ring on
// without a tab to answer or hang up.
QString numberRefusal(CallMode mode, const QString& number, const CallLines& lines);
// After the number field was emptied: a number some line already holds.
QString inCallRefusal(CallMode mode, const QString& number, const CallLines& lines);

} // namespace corvid
