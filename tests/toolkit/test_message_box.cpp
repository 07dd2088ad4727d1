// The toolkit's message box: texts exactly as given, sized to its text, the
// default button filled and the others outlined, Enter and Escape, and the
// presenter that messageBox uses (from any thread, under a test's recorder).
// Each box of the look test is written to CORVID_MESSAGEBOX_PNG_DIR.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "recorders.h"
#include "test_support.h"
#include "ui_message_box.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

// Gives the labels in the order of buttons(), so comparing with a list checks the order as well as
// the words.
QStringList buttonTexts(const MessageBoxDialog& box)
{
    QStringList texts;
    for (QPushButton* button : box.buttons()) texts << button->text();
    return texts;
}

// The colour just inside the left edge of a button, halfway down: the fill.
QColor fillOf(const QImage& image, const MessageBoxDialog& box, QPushButton* button)
{
    // Five pixels in is past an outline drawn along the edge. The grabbed image is in device
    // pixels, so the spot is scaled: at a ratio of 2, the point 5,14 of the box is read at 10,28.
    const QPoint spot = button->mapTo(&box, QPoint(5, button->height() / 2));
    return image.pixelColor(spot * image.devicePixelRatio());
}

bool near(const QColor& a, const QColor& b)
{
    // Adds up the differences of the three channels, which leaves room for small deviations in
    // rendering. Teal 51,153,153 and white differ by 204 + 102 + 102 = 408, so the two can never
    // be confused.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 30;
}

// Answers the next box that appears with a key press, from the event loop.
// A box of another kind (or none) is closed after a while, failing the test
// instead of leaving it waiting for an answer.
void onNextBox(std::function<void(MessageBoxDialog*)> act)
{
    // The timer is on the heap because it has to outlive this function: the caller goes on to open
    // a box, and that box's own event loop fires the timer. It deletes itself in either outcome.
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, started] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<MessageBoxDialog*>(widget);
            // Visibility matters because a box object can exist before it is shown or after it has
            // been answered.
            if (!box || !box->isVisible()) continue;
            // Stopped before act runs, because act may let events through, and another tick would
            // then answer a second time. deleteLater is used since the timer is still in the
            // middle of its own signal.
            timer->stop();
            timer->deleteLater();
            act(box);
            return;
        }
        if (started->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no toolkit message box appeared";
            // Closing the modal window ends the wait of whoever opened it, so the test carries on
            // to its end and is reported as failed.
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        }
    });
    timer->start(5);
}

void answerNextBoxWith(int key)
{
    // The key is captured by value, as the function has long returned when the box appears.
    onNextBox([key](MessageBoxDialog* box) { QTest::keyClick(box, static_cast<Qt::Key>(key)); });
}

} // namespace

TEST(ToolkitMessageBox, LooksLikeTheProductAndKeepsItsTextsAsGiven)
{
    // The long run of digits has no spaces, so the wrapping also has to cope with a piece that
    // offers no ordinary place to break.
    const QString longText = QStringLiteral(
        "您的账户余额不足，请先充值后再拨打电话。充值后余额将在一分钟内到账，如有疑问请联系客服"
        "热线4008001234567890123456789，或访问我们的网站查看帮助中心。");
    struct Case {
        const char* file;
        MessageButtons buttons;
        QString text;
        QStringList expectedButtons;
        bool wraps;
    };
    // The long text has to come after short ones: its height is compared with the tallest single
    // line seen so far, and in first place it would be compared with 0.
    const Case cases[] = {
        {"box_ok.png", MessageButtons::Ok, QStringLiteral("登录成功"), {"确定"}, false},
        {"box_okcancel.png", MessageButtons::OkCancel, QStringLiteral("系统错误，文本框不存在"), {"确定", "取消"}, false},
        {"box_yesno.png", MessageButtons::YesNo, QStringLiteral("确定要退出吗？"), {"是", "否"}, false},
        {"box_long.png", MessageButtons::Ok, longText, {"确定"}, true},
        {"box_markup.png", MessageButtons::Ok, QStringLiteral("<b>不是</b> &amp; 标记"), {"确定"}, false},
    };
    const QString folder = QStringLiteral(CORVID_MESSAGEBOX_PNG_DIR);
    QDir().mkpath(folder);
    int oneLineHeight = 0;
    for (const Case& tc : cases) {
        MessageBoxDialog box({noWindow, tc.text, QStringLiteral("提示"), tc.buttons});
        box.show();
        // Geometry and colours are only meaningful once the window is really on screen and laid
        // out, hence the wait before anything is measured.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box)) << tc.file;
        EXPECT_EQ(box.windowTitle(), QStringLiteral("提示")) << tc.file;
        EXPECT_EQ(buttonTexts(box), tc.expectedButtons) << tc.file;
        ASSERT_EQ(box.defaultButton(), box.buttons().first()) << tc.file;
        EXPECT_EQ(box.focusWidget(), box.defaultButton()) << tc.file;

        // Sized to the text: a short text keeps the narrowest column, a long
        // one wraps at the widest; the text starts right beside the icon.
        const QRect text = box.textGeometry();
        if (tc.wraps) {
            EXPECT_EQ(text.width(), MessageBoxDialog::textMaxWidth) << tc.file;
            // More than twice the height of one line, so the text takes at least three lines and
            // has not been cut off.
            EXPECT_GT(text.height(), 2 * oneLineHeight) << tc.file;
        } else {
            EXPECT_LT(text.width(), MessageBoxDialog::textMaxWidth) << tc.file;
            // Keeps the tallest of the short texts, as the yardstick for the wrapped one.
            oneLineHeight = std::max(oneLineHeight, text.height());
        }
        EXPECT_GE(text.left() - box.iconRight(), 8) << tc.file;
        EXPECT_LE(text.left() - box.iconRight(), 16) << tc.file;
        EXPECT_LE(box.width(), MessageBoxDialog::textMaxWidth + 120) << tc.file;
        // A button's geometry is relative to its parent widget, not to the box. It is moved by the
        // parent's offset within the box before asking whether the box contains it whole.
        EXPECT_TRUE(box.rect().contains(box.buttons().last()->geometry().translated(
            box.buttons().last()->parentWidget()->mapTo(&box, QPoint(0, 0))))) << tc.file;

        // The default button is filled with the teal, the others are white with a teal outline.
        const QImage image = box.grab().toImage();
        EXPECT_TRUE(near(fillOf(image, box, box.defaultButton()), QColor(0x33, 0x99, 0x99)))
            << tc.file << " " << qPrintable(fillOf(image, box, box.defaultButton()).name());
        // Starts behind the first button, which the assertion above showed to be the default. A
        // box with a single button has nothing to check here.
        for (QPushButton* other : box.buttons().mid(1)) {
            EXPECT_TRUE(near(fillOf(image, box, other), Qt::white)) << tc.file;
            // The middle of the top edge, row 0 of the button, lies on the outline itself, while
            // fillOf looks inside it.
            const QPoint edge = other->mapTo(&box, QPoint(other->width() / 2, 0));
            EXPECT_TRUE(near(image.pixelColor(edge), QColor(0x33, 0x99, 0x99))) << tc.file << " outline";
        }
        // The caption bar is the windows' teal.
        EXPECT_TRUE(near(image.pixelColor(box.width() / 2, 18), QColor(0x33, 0x99, 0x99))) << tc.file;
        EXPECT_TRUE(image.save(folder + "/" + tc.file)) << tc.file;
    }
}

TEST(ToolkitMessageBox, EnterTakesTheDefaultButtonAndEscapeTheSafeAnswer)
{
    struct Case {
        const char* what;
        MessageButtons buttons;
        std::function<void(MessageBoxDialog&)> act;
        MessageAnswer expected;
    };
    // key and clickButton build an action for the table. They capture their argument by value
    // because the action runs later, from the loop over the cases.
    auto key = [](int k) { return [k](MessageBoxDialog& box) { QTest::keyClick(&box, static_cast<Qt::Key>(k)); }; };
    auto clickButton = [](int index) {
        return [index](MessageBoxDialog& box) { QTest::mouseClick(box.buttons().at(index), Qt::LeftButton); };
    };
    auto closeButton = [](MessageBoxDialog& box) {
        QTest::mouseClick(box.findChild<QToolButton*>("closebtn"), Qt::LeftButton);
    };
    const Case cases[] = {
        {"Enter on yes/no", MessageButtons::YesNo, key(Qt::Key_Return), MessageAnswer::Yes},
        {"keypad Enter", MessageButtons::YesNo,
         [](MessageBoxDialog& box) { QTest::keyClick(&box, Qt::Key_Enter, Qt::KeypadModifier); }, MessageAnswer::Yes},
        {"Escape on yes/no", MessageButtons::YesNo, key(Qt::Key_Escape), MessageAnswer::No},
        {"Enter on ok/cancel", MessageButtons::OkCancel, key(Qt::Key_Return), MessageAnswer::Ok},
        {"Escape on ok/cancel", MessageButtons::OkCancel, key(Qt::Key_Escape), MessageAnswer::Cancel},
        {"Escape on ok", MessageButtons::Ok, key(Qt::Key_Escape), MessageAnswer::Ok},
        {"Enter with the focus on 否 is still the default", MessageButtons::YesNo,
         [](MessageBoxDialog& box) {
             // The key goes to the focused button, as it would from a real keyboard, and not to
             // the box. Return must still answer Yes, although the focus is on No.
             box.buttons().at(1)->setFocus();
             QTest::keyClick(box.buttons().at(1), Qt::Key_Return);
         },
         MessageAnswer::Yes},
        {"Space presses the focused button", MessageButtons::YesNo,
         [](MessageBoxDialog& box) {
             // Same focus as in the case before, but Space belongs to the button that has it, so
             // the answer is No.
             box.buttons().at(1)->setFocus();
             QTest::keyClick(box.buttons().at(1), Qt::Key_Space);
         },
         MessageAnswer::No},
        {"click 否", MessageButtons::YesNo, clickButton(1), MessageAnswer::No},
        {"click 取消", MessageButtons::OkCancel, clickButton(1), MessageAnswer::Cancel},
        {"caption close button", MessageButtons::YesNo, closeButton, MessageAnswer::No},
    };
    for (const Case& tc : cases) {
        // A new box for each case, so no answer carries over. It is opened with show, which
        // returns at once, and the test itself can send the keys without a helper timer.
        MessageBoxDialog box({noWindow, QStringLiteral("确定要退出吗？"), QStringLiteral("提示"), tc.buttons});
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box)) << tc.what;
        box.activateWindow();
        // The answer starts out as the safe one, so a box that goes away without a choice has not
        // agreed to anything.
        EXPECT_EQ(box.answer(), MessageBoxDialog::safeAnswer(tc.buttons)) << tc.what << ": before any key";
        tc.act(box);
        EXPECT_FALSE(box.isVisible()) << tc.what;
        EXPECT_EQ(box.answer(), tc.expected) << tc.what;
    }
}

TEST(ToolkitMessageBox, IsThePresenterFromAnyThreadAndTestsStillRecordOverIt)
{
    // The current presenter is kept for the end of the test and replaced by none. Installing
    // leaves a presenter that is already set in place, as the recorder below shows, so the slot
    // has to be empty for the install to take effect.
    const MessageBoxPresenter before = setMessageBoxPresenter({});
    installToolkitMessageBox();

    // Arranged before the call, because messageBox does not return until the box has been
    // answered.
    answerNextBoxWith(Qt::Key_Return);
    EXPECT_EQ(messageBox(noWindow, QStringLiteral("确定要退出吗？"), QStringLiteral("提示"), MessageButtons::YesNo),
              MessageAnswer::Yes);

    // From a worker thread: shown on the interface thread, the worker waits.
    answerNextBoxWith(Qt::Key_Escape);
    // -1 stands for no answer yet. The value is atomic because the worker writes it while this
    // thread polls it.
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        answer = static_cast<int>(
            messageBox(noWindow, QStringLiteral("网络错误"), QStringLiteral("提示"), MessageButtons::OkCancel));
    });
    // This thread has to keep handling events, since the worker's box is shown and answered on it.
    // Joining the worker straight away would leave both waiting for each other.
    EXPECT_TRUE(waitFor([&] { return answer.load() >= 0; }, std::chrono::seconds(10)));
    worker.join();
    EXPECT_EQ(answer.load(), static_cast<int>(MessageAnswer::Cancel));

    {
        // A recorder installed over it answers every box, and gives it back.
        RecordingMessageBoxes boxes;
        boxes.queueAnswer(MessageAnswer::No);
        EXPECT_EQ(messageBox(noWindow, QStringLiteral("删除吗？"), QStringLiteral("提示"), MessageButtons::YesNo),
                  MessageAnswer::No);
        EXPECT_EQ(boxes.last().text, QStringLiteral("删除吗？"));
        // Installing again (a second application object) keeps the recorder.
        installToolkitMessageBox();
        EXPECT_EQ(messageBox(noWindow, QStringLiteral("再次"), QStringLiteral("提示"), MessageButtons::Ok),
                  MessageAnswer::Ok);
        // Both calls reached the recorder, so the install in between did not push it aside.
        EXPECT_EQ(boxes.count(), 2);
    }
    // With the recorder gone the toolkit's box has to appear again; if it did not, the helper
    // would report it after its time limit.
    answerNextBoxWith(Qt::Key_Return);
    EXPECT_EQ(messageBox(noWindow, QStringLiteral("登录成功"), QStringLiteral("提示"), MessageButtons::Ok),
              MessageAnswer::Ok);
    // The presenter is shared by the whole process, so the one from before is put back for the
    // tests that follow.
    setMessageBoxPresenter(before);
}

TEST(ToolkitMessageBox, OpensOverItsOwnerWindow)
{
    TestWindow owner(QStringLiteral("<Window size=\"300,400\"><VerticalLayout/></Window>"));
    ASSERT_NE(owner.create(), noWindow);
    // SWP_NOSIZE makes the two zeros count for nothing: the window moves to 200,150 and keeps its
    // size. At 300 by 400 its centre is then 349,349.
    owner.SetWindowPos(200, 150, 0, 0, SWP_NOSIZE);
    const MessageBoxPresenter before = setMessageBoxPresenter(showToolkitMessageBox);
    QRect seen;
    QWidget* parent = nullptr;
    // Capturing by reference works here because this runs while the messageBox call below is
    // waiting, with the locals still in scope. Position and parent are copied out before the key
    // press, as the box is gone once the call returns.
    onNextBox([&](MessageBoxDialog* box) {
        seen = box->frameGeometry();
        parent = box->parentWidget();
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(messageBox(owner.GetHWND(), QStringLiteral("请选择一条通讯录"), QStringLiteral("提示"), MessageButtons::Ok),
              MessageAnswer::Ok);
    setMessageBoxPresenter(before);
    EXPECT_EQ(parent, owner.GetWidget());
    // QRect rounds its centre to whole pixels, so an odd and an even size can differ by one even
    // when the box is centred exactly.
    EXPECT_LE(std::abs(seen.center().x() - owner.GetWindowRect().center().x()), 1);
    EXPECT_LE(std::abs(seen.center().y() - owner.GetWindowRect().center().y()), 1);
    // The owner is a local object, so its closing is waited for before it goes out of scope.
    owner.Close();
    waitForClosed(owner);
}
