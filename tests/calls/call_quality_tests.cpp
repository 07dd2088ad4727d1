// The call quality sign's pure parts: lit bars of a rating, the picture of
// a number of bars, and the tooltip's figures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "call_quality.h"

using namespace corvid;

TEST(CallQuality, BarsOfARating)
{
    const struct {
        float rating;
        int bars;
    } cases[] = {
        {0.0f, 0}, {0.99f, 0}, {1.0f, 1}, {1.9f, 1}, {2.0f, 2}, {2.5f, 2}, {3.0f, 3}, {3.99f, 3},
        {4.0f, 4}, {4.7f, 4}, {5.0f, 4},
        // outside the engine's range: the nearest end
        {-1.0f, 0}, {7.5f, 4}, {std::numeric_limits<float>::infinity(), 4},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(callQualityBars(c.rating), c.bars) << c.rating;
}

TEST(CallQuality, PictureOfEachNumberOfBars)
{
    const struct {
        int bars;
        const char* image;
    } cases[] = {
        {0, "Skins/quality_0.png"}, {2, "Skins/quality_2.png"}, {4, "Skins/quality_4.png"},
        {-3, "Skins/quality_0.png"}, {9, "Skins/quality_4.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(callQualityImage(c.bars), QString::fromUtf8(c.image)) << c.bars;
}

TEST(CallQuality, TooltipFigures)
{
    const struct {
        EngineCallQuality quality;
        const char* tip;
    } cases[] = {
        {{true, 4.2f, 1.3f, 12.4f}, "通话质量：4.2/5\n丢包：1.3%\n抖动：12 ms"},
        {{true, 5.0f, 0.0f, 0.0f}, "通话质量：5.0/5\n丢包：0.0%\n抖动：0 ms"},
        // one decimal, whole milliseconds rounded half away from zero
        {{true, 3.96f, 9.96f, 20.5f}, "通话质量：4.0/5\n丢包：10.0%\n抖动：21 ms"},
        {{true, 0.04f, 100.0f, 1234.4f}, "通话质量：0.0/5\n丢包：100.0%\n抖动：1234 ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(callQualityTip(c.quality), QString::fromUtf8(c.tip)) << c.tip;
}
