/*
 * Chooses a line for a new call, clears it afterwards, and words the times and refusals shown to
 * the user. A line is free while its number is empty, and the search for a line, the duplicate
 * check and the refusals all rest on that. The mode decides the rest: outgoing modes search for a
 * line and pass the checks, the others go straight to the incoming line. The checks only read the
 * lines, so they can run before one is taken.
 */
#include "call_lines.h"

#include "text.h"

namespace corvid {

namespace {

constexpr int kMinNumberLength = 6;
constexpr int kMaxNumberLength = 22;

} // namespace

// Carries upwards only on a full unit: 0:59:59 becomes 1:00:00, while 0:00:58 stops at the first
// return.
void TalkTime::addSecond()
{
    if (++seconds < 60) return;
    seconds = 0;
    if (++minutes < 60) return;
    minutes = 0;
    ++hours;
}

QString talkTimeText(const TalkTime& time)
{
    // The largest unit above zero picks the form, and smaller units stay even at zero: 1:00:05
    // gives "1时0分5秒".
    if (time.hours > 0) return QStringLiteral("%1时%2分%3秒").arg(time.hours).arg(time.minutes).arg(time.seconds);
    if (time.minutes > 0) return QStringLiteral("%1分%2秒").arg(time.minutes).arg(time.seconds);
    if (time.seconds > 0) return QStringLiteral("%1秒").arg(time.seconds);
    return {};
}

QString timerDigits(int value)
{
    return value < 10 ? QStringLiteral("0%1").arg(value) : QString::number(value);
}

std::optional<CallMode> callModeOf(const QString& text)
{
    static const struct {
        const char* text;
        CallMode mode;
    } modes[] = {
        {"", CallMode::Typed},  {"2", CallMode::Contact}, {"3", CallMode::History},
        {"4", CallMode::Answer}, {"5", CallMode::Redial},  {"6", CallMode::Incoming},
    };
    for (const auto& m : modes)
        if (text == QLatin1String(m.text)) return m.mode;
    return std::nullopt;
}

bool isOutgoing(CallMode mode)
{
    return mode != CallMode::Answer && mode != CallMode::Incoming;
}

int CallLines::freeOutgoingLine() const
{
    for (int line = 0; line < incomingLine; ++line)
        if (at(line).number.isEmpty()) return line;
    return -1;
}

int CallLines::lineFor(CallMode mode) const
{
    return isOutgoing(mode) ? freeOutgoingLine() : incomingLine;
}

bool CallLines::holds(const QString& number) const
{
    // Empty slots are skipped, so an empty number matches no free line.
    for (const CallSlot& slot : m_slots)
        if (!slot.number.isEmpty() && slot.number == number) return true;
    return false;
}

void CallLines::release(int line)
{
    if (!isLine(line)) return;
    at(line) = CallSlot{};
    talkTime(line) = TalkTime{};
}

bool CallLines::shownHasCall() const
{
    const CallSlot* slot = shownSlot();
    return slot && !slot->number.isEmpty();
}

bool CallLines::shownIsConnected() const
{
    // The first test also ensures that the slot is not null.
    return shownHasCall() && shownSlot()->statusText == calls::kInCall;
}

QString callbackNotice(CallMode mode, const QString& userType)
{
    if (!isOutgoing(mode) || userType != QLatin1String("0")) return {};
    return QStringLiteral("您当前是体验用户，只能使用回拨功能！");
}

QString numberRefusal(CallMode mode, const QString& number, const CallLines& lines)
{
    if (!isOutgoing(mode)) return {};
    // Length is tested before content, so "12a" is reported as too short.
    if (number.size() < kMinNumberLength) return QStringLiteral("电话不能小于6位号码");
    if (number.size() > kMaxNumberLength) return QStringLiteral("输入的号码不能大于22位数");
    if (!isAllDigits(number)) return QStringLiteral("拨打的电话号码有非法字符！请重新输入");
    if (lines.freeOutgoingLine() < 0) return QStringLiteral("线路已满");
    return {};
}

QString inCallRefusal(CallMode mode, const QString& number, const CallLines& lines)
{
    if (!isOutgoing(mode) || !lines.holds(number)) return {};
    return QStringLiteral("此号码已在通话中");
}

} // namespace corvid
