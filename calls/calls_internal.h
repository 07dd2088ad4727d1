#pragma once
// Names and small helpers shared by the files of the calls module.
#include <QString>

#include "call_lines.h"
#include "call_window.h"

namespace corvid::calls {

inline const QString kNotice = QStringLiteral("提示");
inline const QString kCallGroup = QStringLiteral("callingoption");
inline constexpr int kMaxCallTabs = 5;
// A submitting button's text while its request is on its way.
inline const QString kSubmitting = QStringLiteral("正在提交…");

// The line a call tab stands for (its user data), -1 for none.
int lineOfTab(const COptionUI* option);
// The call tab of a line in the group, or nullptr.
COptionUI* tabOfLine(COptionGroupUI* group, int line);
// Keeps m_typedNumber at the number field's text from before each change,
// so a key typed into the field can go to the shown call (once per field).
void trackNumberField(CallWindowParts& window);
// Shows the mute state of the shown line on "muteBtn".
void showMuteState(CallWindowParts& window);
// Shows the quality of the shown line's call on "callQuality" (bars and
// tooltip); hidden while that line has no call with audio. The engine is
// asked only while the shown line holds a call.
void showCallQuality(CallWindowParts& window);
// Shows how the shown line's call is protected: the lock "callLock" (closed
// when encrypted, the way in its tooltip) and, for ZRTP, the short
// authentication string on "callSas". Both hidden while that line has no
// call; the engine is asked only while it holds one.
void showCallSecurity(CallWindowParts& window);

} // namespace corvid::calls
