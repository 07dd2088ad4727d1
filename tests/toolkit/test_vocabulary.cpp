// The vocabulary of README.md, one row per documented attribute and
// notification: set in a skin (or in a fragment built later), each one shows
// on the screen or in the control's behaviour; each notification arrives
// from the action that raises it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <functional>

#include "test_support.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

// One big skin gives each documented attribute at least one control, and the cases in the test
// below find those controls by name. Float positions read left, top, right, bottom from the corner
// of "stage", so "170,30,210,60" is a control 40 wide and 30 high. %DIR% is a placeholder for the
// picture folder and must be replaced before the skin is parsed. Several controls exist as
// counterparts: "unmarked" for "marked", "clipped" for "elided", "plainrows" for "htmlrows". The
// cases probe fixed pixels, so moving or resizing a control here means adjusting its case too.
const char* const vocabularySkin = R"(<Window size="560,720" mininfo="320,240" maxinfo="1000,1000" caption="0,0,0,24"
    sizebox="4,4,4,4" roundcorner="16,16" bkcolor="#FFF0F0F0" bordercolor="#FF0000FF"
    defaultfontcolor="#FF00AA00" disabledfontcolor="#FFAA00AA">
  <Font id="20" name="WenQuanYi Micro Hei" size="30" bold="true"/>
  <Style name="redtext" textcolor="#FFFF0000"/>
  <Container name="stage">
    <Label name="texted" float="true" pos="10,30,110,60" font="4" text="8888" userdata="7" tooltip="提示文字"/>
    <Label name="hiddenlabel" float="true" pos="120,30,160,60" text="x" visible="false"/>
    <Control name="posed" float="true" pos="170,30,210,60" bkcolor="#FFFF0000"/>
    <Control name="pictured" float="true" pos="220,30,260,60" bkimage="%DIR%/green.png"/>
    <Control name="bordered" float="true" pos="270,30,310,60" bkcolor="#FFFFFFFF" bordercolor="#FF0000FF" bordersize="3"/>
    <Control name="rounded" float="true" pos="320,30,360,60" bkcolor="#FFFF0000" borderround="30,30"/>
    <Label name="styled" float="true" pos="370,30,470,60" font="4" text="8888" style="redtext"/>
    <Label name="nocolour" float="true" pos="10,64,110,94" font="4" text="8888" textcolor="#00000000"/>
    <Label name="greyed" float="true" pos="120,64,220,94" font="4" text="8888" enabled="false"/>
    <Label name="coloured" float="true" pos="230,64,330,94" font="4" text="8888" textcolor="#FF0000FF"/>
    <Label name="offcoloured" float="true" pos="340,64,440,94" font="4" text="8888" enabled="false"
           disabledtextcolor="#FFFF00FF"/>
    <Label name="bigfont" float="true" pos="450,64,550,104" font="20" text="8"/>
    <Label name="righted" float="true" pos="10,110,210,140" font="4" text="8" align="right"/>
    <Label name="bottomed" float="true" pos="220,110,260,180" font="4" text="8" valign="bottom"/>
    <Label name="padded" float="true" pos="270,110,470,140" font="4" text="88" textpadding="80,0,0,0"/>
    <Label name="marked" float="true" pos="10,146,110,176" font="4" text="&lt;c #FF0000&gt;8888&lt;/c&gt;" showhtml="true"/>
    <Label name="unmarked" float="true" pos="120,146,210,176" font="4" text="&lt;c #FF0000&gt;8888&lt;/c&gt;"/>
    <Label name="elided" float="true" pos="10,182,70,212" text="很长很长很长很长很长的文字" endellipsis="true"/>
    <Label name="clipped" float="true" pos="80,182,140,212" text="很长很长很长很长很长的文字"/>
    <Label name="wrapped" float="true" pos="150,182,210,262" text="很长很长很长很长很长的文字" multiline="true" valign="top"/>
    <HorizontalLayout name="autorow" float="true" pos="220,182,540,212">
      <Label name="autowidth" text="自动宽度" autocalcwidth="true"/>
      <Control/>
    </HorizontalLayout>

    <Button name="imaged" float="true" pos="10,270,50,300" normalimage="%DIR%/red.png" hotimage="%DIR%/green.png"
            pushedimage="%DIR%/blue.png" focusedimage="%DIR%/yellow.png"/>
    <Button name="offimaged" float="true" pos="60,270,100,300" disabledimage="%DIR%/grey.png" enabled="false"/>
    <Button name="fored" float="true" pos="110,270,150,300" foreimage="file='%DIR%/red.png' dest='0,0,10,10'"
            hotforeimage="file='%DIR%/green.png' dest='0,0,10,10'" hotbkcolor="#00000000"/>
    <Button name="states" float="true" pos="160,270,260,300" font="4" text="8888" textcolor="#FF000000"
            hottextcolor="#FFFF0000" pushedtextcolor="#FF0000FF" focusedtextcolor="#FF00AA00"
            bkcolor="#FFFFFFFF" hotbkcolor="#FFFFFF00" pushedbkcolor="#FF00FFFF" bordersize="2"
            bordercolor="#FFFFFFFF" hotbordercolor="#FFFF00FF" focusbordercolor="#FFFF8800" borderround="0,0"/>
    <Button name="offbk" float="true" pos="270,270,310,300" disabledbkcolor="#FF804000" enabled="false"/>

    <Option name="optOne" float="true" pos="10,306,90,336" group="vg" selected="true"
            selectedimage="%DIR%/blue.png" selectedhotimage="%DIR%/green.png"
            selectedforeimage="file='%DIR%/red.png' dest='0,0,10,10'"/>
    <Option name="optTwo" float="true" pos="100,306,200,336" group="vg" font="4" text="8888" textcolor="#FF000000"
            selectedtextcolor="#FFFF0000" bkcolor="#FFFFFFFF" selectedbkcolor="#FF00FFFF" hotbkcolor="#00000000"/>

    <Edit name="secret" float="true" pos="10,342,110,372" password="true" maxchar="5" tipvalue="请输入"/>
    <Edit name="locked" float="true" pos="120,342,220,372" readonly="true" text="固定"/>
    <Edit name="digits" float="true" pos="230,342,330,372" numberonly="true"/>
    <Edit name="looked" float="true" pos="340,342,500,382" font="20" text="8" textcolor="#FF0000FF"
          bkcolor="#FFFFFF00" bordersize="0" autofitfont="true" minfontsize="14"/>
    <RichEdit name="notes" float="true" pos="10,390,210,450" readonly="true" wordwrap="false" vscrollbar="false"
              hscrollbar="true" font="20" textcolor="#FF00AA00" text="8"/>
    <Combo name="picker" float="true" pos="220,390,360,420" font="20" textcolor="#FFFF0000">
      <ListLabelElement text="8"/>
      <ListLabelElement text="88" selected="true"/>
    </Combo>
    <TabLayout name="pages" float="true" pos="370,390,540,450" selectedid="1">
      <Control name="page0"/>
      <Control name="page1"/>
    </TabLayout>

    <HorizontalLayout name="flow" float="true" pos="10,460,510,490" inset="5,5,5,5" childpadding="6">
      <Control name="fixedw" width="40"/>
      <Control name="capped" maxwidth="50"/>
      <Control name="floored" minwidth="200"/>
      <Control name="spaced" width="30" padding="7,0,0,0"/>
    </HorizontalLayout>
    <VerticalLayout name="column" float="true" pos="520,460,550,700">
      <Control name="fixedh" height="20"/>
      <Control name="cappedh" maxheight="30"/>
      <Control name="flooredh" minheight="150"/>
    </VerticalLayout>

    <List name="htmlrows" float="true" pos="10,500,210,560" header="hidden" itemshowhtml="true" vscrollbar="false"
          inset="6,0,0,0" itembkcolor="#FF010203" itemhotbkcolor="#FF040506" itemselectedbkcolor="#FF070809"
          itemlinecolor="#FF0A0B0C">
      <ListContainerElement name="hrow" height="30">
        <Label name="hrowtext" font="4" text="&lt;c #FF0000&gt;8888&lt;/c&gt;"/>
      </ListContainerElement>
      <ListContainerElement name="hrow2" height="30"/>
    </List>
    <List name="plainrows" float="true" pos="220,500,420,560" header="hidden">
      <ListContainerElement name="prow" height="30">
        <Label name="prowtext" font="4" text="&lt;c #FF0000&gt;8888&lt;/c&gt;"/>
      </ListContainerElement>
    </List>
    <WebBrowser name="web" float="true" pos="430,500,510,560" homepage="http://127.0.0.1:1/home" autonavi="true"/>
    <Edit name="typing" float="true" pos="10,570,210,600"/>
    <Edit name="other" float="true" pos="220,570,420,600"/>
  </Container>
</Window>)";

// A fragment that both adds and contradicts. Font 21, the style "fragstyle" and the ListHeader
// default are new and must reach the window. Font 20, the style "redtext", the Label default and
// the window's background clash with what is already in force, and the check expects the earlier
// values to stay: font 20 keeps 30 pixels instead of 5, and "redtext" stays red instead of turning
// green.
const char* const fragmentSkin = R"(<Window size="10,10" bkcolor="#FF000000">
  <Font id="21" name="WenQuanYi Micro Hei" size="9"/>
  <Font id="20" name="WenQuanYi Micro Hei" size="5"/>
  <Style name="fragstyle" textcolor="#FF123456"/>
  <Style name="redtext" textcolor="#FF00FF00"/>
  <Default name="ListHeader" bkcolor="#FF445566"/>
  <Default name="Label" textcolor="#FF654321"/>
  <VerticalLayout name="fragroot">
    <Label name="fraglabel" style="fragstyle" font="21"/>
    <Label name="fragred" style="redtext"/>
    <Label name="fragplain"/>
  </VerticalLayout>
</Window>)";

// Adds up the differences of the three channels and ignores alpha. The limit is exclusive: with
// the default of 40, pure red matches (255,20,19), a distance of 39, but not (255,20,20). This
// slack lets antialiased text edges count as their colour.
bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <
           tolerance;
}

// Renders the control's widget with its children into an image of its own, so pixel (0,0) is the
// control's top left corner and not the window's. A missing control or widget gives a null image,
// which the counting helpers below turn into 0. The pixel positions used in the cases assume one
// image pixel for each widget unit.
QImage shot(CControlUI* control)
{
    return control && control->GetWidget() ? control->GetWidget()->grab().toImage() : QImage();
}

// Pixels of the image close to the colour, within an optional area.
int countNear(const QImage& image, const QColor& colour, QRect area = QRect())
{
    // The default argument is a null rectangle and stands for the whole image.
    if (area.isNull()) area = image.rect();
    // Clipping keeps the loops inside the image, where pixelColor is valid. For a null image the
    // area becomes empty and the count is 0. The loops run up to and including bottom() and
    // right(), because QRect defines these as the last row and column inside.
    area = area.intersected(image.rect());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += near(image.pixelColor(x, y), colour);
    return n;
}

// Pixels that are not the background (for text and images on white or grey).
int inkIn(const QImage& image, QRect area)
{
    // The bottom right pixel of the whole image serves as the background sample, whatever area is
    // being counted. The result therefore means something just for controls whose text or border
    // stays clear of that corner. The wider tolerance of 60 below keeps faint antialiasing from
    // counting as ink.
    const QColor bk = image.pixelColor(image.width() - 1, image.height() - 1);
    int n = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += !near(image.pixelColor(x, y), bk, 60);
    return n;
}

// Reads the pixel in the middle, (20,15) for a control of 40 by 30. Without an image it returns an
// invalid colour, whose channels read as 0 like black. None of the colours the cases expect here
// is near black, so a missing widget fails its case.
QColor centre(CControlUI* control)
{
    const QImage image = shot(control);
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// Delivers the enter or leave event straight to the widget and synchronously, so the real pointer
// does not matter and the hot look can be grabbed right after the call. Each caller that switches
// the hover on must switch it off again, or the next case sees a control that is still hot. The
// control must have a widget.
void hover(CControlUI* control, bool on)
{
    QWidget* widget = control->GetWidget();
    if (on) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

// Writes a picture of 8 by 8 pixels in a single colour, in the format that the path's extension
// selects. That is smaller than the controls that show it: the middle of a 40 by 30 button has its
// colour just when the picture is drawn beyond its own size at the top left. The result of save is
// not checked here; a failed write shows up as a wrong colour in the image cases.
void writeSolid(const QString& path, QColor colour)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    image.save(path);
}

} // namespace

// Builds one window from the big skin and runs a table of named checks against it, in the order
// they are listed. The checks share the window, its focus, its selections and its record of
// notifications, so a new row must fit the state the rows before it leave behind. A check returns
// true when the attribute or notification had its effect.
TEST(ToolkitVocabulary, EveryDocumentedAttributeAndNotificationTakesEffect)
{
    QTemporaryDir images;
    // Without the folder every image case would fail for a reason that has nothing to do with the
    // toolkit, so the test stops here.
    ASSERT_TRUE(images.isValid());
    const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), yellow(255, 255, 0), grey(128, 128, 128);
    writeSolid(images.path() + "/red.png", red);
    writeSolid(images.path() + "/green.png", green);
    writeSolid(images.path() + "/blue.png", blue);
    writeSolid(images.path() + "/yellow.png", yellow);
    writeSolid(images.path() + "/grey.png", grey);
    QString skin = QString::fromUtf8(vocabularySkin);
    // This has to happen before the window takes the skin, since the image paths are plain text
    // inside it. The picture files are already written at this point.
    skin.replace("%DIR%", images.path());

    TestWindow window(skin);
    window.replaceFilter = true;
    // The handler itself does nothing. The notification cases read window.notes instead, which the
    // test window fills.
    window.onNotify = [](TNotifyUI&) {};
    ASSERT_NE(window.create(100, 100), noWindow);
    CPaintManagerUI& pm = window.GetPaintManagerRef();
    QWidget* host = window.GetWidget();
    // Looks the control up afresh at each use and keeps no pointer between cases. That is what
    // lets the fragment case find controls that join the window later and leave it again. An
    // unknown name gives null, which the casting helpers below pass on or dereference, so a
    // renamed control in the skin must be renamed in its cases too.
    auto c = [&](const char* name) { return findControl(window, QString::fromLatin1(name)); };
    auto label = [&](const char* name) { return dynamic_cast<CLabelUI*>(c(name)); };
    auto lineEdit = [&](const char* name) { return dynamic_cast<CEditUI*>(c(name))->GetLineEdit(); };
    // Searches the notifications recorded from index "from" onwards for one with this type and
    // this sender. Cases store notes.size() before they act and pass it in, so an equal
    // notification from an earlier case cannot satisfy them. Others may lie in between; the order
    // is not checked here.
    auto notified = [&](size_t from, const QString& type, const char* sender) {
        for (size_t i = from; i < window.notes.size(); ++i) {
            if (window.notes[i].sType == type && window.notes[i].pSender == c(sender)) return true;
        }
        return false;
    };
    // Float positions are relative to this container, so its corner is added to the skin's
    // numbers: "posed" is expected at the stage's left + 170 and top + 30.
    const QRect stage = c("stage")->GetPos();

    // The check is stored as a function and runs later, in the loop at the end. Its lambdas
    // capture by reference, so the helpers and the window must outlive the table, as they do
    // within this test.
    struct Case {
        const char* what;
        std::function<bool()> check;
    };
    // Order matters in this table. The row "focusedimage" leaves the focus on its button, so the
    // rows that expect the normal and hot pictures of that button come first. The row "group"
    // moves the selection from optOne to optTwo: rows about the selected optOne come before it,
    // and the rows for the selected colours of optTwo and for "selectchanged" rely on it.
    const std::vector<Case> cases = {
        // ---- <Window> and <Font> ----
        {"size", [&] { return host->size() == QSize(560, 720); }},
        {"mininfo", [&] { return host->minimumSize() == QSize(320, 240); }},
        {"maxinfo", [&] { return host->maximumSize() == QSize(1000, 1000); }},
        {"bkcolor (window)", [&] { return near(host->grab().toImage().pixelColor(555, 300), QColor(0xF0, 0xF0, 0xF0)); }},
        {"bordercolor (window)", [&] { return near(host->grab().toImage().pixelColor(0, 360), blue); }},
        {"roundcorner", [&] { return !host->mask().isEmpty() && !host->mask().contains(QPoint(0, 0)) &&
                                     host->mask().contains(QPoint(280, 0)); }},
        {"sizebox", [&] {
             // No button is held: hovering alone must change the cursor. The point x = 1 lies
             // within the 4 pixel sizing border, and y = 360 is half of the height of 720, far
             // from the corners, where a diagonal cursor would be expected.
             QMouseEvent move(QEvent::MouseMove, QPointF(1, 360), host->mapToGlobal(QPointF(1, 360)), Qt::NoButton,
                              Qt::NoButton, Qt::NoModifier);
             QApplication::sendEvent(host, &move);
             return host->cursor().shape() == Qt::SizeHorCursor;
         }},
        {"<Font>", [&] { return pm.GetFont(20).pixelSize() == 30 && pm.GetFont(20).bold(); }},
        {"defaultfontcolor", [&] { return countNear(shot(c("nocolour")), QColor(0, 0xAA, 0)) > 20; }},
        {"disabledfontcolor", [&] { return countNear(shot(c("greyed")), QColor(0xAA, 0, 0xAA)) > 20; }},
        // ---- every control ----
        {"name", [&] { return c("texted") && c("texted")->GetName() == "texted"; }},
        {"text", [&] { return c("texted")->GetText() == "8888" && inkIn(shot(c("texted")), QRect(0, 0, 100, 30)) > 20; }},
        {"tooltip", [&] { return c("texted")->GetWidget()->toolTip() == QStringLiteral("提示文字"); }},
        {"userdata", [&] { return c("texted")->GetUserData() == "7"; }},
        {"visible", [&] { return !c("hiddenlabel")->GetWidget()->isVisible() && !isShown(c("hiddenlabel")); }},
        {"enabled", [&] { return !c("offimaged")->GetWidget()->isEnabled() && !click(c("offimaged")); }},
        {"pos + float", [&] { return c("posed")->GetPos() == QRect(stage.left() + 170, stage.top() + 30, 40, 30); }},
        {"width", [&] { return c("fixedw")->GetPos().width() == 40; }},
        {"height", [&] { return c("fixedh")->GetPos().height() == 20; }},
        {"maxwidth", [&] { return c("capped")->GetPos().width() == 50; }},
        {"minwidth", [&] { return c("floored")->GetPos().width() >= 200; }},
        {"maxheight", [&] { return c("cappedh")->GetPos().height() == 30; }},
        {"minheight", [&] { return c("flooredh")->GetPos().height() >= 150; }},
        {"padding", [&] { return c("spaced")->GetPos().left() == c("floored")->GetPos().right() + 1 + 6 + 7; }},
        {"bkcolor", [&] { return near(centre(c("posed")), red); }},
        {"bkimage", [&] { return near(centre(c("pictured")), green); }},
        {"bordercolor + bordersize", [&] {
             // The border is 3 pixels wide, so x = 1 falls inside it and (20,15), the middle of
             // the control, shows the background.
             const QImage image = shot(c("bordered"));
             return near(image.pixelColor(1, 15), blue) && near(image.pixelColor(20, 15), Qt::white);
         }},
        {"borderround", [&] {
             // The middle must be filled and the corner pixel must not be: with a rounding of 30
             // on a control of 40 by 30, (0,0) lies outside the curve.
             const QImage image = shot(c("rounded"));
             return near(image.pixelColor(20, 15), red) && !near(image.pixelColor(0, 0), red);
         }},
        {"style", [&] { return label("styled")->GetTextColor() == 0xFFFF0000u && countNear(shot(c("styled")), red) > 20; }},
        // ---- texts ----
        {"textcolor", [&] { return countNear(shot(c("coloured")), blue) > 20; }},
        {"disabledtextcolor", [&] { return countNear(shot(c("offcoloured")), QColor(255, 0, 255)) > 20; }},
        {"font", [&] {
             // The "8" of the 30-pixel bold font stands more than 18 rows tall.
             const QImage i = shot(c("bigfont"));
             // Each strip is one pixel high and adds 1 if it holds ink at all, so this counts the
             // rows the digit covers and not its pixels.
             int rows = 0;
             for (int y = 0; y < i.height(); ++y) rows += inkIn(i, QRect(0, y, i.width(), 1)) > 0;
             return label("bigfont")->GetFont() == 20 && rows > 18;
         }},
        {"align", [&] { const QImage i = shot(c("righted"));
                        // The label is 200 wide. A single digit aligned right leaves the first 150
                        // columns empty and puts its ink in the last 50, so a left or centred text
                        // fails.
                        return inkIn(i, QRect(0, 0, 150, 30)) == 0 && inkIn(i, QRect(150, 0, 50, 30)) > 10; }},
        {"valign", [&] { const QImage i = shot(c("bottomed"));
                         // The label is 70 high. The upper 30 rows must be empty and the ink must
                         // be in rows 35 to 69; the rows between are left out so that a few pixels
                         // of font metrics do not decide the result.
                         return inkIn(i, QRect(0, 0, 40, 30)) == 0 && inkIn(i, QRect(0, 35, 40, 35)) > 10; }},
        {"textpadding", [&] { const QImage i = shot(c("padded"));
                              // The left padding is 80, so no ink may appear in columns 0 to 79
                              // and the two digits must start after them.
                              return inkIn(i, QRect(0, 0, 80, 30)) == 0 && inkIn(i, QRect(80, 0, 120, 30)) > 10; }},
        {"showhtml", [&] { return countNear(shot(c("marked")), red) > 20 && countNear(shot(c("unmarked")), red) == 0; }},
        {"endellipsis", [&] { return shot(c("elided")) != shot(c("clipped")); }},
        {"multiline", [&] { const QImage i = shot(c("wrapped"));
                            // Two bands of 18 rows, starting at 0 and at 20, stand for the first
                            // and second line. Ink in both shows that the text was wrapped within
                            // the 60 pixels of width; a single line at the top would leave the
                            // second band empty.
                            return inkIn(i, QRect(0, 0, 60, 18)) > 10 && inkIn(i, QRect(0, 20, 60, 18)) > 10; }},
        {"autocalcwidth", [&] {
             // This label names no font, so its expected width is measured with the font that the
             // manager returns for -1. The empty control beside it takes the rest of the row,
             // which lets the label keep its own width. Four pixels are allowed for rounding and
             // margins.
             const int w = QFontMetrics(pm.GetFont(-1)).horizontalAdvance(QStringLiteral("自动宽度"));
             return std::abs(c("autowidth")->GetPos().width() - w) <= 4;
         }},
        // ---- buttons ----
        {"normalimage", [&] { return near(centre(c("imaged")), red); }},
        {"hotimage", [&] { hover(c("imaged"), true); const bool ok = near(centre(c("imaged")), green);
                           // The picture is judged while the hover lasts and the hover is ended
                           // before returning, so a failed check leaves no hot button behind
                           // either.
                           hover(c("imaged"), false); return ok; }},
        {"pushedimage", [&] { QTest::mousePress(c("imaged")->GetWidget(), Qt::LeftButton);
                              const bool ok = near(centre(c("imaged")), blue);
                              // The release lands at (-5,-5), outside the widget, where a button
                              // does not normally take it as a click. The leave event afterwards
                              // clears a hot state that the mouse events may have set.
                              QTest::mouseRelease(c("imaged")->GetWidget(), Qt::LeftButton, {}, QPoint(-5, -5));
                              hover(c("imaged"), false); return ok; }},
        {"focusedimage", [&] { return focusControl(c("imaged")) && near(centre(c("imaged")), yellow); }},
        {"disabledimage", [&] { return near(centre(c("offimaged")), grey); }},
        {"foreimage", [&] { const QImage i = shot(c("fored"));
                            // The foreground picture has the destination 0,0,10,10. Pixel (5,5) is
                            // inside it and (25,20) is outside, so a picture stretched over the
                            // whole button fails.
                            return near(i.pixelColor(5, 5), red) && !near(i.pixelColor(25, 20), red); }},
        {"hotforeimage", [&] { hover(c("fored"), true); const bool ok = near(shot(c("fored")).pixelColor(5, 5), green);
                               hover(c("fored"), false); return ok; }},
        {"hottextcolor + hotbkcolor + hotbordercolor", [&] {
             hover(c("states"), true);
             // One grab serves all three attributes. The button is 100 by 30 with a 2 pixel
             // border: (50,3) is background just under the top border and above the text, (0,15)
             // is in the left border, and the text is found by counting red pixels.
             const QImage i = shot(c("states"));
             hover(c("states"), false);
             return countNear(i, red) > 20 && near(i.pixelColor(50, 3), yellow) && near(i.pixelColor(0, 15), QColor(255, 0, 255));
         }},
        {"pushedtextcolor + pushedbkcolor", [&] {
             QTest::mousePress(c("states")->GetWidget(), Qt::LeftButton, {}, QPoint(3, 3));
             // Grabbed between press and release, because the pushed colours last just that long.
             const QImage i = shot(c("states"));
             QTest::mouseRelease(c("states")->GetWidget(), Qt::LeftButton, {}, QPoint(-5, -5));
             hover(c("states"), false);
             return countNear(i, blue) > 20 && near(i.pixelColor(50, 3), QColor(0, 255, 255));
         }},
        {"focusedtextcolor + focusbordercolor", [&] {
             // The focus stays on this button after the case. Without the focus the colours would
             // prove nothing, so a refused focus is a failure of its own.
             if (!focusControl(c("states"))) return false;
             const QImage i = shot(c("states"));
             return countNear(i, QColor(0, 0xAA, 0)) > 20 && near(i.pixelColor(0, 15), QColor(255, 0x88, 0));
         }},
        {"disabledbkcolor", [&] { return near(centre(c("offbk")), QColor(0x80, 0x40, 0)); }},
        // ---- options ----
        {"selected", [&] { return dynamic_cast<COptionUI*>(c("optOne"))->IsSelected(); }},
        {"selectedimage", [&] { return near(centre(c("optOne")), blue); }},
        {"selectedforeimage", [&] { return near(shot(c("optOne")).pixelColor(5, 5), red); }},
        {"selectedhotimage", [&] { hover(c("optOne"), true); const bool ok = near(centre(c("optOne")), green);
                                   hover(c("optOne"), false); return ok; }},
        {"group", [&] { return click(c("optTwo")) && !dynamic_cast<COptionUI*>(c("optOne"))->IsSelected() &&
                               dynamic_cast<COptionUI*>(c("optTwo"))->IsSelected(); }},
        {"selectedtextcolor + selectedbkcolor", [&] { const QImage i = shot(c("optTwo"));
                                                      // The option carries its selected colours because
                                                      // the row "group" above clicked it. Pixel (3,3) lies
                                                      // in the background near the corner, away from the
                                                      // text.
                                                      return countNear(i, red) > 20 && near(i.pixelColor(3, 3), QColor(0, 255, 255)); }},
        // ---- edits ----
        {"password", [&] { return lineEdit("secret")->echoMode() == QLineEdit::Password; }},
        {"maxchar", [&] { typeText(c("secret"), "1234567"); return c("secret")->GetText() == "12345"; }},
        {"tipvalue", [&] { typeText(c("secret"), ""); return lineEdit("secret")->placeholderText() == QStringLiteral("请输入"); }},
        {"readonly", [&] { typeText(c("locked"), "改"); return c("locked")->GetText() == QStringLiteral("固定"); }},
        {"numberonly", [&] { typeText(c("digits"), "a1b2"); return c("digits")->GetText() == "12"; }},
        {"font + textcolor (edit)", [&] { return lineEdit("looked")->font().pixelSize() == 30 &&
                                                 countNear(shot(c("looked")), blue) > 20; }},
        {"bkcolor + bordersize (edit)", [&] { const QImage i = shot(c("looked"));
                                              // With a border size of 0 the background must reach
                                              // the very edge, so (0,20) is yellow as well as the
                                              // inner pixel.
                                              return near(i.pixelColor(3, 3), yellow) && near(i.pixelColor(0, 20), yellow); }},
        {"autofitfont + minfontsize", [&] {
             // Twenty digits do not fit into 160 pixels at 30 pixels of height, so the font must
             // shrink, though not below minfontsize. The size is stored before the text goes back
             // to one digit, since that must bring the full 30 pixels back. The expression at the
             // end checks both directions.
             c("looked")->SetText("88888888888888888888");
             const int size = lineEdit("looked")->font().pixelSize();
             c("looked")->SetText("8");
             return size < 30 && size >= 14 && lineEdit("looked")->font().pixelSize() == 30;
         }},
        {"rich edit readonly, wordwrap, scroll bars", [&] {
             QTextEdit* e = dynamic_cast<CRichEditUI*>(c("notes"))->GetTextEdit();
             return e->isReadOnly() && e->lineWrapMode() == QTextEdit::NoWrap &&
                    e->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                    e->horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded;
         }},
        {"rich edit font + textcolor", [&] {
             return dynamic_cast<CRichEditUI*>(c("notes"))->GetTextEdit()->font().pixelSize() == 30 &&
                    countNear(shot(c("notes")), QColor(0, 0xAA, 0)) > 20;
         }},
        {"combo items, font + textcolor", [&] {
             QComboBox* box = dynamic_cast<CComboUI*>(c("picker"))->GetComboBox();
             return c("picker")->GetText() == "88" && box->font().pixelSize() == 30 && countNear(shot(c("picker")), red) > 20;
         }},
        // ---- containers, tabs, lists, web ----
        {"inset + childpadding", [&] { const QRect flow = c("flow")->GetPos();
                                       // right() is the last column inside a QRect, hence the + 1.
                                       // Measured from the stage, the row starts at 10, so
                                       // "fixedw" covers 15 to 54 and "capped" starts at 54 + 1 +
                                       // 6 = 61. The "padding" row above uses the same sum and
                                       // adds the control's own left padding of 7.
                                       return c("fixedw")->GetPos().topLeft() == flow.topLeft() + QPoint(5, 5) &&
                                              c("capped")->GetPos().left() == c("fixedw")->GetPos().right() + 1 + 6; }},
        {"selectedid", [&] { return dynamic_cast<CTabLayoutUI*>(c("pages"))->GetCurSel() == 1 && isShown(c("page1")) &&
                                    !isShown(c("page0")); }},
        {"header", [&] { return !dynamic_cast<CListUI*>(c("htmlrows"))->GetHeader()->IsVisible(); }},
        {"itemshowhtml", [&] { return countNear(shot(c("htmlrows")), red) > 20 && countNear(shot(c("plainrows")), red) == 0; }},
        {"vscrollbar (list)", [&] { return dynamic_cast<CListUI*>(c("htmlrows"))->GetScrollArea()->verticalScrollBarPolicy() ==
                                           Qt::ScrollBarAlwaysOff; }},
        {"item colours (list)", [&] { auto* l = dynamic_cast<CListUI*>(c("htmlrows"));
                                      // These four colours are read back from the list's getters
                                      // and not from the screen, which is why the skin can use
                                      // values that are almost black.
                                      return l->GetItemBkColor() == 0xFF010203u && l->GetItemHotBkColor() == 0xFF040506u &&
                                             l->GetItemSelectedBkColor() == 0xFF070809u && l->GetItemLineColor() == 0xFF0A0B0Cu; }},
        {"inset (list)", [&] { return c("hrow")->GetPos().left() == c("htmlrows")->GetPos().left() + 6; }},
        {"homepage + autonavi", [&] { auto* web = dynamic_cast<CWebBrowserUI*>(c("web"));
                                      // Just the address is compared, so no server has to answer.
                                      // The wait covers a browser view that takes a while to take
                                      // up its home page.
                                      return web->IsAutoNavigation() && web->GetHomePage() == "http://127.0.0.1:1/home" &&
                                             waitFor([&] { return web->GetCurrentUrl() == "http://127.0.0.1:1/home"; },
                                                     std::chrono::seconds(5)); }},
        // ---- a fragment's fonts, defaults and styles ----
        {"fragment <Font>, <Style>, <Default>", [&] {
             // The builder gets this window's manager, so the fragment's fonts, styles and
             // defaults meet those that are already there. The labels can be found by name after
             // Add, because the lookup covers what is in the window.
             CDialogBuilder builder;
             CControlUI* fragment = builder.Create(QString::fromUtf8(fragmentSkin), QString(), nullptr, &pm);
             if (!fragment || !dynamic_cast<CContainerUI*>(c("stage"))->Add(fragment)) return false;
             // This header is created in code and does not come out of the builder, so the
             // background checked below can reach it just through the fragment's ListHeader
             // default.
             auto* header = new CListHeaderUI;
             dynamic_cast<CContainerUI*>(fragment)->Add(header);
             // The first values are the fragment's additions: the colour of "fragstyle" and font
             // 21. The others show what it must not change: font 20, "redtext" and the background
             // of the window, and the plain label's colour, which must not become the fragment's
             // 0xFF654321.
             const bool ok = label("fraglabel")->GetTextColor() == 0xFF123456u && pm.GetFont(21).pixelSize() == 9 &&
                             pm.GetFont(20).pixelSize() == 30 && label("fragred")->GetTextColor() == 0xFFFF0000u &&
                             label("fragplain")->GetTextColor() == 0xFF263838u &&
                             header->GetBkColor() == 0xFF445566u && pm.GetWindowBkColor() == 0xFFF0F0F0u;
             // Taken out after the values are read, since the header belongs to the fragment by
             // now, and before returning, so that the following rows see the stage as it was.
             dynamic_cast<CContainerUI*>(c("stage"))->Remove(fragment);
             return ok;
         }},
        // ---- notifications ----
        {"click", [&] { const size_t n = window.notes.size(); return click(c("states")) && notified(n, "click", "states"); }},
        {"selectchanged", [&] { const size_t n = window.notes.size();
                                return click(c("optOne")) && notified(n, "selectchanged", "optOne"); }},
        {"itemselect (combo)", [&] { const size_t n = window.notes.size();
                                     // The combo starts on its second item, so choosing item 0 is
                                     // a real change. The notification carries the new index in
                                     // wParam, 0, and the previous one in lParam, 1. It must be
                                     // the last one recorded, because back() is examined.
                                     return selectComboItem(c("picker"), 0) && notified(n, "itemselect", "picker") &&
                                            window.notes.back().wParam == 0 && window.notes.back().lParam == 1; }},
        {"itemclick + itemselect (list)", [&] { const size_t n = window.notes.size();
                                                // The two notifications have different senders:
                                                // itemclick comes from the row, itemselect from the
                                                // list that holds it.
                                                return clickListRow(c("htmlrows"), 1) && notified(n, "itemclick", "hrow2") &&
                                                       notified(n, "itemselect", "htmlrows"); }},
        {"itemactivate", [&] { const size_t n = window.notes.size();
                               return doubleClickListRow(c("htmlrows"), 0) && notified(n, "itemactivate", "hrow"); }},
        {"timer", [&] { const size_t n = window.notes.size();
                        // The interval of 60000 ms is far longer than the test, so the timer does
                        // not go off by itself; fireTimer triggers it by hand. The timer's id
                        // comes back in wParam.
                        return pm.SetTimer(c("texted"), 1030, 60000) && fireTimer(c("texted"), 1030) &&
                               notified(n, "timer", "texted") && window.notes.back().wParam == 1030; }},
        {"setfocus + killfocus", [&] { const size_t n = window.notes.size();
                                       // Moving on to "other" is what takes the focus away from
                                       // "typing", so both notifications are expected from
                                       // "typing".
                                       return focusControl(c("typing")) && focusControl(c("other")) &&
                                              notified(n, "setfocus", "typing") && notified(n, "killfocus", "typing"); }},
        {"textchanged", [&] { const size_t n = window.notes.size();
                              return typeText(c("typing"), "12") && notified(n, "textchanged", "typing"); }},
        {"return", [&] { const size_t n = window.notes.size();
                         // The focus is set again here because the case before last moved it to
                         // another edit. The key goes to the inner line edit, which is the widget
                         // that handles it.
                         if (!focusControl(c("typing"))) return false;
                         QTest::keyClick(lineEdit("typing"), Qt::Key_Return);
                         return notified(n, "return", "typing"); }},
        // Last: it changes the window's size.
        {"caption", [&] { return doubleClickCaption(window) && window.IsZoomed() && host->mask().isEmpty(); }},
    };
    for (const Case& tc : cases) {
        // Work queued by the previous case, such as layout and repainting, is finished before the
        // next one looks at the screen.
        processEvents();
        // EXPECT and not ASSERT, so one broken attribute is reported by its name and the rest of
        // the table still runs.
        EXPECT_TRUE(tc.check()) << tc.what;
    }
    // The window is closed before the locals are destroyed, while the folder with its pictures
    // still exists.
    window.Close();
    waitForClosed(window);
}
