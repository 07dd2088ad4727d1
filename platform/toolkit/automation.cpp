/*
 * Serves line-by-line JSON requests over a local socket, so that another process can inspect this
 * one's windows and act on them. Bytes gathered by onReadable are cut into lines, handle picks the
 * operation by its "op" field, and the reply goes back on the same connection. Looking operations
 * read the window and control trees and answer directly. Acting ones run the same function twice:
 * a dry run whose verdict becomes the reply, then a queued run that sends the mouse or key events.
 * Both runs look up the window and control from the request, so no pointer to them is kept in
 * between.
 */
#include "automation.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "local_socket.h"
#include "toolkit.h"
#include "ui_message_box.h"

namespace corvid {

namespace {

QJsonObject failure(const QString& reason)
{
    return QJsonObject{{"ok", false}, {"error", reason}};
}

// "ok" is inserted last, so it replaces a field of that name among the given ones.
QJsonObject success(QJsonObject fields = {})
{
    fields.insert("ok", true);
    return fields;
}

QByteArray encode(const QJsonObject& reply)
{
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// The private runtime folder of this process (where the single-instance
// socket lives); "" when there is none.
QString runtimeFolder()
{
    // The name only serves to get a full path back; absolutePath() drops it again. A probe of
    // /run/x/name gives /run/x.
    const std::string probe = localSocketPath("corvid-automation");
    if (probe.empty()) return {};
    return QFileInfo(QString::fromStdString(probe)).absolutePath();
}

// Finds out by connecting: the file of a dead process's socket can still exist, but a connection
// to it fails. The connection is closed at once without a request, so a live server there just
// sees a client come and go.
bool someoneListens(const QString& path)
{
    const int fd = localSocketConnect(QFile::encodeName(path).toStdString());
    if (fd < 0) return false;
    localSocketClose(fd);
    return true;
}

// ---- Windows and controls ------------------------------------------------------

// The newest shown window of the class, else the newest hidden one.
CWindowWnd* windowOfClass(const QString& className)
{
    CWindowWnd* hidden = nullptr;
    CWindowWnd* shown = nullptr;
    // A later match overwrites an earlier one, so "newest" rests on liveWindows() listing windows
    // from oldest to newest. With three windows of the class, the second shown and the others
    // hidden, the second is returned.
    for (CWindowWnd* window : CWindowWnd::liveWindows()) {
        if (window->windowClassName() != className) continue;
        if (window->IsWindowVisible()) shown = window;
        else hidden = window;
    }
    return shown ? shown : hidden;
}

// A window that is not a WindowImplBase gives nullptr here, which resolve reports as a control
// that was not found.
CPaintManagerUI* managerOf(CWindowWnd* window)
{
    auto* impl = dynamic_cast<WindowImplBase*>(window);
    return impl ? &impl->GetPaintManagerRef() : nullptr;
}

// Callers run this before they read visibility, geometry or widgets, so that they see the control
// tree after its layout has been updated. A null control, or one without a manager, is left alone.
void settle(CControlUI* control)
{
    if (control && control->GetManager()) control->GetManager()->UpdateLayout();
}

// Climbs until the parent is a list; c is then the list's direct child, which is the row. For a
// label in a box in row 3, c goes from label to box to row, and *rowIndex becomes 3. The search
// starts at the parent, so a list passed in does not find itself, and with nested lists the
// innermost one is returned.
CListUI* listOf(CControlUI* control, int* rowIndex)
{
    for (CControlUI* c = control; c && c->GetParent(); c = c->GetParent()) {
        if (auto* list = dynamic_cast<CListUI*>(c->GetParent())) {
            if (rowIndex) *rowIndex = list->GetItemIndex(c);
            return list;
        }
    }
    return nullptr;
}

// Visible as the user sees it: the control and its ancestors visible and the
// window shown (a control of a list row counts when scrolled out of view).
bool shown(CControlUI* control)
{
    // One hidden ancestor is enough to hide the control. The control must not be null, since its
    // manager is asked for after the loop.
    for (CControlUI* c = control; c; c = c->GetParent()) {
        if (!c->IsVisible()) return false;
    }
    CPaintManagerUI* manager = control->GetManager();
    QWidget* host = manager ? manager->GetHostWidget() : nullptr;
    // window() is the top-level widget, so a control whose own flags say visible still counts as
    // not shown while its window is hidden.
    return host && host->window()->isVisible();
}

// Rows get widgets only while in view: scroll the control's row into view.
void bringIntoView(CControlUI* control)
{
    int index = -1;
    // A control outside a list, or one for which the list gives a negative index, needs no
    // scrolling and is left where it is.
    if (CListUI* list = listOf(control, &index); list && index >= 0) {
        list->EnsureVisible(index);
        settle(control);
    }
}

// The widget a user could act on now, or nullptr with the reason.
QWidget* usableWidget(CControlUI* control, QString* reason)
{
    // Layout comes first because the visibility test reads its outcome. The test precedes the
    // scrolling, so a hidden control is refused without moving its list. *reason is written only
    // on failure and must point to a string.
    settle(control);
    if (!shown(control)) {
        *reason = QStringLiteral("control is not shown");
        return nullptr;
    }
    // The widget is fetched after the scrolling: a row out of view may have had none before. This
    // happens in a dry run too, so checking a request can scroll a list.
    bringIntoView(control);
    QWidget* widget = control->GetWidget();
    if (!widget || !widget->isVisible()) {
        *reason = QStringLiteral("control has no widget on the screen");
        return nullptr;
    }
    // Both sides are asked, and either one being disabled refuses the action.
    if (!widget->isEnabled() || !control->IsEnabled()) {
        *reason = QStringLiteral("control is disabled");
        return nullptr;
    }
    return widget;
}

// A press and a release of the left button, as the window system delivers them.
void mouseClick(QWidget* widget, QPoint at)
{
    const QPointF local(at);
    const QPointF global(widget->mapToGlobal(at));
    // Watched from before the press: its handler may delete the widget.
    QPointer<QWidget> alive(widget);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent runs the handlers before it returns. A handler that opens a modal box therefore
    // keeps this function waiting until the box closes, which is why handle queues the action
    // instead of running it before the reply.
    QApplication::sendEvent(widget, &press);
    if (!alive) return;
    // The button list is empty here, unlike in the press: it describes the state after the event,
    // when the left button is already up.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Key events for each character; letters and digits carry their key code,
// other characters (CJK) only their text, as an input method delivers them.
void typeInto(QWidget* widget, const QString& text)
{
    // Watched once for the whole text: a key's handler may delete the widget.
    QPointer<QWidget> alive(widget);
    for (const QChar ch : text) {
        int key = 0;
        // The key code is counted from the first of its range: "7" gives Key_0 + 7, and both "c"
        // and "C" give Key_A + 2. The ASCII test keeps digits and letters of other scripts out of
        // this sum; they keep key 0.
        if (ch.isDigit() && ch.unicode() < 0x80) key = Qt::Key_0 + (ch.unicode() - '0');
        else if (ch.unicode() < 0x80 && ch.isLetter()) key = Qt::Key_A + (ch.toUpper().unicode() - 'A');
        else if (ch == QLatin1Char(' ')) key = Qt::Key_Space;
        // No Shift is reported for a capital letter; its case reaches the edit through the event's
        // text.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        if (!alive) return;
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
        if (!alive) return;
    }
}

// The texts and background images of a control and its descendants, in tree order.
void collectContent(CControlUI* control, QJsonArray& texts, QJsonArray& images)
{
    // Lists may hand over a null item; it adds nothing.
    if (!control) return;
    // Empty texts and images are left out, so a position in the arrays does not tell which child
    // the entry came from.
    if (const QString text = control->GetText(); !text.isEmpty()) texts.append(text);
    if (const QString image = control->GetBkImage(); !image.isEmpty()) images.append(image);
    if (auto* container = dynamic_cast<CContainerUI*>(control)) {
        for (int i = 0; i < container->GetCount(); ++i) collectContent(container->GetItemAt(i), texts, images);
    }
}

std::vector<MessageBoxDialog*> openBoxes()
{
    std::vector<MessageBoxDialog*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = dynamic_cast<MessageBoxDialog*>(widget);
        // Hidden boxes are passed over, so a box that was already answered but not yet deleted is
        // not offered again.
        if (box && box->isVisible()) boxes.push_back(box);
    }
    return boxes;
}

// Resolves "window" and "name" of a request.
struct Target {
    // Both pointers are borrowed and hold only for the current run. An empty error means that what
    // was asked for was found.
    CWindowWnd* window = nullptr;
    CControlUI* control = nullptr;
    QString error;
};

// Checks the request's fields before using them and stops at the first problem. A hidden window is
// accepted, so its controls can still be read; acting on them is refused later by usableWidget.
Target resolve(const QJsonObject& request, bool needControl)
{
    Target t;
    const QJsonValue windowValue = request.value("window");
    if (!windowValue.isString() || windowValue.toString().isEmpty()) {
        t.error = QStringLiteral("\"window\" must name a window class");
        return t;
    }
    t.window = windowOfClass(windowValue.toString());
    if (!t.window) {
        t.error = QStringLiteral("no window of class \"%1\"").arg(windowValue.toString());
        return t;
    }
    if (!needControl) return t;
    const QJsonValue nameValue = request.value("name");
    if (!nameValue.isString() || nameValue.toString().isEmpty()) {
        t.error = QStringLiteral("\"name\" must name a control");
        return t;
    }
    CPaintManagerUI* manager = managerOf(t.window);
    // A window without a manager ends in the same error as an unknown control name.
    t.control = manager ? manager->FindControl(nameValue.toString()) : nullptr;
    if (!t.control)
        t.error = QStringLiteral("no control \"%1\" in window \"%2\"").arg(nameValue.toString(), windowValue.toString());
    return t;
}

// A missing field and one of another type both set *error, and the returned text is then empty. An
// empty text in the request is valid and leaves *error untouched, so callers must test the error
// and not the result.
QString stringField(const QJsonObject& request, const char* key, QString* error)
{
    const QJsonValue v = request.value(QLatin1String(key));
    if (!v.isString()) *error = QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key));
    return v.toString();
}

// ---- Actions, run on the interface thread after the reply -----------------------

QString actClick(const QJsonObject& request, bool dryRun)
{
    const Target t = resolve(request, true);
    if (!t.error.isEmpty()) return t.error;
    QString reason;
    QWidget* widget = usableWidget(t.control, &reason);
    if (!widget) return reason;
    // In a dry run everything up to here has been checked, and the click is the one step left out.
    if (!dryRun) mouseClick(widget, clickPointOf(t.control));
    return {};
}

QString actType(const QJsonObject& request, bool dryRun)
{
    QString error;
    const QString text = stringField(request, "text", &error);
    if (!error.isEmpty()) return error;
    // Leaving the field out means true. A JSON null is neither undefined nor a bool, so it is
    // refused.
    const QJsonValue replaceValue = request.value("replace");
    if (!replaceValue.isUndefined() && !replaceValue.isBool()) return QStringLiteral("\"replace\" must be true or false");
    const bool replace = replaceValue.toBool(true);
    const Target t = resolve(request, true);
    if (!t.error.isEmpty()) return t.error;
    QWidget* widget = usableWidget(t.control, &error);
    if (!widget) return error;
    // The text goes to the control's widget itself, so that widget must be one of these two types.
    // Exactly one of line and area is non-null after the check below.
    auto* line = qobject_cast<QLineEdit*>(widget);
    auto* area = qobject_cast<QTextEdit*>(widget);
    if (!line && !area) return QStringLiteral("control is not an edit");
    if ((line && line->isReadOnly()) || (area && area->isReadOnly())) return QStringLiteral("edit is read-only");
    // Focus, the old text and the cursor are changed only past this point, so a dry run leaves the
    // edit's content alone.
    if (dryRun) return {};
    if (!widget->window()->isActiveWindow()) widget->window()->activateWindow();
    widget->setFocus(Qt::MouseFocusReason);
    if (line) {
        // With "ab" in the edit and "cd" to type, replace gives "cd" and no replace gives "abcd",
        // because the cursor is put at the end first. An empty text with replace just clears the
        // edit.
        if (replace) line->clear();
        line->end(false);
    } else {
        if (replace) area->clear();
        area->moveCursor(QTextCursor::End);
    }
    typeInto(widget, text);
    return {};
}

QString actSelectRow(const QJsonObject& request, bool dryRun)
{
    const QJsonValue indexValue = request.value("index");
    if (!indexValue.isDouble()) return QStringLiteral("\"index\" must be a number");
    const Target t = resolve(request, true);
    if (!t.error.isEmpty()) return t.error;
    auto* list = dynamic_cast<CListUI*>(t.control);
    if (!list) return QStringLiteral("control is not a list");
    // toInt gives the default for a number that is not whole, so 1.5 becomes -1 and is refused
    // like a negative index. The error below prints the number as it was sent.
    const int index = indexValue.toInt(-1);
    CControlUI* row = index >= 0 ? list->GetItemAt(index) : nullptr;
    if (!row) return QStringLiteral("list has no row %1").arg(indexValue.toDouble());
    QString reason;
    // The list itself must be usable before it is scrolled, so a hidden or disabled list is
    // refused with its own reason.
    if (!usableWidget(list, &reason)) return reason;
    // The row's widget exists only while the row is in view, so scrolling and layout come before
    // asking for it.
    list->EnsureVisible(index);
    settle(row);
    QWidget* widget = usableWidget(row, &reason);
    if (!widget) return reason;
    if (!dryRun) mouseClick(widget, clickPointOf(row));
    return {};
}

QString actAnswer(const QJsonObject& request, bool dryRun)
{
    QString error;
    const QString text = stringField(request, "button", &error);
    if (!error.isEmpty()) return error;
    const QJsonValue boxText = request.value("text");
    if (!boxText.isUndefined() && !boxText.isString()) return QStringLiteral("\"text\" must be a text");
    MessageBoxDialog* box = nullptr;
    // The last matching box in the list wins. A "text" that is given but empty is not the same as
    // one left out: it matches only a box whose own text is empty.
    for (MessageBoxDialog* open : openBoxes()) {
        if (boxText.isUndefined() || open->text() == boxText.toString()) box = open;
    }
    if (!box)
        return boxText.isUndefined() ? QStringLiteral("no message box is open")
                                     : QStringLiteral("no message box says \"%1\"").arg(boxText.toString());
    for (QPushButton* button : box->buttons()) {
        // The label must match exactly, and the first button that has it is taken.
        if (button->text() != text) continue;
        if (!dryRun) mouseClick(button, button->rect().center());
        return {};
    }
    return QStringLiteral("the message box has no button \"%1\"").arg(text);
}

// ---- Looking --------------------------------------------------------------------

QJsonObject listWindows()
{
    QJsonArray windows;
    // Hidden and minimized windows are listed too; the flags tell them apart.
    for (CWindowWnd* window : CWindowWnd::liveWindows()) {
        windows.append(QJsonObject{{"class", window->windowClassName()},
                                   {"title", window->GetWindowText()},
                                   {"shown", window->IsWindowVisible()},
                                   {"active", window->IsActive()},
                                   {"minimized", window->IsIconic()}});
    }
    return success({{"windows", windows}});
}

QJsonObject describeControl(const QJsonObject& request)
{
    const Target t = resolve(request, true);
    if (!t.error.isEmpty()) return failure(t.error);
    // Layout is brought up to date before "visible" is read, so a change made just before the
    // request is already reflected.
    settle(t.control);
    QJsonObject reply{{"class", t.control->GetClass()},
                      {"text", t.control->GetText()},
                      {"visible", shown(t.control)},
                      {"enabled", t.control->IsEnabled()},
                      {"bkimage", t.control->GetBkImage()}};
    // "selected" appears only for option controls; for others the field is absent rather than
    // false.
    if (auto* option = dynamic_cast<COptionUI*>(t.control)) reply.insert("selected", option->IsSelected());
    return success(reply);
}

QJsonObject listRows(const QJsonObject& request)
{
    const Target t = resolve(request, true);
    if (!t.error.isEmpty()) return failure(t.error);
    auto* list = dynamic_cast<CListUI*>(t.control);
    if (!list) return failure(QStringLiteral("control is not a list"));
    QJsonArray rows;
    for (int i = 0; i < list->GetCount(); ++i) {
        CControlUI* row = list->GetItemAt(i);
        QJsonArray texts, images;
        // Rows are read from the control tree, not from widgets, so rows scrolled out of view are
        // included and nothing is scrolled. A null row still yields an entry, not visible and with
        // empty arrays, which keeps array positions equal to row indexes.
        collectContent(row, texts, images);
        rows.append(QJsonObject{{"visible", row && row->IsVisible()}, {"texts", texts}, {"images", images}});
    }
    return success({{"rows", rows}});
}

QJsonObject listBoxes()
{
    QJsonArray boxes;
    for (MessageBoxDialog* box : openBoxes()) {
        QJsonArray buttons;
        for (QPushButton* button : box->buttons()) buttons.append(button->text());
        boxes.append(QJsonObject{{"caption", box->windowTitle()}, {"text", box->text()}, {"buttons", buttons}});
    }
    return success({{"boxes", boxes}});
}

} // namespace

QString automationPathProblem(const QString& path)
{
    // The checks go from the text of the path to the file system, and the first failure gives the
    // reason. listen relies on this having passed before it removes an old socket file.
    if (path.isEmpty()) return QStringLiteral("no socket path given");
    if (!QDir::isAbsolutePath(path)) return QStringLiteral("the socket path must be absolute");
    const QFileInfo info(path);
    // The first character may not be a dot, which rules out "." and ".." as well as hidden names:
    // "a.sock" passes, ".sock" does not.
    static const QRegularExpression safeName(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    if (!safeName.match(info.fileName()).hasMatch())
        return QStringLiteral("the socket name may hold only letters, digits, \".\", \"_\" and \"-\"");
    const QString runtime = runtimeFolder();
    if (runtime.isEmpty()) return QStringLiteral("this process has no private runtime folder");
    // Both folders are compared in canonical form, so a symbolic link on the way does not make
    // equal folders look different. The canonical path is empty for a folder that does not exist,
    // and that is refused too. A subfolder of the runtime folder does not match.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || folder != QFileInfo(runtime).canonicalFilePath())
        return QStringLiteral("the socket must be in the runtime folder %1").arg(runtime);
    // The limit counts encoded bytes, not characters, and leaves room for the closing null. With
    // the 108-byte sun_path of Linux, 107 bytes pass and 108 do not.
    const QByteArray native = QFile::encodeName(path);
    if (native.size() >= static_cast<int>(sizeof(sockaddr_un::sun_path)))
        return QStringLiteral("the socket path is too long");
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is refused even when it points to a
    // socket. If lstat fails, for example because nothing is there yet, the path is accepted.
    if (::lstat(native.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return QStringLiteral("%1 exists and is not a socket").arg(path);
        if (someoneListens(path)) return QStringLiteral("%1 is in use by another process").arg(path);
    }
    return {};
}

AutomationServer::AutomationServer(std::function<void()> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit))
{
}

AutomationServer::~AutomationServer()
{
    if (m_server) m_server->close();
}

void AutomationServer::addProbe(const QString& name, std::function<QString()> read)
{
    // A second probe of the same name replaces the first.
    m_probes.insert(name, std::move(read));
}

QString AutomationServer::path() const
{
    // Empty until listen has succeeded.
    return m_server ? m_server->fullServerName() : QString();
}

bool AutomationServer::listen(const QString& path, QString* error)
{
    const QString problem = automationPathProblem(path);
    if (!problem.isEmpty()) {
        if (error) *error = problem;
        return false;
    }
    // A socket left behind by a process that is gone (nobody listens: checked above).
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    // Set before listen, because the access rights are applied when the socket is created.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        if (error) *error = server->errorString();
        return false;
    }
    QObject::connect(server.get(), &QLocalServer::newConnection, this, [this] { onConnection(); });
    // The server is kept only once it listens; after a failure the local one is destroyed and
    // m_server stays as it was.
    m_server = std::move(server);
    return true;
}

void AutomationServer::onConnection()
{
    // One signal may stand for several waiting connections, so they are taken until none is left.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // A pending socket is a child of the QLocalServer; moving it here ties its life to this
        // object instead.
        socket->setParent(this);
        m_pending.insert(socket, {});
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            // The socket is still sending this signal, so it is deleted later from the event loop
            // and not at once.
            socket->deleteLater();
        });
    }
}

void AutomationServer::onReadable(QLocalSocket* socket)
{
    // A read may end in the middle of a line or bring several. If one read brings half a request
    // and the next the rest with its newline, the first half waits in the buffer and one reply
    // follows.
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
        const QByteArray line = buffer.left(end);
        buffer.remove(0, end + 1);
        socket->write(line.size() > maxLineBytes ? encode(failure(QStringLiteral("request line too long")))
                                                 : handle(line));
        socket->write("\n");
    }
    // What remains has no newline yet. Without this limit a client that sends none would make the
    // buffer grow without end; 65536 bytes may still wait, 65537 end the connection.
    if (buffer.size() > maxLineBytes) {
        socket->write(encode(failure(QStringLiteral("request line too long"))) + "\n");
        socket->flush();
        m_pending.remove(socket);
        socket->disconnectFromServer();
        return;
    }
    socket->flush();
}

// Returns exactly one reply without its newline, which onReadable adds. Malformed input is
// answered with an error reply and does not end the connection.
QByteArray AutomationServer::handle(const QByteArray& line)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return encode(failure(QStringLiteral("not JSON: %1").arg(parseError.errorString())));
    if (!document.isObject()) return encode(failure(QStringLiteral("a request is a JSON object")));
    const QJsonObject request = document.object();
    const QJsonValue opValue = request.value("op");
    if (!opValue.isString()) return encode(failure(QStringLiteral("\"op\" must be a text")));
    const QString op = opValue.toString();

    if (op == QLatin1String("ping")) return encode(success({{"pid", static_cast<qint64>(::getpid())}}));
    if (op == QLatin1String("windows")) return encode(listWindows());
    if (op == QLatin1String("control")) return encode(describeControl(request));
    if (op == QLatin1String("rows")) return encode(listRows(request));
    if (op == QLatin1String("boxes")) return encode(listBoxes());
    if (op == QLatin1String("probe")) {
        const QJsonValue name = request.value("name");
        if (!name.isString()) return encode(failure(QStringLiteral("\"name\" must be a text")));
        const auto probe = m_probes.constFind(name.toString());
        if (probe == m_probes.constEnd())
            return encode(failure(QStringLiteral("no probe \"%1\"").arg(name.toString())));
        // The probe's function runs here, before the reply, so a slow one delays the channel and
        // the interface alike.
        return encode(success({{"value", (*probe)()}}));
    }

    QString (*action)(const QJsonObject&, bool) = nullptr;
    if (op == QLatin1String("click")) action = actClick;
    else if (op == QLatin1String("type")) action = actType;
    else if (op == QLatin1String("selectRow")) action = actSelectRow;
    else if (op == QLatin1String("answer")) action = actAnswer;
    if (action) {
        // The dry run's reason goes back to the client. The later run's result is dropped, because
        // the reply is already out by then; if the control has gone in the meantime, the action
        // does nothing.
        const QString problem = action(request, true);
        if (!problem.isEmpty()) return encode(failure(problem));
        // The queued call copies the request and waits for the event loop. When a client sends
        // several lines at once, they may all be answered before the first action runs, so a
        // "control" right behind a "type" can still show the old text. A call still waiting when
        // this object is destroyed is discarded.
        QMetaObject::invokeMethod(this, [action, request] { (void)action(request, false); }, Qt::QueuedConnection);
        return encode(success());
    }
    if (op == QLatin1String("quit")) {
        // An empty std::function would throw when called, so this is checked before the call is
        // queued.
        if (!m_quit) return encode(failure(QStringLiteral("quitting is not offered")));
        QMetaObject::invokeMethod(this, [this] { m_quit(); }, Qt::QueuedConnection);
        return encode(success());
    }
    return encode(failure(QStringLiteral("unknown op \"%1\"").arg(op)));
}

AutomationServer* startAutomationFromEnvironment(std::function<void()> quit, QObject* parent)
{
    // A variable that is set but empty still counts as set: the empty path is then refused by
    // listen and reported.
    if (!qEnvironmentVariableIsSet("CORVID_AUTOMATION")) return nullptr;
    const QString path = qEnvironmentVariable("CORVID_AUTOMATION");
    auto* server = new AutomationServer(std::move(quit), parent);
    QString error;
    if (!server->listen(path, &error)) {
        std::fprintf(stderr, "corvid: automation channel not started: %s\n", error.toLocal8Bit().constData());
        // Deleted here rather than left to the parent, so that a refused channel leaves no idle
        // object behind.
        delete server;
        return nullptr;
    }
    return server;
}

} // namespace corvid
