#pragma once
// The lock of the call panel: whether the shown call's voice is encrypted,
// how (tooltip), and for ZRTP the short authentication string the two users
// read to each other. Pure functions over EngineCallSecurity, and the
// replaceable source the panel asks once a second.
//
// Threads: the panel reads the source on the interface thread; replacing it
// is safe from any thread.
#include <QString>

#include <functional>

#include "engine.h"

namespace corvid {

// Whether the call's voice is encrypted with keys no one on the way can
// read: ZRTP or DTLS-SRTP, or SRTP whose keys travelled in SIP over TLS
// (over clear SIP they are readable by anyone on the path, so it counts as
// clear). Any other media, or no call, is clear.
bool callIsEncrypted(const EngineCallSecurity& security);
// The lock's picture: "Skins/lock_closed.png" when encrypted, else
// "Skins/lock_open.png".
QString callLockImage(const EngineCallSecurity& security);
// The tooltip: "通话已加密（SRTP）", "通话已加密（DTLS-SRTP）",
// "通话已加密（ZRTP）\n安全码：<sas>" (and "\n请与对方核对安全码" until the
// user confirmed it), or "通话未加密".
QString callLockTip(const EngineCallSecurity& security);
// The short authentication string as shown in the panel, "安全码 ab12"; empty
// unless the call is ZRTP with a string.
QString callSasText(const EngineCallSecurity& security);

// Where the panel gets a line's security; engineCallSecurity by default.
using CallSecuritySource = std::function<EngineCallSecurity(int line)>;
// Installs a source (an empty one: the engine's) and returns the previous one.
CallSecuritySource setCallSecuritySource(CallSecuritySource source);
// The security of a line from the installed source.
EngineCallSecurity callSecurityOf(int line);

} // namespace corvid
