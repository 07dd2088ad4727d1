// Following calls: the once-a-second poll of the engine's line texts, the
// talk time, ending a call with its record, the shown call, and the extras
// of a connected call (DTMF keys, mute, the quality sign and the lock).
#include <QLineEdit>

#include <cerrno>
#include <climits>

#include "call_quality.h"
#include "call_records.h"
#include "call_security.h"
#include "calls_internal.h"
#include "engine.h"
#include "storage.h"
#include "text.h"

namespace corvid {

using namespace calls;

namespace {

bool isLasting(const QString& text)
{
    return text == QLatin1String("Call progress") || text == QLatin1String("Remote ringing")
           || text == QLatin1String("Call answered");
}

// The widest the short authentication string gets in the panel's row.
constexpr int kSasMaxWidth = 96;

// The signs are refreshed every second: only what changed is set.
void showSign(CControlUI& sign, const QString& image, const QString& tip)
{
    if (sign.GetBkImage() != image) sign.SetBkImage(image);
    if (sign.GetToolTip() != tip) sign.SetToolTip(tip);
}

void setShown(CControlUI& control, bool shown)
{
    if (control.IsVisible() != shown) control.SetVisible(shown);
}

// The engine's report on a line: the status it shows and how the line
// ends ("" while the call goes on).
struct EngineReport {
    const char* text;
    const char16_t* status;
    const char* outcome;
};
constexpr EngineReport engineReports[] = {
    {"Call failed", u"呼叫失败", "Call failed"},
    {"Call ended", u"通话结束", "Call terminated"},
    {"Call missed", u"未接听", "missed"},
    {"Remote ringing", u"响铃", ""},
    {"Call progress", u"等待接通", ""},
    {"Call answered", u"通话中", ""},
};

const EngineReport* reportOf(const QString& text)
{
    for (const EngineReport& report : engineReports)
        if (text == QLatin1String(report.text)) return &report;
    return nullptr;
}

// The shown line's number, status and location in the call panel.
void showShownLine(CallWindowParts& w)
{
    const CallSlot* shown = w.m_callLines.shownSlot();
    if (!shown) return;
    if (w.m_calledNameLabel) w.m_calledNameLabel->SetText(shown->number);
    if (w.m_callStatusLabel) w.m_callStatusLabel->SetText(shown->statusText);
    if (w.m_locationLabel) w.m_locationLabel->SetText(shown->location);
}

// The shown line's talk time in the timer's digits.
void showTalkTime(CallWindowParts& w)
{
    if (!CallLines::isLine(w.m_callLines.shown())) return;
    const TalkTime& time = w.m_callLines.talkTime(w.m_callLines.shown());
    if (w.m_timerHours) w.m_timerHours->SetText(timerDigits(time.hours));
    if (w.m_timerMinutes) w.m_timerMinutes->SetText(timerDigits(time.minutes));
    if (w.m_timerSeconds) w.m_timerSeconds->SetText(timerDigits(time.seconds));
}

void setCallPanelShown(CallWindowParts& w, bool shown)
{
    if (w.m_hangupButton) w.m_hangupButton->SetEnabled(shown);
    if (w.m_callInfoLayout) w.m_callInfoLayout->SetVisible(shown);
    if (w.m_callTimerBox) w.m_callTimerBox->SetVisible(shown);
}

// The panel of no call: empty texts, the timer at "00".
void clearCallPanel(CallWindowParts& w)
{
    if (w.m_callStatusLabel) w.m_callStatusLabel->SetText(QString());
    if (w.m_calledNameLabel) w.m_calledNameLabel->SetText(QString());
    if (w.m_timerHours) w.m_timerHours->SetText(QStringLiteral("00"));
    if (w.m_timerMinutes) w.m_timerMinutes->SetText(QStringLiteral("00"));
    if (w.m_timerSeconds) w.m_timerSeconds->SetText(QStringLiteral("00"));
    if (w.m_locationLabel) w.m_locationLabel->SetText(QString());
}

// The saves of one end of a call (the record index, the record): the first
// failure is what the window reports.
struct SaveOutcome {
    bool saved = true;
    int error = 0;

    void note(bool written)
    {
        if (written || !saved) return;
        saved = false;
        error = errno;
    }
};

// Every end uses up a record index (up to the largest int, which then stays:
// deleting tells records of one index apart).
void useUpRecordIndex(CallWindowParts& w, SaveOutcome& save)
{
    if (w.m_nextRecordIndex < INT_MAX) ++w.m_nextRecordIndex;
    save.note(setSetting(QStringLiteral("CalledListIndex"), QString::number(w.m_nextRecordIndex)));
}

// An incoming call that rang out: its record, once, and its texts go.
void recordMissedCall(CallWindowParts& w, CallHistoryView& history, SaveOutcome& save)
{
    CallSlot& slot = w.m_callLines.at(CallLines::incomingLine);
    if (slot.number.isEmpty()) return;
    save.note(appendCallRecord(slot.contactName, slot.number, QString(), slot.callType, QStringLiteral("missed"),
                               w.m_callLogPath, w.m_nextRecordIndex));
    history.rebuild(QString());
    slot.number.clear();
    slot.contactName.clear();
    slot.statusText.clear();
    slot.callType.clear();
    slot.location.clear();
}

// The line's tab goes: the call's record, the line freed, the tab closed and
// the first tab left (if any) shown.
void closeLineTab(CallWindowParts& w, CallHistoryView& history, int line, COptionUI* tab, const QString& givenOutcome, SaveOutcome& save)
{
    const CallSlot& slot = w.m_callLines.at(line);
    if (!slot.number.isEmpty()) {
        QString outcome = givenOutcome;
        if (line == CallLines::incomingLine) {
            // Answered only when it was connected; a caller who gave up
            // while it rang is a missed call whatever the engine's reason.
            outcome = slot.connected() ? QStringLiteral("answered") : QStringLiteral("missed");
        } else {
            w.window.refreshBalance();
        }
        save.note(appendCallRecord(slot.contactName, slot.number, talkTimeText(w.m_callLines.talkTime(line)),
                                   slot.callType, outcome, w.m_callLogPath, w.m_nextRecordIndex));
    }
    history.rebuild(QString());
    w.m_callLines.release(line);
    w.frame.GetPaintManagerRef().RemoveOptionGroup(kCallGroup, tab);
    if (w.m_callTabsLayout) w.m_callTabsLayout->Remove(tab);
    if (w.m_callOptionGroup->IsEmpty()) {
        if (w.m_hangupButton) w.m_hangupButton->SetEnabled(false);
        if (w.m_callInfoLayout) w.m_callInfoLayout->SetVisible(false);
    } else if (COptionUI* first = w.m_callOptionGroup->GetAt(0)) {
        w.m_callLines.show(lineOfTab(first));
        first->Selected(true);
    }
}

} // namespace

namespace calls {

void showMuteState(CallWindowParts& window)
{
    CControlUI* button = window.frame.GetPaintManagerRef().FindControl(QStringLiteral("muteBtn"));
    if (!button) return;
    const CallSlot* shown = window.m_callLines.shownSlot();
    const bool muted = shown && shown->muted;
    button->SetText(muted ? QStringLiteral("已静音") : QStringLiteral("静音"));
    button->SetAttribute(QStringLiteral("bkcolor"), muted ? QStringLiteral("#FFE0574F") : QStringLiteral("#FFFFFFFF"));
    button->SetAttribute(QStringLiteral("textcolor"), muted ? QStringLiteral("#FFFFFFFF") : QStringLiteral("#FF339999"));
}

void showCallQuality(CallWindowParts& window)
{
    CControlUI* sign = window.frame.GetPaintManagerRef().FindControl(QStringLiteral("callQuality"));
    if (!sign) return;
    EngineCallQuality quality;
    if (window.m_callLines.shownHasCall()) quality = callQualityOf(window.m_callLines.shown());
    if (quality.hasMedia)
        showSign(*sign, callQualityImage(callQualityBars(quality.rating)), callQualityTip(quality));
    setShown(*sign, quality.hasMedia);
}

void showCallSecurity(CallWindowParts& window)
{
    CPaintManagerUI& paint = window.frame.GetPaintManagerRef();
    CControlUI* lock = paint.FindControl(QStringLiteral("callLock"));
    CControlUI* sasLabel = paint.FindControl(QStringLiteral("callSas"));
    if (!lock && !sasLabel) return;
    EngineCallSecurity security;
    if (window.m_callLines.shownHasCall()) security = callSecurityOf(window.m_callLines.shown());
    if (lock) {
        if (security.hasCall) showSign(*lock, callLockImage(security), callLockTip(security));
        setShown(*lock, security.hasCall);
    }
    if (sasLabel) {
        const QString sas = callSasText(security);
        if (!sas.isEmpty() && sasLabel->GetText() != sas) {
            sasLabel->SetText(sas);
            // As wide as its text, up to a part of the row that leaves the
            // other controls their room (a longer string is cut, the
            // tooltip holds it whole).
            sasLabel->SetFixedWidth(0);
            const int width = sasLabel->EstimateSize(QSize()).width();
            if (width > kSasMaxWidth) sasLabel->SetFixedWidth(kSasMaxWidth);
        }
        setShown(*sasLabel, !sas.isEmpty());
    }
}

} // namespace calls

int CallPanel::selectedLine() const
{
    if (!w.m_callOptionGroup) return 0;
    for (int i = 0; i < w.m_callOptionGroup->GetSize(); ++i) {
        COptionUI* option = w.m_callOptionGroup->GetAt(i);
        if (option && option->IsSelected()) return lineOfTab(option);
    }
    return 0;
}

void CallPanel::poll()
{
    // Each text is handed over once; the lasting ones are kept with the line.
    const EngineLineTexts texts = engineTakeLineTexts();
    for (int line = 0; line < CallLines::count; ++line) {
        CallSlot& slot = w.m_callLines.at(line);
        QString text = texts[static_cast<size_t>(line)].text;
        if (text.isEmpty())
            text = slot.engineText;
        else
            slot.engineText = isLasting(text) ? text : QString();
        if (text.isEmpty()) continue;

        if (line == CallLines::incomingLine && text.contains(QLatin1String("Incoming call"))) {
            // The engine gives line 6 a new call only once the last one is
            // gone; its end report may have been replaced within the second.
            if (!slot.number.isEmpty()) {
                m_keepEngineLine = true; // the engine's line 6 is the new call now
                endCall(line, QStringLiteral("Call terminated"));
                m_keepEngineLine = false;
            }
            slot.statusText = kIncomingArrived;
            slot.engineText = text;
            placeCall(QStringLiteral("6"));
            slot.engineText.clear();
            continue;
        }
        const EngineReport* report = reportOf(text);
        if (!report) {
            slot.engineText.clear(); // not a report of the engine: dropped
            continue;
        }
        slot.statusText = QString::fromUtf16(report->status);
        if (*report->outcome) {
            endCall(line, QLatin1String(report->outcome));
        } else if (text == QLatin1String("Call answered")) {
            slot.answered = true;
            w.m_callLines.talkTime(line).addSecond();
            w.m_callLines.show(selectedLine());
            showTalkTime(w);
        }
    }
    showShownLine(w);
    showCallQuality(w);
    showCallSecurity(w);
}

void CallPanel::endCall(int line, const QString& outcome)
{
    if (!CallLines::isLine(line)) return;
    SaveOutcome save;
    useUpRecordIndex(w, save);
    w.m_callOptionGroup = w.frame.GetPaintManagerRef().GetOptionGroup(kCallGroup);

    if (outcome == QLatin1String("missed") && line == CallLines::incomingLine) {
        recordMissedCall(w, m_history, save); // the engine ended it already
    } else if (outcome.isEmpty()) {
        engineTerminateCall(line); // the user hung up
    }
    // However the incoming call ends, there is nothing left to answer.
    if (line == CallLines::incomingLine && w.m_answerButton) w.m_answerButton->SetVisible(false);

    if (!w.m_callOptionGroup) {
        setCallPanelShown(w, false); // no tab was ever opened
    } else if (COptionUI* tab = tabOfLine(w.m_callOptionGroup, line)) {
        closeLineTab(w, m_history, line, tab, outcome, save);
    }
    if (w.m_callButton) w.m_callButton->SetEnabled(true);
    if (!w.m_callOptionGroup || w.m_callOptionGroup->IsEmpty()) {
        setCallPanelShown(w, false);
        w.m_callLines.show(-1);
    }

    // The panel and the engine's side of the line.
    clearCallPanel(w);
    w.m_callLines.at(line).engineText.clear();
    if (!m_keepEngineLine) engineReleaseLine(line);
    showMuteState(w);
    showCallQuality(w);
    showCallSecurity(w);
    w.window.reportSave(save.saved, save.error);
}

void CallPanel::showSelectedCall()
{
    w.m_callLines.show(selectedLine());
    showShownLine(w);
    showMuteState(w);
    showCallQuality(w);
    showCallSecurity(w);
}

void CallPanel::sendDialKey(const QString& key)
{
    if (key.size() != 1 || !w.m_callLines.shownIsConnected()) return;
    engineSendDtmf(w.m_callLines.shown(), key.at(0).toLatin1());
}

namespace calls {

void trackNumberField(CallWindowParts& window)
{
    if (!window.m_numberEdit) return;
    auto* edit = qobject_cast<QLineEdit*>(window.m_numberEdit->GetWidget());
    if (!edit || edit->property("corvidTracked").toBool()) return;
    edit->setProperty("corvidTracked", true);
    // A user's edit changes the line edit before the control's text, so the
    // control still holds the text from before the edit here.
    CControlUI* field = window.m_numberEdit;
    QString* typed = &window.m_typedNumber; // the window's field, which outlives the edit
    QObject::connect(edit, &QLineEdit::textChanged, edit, [typed, field](const QString&) { *typed = field->GetText(); });
}

} // namespace calls

void CallPanel::onNumberTyped()
{
    const QString text = w.m_numberEdit ? w.m_numberEdit->GetText() : QString();
    if (text.size() == w.m_typedNumber.size() + 1 && text.startsWith(w.m_typedNumber)) sendDialKey(text.right(1));
    w.m_typedNumber = text;
}

void CallPanel::toggleMute()
{
    if (!w.m_callLines.shownHasCall()) return;
    CallSlot& slot = *w.m_callLines.shownSlot();
    const bool muted = !slot.muted;
    // A line without an engine call (a refused invite) keeps the state for
    // the button all the same: nothing is sent from it.
    engineSetMicrophoneMuted(w.m_callLines.shown(), muted);
    slot.muted = muted;
    showMuteState(w);
}

} // namespace corvid
