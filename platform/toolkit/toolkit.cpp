/*
 * Gives a Qt application the look and behaviour that the toolkit's windows expect.
 * createToolkitApplication shows the order needed: environment settings first, then the
 * QApplication, then the style, which needs a living application object. applyToolkitStyle
 * combines the Fusion style, a font, a palette and the style sheet below, and takes two images
 * from the resource folder if they are there. The application object itself records that it has
 * been styled, so repeated calls change nothing.
 */
#include "toolkit.h"
#include "ui_message_box.h"

#include "desktop.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

#include <unistd.h>

#include "ui_internal.h"

namespace corvid {

namespace {

// The text goes to Qt as it stands, except for %COMBO_ARROW%, which applyToolkitStyle must replace
// first because it is not style sheet syntax. Order matters between rules of equal weight, where
// the later one wins: an edit that has the focus and is under the mouse keeps the focus border,
// because :focus follows :hover. Colours that also appear in the palette below have to be changed
// in both places.
const char* const styleSheet = R"(
QLineEdit {
    background: #FFFFFF;
    border: 1px solid #CFD9D9;
    border-radius: 4px;
    padding: 0 8px;
    color: #263238;
    selection-background-color: #339999;
    selection-color: #FFFFFF;
}
QLineEdit:hover { border-color: #9CC9C9; }
QLineEdit:focus { border: 1px solid #339999; background: #FBFEFE; }
QLineEdit:disabled { background: #F3F5F5; color: #A0A8A8; }
QLineEdit[echoMode="2"] { lineedit-password-character: 9679; }
QTextEdit {
    background: #FFFFFF;
    border: 1px solid #CFD9D9;
    border-radius: 4px;
    padding: 4px;
    color: #263238;
    selection-background-color: #339999;
    selection-color: #FFFFFF;
}
QTextEdit:focus { border-color: #339999; }
QComboBox {
    background: #FFFFFF;
    border: 1px solid #CFD9D9;
    border-radius: 4px;
    padding: 0 24px 0 8px;
    color: #263238;
}
QComboBox:hover { border-color: #9CC9C9; }
QComboBox:focus, QComboBox:on { border-color: #339999; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox::down-arrow { width: 10px; height: 6px; margin-right: 8px; %COMBO_ARROW% }
QComboBox QAbstractItemView {
    background: #FFFFFF;
    border: 1px solid #CFD9D9;
    selection-background-color: #E3F2F2;
    selection-color: #1F6F6F;
    outline: 0;
    padding: 2px;
}
QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px 2px 0; }
QScrollBar::handle:vertical { background: #C6D4D4; border-radius: 3px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: #339999; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QScrollBar:horizontal { background: transparent; height: 8px; }
QScrollBar::handle:horizontal { background: #C6D4D4; border-radius: 3px; min-width: 24px; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }
QMenu {
    background: #FFFFFF;
    border: 1px solid #CFD9D9;
    padding: 4px 0;
}
QMenu::item { padding: 6px 28px 6px 18px; color: #263238; }
QMenu::item:selected { background: #E3F2F2; color: #1F6F6F; }
QMenu::item:disabled { color: #A0A8A8; }
QMenu::separator { height: 1px; background: #E4EBEB; margin: 4px 8px; }
QMessageBox { background: #FFFFFF; }
QMessageBox QLabel { color: #263238; min-width: 220px; }
QMessageBox QPushButton, QDialog QPushButton {
    background: #339999;
    color: #FFFFFF;
    border: none;
    border-radius: 4px;
    min-width: 72px;
    min-height: 28px;
    padding: 0 12px;
}
QMessageBox QPushButton:hover, QDialog QPushButton:hover { background: #3DADAD; }
QMessageBox QPushButton:pressed, QDialog QPushButton:pressed { background: #2A8080; }
QMessageBox QPushButton:focus, QDialog QPushButton:focus { border: 2px solid #A6D8D8; }
QToolTip {
    background: #263238;
    color: #FFFFFF;
    border: none;
    padding: 4px 8px;
}
)";

} // namespace

// If this font is not installed, Qt picks a substitute and the program still starts.
QString toolkitFontFamily()
{
    return QStringLiteral("WenQuanYi Micro Hei");
}

void prepareToolkitApplication()
{
    // No OpenGL at start (no Qt::AA_ShareOpenGLContexts): the web browser
    // control sets up what the web view needs when a page is first shown.
    // The web view's sandbox cannot run as root; without it the view still works.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        // A value that is already set is kept, whatever it is; unset and empty both count as not
        // set. The variable changes the environment of the whole process, so child processes
        // started later inherit it.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
}

void applyToolkitStyle()
{
    // The cast gives nullptr both when there is no application yet and when it is one without
    // widgets; in either case nothing is done.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    if (app->property("corvid_styled").toBool()) return;
    // Marked before the work starts, so a call made from within it returns at once. The mark lives
    // on the application object, so a new QApplication would be styled again.
    app->setProperty("corvid_styled", true);
    // The key sound is the desktop's; message boxes are drawn in the
    // windows' own style.
    installDesktopPresenters();
    installToolkitMessageBox();
    // The message loop ends with postQuitMessage only, as the windows expect
    // (a window hidden to the notification area keeps the program running).
    QApplication::setQuitOnLastWindowClosed(false);
    // The application takes ownership of the style. If Fusion cannot be created, the current style
    // stays and the rest is still applied.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app->setStyle(fusion);
    QFont font(toolkitFontFamily());
    // A size in pixels, not points, so the text does not grow or shrink with the screen's reported
    // resolution.
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::PreferAntialias);
    app->setFont(font);
    // Read after the style is set, so roles that are not named here keep the values in force at
    // that moment.
    QPalette palette = app->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(0x26, 0x32, 0x38));
    palette.setColor(QPalette::WindowText, QColor(0x26, 0x32, 0x38));
    palette.setColor(QPalette::Highlight, QColor(0x33, 0x99, 0x99));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Button, QColor(0xF4, 0xF7, 0xF7));
    palette.setColor(QPalette::ButtonText, QColor(0x26, 0x32, 0x38));
    palette.setColor(QPalette::PlaceholderText, QColor(0x9A, 0xA8, 0xA8));
    app->setPalette(palette);
    QString sheet = QString::fromUtf8(styleSheet);
    // The file name is appended directly, so the resource path must end with a separator:
    // "/a/skin/" gives "/a/skin/combo_arrow.png". The path is read at this moment; setting another
    // one later changes neither the arrow nor the icon.
    const QString arrow = CPaintManagerUI::GetResourcePath() + QStringLiteral("combo_arrow.png");
    // Without the file the placeholder becomes empty, which leaves a valid rule with just the
    // arrow's size and margin.
    sheet.replace(QStringLiteral("%COMBO_ARROW%"),
                  QFileInfo(arrow).isFile() ? QStringLiteral("image: url(%1);").arg(arrow) : QString());
    app->setStyleSheet(sheet);
    const QString icon = CPaintManagerUI::GetResourcePath() + QStringLiteral("logo.png");
    // From the pixmap: an icon made from the file name probes it with every
    // image format plugin.
    if (QFileInfo(icon).isFile()) app->setWindowIcon(QIcon(detail::loadPixmap(icon)));
}

// argc is taken by reference because QApplication keeps that reference: it and argv must outlive
// the returned object. The caller owns the application.
std::unique_ptr<QApplication> createToolkitApplication(int& argc, char** argv)
{
    prepareToolkitApplication();
    auto app = std::make_unique<QApplication>(argc, argv);
    applyToolkitStyle();
    return app;
}

} // namespace corvid
