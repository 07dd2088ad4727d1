#pragma once
// The call quality sign of the call panel: the engine's rating of the shown
// call as lit bars, and a tooltip with its figures. Pure functions over
// EngineCallQuality, and the replaceable source the panel asks once a second.
//
// Threads: the panel reads the source on the interface thread; replacing it
// is safe from any thread.
#include <QString>

#include <functional>

#include "engine.h"

namespace corvid {

// Number of bars the sign has.
inline constexpr int callQualityBarCount = 4;

// Lit bars for a rating of 0..5, one per full point above the first:
// below 1 (unusable) none, 1..2 one, 2..3 two, 3..4 three, 4 and more all
// four. A rating outside 0..5 (or not a number) counts as the nearest end.
int callQualityBars(float rating);
// The sign's picture for that many lit bars: "Skins/quality_<bars>.png".
QString callQualityImage(int bars);
// The tooltip: "通话质量：4.2/5\n丢包：1.3%\n抖动：12 ms" (rating and loss to one
// decimal, jitter in whole milliseconds).
QString callQualityTip(const EngineCallQuality& quality);

// Where the panel gets a line's quality; engineCallQuality by default.
using CallQualitySource = std::function<EngineCallQuality(int line)>;
// Installs a source (an empty one: the engine's) and returns the previous one.
CallQualitySource setCallQualitySource(CallQualitySource source);
// The quality of a line from the installed source.
EngineCallQuality callQualityOf(int line);

} // namespace corvid
