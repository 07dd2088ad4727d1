// The call quality sign of the call panel ("callQuality"): bars and tooltip
// of the shown call, refreshed at every tick of the call timer, hidden
// without media, with the engine's figures replaced by a scripted source.
#include <gtest/gtest.h>

#include <array>

#include "call_quality.h"
#include "calls_fixture.h"

using namespace corvid;
using namespace corvid::callstest;
using namespace corvid::testkit;

namespace {

class CallQualityTest : public CallsTest {
protected:
    void SetUp() override
    {
        CallsTest::SetUp();
        m_previous = setCallQualitySource([this](int line) {
            ++asked;
            return line >= 0 && line < engineCallSlotCount ? lines[static_cast<size_t>(line)] : EngineCallQuality{};
        });
    }
    void TearDown() override
    {
        setCallQualitySource(m_previous);
        CallsTest::TearDown();
    }

    CControlUI* sign() { return control("callQuality"); }
    bool signShown() { return sign() && sign()->IsVisible(); }
    QString image() { return sign() ? sign()->GetBkImage() : QString(); }

    // What the scripted source answers for each line, and how often it was asked.
    std::array<EngineCallQuality, engineCallSlotCount> lines{};
    int asked = 0;

private:
    CallQualitySource m_previous;
};

} // namespace

TEST_F(CallQualityTest, SignFollowsTheCallsMediaAndAsksNothingWithoutACall)
{
    open();
    ASSERT_NE(sign(), nullptr);
    tick();
    tick();
    EXPECT_FALSE(signShown());
    EXPECT_EQ(asked, 0);

    dial("13900000001");
    report(0, "Remote ringing");
    EXPECT_FALSE(signShown()); // no media while it rings

    lines[0] = {true, 4.2f, 1.3f, 12.4f};
    report(0, "Call answered");
    EXPECT_TRUE(signShown());
    EXPECT_EQ(image(), "Skins/quality_4.png");
    EXPECT_EQ(sign()->GetToolTip(), "通话质量：4.2/5\n丢包：1.3%\n抖动：12 ms");

    // The figures move on: the next tick shows them.
    lines[0] = {true, 2.6f, 8.0f, 40.0f};
    tick();
    EXPECT_EQ(image(), "Skins/quality_2.png");
    EXPECT_EQ(sign()->GetToolTip(), "通话质量：2.6/5\n丢包：8.0%\n抖动：40 ms");

    // The engine loses the stream (a re-negotiation, a hold): hidden until it is back.
    lines[0] = {};
    tick();
    EXPECT_FALSE(signShown());
    lines[0] = {true, 3.1f, 0.0f, 5.0f};
    tick();
    EXPECT_TRUE(signShown());
    EXPECT_EQ(image(), "Skins/quality_3.png");

    report(0, "Call ended");
    EXPECT_FALSE(signShown());
    asked = 0;
    tick();
    tick();
    EXPECT_FALSE(signShown());
    EXPECT_EQ(asked, 0);
}

TEST_F(CallQualityTest, BarsOfEachRatingOnTheNextTick)
{
    open();
    dial("13900000001");
    report(0, "Call answered");
    const struct {
        float rating;
        const char* image;
    } cases[] = {
        {5.0f, "Skins/quality_4.png"}, {4.0f, "Skins/quality_4.png"}, {3.5f, "Skins/quality_3.png"},
        {2.0f, "Skins/quality_2.png"}, {1.2f, "Skins/quality_1.png"}, {0.3f, "Skins/quality_0.png"},
    };
    for (const auto& c : cases) {
        lines[0] = {true, c.rating, 0.0f, 0.0f};
        tick();
        EXPECT_TRUE(signShown()) << c.rating;
        EXPECT_EQ(image(), QString::fromUtf8(c.image)) << c.rating;
    }
}

TEST_F(CallQualityTest, SignShowsTheSelectedCall)
{
    OVUI& w = open();
    dial("13900000001");
    dial("13900000002");
    lines[0] = {true, 4.5f, 0.0f, 3.0f};
    lines[1] = {true, 1.5f, 12.0f, 80.0f};
    report(0, "Call answered");
    report(1, "Call answered");
    EXPECT_EQ(shownLine(), 1);
    EXPECT_EQ(image(), "Skins/quality_1.png");

    // Selecting the other tab shows its quality at once, without a tick.
    COptionGroupUI* group = w.GetPaintManagerRef().GetOptionGroup("callingoption");
    ASSERT_TRUE(click(group->GetAt(0)));
    EXPECT_EQ(image(), "Skins/quality_4.png");
    EXPECT_EQ(sign()->GetToolTip(), "通话质量：4.5/5\n丢包：0.0%\n抖动：3 ms");

    // Ending the shown call shows the one left.
    ASSERT_TRUE(click(w, "hangupBtn"));
    EXPECT_EQ(shownLine(), 1);
    EXPECT_TRUE(signShown());
    EXPECT_EQ(image(), "Skins/quality_1.png");
    w.endCall(1, "Call terminated");
    EXPECT_FALSE(signShown());
}
