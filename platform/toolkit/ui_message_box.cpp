/*
 * Builds, places and runs the modal message box. A request enters at showToolkitMessageBox, is
 * handed to the interface thread, and showOnInterfaceThread there constructs a MessageBoxDialog,
 * centres it, blocks in exec() and reads the answer back. The dialog's state is its answer: it
 * starts as the safe one, a button click overwrites it, and reject() puts the safe one back. Sizes
 * flow from the inside out: the text widget measures itself when constructed, and the layouts then
 * fix the dialog around it.
 */
#include "ui_message_box.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include "desktop_presenters.h"
#include "toolkit.h"
#include "ui_manager.h"
#include "window_messages.h"


namespace corvid {

namespace {

// Colours of Skins/style.xml.
const QColor teal(0x33, 0x99, 0x99);
const QColor tealDark(0x2B, 0x80, 0x80);
const QColor textColour(0x26, 0x38, 0x38);
// Also the height of the drag area in mousePressEvent, so the painted bar and the part that moves
// the box stay the same.
constexpr int captionHeight = 36;
constexpr int iconSize = 28;
constexpr int iconGap = 12;

// Sized in pixels rather than points, so text keeps its proportion to the pixel constants of the
// layout whatever the font DPI is.
QFont boxFont(int pixelSize, bool bold = false)
{
    QFont font(toolkitFontFamily());
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The text of the box, wrapped at word boundaries or, for a long run without
// one (a number, an address), anywhere. Plain text: nothing in it is markup.
class WrappedText : public QWidget {
public:
    WrappedText(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
    {
        setFont(boxFont(13));
        const QFontMetrics metrics(font());
        // Width the text would take without wrapping: that of its widest paragraph. The clamp
        // below turns 100 into 180, leaves 250 at 251 and cuts 500 to 340, where the paragraph
        // wraps. The extra pixel is slack, so that a line that just fits isn't wrapped over a
        // fraction of a pixel.
        int natural = 0;
        for (const QString& line : m_text.split(QLatin1Char('\n'))) {
            natural = std::max(natural, metrics.horizontalAdvance(line));
        }
        m_width = std::clamp(natural + 1, MessageBoxDialog::textMinWidth, MessageBoxDialog::textMaxWidth);
        // layoutHeight reads m_width, so the width must be set before this call. Without a painter
        // it only measures.
        setFixedSize(m_width, std::max(layoutHeight(nullptr), metrics.height()));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(textColour);
        // Runs the same layout as the measuring pass, with the same width and font, so the line
        // breaks match the height fixed in the constructor.
        layoutHeight(&painter);
    }

private:
    // Lays the paragraphs out at m_width; draws them when given a painter.
    // Returns the height they take.
    int layoutHeight(QPainter* painter) const
    {
        const QFontMetrics metrics(font());
        // Added after each line, the last one included, and taken off once at the end: three lines
        // of 17 pixels give 3 * 21 - 4 = 59.
        const qreal lineGap = 4;
        qreal y = 0;
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        for (const QString& paragraph : m_text.split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, font());
            layout.setTextOption(option);
            layout.beginLayout();
            // createLine() returns an invalid line when the paragraph is used up. A line needs its
            // width before its height is known, hence the order in the loop body. y runs on across
            // paragraphs, which is why each layout is drawn at the origin.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(m_width);
                line.setPosition(QPointF(0, y));
                y += line.height() + lineGap;
            }
            layout.endLayout();
            if (painter) layout.draw(painter, QPointF(0, 0));
            // A blank paragraph still takes up a row. The line count is checked so that a layout
            // that did produce a line for it isn't counted twice.
            if (paragraph.isEmpty() && layout.lineCount() == 0) y += metrics.height() + lineGap;
        }
        // Rounded up, so that a fractional height doesn't cut off the last pixel row.
        return static_cast<int>(std::ceil(std::max<qreal>(0, y - lineGap)));
    }

    QString m_text;
    int m_width = MessageBoxDialog::textMinWidth;
};

// A teal disc with "i" (a notice) or "?" (a question).
class BoxIcon : public QWidget {
public:
    BoxIcon(QChar sign, QWidget* parent) : QWidget(parent), m_sign(sign) { setFixedSize(iconSize, iconSize); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(teal);
        // Inset by half a pixel, from 0.5 to 27.5 in a 28 pixel widget, so the smoothed edge isn't
        // clipped.
        painter.drawEllipse(QRectF(0.5, 0.5, iconSize - 1, iconSize - 1));
        painter.setPen(Qt::white);
        painter.setFont(boxFont(17, true));
        painter.drawText(rect(), Qt::AlignCenter, QString(m_sign));
    }

private:
    QChar m_sign;
};

// The selectors depend on names set elsewhere: "primary" is the dynamic property given in
// addButton, and closebtn is the object name of the caption's close button. Renaming either one
// there drops its styling without an error.
const char* const buttonSheet = R"(
QPushButton {
    font-family: "WenQuanYi Micro Hei";
    font-size: 13px;
    min-width: 64px;
    min-height: 30px;
    max-height: 30px;
    padding: 0 12px;
    border-radius: 4px;
}
QPushButton[primary="true"] {
    background: #339999;
    color: #FFFFFF;
    border: 1px solid #339999;
    font-weight: bold;
}
QPushButton[primary="true"]:hover { background: #3DADAD; border-color: #3DADAD; }
QPushButton[primary="true"]:pressed { background: #2A8080; border-color: #2A8080; }
QPushButton[primary="true"]:focus { border: 2px solid #1F6F6F; }
QPushButton[primary="false"] {
    background: #FFFFFF;
    color: #339999;
    border: 1px solid #339999;
}
QPushButton[primary="false"]:hover { background: #EDF7F7; }
QPushButton[primary="false"]:pressed { background: #D8EDED; }
QPushButton[primary="false"]:focus { border: 2px solid #339999; }
QToolButton#closebtn { border: none; background: transparent; }
QToolButton#closebtn:hover { background: #D9534F; }
QToolButton#closebtn:pressed { background: #B8403C; }
)";

} // namespace

// Static because it is needed without a dialog: in the constructor's initialiser list, and after
// the box was destroyed together with its owner.
MessageAnswer MessageBoxDialog::safeAnswer(MessageButtons buttons)
{
    return closedBoxAnswer(buttons);
}

// m_safe is copied from m_answer, which works because the class declares m_answer first; members
// are initialised in declaration order, not in the order of this list.
MessageBoxDialog::MessageBoxDialog(const MessageBoxRequest& request, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_answer(safeAnswer(request.buttons)),
      m_safe(m_answer),
      m_textString(request.text)
{
    setObjectName(QStringLiteral("corvidMessageBox"));
    setWindowTitle(request.caption);
    setFont(boxFont(13));
    setStyleSheet(QString::fromUtf8(buttonSheet));
    // The caller still reads answer() after the box has closed and deletes the box itself.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1); // inside the painted border
    outer->setSpacing(0);
    // Keeps the dialog at the size its contents ask for, so it can't be resized by hand.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // Caption bar: the caption and a close button (the safe answer).
    m_caption = new QWidget(this);
    m_caption->setFixedHeight(captionHeight);
    // A plain child widget doesn't paint its palette's window colour unless this is on; the bar
    // would show the white of the dialog.
    m_caption->setAutoFillBackground(true);
    QPalette captionPalette = m_caption->palette();
    captionPalette.setColor(QPalette::Window, teal);
    m_caption->setPalette(captionPalette);
    auto* captionRow = new QHBoxLayout(m_caption);
    captionRow->setContentsMargins(14, 0, 0, 0);
    captionRow->setSpacing(0);
    auto* title = new QLabel(request.caption, m_caption);
    // A label otherwise guesses the format from its content, and a caption that looks like markup
    // would be rendered instead of shown as given.
    title->setTextFormat(Qt::PlainText);
    title->setFont(boxFont(13, true));
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(titlePalette);
    title->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    captionRow->addWidget(title, 1);
    auto* close = new QToolButton(m_caption);
    close->setObjectName(QStringLiteral("closebtn"));
    close->setFixedSize(32, captionHeight);
    // Keeps the close button out of the Tab order, which then holds just the answer buttons.
    close->setFocusPolicy(Qt::NoFocus);
    close->setToolTip(QStringLiteral("关闭"));
    const QString closeImage = CPaintManagerUI::GetResourcePath() + QStringLiteral("caption_close.png");
    // The image is optional: without the file the button shows a text sign instead.
    if (QFileInfo(closeImage).isFile()) {
        close->setIcon(QIcon(closeImage));
        close->setIconSize(QSize(14, 14));
    } else {
        close->setText(QStringLiteral("×"));
        close->setStyleSheet(QStringLiteral("color: #FFFFFF; font-size: 16px;"));
    }
    QObject::connect(close, &QToolButton::clicked, this, [this] { reject(); });
    captionRow->addWidget(close);
    outer->addWidget(m_caption);

    // Body: icon and text side by side, the buttons under them on the right.
    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(20, 20, 20, 16);
    bodyColumn->setSpacing(18);
    auto* message = new QHBoxLayout;
    message->setSpacing(iconGap);
    m_icon = new BoxIcon(request.buttons == MessageButtons::YesNo ? QLatin1Char('?') : QLatin1Char('i'), body);
    message->addWidget(m_icon, 0, Qt::AlignTop);
    // The constructor fixes the widget's size, so height() is final when the top margin is worked
    // out: a text 18 pixels high gets (28 - 18) / 2 = 5, and one of 28 or more gets 0.
    m_text = new WrappedText(request.text, body);
    // A one-line text sits level with the middle of the icon.
    const int textTop = std::max(0, (iconSize - m_text->height()) / 2);
    auto* textColumn = new QVBoxLayout;
    textColumn->setContentsMargins(0, textTop, 0, 0);
    textColumn->addWidget(m_text);
    textColumn->addStretch(1);
    message->addLayout(textColumn, 1);
    bodyColumn->addLayout(message);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(10);
    // The stretch comes before the buttons and takes up the spare width, which pushes them to the
    // right.
    buttonRow->addStretch(1);
    auto* buttonHost = new QWidget(body);
    buttonHost->setLayout(buttonRow);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    bodyColumn->addWidget(buttonHost);
    outer->addWidget(body);

    // The order of the calls is the order on screen from left to right, and each kind of box has
    // exactly one primary button.
    switch (request.buttons) {
    case MessageButtons::Ok:
        addButton(QStringLiteral("确定"), MessageAnswer::Ok, true);
        break;
    case MessageButtons::OkCancel:
        addButton(QStringLiteral("确定"), MessageAnswer::Ok, true);
        addButton(QStringLiteral("取消"), MessageAnswer::Cancel, false);
        break;
    case MessageButtons::YesNo:
        addButton(QStringLiteral("是"), MessageAnswer::Yes, true);
        addButton(QStringLiteral("否"), MessageAnswer::No, false);
        break;
    }
    for (QPushButton* button : m_buttons) buttonRow->addWidget(button);
    if (m_default) m_default->setFocus(Qt::OtherFocusReason);
}

void MessageBoxDialog::addButton(const QString& text, MessageAnswer answer, bool primary)
{
    auto* button = new QPushButton(text, this);
    button->setProperty("primary", primary);
    button->setCursor(Qt::PointingHandCursor);
    // Enter always means the default button, wherever the focus is; Space
    // presses the focused one.
    button->setAutoDefault(primary);
    button->setDefault(primary);
    if (primary) m_default = button;
    QObject::connect(button, &QPushButton::clicked, this, [this, answer] {
        // Stored before done(), which ends exec(). The dialog code is Accepted for every button,
        // 取消 and 否 included, so callers must go by answer() and not by the result of exec().
        m_answer = answer;
        done(QDialog::Accepted);
    });
    m_buttons.append(button);
}

QRect MessageBoxDialog::textGeometry() const
{
    return QRect(m_text->mapTo(this, QPoint(0, 0)), m_text->size());
}

int MessageBoxDialog::iconRight() const
{
    // The x just past the icon's last column, since the mapped point is its width and not its
    // width minus one.
    return m_icon->mapTo(this, QPoint(m_icon->width(), 0)).x();
}

void MessageBoxDialog::reject()
{
    // Escape, the caption's close button and closing the window all arrive here, so each of them
    // gives the safe answer.
    m_answer = m_safe;
    QDialog::reject();
}

void MessageBoxDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(tealDark);
    // An outline one pixel wide is drawn one pixel beyond the rectangle's width and height, so
    // without the adjustment its right and bottom edges would fall outside the dialog.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MessageBoxDialog::mousePressEvent(QMouseEvent* event)
{
    // The caption bar moves the box.
    if (event->button() == Qt::LeftButton && event->position().y() < captionHeight + 1) {
        // The window system is asked to do the move first. If it declines, or there is no native
        // window, the box follows the mouse itself: with the frame at (200, 100) and a press at
        // (260, 110) the offset is (60, 10), and a cursor at (300, 150) puts the frame at (240,
        // 140).
        if (!(windowHandle() && windowHandle()->startSystemMove())) {
            m_dragging = true;
            m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void MessageBoxDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void MessageBoxDialog::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

namespace {

MessageAnswer showOnInterfaceThread(const MessageBoxRequest& request)
{
    // Modal to the program and centred over its owner; a hidden owner (a
    // window in the notification area) gives a box of its own on the screen.
    QWidget* owner = windowWidget(request.owner);
    if (owner && !owner->isVisible()) owner = nullptr;
    // On the heap and watched: the owner may be destroyed while the box is
    // open (it takes the box with it, and the box counts as closed).
    QPointer<MessageBoxDialog> box = new MessageBoxDialog(request, owner);
    box->setWindowModality(Qt::ApplicationModal);
    // The box isn't shown yet; this gives it its real size, which the centring below divides by
    // two.
    box->adjustSize();
    QRect area;
    if (owner) {
        area = owner->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        QPoint topLeft = area.center() - QPoint(box->width() / 2, box->height() / 2);
        if (QScreen* screen = QGuiApplication::screenAt(area.center())) {
            const QRect avail = screen->availableGeometry();
            // The inner max keeps the upper bound from falling below the lower one, which
            // std::clamp doesn't allow. A box larger than the screen is thus pinned to the left or
            // top edge, where its caption stays in reach.
            topLeft.setX(std::clamp(topLeft.x(), avail.left(), std::max(avail.left(), avail.right() - box->width())));
            topLeft.setY(std::clamp(topLeft.y(), avail.top(), std::max(avail.top(), avail.bottom() - box->height())));
        }
        box->move(topLeft);
    }
    box->exec();
    // The pointer is null when the owner was destroyed during exec(). The answer must be read
    // before the delete, which does nothing on null.
    const MessageAnswer answer = box ? box->answer() : MessageBoxDialog::safeAnswer(request.buttons);
    delete box.data();
    return answer;
}

} // namespace

MessageAnswer showToolkitMessageBox(const MessageBoxRequest& request)
{
    return presentOnInterfaceThread(request, showOnInterfaceThread);
}

void installToolkitMessageBox()
{
    // The default presenter: a presenter installed over it (a test's
    // recorder) still answers first.
    setDefaultMessageBoxPresenter(showToolkitMessageBox);
}

} // namespace corvid
