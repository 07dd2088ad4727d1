// The headless core's message-box function and sound player: what they do
// without the desktop's presenters, with them, and under a test presenter.
#include <gtest/gtest.h>

#include <QStringList>

#include <thread>

#include "messagebox.h"
#include "sound.h"

using namespace corvid;

namespace {

// Puts back the presenters a test replaced, whatever it leaves installed.
class PresentersTest : public ::testing::Test {
protected:
    // The installed functions outlast a single test and capture its local variables by reference,
    // so both the installed and the default slots are emptied before another test can call them.
    void TearDown() override
    {
        setMessageBoxPresenter({});
        setDefaultMessageBoxPresenter({});
        setSoundPlayer({});
        setDefaultSoundPlayer({});
    }
};

// The expected answer depends on the buttons alone: Ok for a box with only that button, otherwise
// the declining one, Cancel or No.
TEST_F(PresentersTest, WithoutADesktopPresenterABoxAnswersAsClosedWithoutAButton)
{
    struct Case {
        MessageButtons buttons;
        MessageAnswer answer;
    };
    const Case cases[] = {
        {MessageButtons::Ok, MessageAnswer::Ok},
        {MessageButtons::OkCancel, MessageAnswer::Cancel},
        {MessageButtons::YesNo, MessageAnswer::No},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messageBox(noWindow, QStringLiteral("有最新版本，是否升级!"), QStringLiteral("提示"), c.buttons),
                  c.answer);
        // Starts as Yes, which no case expects, so a call that gave no answer would show. The join
        // finishes the write before the value is read.
        MessageAnswer fromWorker = MessageAnswer::Yes;
        std::thread([&] { fromWorker = messageBox(7, QStringLiteral("x"), QStringLiteral("提示"), c.buttons); }).join();
        EXPECT_EQ(fromWorker, c.answer);
    }
}

TEST_F(PresentersTest, TheInstalledPresenterComesBeforeTheDefaultOne)
{
    // Records which presenter was called, in order, and with what request.
    QStringList seen;
    setDefaultMessageBoxPresenter([&](const MessageBoxRequest& r) {
        seen << QStringLiteral("default:") + r.text;
        return MessageAnswer::Yes;
    });
    EXPECT_EQ(messageBox(3, QStringLiteral("a"), QStringLiteral("提示"), MessageButtons::YesNo), MessageAnswer::Yes);

    const MessageBoxPresenter previous = setMessageBoxPresenter([&](const MessageBoxRequest& r) {
        seen << QStringLiteral("test:") + r.text + QStringLiteral("@") + QString::number(r.owner) + r.caption;
        return MessageAnswer::Cancel;
    });
    // The setter returns the installed presenter it replaces. Only a default was set so far, and
    // that one is not reported here.
    EXPECT_FALSE(previous);
    EXPECT_EQ(messageBox(4, QStringLiteral("b"), QStringLiteral("提示"), MessageButtons::OkCancel),
              MessageAnswer::Cancel);
    // An empty presenter gives the default back; no default gives the closed answer.
    setMessageBoxPresenter({});
    // The presenter's answer is passed on unchanged: Yes comes back although the box offers only
    // Ok.
    EXPECT_EQ(messageBox(noWindow, QStringLiteral("c"), QStringLiteral("提示"), MessageButtons::Ok), MessageAnswer::Yes);
    // Here the replaced default is returned, so the result is not empty.
    EXPECT_TRUE(setDefaultMessageBoxPresenter({}));
    EXPECT_EQ(messageBox(noWindow, QStringLiteral("d"), QStringLiteral("提示"), MessageButtons::YesNo),
              MessageAnswer::No);
    // Four boxes but three entries: "d" was answered without a presenter. The middle entry joins
    // text, owner 4 and caption.
    EXPECT_EQ(seen, (QStringList{"default:a", "test:b@4提示", "default:c"}));
}

// Follows the same order as the message boxes, but with no answer to check, so the list of played
// paths is the evidence.
TEST_F(PresentersTest, SoundGoesToTheInstalledThenTheDefaultPlayerElseNowhere)
{
    playSound(QStringLiteral("sound/sound.wav")); // no player: nothing happens
    QStringList played;
    setDefaultSoundPlayer([&](const QString& path) { played << QStringLiteral("default:") + path; });
    playSound(QStringLiteral("a.wav"));
    setSoundPlayer([&](const QString& path) { played << QStringLiteral("test:") + path; });
    playSound(QStringLiteral("b.wav"));
    // Emptying the installed slot leaves the default player in place, so c.wav goes to it again.
    setSoundPlayer({});
    playSound(QStringLiteral("c.wav"));
    // sound/sound.wav is absent because no player was set when it was played; it is not kept for a
    // later one.
    EXPECT_EQ(played, (QStringList{"default:a.wav", "test:b.wav", "default:c.wav"}));
}

} // namespace
