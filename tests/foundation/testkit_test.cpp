// The test kit itself: later window tests trust the stub server to record
// requests byte for byte and to act out the scripted failures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "deployment.h"
#include "messagebox.h"
#include "sound.h"
#include "stub_http_server.h"
#include "wait.h"
#include "work_folder.h"

using namespace corvid;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

// A bare client, so the check does not depend on the transport under test.
struct RawExchange {
    bool connected = false;
    QByteArray response; // everything received until the server closed
    bool closed = false; // the server closed (or reset) within the wait
};

// One GET over loopback, returning what came back and whether the server ended the connection. The
// request has no "Connection: close", so the call returns early only if the server closes on its
// own; otherwise it reads until the wait has run out and returns with closed still false, keeping
// whatever arrived.
RawExchange rawGet(quint16 port, const QByteArray& target, std::chrono::milliseconds wait = 5s)
{
    RawExchange result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return result;
    }
    result.connected = true;
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: raw\r\n\r\n";
    ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
    // The end time is fixed once and each turn polls for what is left of it, so a reply that
    // trickles in cannot stretch the wait. With 300 ms and data after 100 ms, the next poll gets
    // about 200 ms.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // This check must come before poll, which takes a negative timeout as "wait for ever".
        if (left.count() <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        // Zero is a timeout and a negative value an error; both leave closed false.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close, a negative value a failure such as a reset. Both count as
        // closed, because a dropped reply may show up either way.
        if (got <= 0) {
            result.closed = true;
            break;
        }
        result.response.append(buffer, got);
    }
    ::close(fd);
    return result;
}

QByteArray bodyOf(const QByteArray& response)
{
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

} // namespace

TEST(StubHttpServer, RecordsPathAndQueryExactlyAsSent)
{
    StubHttpServer server;
    server.setReply("/reg", StubReply::text("result:0"));
    // Each item would change if the query were decoded or normalised on the way: upper and lower
    // case escapes, a plus sign, an escaped "&", a key without "=" and a key with an empty value.
    const QByteArray query = "mobile=138&name=%E5%BC%A0+x%26y&flag&empty=&raw=a%2fb";
    const RawExchange exchange = rawGet(server.port(), "/reg?" + query);
    ASSERT_TRUE(exchange.connected);
    EXPECT_TRUE(exchange.response.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(bodyOf(exchange.response), "result:0");

    ASSERT_EQ(server.requestCount(), 1);
    const StubRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/reg");
    EXPECT_EQ(request.query, query);
    EXPECT_TRUE(request.hasQuery);
    EXPECT_EQ(request.requestLine, "GET /reg?" + query + " HTTP/1.1");
    EXPECT_EQ(request.header("user-agent"), "raw");
    // Item values come back still encoded, so a test can check the exact escapes a client chose.
    EXPECT_EQ(request.queryItem("name"), "%E5%BC%A0+x%26y");
    EXPECT_EQ(request.queryItem("empty"), "");
    // Keys keep the order in which they were sent, and "flag" counts although it has no "=".
    EXPECT_EQ(request.queryKeys(), (QList<QByteArray>{"mobile", "name", "flag", "empty", "raw"}));

    rawGet(server.port(), "/plain");
    EXPECT_FALSE(server.lastRequest().hasQuery);
    EXPECT_EQ(server.lastRequest().path, "/plain");
    EXPECT_EQ(server.requestsTo("/reg").size(), 1);
}

// All sources of a reply are filled at once and the requests use them up in turn. The first /a
// takes the reply queued for its path, the second the one queued for any path, and the third finds
// both queues empty and gets the standing reply. /b has no standing reply, so the handler answers
// it.
TEST(StubHttpServer, PicksQueuedThenStandingThenHandlerThenDefault)
{
    StubHttpServer server;
    server.setReply("/a", StubReply::text("standing"));
    server.queueReply("/a", StubReply::text("first for a"));
    server.queueReply(StubReply::text("any path", 201));
    server.setHandler([](const StubRequest& request) {
        return StubReply::text("handled " + request.path);
    });

    EXPECT_EQ(bodyOf(rawGet(server.port(), "/a").response), "first for a");
    const RawExchange second = rawGet(server.port(), "/a");
    EXPECT_TRUE(second.response.startsWith("HTTP/1.1 201 "));
    EXPECT_EQ(bodyOf(second.response), "any path");
    EXPECT_EQ(bodyOf(rawGet(server.port(), "/a").response), "standing");
    EXPECT_EQ(bodyOf(rawGet(server.port(), "/b").response), "handled /b");

    // Clearing removes the handler as well: /b, which it answered a moment ago, now gets the
    // built-in 404.
    server.clearReplies();
    const RawExchange fallback = rawGet(server.port(), "/b");
    EXPECT_TRUE(fallback.response.startsWith("HTTP/1.1 404 "));
    server.setDefaultReply(StubReply::text("default"));
    EXPECT_EQ(bodyOf(rawGet(server.port(), "/c").response), "default");
    // Four requests before the clearing and two after it: clearReplies leaves the record of
    // requests alone.
    EXPECT_EQ(server.requestCount(), 6);
}

TEST(StubHttpServer, ActsOutDroppedCutAndHangingReplies)
{
    StubHttpServer server;
    server.setReply("/drop", StubReply::dropped());
    const RawExchange dropped = rawGet(server.port(), "/drop");
    EXPECT_TRUE(dropped.closed);
    EXPECT_TRUE(dropped.response.isEmpty());

    StubReply cut = StubReply::text(QByteArray(100, 'x'));
    // The limit counts from the first byte of the response, not of the body. The status line
    // "HTTP/1.1 200 OK" with its line end takes 17 bytes, so a cut at 20 falls inside the headers
    // and the client sees 20 bytes in total.
    cut.cutAfterBytes = 20;
    server.setReply("/cut", cut);
    const RawExchange partial = rawGet(server.port(), "/cut");
    EXPECT_TRUE(partial.closed);
    EXPECT_EQ(partial.response.size(), 20);

    server.setReply("/hang", StubReply::never());
    // A reply that never comes uses up the whole wait, hence the short 300 ms.
    const RawExchange hanging = rawGet(server.port(), "/hang", 300ms);
    EXPECT_FALSE(hanging.closed);
    EXPECT_TRUE(hanging.response.isEmpty());
    // The client gave up: the connection goes away on the server's side too.
    EXPECT_TRUE(waitFor([&] { return server.openConnections() == 0; }, 5s));
}

TEST(StubHttpServer, DelayedReplyArrivesAndStopEndsHangingConnections)
{
    auto server = std::make_unique<StubHttpServer>();
    server->setReply("/slow", StubReply::text("late").after(100ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bodyOf(rawGet(server->port(), "/slow").response), "late");
    // The clock starts before the connection is made, so the delay lies wholly inside the measured
    // time. Only the lower bound is exact enough to check.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    server->setReply("/hang", StubReply::never());
    // The port is copied into the thread, because the server object is destroyed while the thread
    // still runs.
    std::thread client([port = server->port()] { rawGet(port, "/hang", 30s); });
    // Without this wait the server could be gone before the client has connected, and no hanging
    // connection would be there to end.
    ASSERT_TRUE(server->waitForRequests("/hang", 1, 5s));
    server.reset(); // must not wait for the client's 30 s
    client.join();
}

TEST(StubHttpServer, WaitForRequestsIsBounded)
{
    StubHttpServer server;
    const auto start = std::chrono::steady_clock::now();
    // Nothing has been sent, so the wait must run out and answer false. The 5 s limit below is
    // loose on purpose for slow machines; it only shows that the call returns.
    EXPECT_FALSE(server.waitForRequests(1, 50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    std::thread client([port = server.port()] {
        // Each rawGet returns before the next one starts, which is what makes the order i=0, i=1,
        // i=2 certain.
        for (int i = 0; i < 3; ++i) rawGet(port, "/n?i=" + QByteArray::number(i));
    });
    EXPECT_TRUE(server.waitForRequests("/n", 3, 10s));
    client.join();
    QList<QByteArray> queries;
    for (const StubRequest& request : server.requests()) queries.append(request.query);
    EXPECT_EQ(queries, (QList<QByteArray>{"i=0", "i=1", "i=2"}));
}

TEST(Recorders, RecordAnswerAndRestoreThePreviousPresenter)
{
    std::vector<QString> outer;
    // The call returns the presenter it replaces, which is kept to be put back at the end.
    MessageBoxPresenter before = setMessageBoxPresenter([&](const MessageBoxRequest& request) {
        outer.push_back(request.text);
        return MessageAnswer::No;
    });
    {
        // From here to the end of the block the recorder stands in for the presenter above.
        RecordingMessageBoxes boxes;
        // A queued answer serves one box: "one" gets Cancel, "two" falls back to the initial
        // default Yes, and "three" gets the default No set in between.
        boxes.queueAnswer(MessageAnswer::Cancel);
        EXPECT_EQ(messageBox(42, "one", "cap", MessageButtons::OkCancel), MessageAnswer::Cancel);
        EXPECT_EQ(messageBox(noWindow, "two", "cap", MessageButtons::YesNo), MessageAnswer::Yes);
        boxes.setDefaultAnswer(MessageAnswer::No);
        EXPECT_EQ(messageBox(noWindow, "three", "cap", MessageButtons::YesNo), MessageAnswer::No);
        std::thread worker([] { messageBox(noWindow, "from worker", "提示", MessageButtons::Ok); });
        worker.join();
        ASSERT_TRUE(boxes.waitForBoxes(4));
        const QList<RecordedBox> seen = boxes.boxes();
        EXPECT_EQ(seen[0].owner, 42u);
        EXPECT_EQ(seen[0].caption, "cap");
        EXPECT_EQ(seen[0].buttons, MessageButtons::OkCancel);
        EXPECT_TRUE(seen[0].onApplicationThread);
        EXPECT_FALSE(seen[3].onApplicationThread);
        EXPECT_EQ(boxes.texts(), (QStringList{"one", "two", "three", "from worker"}));
        // A fifth box never comes, so the wait ends after 20 ms with false.
        EXPECT_FALSE(boxes.waitForBoxes(5, 20ms));
    }
    // The No now comes from the outer presenter. Its list holds "after" alone, so none of the four
    // recorded boxes was passed on to it.
    EXPECT_EQ(messageBox(noWindow, "after", "cap", MessageButtons::Ok), MessageAnswer::No);
    EXPECT_EQ(outer, std::vector<QString>{"after"});
    // The outer presenter refers to the local list, so it must be replaced before the test
    // returns.
    setMessageBoxPresenter(before);

    SoundPlayer previousPlayer = setSoundPlayer([](const QString&) {});
    {
        RecordingSoundPlayer sounds;
        playSound("sound/sound.wav");
        EXPECT_EQ(sounds.paths(), QStringList{"sound/sound.wav"});
    }
    setSoundPlayer(previousPlayer);
}

class WorkFolderFixture : public WorkFolderTest {};

TEST_F(WorkFolderFixture, RunsInAPrivateFolderWithItsOwnDeployment)
{
    // The current path has its symbolic links resolved, while the path of the work folder may not,
    // so the latter is made canonical first.
    EXPECT_EQ(QDir::currentPath(), QFileInfo(work.path()).canonicalFilePath());
    EXPECT_EQ(deploymentPath(), work.deploymentFile());
    EXPECT_TRUE(qEnvironmentVariable("XDG_DATA_HOME").startsWith(work.path()));
    EXPECT_EQ(deployment().httpTimeoutS, 10);

    work.setHttpTimeout(3);
    work.setHttpMaxBody(4096);
    // The new values show at once, without a restart or an explicit reload.
    EXPECT_EQ(deployment().httpTimeoutS, 3);
    EXPECT_EQ(deployment().httpMaxBody, 4096);

    StubHttpServer& stub = server();
    // Once the stub is asked for, both service addresses lead to it, and the timeout of 3 set
    // earlier survives.
    EXPECT_EQ(deployment().accountApi, stub.baseUrl());
    EXPECT_EQ(deployment().locationService, stub.baseUrl());
    EXPECT_EQ(deployment().httpTimeoutS, 3);
}

TEST(WorkFolder, RestoresWorkingFolderAndVariables)
{
    const QString before = QDir::currentPath();
    const QByteArray deploymentBefore = qgetenv("CORVID_DEPLOYMENT");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so whether it
    // was set is remembered separately.
    const bool hadDeployment = qEnvironmentVariableIsSet("CORVID_DEPLOYMENT");
    // Declared outside the block because the path is still needed once the work folder is gone.
    QString folder;
    {
        WorkFolder work;
        folder = work.path();
        work.writeSettingsBytes("user=1");
        EXPECT_EQ(work.settingsBytes(), "user=1");
        EXPECT_NE(QDir::currentPath(), before);
    }
    EXPECT_EQ(QDir::currentPath(), before);
    EXPECT_EQ(qEnvironmentVariableIsSet("CORVID_DEPLOYMENT"), hadDeployment);
    EXPECT_EQ(qgetenv("CORVID_DEPLOYMENT"), deploymentBefore);
    EXPECT_FALSE(QFileInfo::exists(folder));
}
