// The automation channel: which socket paths it refuses (and that refusing
// never touches an existing file), the error replies to malformed or
// impossible requests, the line protocol over a real socket, and acting on a
// real window (clicks and typing arrive as input, list rows and message boxes
// can be read and answered).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <memory>
#include <optional>

#include "automation.h"
#include "test_support.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

// Each control serves certain requests: "off" and "gone" must refuse a click because they are
// disabled or hidden, "field" takes typing and stands in for "not a list", and "rows" is filled by
// SetUp().
const char* const automationSkin = R"(<Window size="320,300">
  <VerticalLayout name="root">
    <Button name="press" text="按钮" height="30"/>
    <Button name="off" text="停用" height="30" enabled="false"/>
    <Button name="gone" text="隐藏" height="30" visible="false"/>
    <Edit name="field" height="30"/>
    <List name="rows" header="hidden" vscrollbar="true"/>
  </VerticalLayout>
</Window>)";

// A private runtime folder for the process while it lives.
class RuntimeFolder {
public:
    // Keeps the old value before replacing it. The folder is open to its owner alone, which is
    // what the XDG standard asks of a runtime folder.
    RuntimeFolder() : m_old(qgetenv("XDG_RUNTIME_DIR"))
    {
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
    }
    ~RuntimeFolder()
    {
        // qgetenv gives a null array for an unset variable, so one that was not there before is
        // removed again instead of being left behind empty.
        if (m_old.isNull()) qunsetenv("XDG_RUNTIME_DIR");
        else qputenv("XDG_RUNTIME_DIR", m_old);
    }
    // Joins the text without tidying it up, so a name such as "sub/../../a.sock" reaches the
    // server exactly as written.
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// Calls the request handler directly, without a socket. A reply that is no JSON object comes back
// as an empty one, in which every value is missing.
QJsonObject ask(AutomationServer& server, const QByteArray& line)
{
    return QJsonDocument::fromJson(server.handle(line)).object();
}

// The compact form holds no line breaks, so the request stays a single line as the protocol wants.
QJsonObject ask(AutomationServer& server, const QJsonObject& request)
{
    return ask(server, QJsonDocument(request).toJson(QJsonDocument::Compact));
}

// Gives each test a window with a two-row list and a server in a runtime folder of its own.
class Automation : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyToolkitStyle();
        window = std::make_unique<TestWindow>(QString::fromUtf8(automationSkin));
        window->create();
        auto* list = window->GetPaintManagerRef().FindControlAs<CListUI>(QStringLiteral("rows"));
        // A failed ASSERT in SetUp() makes GoogleTest skip the test body, so the tests can rely on
        // the list being there.
        ASSERT_NE(list, nullptr);
        // Each text is one row, and the bar separates its cells: two parts become two labels, in
        // the order in which "rows" must report them.
        for (const char* texts : {"张三|13800000001", "李四|13800000002"}) {
            auto* row = new CListContainerElementUI;
            row->SetAttribute("height", "30");
            ASSERT_TRUE(list->Add(row));
            for (const QString& text : QString::fromUtf8(texts).split('|')) {
                auto* label = new CLabelUI;
                label->SetText(text);
                row->Add(label);
            }
        }
        // Lays out the rows added above before a test acts on them.
        window->GetPaintManagerRef().UpdateLayout();
    }
    void TearDown() override
    {
        // Skips the closing when the window is already gone.
        if (window && window->IsWindow()) {
            window->Close(IDOK);
            waitForClosed(*window);
        }
    }

    // Adds the three common keys to a request for this window. They are inserted last, so they
    // replace keys of the same name in more.
    QJsonObject on(const char* op, const char* name, QJsonObject more = {})
    {
        more.insert("op", op);
        more.insert("window", "TestWindow");
        more.insert("name", name);
        return ask(server, more);
    }

    // Declared before the server on purpose: the variable is set before the server is made, and
    // the server is gone before the folder is removed.
    RuntimeFolder runtime;
    bool quitCalled = false;
    // The quit handler just sets a flag, so a test can see that "quit" was carried out while the
    // process goes on.
    AutomationServer server{[this] { quitCalled = true; }};
    std::unique_ptr<TestWindow> window;
};

} // namespace

TEST(AutomationPath, RefusesPathsOutsideTheRuntimeFolderAndFilesThatAreNotSockets)
{
    RuntimeFolder runtime;
    QDir().mkpath(runtime.path("sub"));
    QFile regular(runtime.path("notes.txt"));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.write("kept");
    regular.close();
    QTemporaryDir elsewhere;
    // The link lies inside the runtime folder but leads outside it, so a check of the path's text
    // alone would let "link/a.sock" through.
    ASSERT_TRUE(QFile::link(elsewhere.path(), runtime.path("link")));
    QLocalServer busy;
    busy.removeServer(runtime.path("busy.sock"));
    // A live listener, to tell a socket in use from a stale one that may be replaced.
    ASSERT_TRUE(busy.listen(runtime.path("busy.sock")));

    struct Case {
        QString path;
        const char* reason; // a part of the refusal
    };
    // "sub/../../a.sock" begins with the runtime folder but ends up in its parent. The name of 120
    // letters is by itself longer than the 108 bytes Linux has for a socket address. The last four
    // paths exist already, as a file, a folder, a link and a live socket.
    const Case cases[] = {
        {QString(), "no socket path"},
        {QStringLiteral("relative.sock"), "absolute"},
        {elsewhere.path() + "/a.sock", "runtime folder"},
        {runtime.path("sub/a.sock"), "runtime folder"},
        {runtime.path("link/a.sock"), "runtime folder"},
        {runtime.path("sub/../../a.sock"), "runtime folder"},
        {runtime.path(".hidden"), "letters, digits"},
        {runtime.path("a b.sock"), "letters, digits"},
        {runtime.path("a;rm.sock"), "letters, digits"},
        {runtime.path(QString(120, QLatin1Char('x'))), "too long"},
        {runtime.path("notes.txt"), "not a socket"},
        {runtime.path("sub"), "not a socket"},
        {runtime.path("link"), "not a socket"},
        {runtime.path("busy.sock"), "in use"},
    };
    for (const Case& c : cases) {
        // A new server for each path, so that no state carries over from one refusal to the next.
        AutomationServer server(nullptr);
        QString error;
        EXPECT_FALSE(server.listen(c.path, &error)) << c.path.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.path.toStdString() << ": " << error.toStdString();
        // A refused path must not be reported as the one being served.
        EXPECT_TRUE(server.path().isEmpty());
    }
    // Nothing refused was touched.
    ASSERT_TRUE(regular.open(QIODevice::ReadOnly));
    // The content is compared, not just the existence: a file that was deleted and created again,
    // or cut to nothing, would fail here.
    EXPECT_EQ(regular.readAll(), "kept");
    EXPECT_TRUE(QFileInfo(runtime.path("sub")).isDir());
    EXPECT_TRUE(busy.isListening());
}

TEST(AutomationPath, ListensOwnerOnlyInTheRuntimeFolderAndReplacesAStaleSocket)
{
    RuntimeFolder runtime;
    const QString path = runtime.path("automation.sock");
    {
        // A socket file whose process is gone: bound, closed, never removed.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // Zeroed at the start, which also supplies the terminating zero that the memcpy below does
        // not copy.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
        // bind creates the socket file. There is no listen call, so nobody would answer a
        // connection to it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        // Closing a socket does not remove its file; this makes sure the stale file is really
        // there before the server meets it.
        ASSERT_TRUE(QFileInfo::exists(path));
    }
    AutomationServer server(nullptr);
    QString error;
    ASSERT_TRUE(server.listen(path, &error)) << error.toStdString();
    EXPECT_EQ(server.path(), path);
    struct stat st {};
    // lstat looks at the entry itself and does not follow a link, so a link to a socket would not
    // pass the next check.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 0077 keeps the bits for group and others: mode 0700 gives 0 and passes, while 0755
    // gives 055 and fails.
    EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << st.st_mode;
    // A second channel on the same path is refused while this one listens.
    AutomationServer second(nullptr);
    // The socket file exists in this case too, but now somebody answers on it, so it must not be
    // replaced like the stale one.
    EXPECT_FALSE(second.listen(path, &error));
    EXPECT_TRUE(error.contains("in use")) << error.toStdString();
}

TEST_F(Automation, MalformedAndImpossibleRequestsGetAClearError)
{
    struct Case {
        QByteArray line;
        const char* reason;
    };
    // Where several things are wrong, the expected text also fixes which is reported: a click with
    // neither window nor name is told about the window. The list has two rows, so 9 and -1 lie
    // outside 0 to 1, and "replace" must be a boolean, not the text "no".
    const Case cases[] = {
        {"", "not JSON"},
        {"not json", "not JSON"},
        {"{\"op\":\"ping\"", "not JSON"},
        {"[1,2]", "JSON object"},
        {"\"ping\"", "not JSON"}, // a bare value is no request
        {"{}", "\"op\" must be a text"},
        {"{\"op\":5}", "\"op\" must be a text"},
        {"{\"op\":\"fly\"}", "unknown op \"fly\""},
        {"{\"op\":\"click\"}", "\"window\" must name"},
        {"{\"op\":\"click\",\"window\":7,\"name\":\"press\"}", "\"window\" must name"},
        {"{\"op\":\"click\",\"window\":\"NoSuchWindow\",\"name\":\"press\"}", "no window of class \"NoSuchWindow\""},
        {"{\"op\":\"click\",\"window\":\"TestWindow\"}", "\"name\" must name"},
        {"{\"op\":\"click\",\"window\":\"TestWindow\",\"name\":\"missing\"}", "no control \"missing\""},
        {"{\"op\":\"click\",\"window\":\"TestWindow\",\"name\":\"off\"}", "disabled"},
        {"{\"op\":\"click\",\"window\":\"TestWindow\",\"name\":\"gone\"}", "not shown"},
        {"{\"op\":\"control\",\"window\":\"TestWindow\",\"name\":\"missing\"}", "no control"},
        {"{\"op\":\"type\",\"window\":\"TestWindow\",\"name\":\"field\"}", "\"text\" must be a text"},
        {"{\"op\":\"type\",\"window\":\"TestWindow\",\"name\":\"field\",\"text\":\"1\",\"replace\":\"no\"}", "\"replace\""},
        {"{\"op\":\"type\",\"window\":\"TestWindow\",\"name\":\"press\",\"text\":\"1\"}", "not an edit"},
        {"{\"op\":\"rows\",\"window\":\"TestWindow\",\"name\":\"field\"}", "not a list"},
        {"{\"op\":\"selectRow\",\"window\":\"TestWindow\",\"name\":\"rows\"}", "\"index\" must be a number"},
        {"{\"op\":\"selectRow\",\"window\":\"TestWindow\",\"name\":\"rows\",\"index\":9}", "no row 9"},
        {"{\"op\":\"selectRow\",\"window\":\"TestWindow\",\"name\":\"rows\",\"index\":-1}", "no row -1"},
        {"{\"op\":\"selectRow\",\"window\":\"TestWindow\",\"name\":\"field\",\"index\":0}", "not a list"},
        {"{\"op\":\"answer\",\"button\":\"确定\"}", "no message box is open"},
        {"{\"op\":\"answer\"}", "\"button\" must be a text"},
        {"{\"op\":\"probe\",\"name\":\"registration\"}", "no probe"},
        {"{\"op\":\"probe\"}", "\"name\" must be a text"},
    };
    // Records from before the first request, so that a click caused by any of them is counted.
    NotificationRecorder notes(*window);
    for (const Case& c : cases) {
        const QJsonObject reply = ask(server, c.line);
        // The default true makes a reply without "ok" fail the check instead of passing as a
        // refusal.
        EXPECT_FALSE(reply.value("ok").toBool(true)) << c.line.toStdString();
        EXPECT_TRUE(reply.value("error").toString().contains(QString::fromUtf8(c.reason)))
            << c.line.toStdString() << " -> " << reply.value("error").toString().toStdString();
    }
    // Accepted actions are carried out after the reply, from the event loop. Without this step a
    // request that was wrongly queued would not have acted yet, and the count below would prove
    // nothing.
    processEvents();
    EXPECT_EQ(notes.count("click"), 0) << "a refused request acted";
    EXPECT_FALSE(quitCalled);
    // A server made without a quit handler has to refuse "quit" with an error.
    AutomationServer withoutQuit(nullptr);
    EXPECT_TRUE(ask(withoutQuit, QByteArray("{\"op\":\"quit\"}")).value("error").toString().contains("not offered"));
}

TEST_F(Automation, ReadsAndDrivesARealWindow)
{
    NotificationRecorder notes(*window);

    const QJsonArray windows = ask(server, QByteArray("{\"op\":\"windows\"}")).value("windows").toArray();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows[0].toObject().value("class").toString(), "TestWindow");
    EXPECT_EQ(windows[0].toObject().value("title").toString(), "测试");
    EXPECT_TRUE(windows[0].toObject().value("shown").toBool());

    QJsonObject press = on("control", "press");
    EXPECT_TRUE(press.value("ok").toBool());
    EXPECT_EQ(press.value("text").toString(), "按钮");
    EXPECT_TRUE(press.value("visible").toBool());
    // Again the default is the wrong answer, so a missing "enabled" or "visible" key cannot pass
    // as false.
    EXPECT_FALSE(on("control", "off").value("enabled").toBool(true));
    EXPECT_FALSE(on("control", "gone").value("visible").toBool(true));

    // An action is checked at once and carried out right after the reply.
    EXPECT_TRUE(on("click", "press").value("ok").toBool());
    // No events have run since the reply, so the click must still be pending; waitFor then lets it
    // arrive.
    EXPECT_EQ(notes.count("click", "press"), 0);
    EXPECT_TRUE(waitFor([&] { return notes.count("click", "press") == 1; }));

    // Without "replace" the text takes the place of what the field holds. The mix of digits,
    // letters, a space and a Chinese character shows that typing is not limited to plain keys.
    EXPECT_TRUE(on("type", "field", {{"text", "138abc 张"}}).value("ok").toBool());
    EXPECT_TRUE(waitFor([&] { return on("control", "field").value("text").toString() == "138abc 张"; }));
    // With "replace" set to false the 9 is added at the end, which turns "138abc 张" into "138abc
    // 张9".
    EXPECT_TRUE(on("type", "field", {{"text", "9"}, {"replace", false}}).value("ok").toBool());
    EXPECT_TRUE(waitFor([&] { return on("control", "field").value("text").toString() == "138abc 张9"; }));

    const QJsonArray rows = on("rows", "rows").value("rows").toArray();
    ASSERT_EQ(rows.size(), 2);
    // Rows count from 0, so index 1 is the second row from SetUp(), with its cells from left to
    // right.
    EXPECT_EQ(rows[1].toObject().value("texts").toArray(), (QJsonArray{"李四", "13800000002"}));
    EXPECT_TRUE(on("selectRow", "rows", {{"index", 1}}).value("ok").toBool());
    auto* list = window->GetPaintManagerRef().FindControlAs<CListUI>(QStringLiteral("rows"));
    // Asks the list itself rather than the channel, so the selection is confirmed by a second
    // source.
    EXPECT_TRUE(waitFor([&] { return list->GetCurSel() == 1; })) << list->GetCurSel();
}

TEST_F(Automation, MessageBoxesAreListedAndAnsweredByTheirButtons)
{
    MessageBoxDialog first({noWindow, QStringLiteral("先"), QStringLiteral("提示"), MessageButtons::Ok});
    MessageBoxDialog second({noWindow, QStringLiteral("确认要删除吗!"), QStringLiteral("提示"), MessageButtons::YesNo});
    // show() returns at once, so both boxes can be open while the test goes on and sends its
    // requests.
    first.show();
    second.show();
    const QJsonArray boxes = ask(server, QByteArray("{\"op\":\"boxes\"}")).value("boxes").toArray();
    ASSERT_EQ(boxes.size(), 2);
    QStringList texts;
    for (const QJsonValue& b : boxes) texts << b.toObject().value("text").toString();
    // Looks for both texts without relying on the order in which the boxes are listed.
    EXPECT_TRUE(texts.contains("先") && texts.contains("确认要删除吗!")) << texts.join(",").toStdString();

    // "text" picks the box. The button "确定" exists on the other box but not on this Yes/No one, so
    // the request must fail rather than press it over there.
    const QJsonObject wrong = ask(server, QJsonObject{{"op", "answer"}, {"button", "确定"}, {"text", "确认要删除吗!"}});
    EXPECT_TRUE(wrong.value("error").toString().contains("no button \"确定\"")) << wrong.value("error").toString().toStdString();
    EXPECT_TRUE(ask(server, QJsonObject{{"op", "answer"}, {"button", "否"}, {"text", "确认要删除吗!"}}).value("ok").toBool());
    EXPECT_TRUE(waitFor([&] { return !second.isVisible(); }));
    EXPECT_EQ(second.answer(), MessageAnswer::No);
    // Answering one box must leave the other open.
    EXPECT_TRUE(first.isVisible());
    // No "text" this time: a single box is left, so the button is enough.
    EXPECT_TRUE(ask(server, QJsonObject{{"op", "answer"}, {"button", "确定"}}).value("ok").toBool());
    EXPECT_TRUE(waitFor([&] { return !first.isVisible(); }));
    EXPECT_EQ(first.answer(), MessageAnswer::Ok);
}

TEST_F(Automation, SpeaksOneJsonLinePerRequestOverItsSocket)
{
    QString error;
    ASSERT_TRUE(server.listen(runtime.path("automation.sock"), &error)) << error.toStdString();
    // Added after listening has begun; a probe can be registered at any time before it is asked
    // for.
    server.addProbe("state", [] { return QStringLiteral("ready"); });
    QLocalSocket client;
    client.connectToServer(server.path());
    // Client and server share this thread, so the test has to keep the event loop running while it
    // waits, or the server could not answer.
    ASSERT_TRUE(waitFor([&] { return client.state() == QLocalSocket::ConnectedState; }));
    // Waits for a complete line and gives nullopt when none arrives, so each caller stops at its
    // ASSERT instead of reading an empty reply.
    auto readLine = [&]() -> std::optional<QJsonObject> {
        if (!waitFor([&] { return client.canReadLine(); })) return std::nullopt;
        return QJsonDocument::fromJson(client.readLine().trimmed()).object();
    };

    // Two requests in one write, then one split across writes: replies in order.
    client.write("{\"op\":\"ping\"}\n{\"op\":\"probe\",\"name\":\"state\"}\n{\"op\":");
    // The third request is still incomplete at this point; the server has to keep its beginning
    // until the rest arrives.
    client.flush();
    const auto ping = readLine();
    ASSERT_TRUE(ping);
    EXPECT_TRUE(ping->value("ok").toBool());
    EXPECT_GT(ping->value("pid").toInteger(), 0);
    // The second reply must be the probe's, which shows that the requests of one write are
    // answered in the order sent.
    const auto probe = readLine();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->value("value").toString(), "ready");
    // Completes the waiting line to a request with the op "nope". The error about an unknown op
    // proves that the two parts were joined.
    client.write("\"nope\"}\n");
    const auto unknown = readLine();
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->value("error").toString().contains("unknown op"));

    // "quit" is answered first, then carried out.
    client.write("{\"op\":\"quit\"}\n");
    const auto quit = readLine();
    ASSERT_TRUE(quit);
    EXPECT_TRUE(quit->value("ok").toBool());
    // The handler may run only after the reply has gone out, hence a wait and not an immediate
    // check.
    EXPECT_TRUE(waitFor([&] { return quitCalled; }));

    // A line that never ends is cut off with an error and the connection closed.
    client.write(QByteArray(AutomationServer::maxLineBytes + 10, 'x'));
    // The bytes sent hold no line end and exceed the limit by 10, so the reply has to come from
    // the length check, not from a finished line.
    const auto tooLong = readLine();
    ASSERT_TRUE(tooLong);
    EXPECT_TRUE(tooLong->value("error").toString().contains("too long"));
    EXPECT_TRUE(waitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }));

    // The channel still serves others.
    QLocalSocket next;
    // A new connection has to work after the earlier one was cut off: the limit ends one client,
    // not the channel.
    next.connectToServer(server.path());
    ASSERT_TRUE(waitFor([&] { return next.state() == QLocalSocket::ConnectedState; }));
    next.write("{\"op\":\"ping\"}\n");
    ASSERT_TRUE(waitFor([&] { return next.canReadLine(); }));
    EXPECT_TRUE(QJsonDocument::fromJson(next.readLine()).object().value("ok").toBool());
}
