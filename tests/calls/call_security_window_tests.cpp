// The lock of the call panel ("callLock") and ZRTP's short authentication
// string ("callSas"): the shown call's protection, refreshed at every tick of
// the call timer, hidden without a call, with the engine's answers replaced
// by a scripted source; and the panel's rows at the window's smallest size.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include <array>
#include <vector>

#include "call_security.h"
#include "calls_fixture.h"

using namespace corvid;
using namespace corvid::callstest;
using namespace corvid::testkit;

namespace {

const EngineCallSecurity kSrtp{true, "SRTP", true, "", false};
const EngineCallSecurity kClear{true, "", false, "", false};
const EngineCallSecurity kZrtp{true, "ZRTP", true, "ab12", false};

class CallSecurityTest : public CallsTest {
protected:
    void SetUp() override
    {
        CallsTest::SetUp();
        m_previous = setCallSecuritySource([this](int line) {
            ++asked;
            return line >= 0 && line < engineCallSlotCount ? lines[static_cast<size_t>(line)] : EngineCallSecurity{};
        });
    }
    void TearDown() override
    {
        setCallSecuritySource(m_previous);
        CallsTest::TearDown();
    }

    CControlUI* lock() { return control("callLock"); }
    CControlUI* sas() { return control("callSas"); }
    bool lockShown() { return lock() && lock()->IsVisible(); }
    bool sasShown() { return sas() && sas()->IsVisible(); }
    // "closed|<tooltip>", "open|<tooltip>" or "hidden".
    QString lockState()
    {
        if (!lockShown()) return "hidden";
        const QString image = lock()->GetBkImage();
        const QString kind = image == "Skins/lock_closed.png" ? "closed" : image == "Skins/lock_open.png" ? "open" : image;
        return kind + "|" + lock()->GetToolTip();
    }
    QString sasState() { return sasShown() ? sas()->GetText() : QString("hidden"); }

    // What the scripted source answers for each line, and how often it was asked.
    std::array<EngineCallSecurity, engineCallSlotCount> lines{};
    int asked = 0;

private:
    CallSecuritySource m_previous;
};

} // namespace

TEST_F(CallSecurityTest, LockFollowsTheCallAndAsksNothingWithoutOne)
{
    open();
    ASSERT_NE(lock(), nullptr);
    ASSERT_NE(sas(), nullptr);
    tick();
    tick();
    EXPECT_EQ(lockState(), "hidden");
    EXPECT_EQ(sasState(), "hidden");
    EXPECT_EQ(asked, 0);

    dial("13900000001");
    report(0, "Remote ringing");
    EXPECT_EQ(lockState(), "hidden"); // the engine holds no call for it yet

    lines[0] = kSrtp;
    report(0, "Call answered");
    EXPECT_EQ(lockState(), "closed|通话已加密（SRTP）");
    EXPECT_EQ(sasState(), "hidden");

    // What the engine says changes on the next tick, both ways.
    const struct {
        const char* name;
        EngineCallSecurity security;
        const char* lock;
    } steps[] = {
        {"clear", kClear, "open|通话未加密"},
        {"DTLS", {true, "DTLS", true, "", false}, "closed|通话已加密（DTLS-SRTP）"},
        {"SRTP over clear SIP", {true, "SRTP", false, "", false}, "open|通话未加密"},
        {"SRTP again", kSrtp, "closed|通话已加密（SRTP）"},
        {"the engine lost the call", {}, "hidden"},
        {"back", kClear, "open|通话未加密"},
    };
    for (const auto& step : steps) {
        lines[0] = step.security;
        tick();
        EXPECT_EQ(lockState(), QString::fromUtf8(step.lock)) << step.name;
        EXPECT_EQ(sasState(), "hidden") << step.name;
    }

    report(0, "Call ended");
    EXPECT_EQ(lockState(), "hidden");
    asked = 0;
    tick();
    tick();
    EXPECT_EQ(lockState(), "hidden");
    EXPECT_EQ(asked, 0);
}

TEST_F(CallSecurityTest, ZrtpShowsItsStringUntilTheCallIsNoLongerZrtp)
{
    open();
    dial("13900000001");
    lines[0] = {true, "ZRTP", true, "", false};
    report(0, "Call answered");
    // still agreeing on the string
    EXPECT_EQ(lockState(), "closed|通话已加密（ZRTP）");
    EXPECT_EQ(sasState(), "hidden");

    lines[0] = kZrtp;
    tick();
    EXPECT_EQ(lockState(), "closed|通话已加密（ZRTP）\n安全码：ab12\n请与对方核对安全码");
    EXPECT_EQ(sasState(), "安全码 ab12");

    lines[0].sasVerified = true;
    tick();
    EXPECT_EQ(lockState(), "closed|通话已加密（ZRTP）\n安全码：ab12");
    EXPECT_EQ(sasState(), "安全码 ab12");

    // a new key agreement (a re-invite) gives a new string
    lines[0] = {true, "ZRTP", true, "x9k2", false};
    tick();
    EXPECT_EQ(sasState(), "安全码 x9k2");

    lines[0] = kSrtp;
    tick();
    EXPECT_EQ(sasState(), "hidden");
    lines[0] = kZrtp;
    tick();
    EXPECT_EQ(sasState(), "安全码 ab12");

    report(0, "Call ended");
    EXPECT_EQ(lockState(), "hidden");
    EXPECT_EQ(sasState(), "hidden");
}

TEST_F(CallSecurityTest, SwitchingLinesShowsTheLinesOwnState)
{
    OVUI& w = open();
    dial("13900000001");
    dial("13900000002");
    lines[0] = kZrtp;
    lines[1] = kClear;
    report(0, "Call answered");
    report(1, "Call answered");
    EXPECT_EQ(shownLine(), 1);
    EXPECT_EQ(lockState(), "open|通话未加密");
    EXPECT_EQ(sasState(), "hidden");

    // Selecting the other tab shows its state at once, without a tick.
    COptionGroupUI* group = w.GetPaintManagerRef().GetOptionGroup("callingoption");
    ASSERT_TRUE(click(group->GetAt(0)));
    EXPECT_EQ(lockState(), "closed|通话已加密（ZRTP）\n安全码：ab12\n请与对方核对安全码");
    EXPECT_EQ(sasState(), "安全码 ab12");
    ASSERT_TRUE(click(group->GetAt(1)));
    EXPECT_EQ(lockState(), "open|通话未加密");
    EXPECT_EQ(sasState(), "hidden");
    ASSERT_TRUE(click(group->GetAt(0)));

    // Ending the shown call shows the one left.
    ASSERT_TRUE(click(w, "hangupBtn"));
    EXPECT_EQ(shownLine(), 1);
    EXPECT_EQ(lockState(), "open|通话未加密");
    EXPECT_EQ(sasState(), "hidden");
    w.endCall(1, "Call terminated");
    EXPECT_EQ(lockState(), "hidden");
}

TEST_F(CallSecurityTest, PanelRowsFitAtTheSmallestWindowSize)
{
    OVUI& w = open();
    const QSize smallest = w.GetPaintManagerRef().GetMinInfo();
    ASSERT_FALSE(smallest.isEmpty());
    w.ResizeClient(smallest.width(), smallest.height());
    dial("13900000001");

    const std::vector<std::vector<const char*>> rows = {
        {"showCallType", "calledUserName", "callstatus", "callQuality", "callLock"},
        {"show_address", "callSas", "muteBtn", "calledTimer_Container"},
    };
    const struct {
        const char* name;
        EngineCallSecurity security;
    } cases[] = {
        {"SRTP", kSrtp},
        {"ZRTP", kZrtp},
        {"ZRTP, two words", {true, "ZRTP", true, "topmost Istanbul", false}},
        {"ZRTP, a string far too long", {true, "ZRTP", true, QString(60, 'w'), false}},
    };
    for (const auto& c : cases) {
        lines[0] = c.security;
        report(0, "Call answered");
        ASSERT_TRUE(lockShown()) << c.name;
        const QRect panel = control("showCallInfoLayout")->GetPos();
        for (const auto& row : rows) {
            std::vector<QRect> shown;
            for (const char* name : row) {
                CControlUI* item = control(name);
                ASSERT_NE(item, nullptr) << name;
                if (!item->IsVisible()) continue;
                const QRect rect = item->GetPos();
                EXPECT_TRUE(panel.contains(rect)) << c.name << ": " << name << " leaves the panel";
                for (const QRect& other : shown)
                    EXPECT_FALSE(rect.intersects(other)) << c.name << ": " << name << " overlaps its left neighbour";
                shown.push_back(rect);
            }
        }
        // the number stays readable next to the two signs
        EXPECT_GE(control("calledUserName")->GetPos().width(), 80) << c.name;
        if (sasShown()) {
            EXPECT_GT(sas()->GetPos().width(), 0) << c.name;
        }
    }
    // the usual four characters are shown whole
    lines[0] = kZrtp;
    tick();
    EXPECT_GE(sas()->GetPos().width(), sas()->EstimateSize(QSize()).width());

    // The status beside the signs keeps room for each of its texts.
    auto* status = dynamic_cast<CLabelUI*>(control("callstatus"));
    ASSERT_NE(status, nullptr);
    const QFontMetrics metrics(w.GetPaintManagerRef().GetFont(status->GetFont()));
    for (const char* text : {"正在呼叫...", "来电..", "电话呼入", "等待接通", "通话中", "呼叫失败", "通话结束", "未接听"})
        EXPECT_LE(metrics.horizontalAdvance(QString::fromUtf8(text)), status->GetPos().width()) << text;
}
