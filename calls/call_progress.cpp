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

QString twoDigits(int value)
{
    return value < 10 ? QStringLiteral("0%1").arg(value) : QString::number(value);
}

QString talkTimeText(const std::array<int, 3>& clock)
{
    const int hours = clock[0], minutes = clock[1], seconds = clock[2];
    if (hours > 0) return QStringLiteral("%1时%2分%3秒").arg(hours).arg(minutes).arg(seconds);
    if (minutes > 0) return QStringLiteral("%1分%2秒").arg(minutes).arg(seconds);
    if (seconds > 0) return QStringLiteral("%1秒").arg(seconds);
    return {};
}

// Set while the poll ends a line whose engine side already holds a new call.
bool keepEngineLine = false;

bool isLasting(const QString& text)
{
    return text == QLatin1String("Call progress") || text == QLatin1String("Remote ringing")
           || text == QLatin1String("Call answered");
}

// The widest the short authentication string gets in the panel's row.
constexpr int kSasMaxWidth = 96;

// Whether the shown line holds a call; the engine is asked about no other.
bool shownLineHasCall(const OVUI& window)
{
    const int line = window.m_currentCallSlot;
    return line >= 0 && line < callLineCount && !window.m_callSlots[static_cast<size_t>(line)].number.isEmpty();
}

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

} // namespace

namespace calls {

void showMuteState(OVUI& window)
{
    CControlUI* button = window.GetPaintManagerRef().FindControl(QStringLiteral("muteBtn"));
    if (!button) return;
    const int line = window.m_currentCallSlot;
    const bool muted = line >= 0 && line < callLineCount && window.m_callSlots[static_cast<size_t>(line)].muted;
    button->SetText(muted ? QStringLiteral("已静音") : QStringLiteral("静音"));
    button->SetAttribute(QStringLiteral("bkcolor"), muted ? QStringLiteral("#FFE0574F") : QStringLiteral("#FFFFFFFF"));
    button->SetAttribute(QStringLiteral("textcolor"), muted ? QStringLiteral("#FFFFFFFF") : QStringLiteral("#FF339999"));
}

void showCallQuality(OVUI& window)
{
    CControlUI* sign = window.GetPaintManagerRef().FindControl(QStringLiteral("callQuality"));
    if (!sign) return;
    EngineCallQuality quality;
    if (shownLineHasCall(window)) quality = callQualityOf(window.m_currentCallSlot);
    if (quality.hasMedia)
        showSign(*sign, callQualityImage(callQualityBars(quality.rating)), callQualityTip(quality));
    setShown(*sign, quality.hasMedia);
}

void showCallSecurity(OVUI& window)
{
    CPaintManagerUI& paint = window.GetPaintManagerRef();
    CControlUI* lock = paint.FindControl(QStringLiteral("callLock"));
    CControlUI* sasLabel = paint.FindControl(QStringLiteral("callSas"));
    if (!lock && !sasLabel) return;
    EngineCallSecurity security;
    if (shownLineHasCall(window)) security = callSecurityOf(window.m_currentCallSlot);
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

int OVUI::selectedCallSlot()
{
    if (!m_callOptionGroup) return 0;
    for (int i = 0; i < m_callOptionGroup->GetSize(); ++i) {
        COptionUI* option = m_callOptionGroup->GetAt(i);
        if (option && option->IsSelected()) return lineOfTab(option);
    }
    return 0;
}

void OVUI::isCalltingTimer()
{
    // Each text is handed over once; the lasting ones are kept with the line.
    const EngineLineTexts texts = engineTakeLineTexts();
    for (int line = 0; line < callLineCount; ++line) {
        CallSlot& slot = m_callSlots[static_cast<size_t>(line)];
        QString text = texts[static_cast<size_t>(line)].text;
        if (text.isEmpty())
            text = slot.engineText;
        else
            slot.engineText = isLasting(text) ? text : QString();
        if (text.isEmpty()) continue;

        if (line == incomingCallSlot && text.contains(QLatin1String("Incoming call"))) {
            // The engine gives line 6 a new call only once the last one is
            // gone; its end report may have been replaced within the second.
            if (!slot.number.isEmpty()) {
                keepEngineLine = true; // the engine's line 6 is the new call now
                endCall(line, QStringLiteral("Call terminated"));
                keepEngineLine = false;
            }
            slot.statusText = kIncomingArrived;
            slot.engineText = text;
            placeCall(QStringLiteral("6"));
            slot.engineText.clear();
            continue;
        }
        if (text == QLatin1String("Call failed")) {
            slot.statusText = QStringLiteral("呼叫失败");
            endCall(line, QStringLiteral("Call failed"));
        } else if (text == QLatin1String("Call ended")) {
            slot.statusText = QStringLiteral("通话结束");
            endCall(line, QStringLiteral("Call terminated"));
        } else if (text == QLatin1String("Call missed")) {
            slot.statusText = QStringLiteral("未接听");
            endCall(line, QStringLiteral("missed"));
        } else if (text == QLatin1String("Remote ringing")) {
            slot.statusText = QStringLiteral("响铃");
        } else if (text == QLatin1String("Call progress")) {
            slot.statusText = QStringLiteral("等待接通");
        } else if (text == QLatin1String("Call answered")) {
            slot.statusText = kInCall;
            slot.answered = true;
            std::array<int, 3>& clock = m_callClock[static_cast<size_t>(line)];
            if (++clock[2] >= 60) {
                clock[2] = 0;
                if (++clock[1] >= 60) {
                    clock[1] = 0;
                    ++clock[0];
                }
            }
            m_currentCallSlot = selectedCallSlot();
            if (m_currentCallSlot >= 0 && m_currentCallSlot < callLineCount) {
                const std::array<int, 3>& shown = m_callClock[static_cast<size_t>(m_currentCallSlot)];
                if (m_timerHours) m_timerHours->SetText(twoDigits(shown[0]));
                if (m_timerMinutes) m_timerMinutes->SetText(twoDigits(shown[1]));
                if (m_timerSeconds) m_timerSeconds->SetText(twoDigits(shown[2]));
            }
        } else {
            slot.engineText.clear(); // not a report of the engine: dropped
        }
    }
    if (m_currentCallSlot >= 0 && m_currentCallSlot < callLineCount) {
        const CallSlot& shown = m_callSlots[static_cast<size_t>(m_currentCallSlot)];
        if (m_calledNameLabel) m_calledNameLabel->SetText(shown.number);
        if (m_callStatusLabel) m_callStatusLabel->SetText(shown.statusText);
        if (m_locationLabel) m_locationLabel->SetText(shown.location);
    }
    showCallQuality(*this);
    showCallSecurity(*this);
}

void OVUI::endCall(int line, const QString& givenOutcome)
{
    if (line < 0 || line >= callLineCount) return;
    QString outcome = givenOutcome;
    CallSlot& slot = m_callSlots[static_cast<size_t>(line)];

    // 1. Every end uses up a record index (up to the largest int, which then
    //    stays: deleting tells records of one index apart).
    if (m_nextRecordIndex < INT_MAX) ++m_nextRecordIndex;
    bool saved = setSetting(QStringLiteral("CalledListIndex"), QString::number(m_nextRecordIndex));
    int saveError = saved ? 0 : errno;
    auto noteRecord = [&](bool written) {
        if (written || !saved) return;
        saved = false;
        saveError = errno;
    };

    // 2.
    m_callOptionGroup = m_PaintManager.GetOptionGroup(kCallGroup);

    if (outcome == QLatin1String("missed") && line == incomingCallSlot) {
        // 3. An incoming call that rang out: its record, once.
        if (m_answerButton) m_answerButton->SetVisible(false);
        if (!slot.number.isEmpty()) {
            noteRecord(appendCallRecord(slot.contactName, slot.number, QString(), slot.callType,
                                        QStringLiteral("missed"), m_callLogPath, m_nextRecordIndex));
            rebuildCallHistory(QString());
            slot.number.clear();
            slot.contactName.clear();
            slot.statusText.clear();
            slot.callType.clear();
            slot.location.clear();
        }
    } else if (outcome.isEmpty()) {
        // 4. The user hung up.
        engineTerminateCall(line);
    }
    // However the incoming call ends, there is nothing left to answer.
    if (line == incomingCallSlot && m_answerButton) m_answerButton->SetVisible(false);

    if (!m_callOptionGroup) {
        // 5. No tab was ever opened.
        if (m_hangupButton) m_hangupButton->SetEnabled(false);
        if (m_callInfoLayout) m_callInfoLayout->SetVisible(false);
        if (m_callTimerBox) m_callTimerBox->SetVisible(false);
    } else if (COptionUI* tab = tabOfLine(m_callOptionGroup, line)) {
        // 6. The line's tab: record, free the line, close the tab.
        if (!slot.number.isEmpty()) {
            if (line == incomingCallSlot) {
                // Answered only when it was connected; a caller who gave up
                // while it rang is a missed call whatever the engine's reason.
                outcome = (slot.answered || slot.statusText == kInCall) ? QStringLiteral("answered")
                                                                        : QStringLiteral("missed");
            } else {
                updateBalance(QString());
            }
            noteRecord(appendCallRecord(slot.contactName, slot.number,
                                        talkTimeText(m_callClock[static_cast<size_t>(line)]), slot.callType,
                                        outcome, m_callLogPath, m_nextRecordIndex));
        }
        rebuildCallHistory(QString());
        slot = CallSlot{};
        m_callClock[static_cast<size_t>(line)] = {0, 0, 0};
        m_PaintManager.RemoveOptionGroup(kCallGroup, tab);
        if (m_callTabsLayout) m_callTabsLayout->Remove(tab);
        if (m_callOptionGroup->IsEmpty()) {
            if (m_hangupButton) m_hangupButton->SetEnabled(false);
            if (m_callInfoLayout) m_callInfoLayout->SetVisible(false);
        } else if (COptionUI* first = m_callOptionGroup->GetAt(0)) {
            m_currentCallSlot = lineOfTab(first);
            first->Selected(true);
        }
    }

    // 7.
    if (m_callButton) m_callButton->SetEnabled(true);
    if (!m_callOptionGroup || m_callOptionGroup->IsEmpty()) {
        if (m_hangupButton) m_hangupButton->SetEnabled(false);
        if (m_callInfoLayout) m_callInfoLayout->SetVisible(false);
        if (m_callTimerBox) m_callTimerBox->SetVisible(false);
        m_currentCallSlot = -1;
    }

    // 8. The panel and the engine's side of the line.
    if (m_callStatusLabel) m_callStatusLabel->SetText(QString());
    if (m_calledNameLabel) m_calledNameLabel->SetText(QString());
    if (m_timerHours) m_timerHours->SetText(QStringLiteral("00"));
    if (m_timerMinutes) m_timerMinutes->SetText(QStringLiteral("00"));
    if (m_timerSeconds) m_timerSeconds->SetText(QStringLiteral("00"));
    if (m_locationLabel) m_locationLabel->SetText(QString());
    slot.engineText.clear();
    if (!keepEngineLine) engineReleaseLine(line);
    showMuteState(*this);
    showCallQuality(*this);
    showCallSecurity(*this);
    reportSave(saved, saveError);
}

void OVUI::showSelectedCall()
{
    m_currentCallSlot = selectedCallSlot();
    if (m_currentCallSlot >= 0 && m_currentCallSlot < callLineCount) {
        const CallSlot& shown = m_callSlots[static_cast<size_t>(m_currentCallSlot)];
        if (m_calledNameLabel) m_calledNameLabel->SetText(shown.number);
        if (m_callStatusLabel) m_callStatusLabel->SetText(shown.statusText);
        if (m_locationLabel) m_locationLabel->SetText(shown.location);
    }
    showMuteState(*this);
    showCallQuality(*this);
    showCallSecurity(*this);
}

void OVUI::sendDialKeyToCall(const QString& key)
{
    if (key.size() != 1 || m_currentCallSlot < 0 || m_currentCallSlot >= callLineCount) return;
    const CallSlot& slot = m_callSlots[static_cast<size_t>(m_currentCallSlot)];
    if (slot.number.isEmpty() || slot.statusText != kInCall) return;
    engineSendDtmf(m_currentCallSlot, key.at(0).toLatin1());
}

namespace calls {

void trackNumberField(OVUI& window)
{
    if (!window.m_numberEdit) return;
    auto* edit = qobject_cast<QLineEdit*>(window.m_numberEdit->GetWidget());
    if (!edit || edit->property("corvidTracked").toBool()) return;
    edit->setProperty("corvidTracked", true);
    // A user's edit changes the line edit before the control's text, so the
    // control still holds the text from before the edit here.
    CControlUI* field = window.m_numberEdit;
    QObject::connect(edit, &QLineEdit::textChanged, edit, [&window, field](const QString&) {
        window.m_typedNumber = field->GetText();
    });
}

} // namespace calls

void OVUI::onNumberTyped()
{
    const QString text = m_numberEdit ? m_numberEdit->GetText() : QString();
    if (text.size() == m_typedNumber.size() + 1 && text.startsWith(m_typedNumber)) sendDialKeyToCall(text.right(1));
    m_typedNumber = text;
}

void OVUI::toggleMute()
{
    if (m_currentCallSlot < 0 || m_currentCallSlot >= callLineCount) return;
    CallSlot& slot = m_callSlots[static_cast<size_t>(m_currentCallSlot)];
    if (slot.number.isEmpty()) return;
    const bool muted = !slot.muted;
    // A line without an engine call (a refused invite) keeps the state for
    // the button all the same: nothing is sent from it.
    engineSetMicrophoneMuted(m_currentCallSlot, muted);
    slot.muted = muted;
    showMuteState(*this);
}

} // namespace corvid
