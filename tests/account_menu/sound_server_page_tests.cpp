// The sound page with a sound server whose devices come and go while the
// menu is open: the watch reloads the engine's cards and the open page lists
// them, as the program has it.
#include <gtest/gtest.h>

#include "engine.h"
#include "menu_fixture.h"
#include "sound_client.h"
#include "sound_watch.h"

using namespace corvid;
using namespace corvid::menutest;
using namespace corvid::testkit;

namespace {

// A sound server of the test's own while the engine runs, and the watch on it.
class SoundServerPageTest : public AccountMenuTest {
protected:
    void SetUp() override
    {
        if (!soundServerAvailable()) GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(server.start()) << server.lastError();
        useSoundServer(server);
        AccountMenuTest::SetUp();
        watch.reset(SoundWatch::start(nullptr, [] {
            engineReloadSoundDevices();
            MainMeun::refreshSoundPages();
        }));
        ASSERT_NE(watch, nullptr);
        ASSERT_TRUE(waitFor([&] { return watch->connected(); }));
    }
    void TearDown() override
    {
        watch.reset();
        AccountMenuTest::TearDown();
        forgetSoundServer(server);
    }
    // True when the list has the card the sound server describes so.
    static bool listed(CComboUI* combo, const QString& description)
    {
        for (const QString& item : itemsOf(combo))
            if (item.endsWith(": " + description)) return true;
        return false;
    }

    SoundServer server{work.filePath("pulse"), "menu"};
    std::unique_ptr<SoundWatch> watch;
};

} // namespace

TEST_F(SoundServerPageTest, CardsThatComeAndGoAreListedWhileThePageIsOpen)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "soundOption"));
    ASSERT_TRUE(listed(m->m_speakerCombo, "Speaker"));
    ASSERT_FALSE(listed(m->m_speakerCombo, "Headset"));

    ASSERT_TRUE(server.addSink("headset", "Headset"));
    ASSERT_TRUE(waitFor([&] { return listed(m->m_speakerCombo, "Headset"); }))
        << itemsOf(m->m_speakerCombo).join(" | ").toStdString();
    EXPECT_TRUE(listed(m->m_ringCombo, "Headset"));
    EXPECT_FALSE(listed(m->m_micCombo, "Headset")); // it only plays

    // chosen on the page, then pulled out: the page shows the default speaker
    // in use, and the choice stays in the engine's file for its return
    const int headset = [&] {
        const QStringList items = itemsOf(m->m_speakerCombo);
        for (int i = 0; i < items.size(); ++i)
            if (items[i].endsWith(": Headset")) return i;
        return -1;
    }();
    m->m_speakerCombo->SelectItem(headset, false, true);
    TNotifyUI pick;
    pick.sType = DUI_MSGTYPE_ITEMSELECT;
    pick.pSender = m->m_speakerCombo;
    m->GetPaintManagerRef().SendNotify(pick);
    EXPECT_TRUE(m->m_speakerCombo->GetText().endsWith(": Headset"));

    ASSERT_TRUE(server.removeSink("headset"));
    ASSERT_TRUE(waitFor([&] { return !listed(m->m_speakerCombo, "Headset"); }));
    EXPECT_TRUE(m->m_speakerCombo->GetText().endsWith(": Speaker")) << m->m_speakerCombo->GetText().toStdString();
    EXPECT_TRUE(engineConfigFile().contains("playback_dev_id=PulseAudio Unknown: Headset"))
        << engineConfigFile().toStdString();
    EXPECT_EQ(boxes.count(), 0);

    ASSERT_TRUE(server.addSink("headset", "Headset"));
    ASSERT_TRUE(waitFor([&] { return m->m_speakerCombo->GetText().endsWith(": Headset"); }))
        << m->m_speakerCombo->GetText().toStdString();
}
