// The sound page: the engine's cards, the choice kept in the engine's
// configuration, the test sound, and a machine without any usable card.
#include <QFile>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "engine.h"
#include "menu_fixture.h"

using namespace corvid;
using namespace corvid::menutest;
using namespace corvid::testkit;

namespace {

// ALSA reads its configuration, with the user's file in $HOME, the first
// time a sound device is opened in the process and keeps it from then on.
// Dropping it makes the engine read this test's file, whatever ran before
// in the same process. (libasound is there as the engine's dependency.)
void forgetAlsaConfiguration()
{
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!alsa) return;
    using FreeGlobal = int (*)();
    if (auto freeGlobal = reinterpret_cast<FreeGlobal>(dlsym(alsa, "snd_config_update_free_global")))
        freeGlobal();
    dlclose(alsa);
}

// The test's folder is $HOME, so its ".asoundrc" is the user's ALSA file.
class SoundTest : public AccountMenuTest {
protected:
    explicit SoundTest(const char* alsaDefault) : m_alsa(alsaDefault) {}
    void SetUp() override
    {
        ASSERT_TRUE(work.writeFile(".asoundrc", m_alsa));
        forgetAlsaConfiguration();
        AccountMenuTest::SetUp();
    }
    const char* m_alsa;
};

// The default device made a null device (it takes and gives silence): one
// card that records and plays.
class SoundCardTest : public SoundTest {
protected:
    SoundCardTest() : SoundTest("pcm.!default { type null }\n") {}
};

// A default device that cannot be opened: no card records or plays.
class NoSoundCardTest : public SoundTest {
protected:
    NoSoundCardTest() : SoundTest("pcm.!default { type hw card 31 }\n") {}
};

} // namespace

TEST_F(SoundCardTest, PageListsTheCardsInUseAndPlaysTheTestSound)
{
    const EngineSoundDevices engine = engineSoundDevices();
    ASSERT_TRUE(engine.running);
    ASSERT_EQ(engine.devices.size(), 1u);
    const QString card = engine.devices[0].name;
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "soundOption"));
    EXPECT_EQ(m->m_menuTabs->GetCurSel(), MainMeun::soundPage);
    for (CComboUI* combo : {m->m_micCombo, m->m_speakerCombo, m->m_ringCombo}) {
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(itemsOf(combo), QStringList({card}));
        EXPECT_EQ(combo->GetText(), card);
        EXPECT_TRUE(combo->IsEnabled());
    }
    EXPECT_TRUE(isShown(menuControl("soundDeviceLayout")));
    EXPECT_FALSE(menuControl("soundNoDevice")->IsVisible());
    ASSERT_TRUE(click(*m, "testSoundBtn"));
    EXPECT_EQ(boxes.count(), 0);
    // a sound file that is not there is reported
    EXPECT_FALSE(enginePlayTestSound(work.filePath("missing.wav")));
}

TEST_F(SoundCardTest, ChoiceIsKeptInTheEngineConfiguration)
{
    const EngineSoundDevices before = engineSoundDevices();
    ASSERT_EQ(before.devices.size(), 1u);
    const QByteArray id = before.devices[0].id;
    // names the engine does not list change nothing
    EXPECT_FALSE(engineSetSoundDevices("no such card", id, id));
    EXPECT_FALSE(engineSetSoundDevices(id, id, ""));
    EXPECT_FALSE(engineConfigFile().contains("capture_dev_id"));

    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "soundOption"));
    // choosing in a list hands all three to the engine
    m->m_ringCombo->SelectItem(0, false, true);
    TNotifyUI pick;
    pick.sType = DUI_MSGTYPE_ITEMSELECT;
    pick.pSender = m->m_ringCombo;
    m->GetPaintManagerRef().SendNotify(pick);
    const QByteArray written = engineConfigFile();
    EXPECT_TRUE(written.contains("capture_dev_id=" + id)) << written.toStdString();
    EXPECT_TRUE(written.contains("playback_dev_id=" + id));
    EXPECT_TRUE(written.contains("ringer_dev_id=" + id));

    // the next start uses it again
    closeWindow();
    engineShutdown(0);
    ASSERT_EQ(engineStart(), 0);
    const EngineSoundDevices after = engineSoundDevices();
    EXPECT_EQ(after.capture, id);
    EXPECT_EQ(after.playback, id);
    EXPECT_EQ(after.ringer, id);
}

TEST_F(NoSoundCardTest, PageSaysThereIsNoSoundDevice)
{
    const EngineSoundDevices engine = engineSoundDevices();
    for (const EngineSoundDevice& device : engine.devices) {
        ASSERT_FALSE(device.canCapture) << device.id.toStdString();
        ASSERT_FALSE(device.canPlay) << device.id.toStdString();
    }
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "soundOption"));
    EXPECT_TRUE(isShown(menuControl("soundNoDevice")));
    EXPECT_FALSE(menuControl("soundDeviceLayout")->IsVisible());
    EXPECT_FALSE(menuControl("testSoundBtn")->IsEnabled());
    for (CComboUI* combo : {m->m_micCombo, m->m_speakerCombo, m->m_ringCombo}) {
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->GetCount(), 0);
    }
    EXPECT_EQ(boxes.count(), 0);
}

TEST_F(AccountMenuTest, SoundPageWithoutEngineSaysThereIsNoSoundDevice)
{
    engineShutdown(0);
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "soundOption"));
    EXPECT_TRUE(isShown(menuControl("soundNoDevice")));
    EXPECT_FALSE(menuControl("testSoundBtn")->IsEnabled());
}
