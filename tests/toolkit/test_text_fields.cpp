// Text fields on the screen: the colour a skin or code gives an edit or a
// rich edit is the colour its text is painted in (the shared style sheet
// must not win), and a number field with "autofitfont" keeps the whole
// number in view by shrinking its font.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QTextEdit>

#include "test_support.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

const char* const fieldsSkin = R"(<Window size="360,300">
  <VerticalLayout inset="10,10,10,10" childpadding="8">
    <Edit name="red" height="40" font="4" textcolor="#FFD01010" text="8888"/>
    <Edit name="plain" height="40" font="4" text="8888"/>
    <Edit name="later" height="40" font="4" text="8888"/>
    <Edit name="off" height="40" font="4" textcolor="#FFD01010" disabledtextcolor="#FF1060D0" enabled="false"
          text="8888"/>
    <RichEdit name="chat" height="60" font="4" textcolor="#FF10A040" text="8888"/>
  </VerticalLayout>
</Window>)";

// How many pixels of the control's widget are close to the colour.
int pixelsNear(CControlUI* control, QColor colour)
{
    QWidget* widget = control->GetWidget();
    if (!widget) return -1;
    const QImage image = widget->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                     std::abs(c.blue() - colour.blue()) < 40;
        }
    }
    return n;
}

} // namespace

TEST(ToolkitTextFields, TheTextIsPaintedInTheControlsColour)
{
    TestWindow window(QString::fromUtf8(fieldsSkin));
    ASSERT_NE(window.create(), noWindow);
    findControl(window, "later")->SetAttribute("textcolor", "#FF8020C0");
    processEvents();
    const QColor red(0xD0, 0x10, 0x10), blue(0x10, 0x60, 0xD0), green(0x10, 0xA0, 0x40), violet(0x80, 0x20, 0xC0);
    struct Case {
        const char* control;
        QColor colour;
        bool painted;
    };
    const Case cases[] = {
        {"red", red, true},       // skin attribute on an edit
        {"plain", red, false},    // no colour of its own: not someone else's
        {"later", violet, true},  // set from code after the window exists
        {"off", blue, true},      // a disabled edit with its own disabled colour
        {"off", red, false},      // ... does not use the enabled one
        {"chat", green, true},    // rich edit
    };
    for (const Case& tc : cases) {
        const int n = pixelsNear(findControl(window, tc.control), tc.colour);
        if (tc.painted) EXPECT_GT(n, 20) << tc.control << " " << qPrintable(tc.colour.name());
        else EXPECT_EQ(n, 0) << tc.control << " " << qPrintable(tc.colour.name());
    }
}

TEST(ToolkitTextFields, ThePhoneNumberFieldKeepsTheWholeNumberInView)
{
    TestWindow window(QStringLiteral("orvo.xml"));
    window.replaceFilter = true;
    ASSERT_NE(window.create(), noWindow);
    auto* field = findControlAs<CEditUI>(window, "input_phoneText");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->IsAutoFitFont());
    QLineEdit* edit = field->GetLineEdit();
    ASSERT_NE(edit, nullptr);
    const int normal = window.GetPaintManagerRef().GetFont(field->GetFont()).pixelSize();
    ASSERT_GT(normal, 0);

    struct Case {
        const char* what;
        QString number;
        bool normalSize;
    };
    const Case cases[] = {
        {"empty (the hint)", QString(), true},
        {"short number", QStringLiteral("10086"), true},
        {"mobile number", QStringLiteral("13800138000"), false},
        {"22 digits, the most the field takes", QStringLiteral("1234567890123456789012"), false},
        {"back to a short one", QStringLiteral("110"), true},
    };
    for (const Case& tc : cases) {
        field->SetText(tc.number);
        processEvents();
        const int size = edit->font().pixelSize();
        if (tc.normalSize) EXPECT_EQ(size, normal) << tc.what;
        else EXPECT_LE(size, normal) << tc.what;
        EXPECT_GE(size, 12) << tc.what << ": never below the minimum size";
        // Every digit is in view: the text is no wider than the field's text
        // area, and the end of the text is inside the field.
        const int textWidth = QFontMetrics(edit->font()).horizontalAdvance(tc.number);
        EXPECT_LE(textWidth, edit->contentsRect().width() - 8 * 2) << tc.what;
        edit->end(false);
        EXPECT_TRUE(edit->rect().contains(edit->inputMethodQuery(Qt::ImCursorRectangle).toRect())) << tc.what;
        EXPECT_EQ(edit->cursorPositionAt(QPoint(edit->width() / 2 - textWidth / 2 + 1, edit->height() / 2)), 0)
            << tc.what << ": the first digit is where a centred text starts";
    }

    // Typing digit by digit (the dial pad sets the text) shrinks it step by step.
    field->SetText(QString());
    int last = normal;
    for (int i = 0; i < 22; ++i) {
        field->SetText(field->GetText() + QString::number(i % 10));
        const int size = edit->font().pixelSize();
        EXPECT_LE(size, last) << i;
        last = size;
    }
    EXPECT_LT(last, normal);
}

TEST(ToolkitTextFields, AutoFitTakesTheLargestFittingSizeWhateverTheSkinsFontSize)
{
    // From the skin's size down to the largest one that fits, for a normal
    // font and for sizes far beyond any screen.
    struct Case {
        int skinSize;
        bool shrinks;
    };
    for (const auto [skinSize, shrinks] : {Case{22, false}, Case{400, true}, Case{1048576, true}}) {
        TestWindow window(QStringLiteral(R"(<Window size="300,80"><Font id="7" size="%1"/><VerticalLayout>
            <Edit name="number" font="7" autofitfont="true" minfontsize="10" height="60"/></VerticalLayout></Window>)")
                              .arg(skinSize));
        ASSERT_NE(window.create(), noWindow) << skinSize;
        auto* field = findControlAs<CEditUI>(window, "number");
        ASSERT_NE(field, nullptr) << skinSize;
        QLineEdit* edit = field->GetLineEdit();
        ASSERT_NE(edit, nullptr) << skinSize;
        const QString number = QStringLiteral("13800138000");
        field->SetText(number);
        processEvents();
        const int size = edit->font().pixelSize();
        QFont larger = edit->font();
        larger.setPixelSize(size + 2);
        EXPECT_LE(QFontMetrics(edit->font()).horizontalAdvance(number), edit->contentsRect().width() - 8 * 2)
            << skinSize << ": the number fits at " << size << " px";
        if (shrinks) {
            EXPECT_GT(QFontMetrics(larger).horizontalAdvance(number), edit->contentsRect().width() - 8 * 2)
                << skinSize << ": and would not at " << size + 2 << " px";
        } else {
            EXPECT_EQ(size, skinSize) << "a number that fits keeps the skin's size";
        }
        window.Close();
        EXPECT_TRUE(waitForClosed(window));
    }
}
