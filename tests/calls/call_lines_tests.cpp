// The call lines without a window: the modes a call starts in, the checks
// placeCall makes (mode and lines → the message shown), the choice of a
// line, the shown line and the talk time.
#include <gtest/gtest.h>

#include <initializer_list>

#include "call_lines.h"

using namespace corvid;

namespace {

// These texts are compared whole, punctuation included, so a reworded message in the code under
// test has to be changed here as well. In the tables below an empty message stands for "nothing
// refused".
const QString kTrialNotice = QStringLiteral("您当前是体验用户，只能使用回拨功能！");
const QString kTooShort = QStringLiteral("电话不能小于6位号码");
const QString kTooLong = QStringLiteral("输入的号码不能大于22位数");
const QString kIllegal = QStringLiteral("拨打的电话号码有非法字符！请重新输入");
const QString kLinesFull = QStringLiteral("线路已满");
const QString kInACall = QStringLiteral("此号码已在通话中");

// Several tests loop over this array, so a new mode goes unchecked by them until it is added here
// and given a name in nameOf().
constexpr CallMode kAllModes[] = {CallMode::Typed,  CallMode::Contact, CallMode::History,
                                  CallMode::Answer, CallMode::Redial,  CallMode::Incoming};

// Lines with the given lines busy (each with a number of its own).
CallLines linesBusy(std::initializer_list<int> busy)
{
    CallLines lines;
    for (int line : busy) lines.at(line).number = QStringLiteral("1390000000%1").arg(line);
    return lines;
}

const char* nameOf(CallMode mode)
{
    // There is no default label; the return after the switch serves only a value without a case of
    // its own.
    switch (mode) {
    case CallMode::Typed: return "typed";
    case CallMode::Contact: return "contact";
    case CallMode::History: return "history";
    case CallMode::Answer: return "answer";
    case CallMode::Redial: return "redial";
    case CallMode::Incoming: return "incoming";
    }
    return "?";
}

} // namespace

TEST(CallLinesTest, ModeTextsAndWhichModesCallOut)
{
    // The text must match exactly: "02", "2 " and " " give no mode, so it is neither trimmed nor
    // read as an integer. In rows without a mode the outgoing column is not looked at.
    const struct {
        const char* text;
        std::optional<CallMode> mode;
        bool outgoing;
    } cases[] = {
        {"", CallMode::Typed, true},     {"2", CallMode::Contact, true}, {"3", CallMode::History, true},
        {"4", CallMode::Answer, false},  {"5", CallMode::Redial, true},  {"6", CallMode::Incoming, false},
        {"1", std::nullopt, false},      {"7", std::nullopt, false},     {" ", std::nullopt, false},
        {"02", std::nullopt, false},     {"2 ", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(callModeOf(QString::fromLatin1(c.text)), c.mode);
        // Dereferencing an empty optional is undefined, so the direction is checked only when a
        // mode came back.
        if (c.mode) {
            EXPECT_EQ(isOutgoing(*c.mode), c.outgoing);
        }
    }
}

TEST(CallLinesTest, TrialAccountsOrderACallbackForEveryOutgoingCall)
{
    for (CallMode mode : kAllModes) {
        SCOPED_TRACE(nameOf(mode));
        // The expectation leans on isOutgoing(), whose answer for each mode is pinned by the test
        // above. Answer and Incoming therefore expect no notice even for account type "0".
        const QString expected = isOutgoing(mode) ? kTrialNotice : QString();
        EXPECT_EQ(callbackNotice(mode, "0"), expected);
        // a regular account, and an account whose type has not come yet, call directly
        EXPECT_EQ(callbackNotice(mode, "1"), "");
        EXPECT_EQ(callbackNotice(mode, ""), "");
        // The account type is compared as it stands; a leading space already makes it something
        // other than "0".
        EXPECT_EQ(callbackNotice(mode, " 0"), "");
    }
}

TEST(CallLinesTest, NumberChecksByModeAndLines)
{
    const QString valid = QStringLiteral("13912345678");
    const struct {
        const char* what;
        CallMode mode;
        QString number;
        std::initializer_list<int> busy;
        QString message; // "" = the call goes on
    } cases[] = {
        {"empty", CallMode::Typed, "", {}, kTooShort},
        {"five digits", CallMode::Typed, "12345", {}, kTooShort},
        {"six digits", CallMode::Typed, "123456", {}, ""},
        {"22 digits", CallMode::Contact, "1234567890123456789012", {}, ""},
        {"23 digits", CallMode::Redial, "12345678901234567890123", {}, kTooLong},
        {"spaces", CallMode::Typed, "139 1234 5678", {}, kIllegal},
        {"plus and country code", CallMode::History, "+8613912345678", {}, kIllegal},
        {"other digits", CallMode::Typed, "139一二三456", {}, kIllegal},
        {"five lines busy", CallMode::Typed, valid, {0, 1, 2, 3, 4}, ""},
        {"six lines busy", CallMode::Redial, valid, {0, 1, 2, 3, 4, 5}, kLinesFull},
        {"six lines busy, line 6 too", CallMode::Contact, valid, {0, 1, 2, 3, 4, 5, 6}, kLinesFull},
        {"only the incoming line busy", CallMode::Typed, valid, {6}, ""},
        // the number's own refusal comes before the lines'
        {"short with six lines busy", CallMode::Typed, "123", {0, 1, 2, 3, 4, 5}, kTooShort},
        // an incoming call is presented whatever its caller's number looks like
        {"incoming without a number", CallMode::Incoming, "", {}, ""},
        {"incoming address", CallMode::Incoming, "alice.example.org", {}, ""},
        {"incoming with every line busy", CallMode::Incoming, valid, {0, 1, 2, 3, 4, 5}, ""},
        {"answer", CallMode::Answer, "", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(numberRefusal(c.mode, c.number, linesBusy(c.busy)), c.message);
    }
}

TEST(CallLinesTest, ANumberAlreadyOnALineIsRefusedForOutgoingCallsOnly)
{
    CallLines lines;
    lines.at(3).number = "13912345678";
    lines.at(CallLines::incomingLine).number = "02087654321";
    const struct {
        CallMode mode;
        QString number;
        QString message;
    } cases[] = {
        {CallMode::Typed, "13912345678", kInACall},
        {CallMode::Redial, "13912345678", kInACall},
        {CallMode::History, "02087654321", kInACall}, // the incoming caller counts too
        {CallMode::Contact, "13912345679", ""},
        {CallMode::Typed, "1391234567", ""}, // whole numbers only
        {CallMode::Incoming, "13912345678", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.mode)) + " " + c.number.toStdString());
        EXPECT_EQ(inCallRefusal(c.mode, c.number, lines), c.message);
    }
    // a free line holds no call, not even one with the empty number
    EXPECT_EQ(inCallRefusal(CallMode::Typed, "", linesBusy({})), "");
}

TEST(CallLinesTest, OutgoingCallsTakeTheLowestFreeLineAndLeaveLineSixFree)
{
    // Line numbers double as engine slot numbers, so both counts have to agree.
    EXPECT_EQ(CallLines::count, engineCallSlotCount);
    EXPECT_EQ(CallLines::incomingLine, 6);
    const struct {
        std::initializer_list<int> busy;
        int outgoing;
    } cases[] = {
        {{}, 0}, {{0}, 1}, {{0, 1, 3}, 2}, {{1, 2, 3, 4, 5}, 0}, {{6}, 0}, {{0, 1, 2, 3, 4}, 5},
        {{0, 1, 2, 3, 4, 5}, -1}, {{0, 1, 2, 3, 4, 5, 6}, -1},
    };
    for (const auto& c : cases) {
        const CallLines lines = linesBusy(c.busy);
        EXPECT_EQ(lines.freeOutgoingLine(), c.outgoing);
        for (CallMode mode : kAllModes) {
            if (mode == CallMode::Answer) continue;
            EXPECT_EQ(lines.lineFor(mode), isOutgoing(mode) ? c.outgoing : CallLines::incomingLine);
        }
    }
}

TEST(CallLinesTest, ReleasingALineFreesItAndItsTalkTime)
{
    CallLines lines;
    CallSlot& slot = lines.at(2);
    // Every field gets a value other than its default, so one that release() leaves behind shows
    // up below. The values are matched by position and depend on the order of the fields in
    // CallSlot.
    slot = {"13912345678", "Ann", "通话中", "callOut", "北京", "Call answered", true, true};
    // 75 ticks make 1 minute 15 seconds, so minutes and seconds both have something to reset.
    for (int i = 0; i < 75; ++i) lines.talkTime(2).addSecond();
    lines.at(3).number = "13700000001";
    lines.talkTime(3).addSecond();
    ASSERT_TRUE(lines.holds("13912345678"));

    lines.release(2);
    const CallSlot& freed = lines.at(2);
    EXPECT_EQ(freed.number, "");
    EXPECT_EQ(freed.contactName, "");
    EXPECT_EQ(freed.statusText, "");
    EXPECT_EQ(freed.callType, "");
    EXPECT_EQ(freed.location, "");
    EXPECT_EQ(freed.engineText, "");
    EXPECT_FALSE(freed.answered);
    EXPECT_FALSE(freed.muted);
    // The talk time is reached separately from the slot; if it survived the release, the next call
    // on this line would start at 1:15.
    EXPECT_EQ(lines.talkTime(2), TalkTime{});
    EXPECT_FALSE(lines.holds("13912345678"));
    EXPECT_EQ(lines.freeOutgoingLine(), 0);
    // the other lines keep theirs
    EXPECT_EQ(lines.at(3).number, "13700000001");
    EXPECT_EQ(lines.talkTime(3).seconds, 1);
    // lines that are none are left alone
    lines.release(-1);
    // With -1 above, this covers the indexes just outside the range on either side.
    lines.release(CallLines::count);
    EXPECT_EQ(lines.at(3).number, "13700000001");
}

TEST(CallLinesTest, TheShownLine)
{
    CallLines lines;
    EXPECT_EQ(lines.shown(), -1);
    EXPECT_EQ(lines.shownSlot(), nullptr);
    EXPECT_FALSE(lines.shownHasCall());
    EXPECT_FALSE(lines.shownIsConnected());

    lines.at(1).number = "13912345678";
    lines.at(1).statusText = "响铃";
    const struct {
        int shown;
        const char* status; // of line 1
        bool hasCall;
        bool connected;
    } cases[] = {
        {1, "响铃", true, false},  {1, "通话中", true, true}, {0, "通话中", false, false},
        {-1, "通话中", false, false}, {7, "通话中", false, false}, {6, "通话中", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        lines.show(c.shown);
        lines.at(1).statusText = QString::fromUtf8(c.status);
        // show() keeps the value it is given, even 7; it is shownSlot() that returns null for it,
        // so callers have to test the pointer.
        EXPECT_EQ(lines.shown(), c.shown);
        EXPECT_EQ(lines.shownSlot() != nullptr, CallLines::isLine(c.shown));
        EXPECT_EQ(lines.shownHasCall(), c.hasCall);
        EXPECT_EQ(lines.shownIsConnected(), c.connected);
    }
    // the window's field is the same storage
    lines.shownLine() = 1;
    EXPECT_EQ(lines.shownSlot(), &lines.at(1));
}

TEST(CallLinesTest, AnIncomingCallCountsAsConnectedWhenAnsweredOrInACall)
{
    // Either condition is enough: "通话中" connects without the answered flag, and the flag keeps a
    // slot connected even when its status already reads "通话结束".
    const struct {
        const char* status;
        bool answered;
        bool connected;
    } cases[] = {
        {"来电..", false, false}, {"电话呼入", false, false}, {"通话中", false, true},
        {"通话结束", true, true}, {"未接听", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        CallSlot slot;
        slot.statusText = QString::fromUtf8(c.status);
        slot.answered = c.answered;
        EXPECT_EQ(slot.connected(), c.connected);
    }
}

TEST(CallLinesTest, TalkTimeCountsTicksAndReadsAsTheRecordAndTheTimerShowIt)
{
    // Leading units that are zero are dropped but later ones stay: 60 reads "1分0秒" and 3600 reads
    // "1时0分0秒". 3725 is 3600 + 2 * 60 + 5, hence {1, 2, 5}. No ticks at all give an empty text,
    // not "0秒".
    const struct {
        int ticks;
        TalkTime time;
        const char* recordText;
    } cases[] = {
        {0, {0, 0, 0}, ""},
        {1, {0, 0, 1}, "1秒"},
        {59, {0, 0, 59}, "59秒"},
        {60, {0, 1, 0}, "1分0秒"},
        {61, {0, 1, 1}, "1分1秒"},
        {3599, {0, 59, 59}, "59分59秒"},
        {3600, {1, 0, 0}, "1时0分0秒"},
        {3725, {1, 2, 5}, "1时2分5秒"},
        {100 * 3600 + 1, {100, 0, 1}, "100时0分1秒"}, // hours are not bounded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        TalkTime time;
        // Ticking one second at a time takes the count through each carry on the way, as a running
        // call would.
        for (int i = 0; i < c.ticks; ++i) time.addSecond();
        EXPECT_EQ(time, c.time);
        EXPECT_EQ(talkTimeText(time), QString::fromUtf8(c.recordText));
    }
    // Two digits are a minimum, not a width to cut to: 100 keeps all three, which matters because
    // hours have no upper bound.
    const struct {
        int value;
        const char* digits;
    } digits[] = {{0, "00"}, {9, "09"}, {10, "10"}, {59, "59"}, {100, "100"}};
    for (const auto& d : digits) EXPECT_EQ(timerDigits(d.value), QString::fromLatin1(d.digits)) << d.value;
}
