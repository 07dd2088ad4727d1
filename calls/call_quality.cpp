// The call quality sign: bars, picture and tooltip of a rating, and the
// source the panel reads it from.
#include "call_quality.h"

#include <cmath>

#include "replaceable.h"

namespace corvid {

namespace {

Replaceable<CallQualitySource>& qualitySource()
{
    static Replaceable<CallQualitySource> source;
    return source;
}

} // namespace

int callQualityBars(float rating)
{
    if (!(rating >= 1)) return 0; // also a rating that is not a number
    if (rating >= callQualityBarCount) return callQualityBarCount;
    return static_cast<int>(std::floor(rating));
}

QString callQualityImage(int bars)
{
    if (bars < 0) bars = 0;
    if (bars > callQualityBarCount) bars = callQualityBarCount;
    return QStringLiteral("Skins/quality_%1.png").arg(bars);
}

QString callQualityTip(const EngineCallQuality& quality)
{
    return QStringLiteral("通话质量：%1/5\n丢包：%2%\n抖动：%3 ms")
        .arg(quality.rating, 0, 'f', 1)
        .arg(quality.lossPercent, 0, 'f', 1)
        .arg(std::lround(quality.jitterMs));
}

CallQualitySource setCallQualitySource(CallQualitySource source)
{
    return qualitySource().replace(std::move(source));
}

EngineCallQuality callQualityOf(int line)
{
    const CallQualitySource source = qualitySource().get();
    return source ? source(line) : engineCallQuality(line);
}

} // namespace corvid
