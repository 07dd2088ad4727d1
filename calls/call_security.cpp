// The lock of the call panel: picture, tooltip and short authentication
// string of a call's security, and the source the panel reads it from.
#include "call_security.h"

#include "replaceable.h"

namespace corvid {

namespace {

Replaceable<CallSecuritySource>& securitySource()
{
    static Replaceable<CallSecuritySource> source;
    return source;
}

bool isZrtp(const EngineCallSecurity& security)
{
    return security.hasCall && security.media == QLatin1String("ZRTP");
}

// The string as the engine gives it, on one line: characters that do not
// print are dropped and blanks (the two words of a base-256 string) become
// one space.
QString printableSas(const QString& sas)
{
    QString shown;
    for (const QChar c : sas)
        if (c.isPrint() || c.isSpace()) shown += c;
    return shown.simplified();
}

} // namespace

bool callIsEncrypted(const EngineCallSecurity& security)
{
    if (!security.hasCall) return false;
    if (security.media == QLatin1String("ZRTP") || security.media == QLatin1String("DTLS")) return true;
    return security.media == QLatin1String("SRTP") && security.signallingTls;
}

QString callLockImage(const EngineCallSecurity& security)
{
    return callIsEncrypted(security) ? QStringLiteral("Skins/lock_closed.png") : QStringLiteral("Skins/lock_open.png");
}

QString callLockTip(const EngineCallSecurity& security)
{
    if (!callIsEncrypted(security)) return QStringLiteral("通话未加密");
    if (security.media == QLatin1String("DTLS")) return QStringLiteral("通话已加密（DTLS-SRTP）");
    if (!isZrtp(security)) return QStringLiteral("通话已加密（SRTP）");
    QString tip = QStringLiteral("通话已加密（ZRTP）");
    const QString sas = printableSas(security.sas);
    if (sas.isEmpty()) return tip; // the phones are still agreeing on it
    tip += QStringLiteral("\n安全码：") + sas;
    if (!security.sasVerified) tip += QStringLiteral("\n请与对方核对安全码");
    return tip;
}

QString callSasText(const EngineCallSecurity& security)
{
    if (!isZrtp(security)) return {};
    const QString sas = printableSas(security.sas);
    return sas.isEmpty() ? QString() : QStringLiteral("安全码 ") + sas;
}

CallSecuritySource setCallSecuritySource(CallSecuritySource source)
{
    return securitySource().replace(std::move(source));
}

EngineCallSecurity callSecurityOf(int line)
{
    const CallSecuritySource source = securitySource().get();
    return source ? source(line) : engineCallSecurity(line);
}

} // namespace corvid
