// The transport, against the stub server on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "account_service.h"
#include "deployment.h"
#include "ports.h"
#include "text.h"
#include "work_folder.h"

using namespace corvid;
using namespace corvid::testkit;
using namespace std::chrono_literals;

// Runs httpGetText against a stub server on loopback and checks the returned text, the requests
// the server saw and the message boxes shown. A test sets a reply for a path, fetches it and
// compares; server, boxes and work come from the shared fixture. Failures come back as empty text
// rather than as an error, so the tests look at boxes, request counts or elapsed time to tell
// causes apart. Settings such as the time-out and size cap must be changed before the request.
class Http : public WorkFolderTest {
protected:
    // An empty encoding means the body is read as UTF-8.
    QString get(const QByteArray& path, const QString& encoding = "")
    {
        return httpGetText(server().url(QString::fromLatin1(path)), encoding);
    }
};

TEST_F(Http, DecodesUtf8AndGbkBodies)
{
    server().setReply("/reg", StubReply::text(R"({"result":"0","msg":"登录成功"})"));
    const QString reply = get("/reg");
    EXPECT_EQ(reply, QString::fromUtf8(R"({"result":"0","msg":"登录成功"})"));
    EXPECT_EQ(replyValue(reply, "msg", ',', ':'), QString::fromUtf8("登录成功"));

    const QString place = QString::fromUtf8("<location>北京 移动</location>");
    server().setReply("/smartresult-xml/search.s", StubReply::text(toAnsi(place)));
    // The reply was set for the bare path, so the stub ignores the query when it picks one.
    EXPECT_EQ(get("/smartresult-xml/search.s?type=mobile&q=13800138000", "GBK"), place);
    EXPECT_TRUE(boxes.boxes().isEmpty());
}

TEST_F(Http, UnknownEncodingDropsTheReply)
{
    server().setReply("/reg", StubReply::text("result:0"));
    // Names are matched exactly: "" and "GBK" are known, but gbk in lower case or GBK with a
    // leading space is not.
    for (const QString& encoding : {QString("utf-8"), QString("gbk"), QString("latin1"), QString(" GBK")}) {
        EXPECT_EQ(get("/reg", encoding), "") << qPrintable(encoding);
    }
    EXPECT_EQ(server().requestCount("/reg"), 4); // the server did answer every time
    EXPECT_TRUE(boxes.boxes().isEmpty());
}

TEST_F(Http, SendsTheQueryAsBuiltAndTheAgentName)
{
    server().setReply("/reg", StubReply::text("result:0"));
    Query query;
    query.add("mobile", "13800138000")
        .add("name", QString::fromUtf8("张 三&x=1#y"))
        .add("sign", md5Hex("13800138000Corvid@2014"));
    EXPECT_EQ(httpGetText(requestUrl(deployment().accountApi, "/reg", query), ""), "result:0");
    const StubRequest request = server().lastRequest("/reg");
    EXPECT_EQ(request.method, "GET");
    // Compared as raw bytes: the escapes must arrive as the builder wrote them, neither decoded
    // nor escaped a second time, which would turn %20 into %2520.
    EXPECT_EQ(request.query, "mobile=13800138000&name=%E5%BC%A0%20%E4%B8%89%26x%3D1%23y&sign=" +
                                 md5Hex("13800138000Corvid@2014").toLatin1());
    EXPECT_EQ(request.header("User-Agent"), "UrlTest");
    EXPECT_EQ(request.header("Cookie"), "");
}

TEST_F(Http, RedirectIsNotFollowed)
{
    StubReply moved = StubReply::withStatus(302, "moved");
    moved.extraHeaders = "Location: /elsewhere\r\n";
    server().setReply("/reg", moved);
    server().setReply("/elsewhere", StubReply::text("followed"));
    EXPECT_NE(get("/reg"), "followed");
    EXPECT_EQ(server().requestCount("/elsewhere"), 0);
}

TEST_F(Http, RefusedConnectionShowsTheNetworkMessage)
{
    const RefusedPort refused;
    const QString reply = httpGetText(refused.baseUrl() + "/reg?mobile=1", "");
    EXPECT_EQ(reply, "");
    ASSERT_EQ(boxes.count(), 1);
    const RecordedBox box = boxes.last();
    EXPECT_EQ(box.text, QString::fromUtf8("网络连接失败"));
    EXPECT_EQ(box.caption, QString::fromUtf8("提示"));
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_EQ(box.owner, noWindow);
}

TEST_F(Http, MessageComesFromTheCallingWorkerThread)
{
    const RefusedPort refused;
    const QString url = refused.baseUrl() + "/reg";
    // A start value other than "" shows that the worker really stored the empty reply.
    QString reply = "unset";
    std::thread worker([&] { reply = httpGetText(url, ""); });
    worker.join();
    EXPECT_EQ(reply, "");
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_FALSE(boxes.last().onApplicationThread);
}

TEST_F(Http, LongBodyIsKeptWholeUpToTheCap)
{
    // Longer than one 1023-byte read: a contact list must not be cut mid-record.
    QByteArray list;
    for (int i = 0; list.size() < 5000; ++i) list += "name" + QByteArray::number(i) + ":1380000" + QByteArray::number(i) + ",";
    list += "end:yes";
    server().setReply("/pcphone/getContacts.php", StubReply::text(list));
    const QString whole = get("/pcphone/getContacts.php");
    EXPECT_EQ(whole.size(), list.size());
    EXPECT_EQ(replyValue(whole, "end", ',', ':'), "yes");

    // A body over the cap is cut, not refused: the first 1000 bytes are returned, and the end item
    // past them is gone.
    work.setHttpMaxBody(1000);
    const QString cut = get("/pcphone/getContacts.php");
    EXPECT_EQ(cut, QString::fromLatin1(list.left(1000)));
    EXPECT_EQ(replyValue(cut, "end", ',', ':'), "");
    EXPECT_TRUE(boxes.boxes().isEmpty());
}

TEST_F(Http, BodyOverTheDefaultCapIsCutAtOneMebibyte)
{
    work.removeDeploymentValue("http_max_body");
    ASSERT_EQ(deployment().httpMaxBody, 1024 * 1024);
    StubReply big = StubReply::text(QByteArray(1024 * 1024 + 4096, 'a'));
    big.sendContentLength = false; // a body that only ends when the server closes
    server().setReply("/big", big);
    EXPECT_EQ(get("/big").size(), 1024 * 1024);
}

TEST_F(Http, ServerThatNeverAnswersTimesOut)
{
    work.setHttpTimeout(1);
    server().setReply("/reg", StubReply::never());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/reg"), "");
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the call waited about the set second instead of failing at once;
    // the upper one lies below the built-in 30 s, so falling back to that default would show.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 20s) << "the time-out was not applied";
    EXPECT_EQ(server().requestCount("/reg"), 1);
}

TEST_F(Http, ServerThatStallsMidBodyTimesOut)
{
    // Head and part of the body arrive, then nothing: the total time-out ends it.
    work.setHttpTimeout(1);
    StubReply stall = StubReply::text(QByteArray("result:0,uid:42,") + QByteArray(400, 'x'));
    stall.cutAfterBytes = 200;
    stall.holdAfterCut = true;
    server().setReply("/reg", stall);
    const auto start = std::chrono::steady_clock::now();
    // The part that arrived may already hold result:0, yet it is thrown away, so a caller cannot
    // mistake half a reply for a success.
    EXPECT_EQ(get("/reg"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the time-out was not applied";
}

TEST_F(Http, BrokenRepliesGiveEmptyOrDefinedText)
{
    // Dropped before any byte: no reply at all.
    server().setReply("/drop", StubReply::dropped());
    EXPECT_EQ(get("/drop"), "");

    // Cut in the middle of the body (the length promised more): a failed read.
    StubReply cut = StubReply::text(QByteArray("result:0,") + QByteArray(500, 'x'));
    cut.cutAfterBytes = 150;
    server().setReply("/cut", cut);
    // Counted afresh because the dropped connection above may have shown a message of its own.
    const int boxesBefore = boxes.count();
    EXPECT_EQ(get("/cut"), "");
    EXPECT_EQ(boxes.count(), boxesBefore) << "a failed read shows no message";

    // An empty body.
    server().setReply("/empty", StubReply::text(""));
    EXPECT_EQ(get("/empty"), "");

    // A zero byte ends the reply.
    server().setReply("/nul", StubReply::text(QByteArray("result:0", 8) + QByteArray(1, '\0') + ",uid:9"));
    EXPECT_EQ(get("/nul"), "result:0");

    // Bytes that are neither UTF-8 nor GBK: the readable part stays readable.
    server().setReply("/bad", StubReply::text("result:0,name:\xFF\xFE\x80,uid:5"));
    const QString bad = get("/bad");
    EXPECT_EQ(replyValue(bad, "result", ',', ':'), "0");
    // The comma after the bad bytes must survive decoding, or uid would be swallowed by the name
    // item.
    EXPECT_EQ(replyValue(bad, "uid", ',', ':'), "5");
    EXPECT_TRUE(bad.contains(QChar(0xFFFD)));
    const QString badGbk = get("/bad", "GBK");
    EXPECT_EQ(replyValue(badGbk, "uid", ',', ':'), "5");
}

TEST_F(Http, ErrorStatusStillDeliversTheBody)
{
    server().setReply("/reg", StubReply::withStatus(500, "result:-9"));
    // The service's own error page is the reply; callers read its result code.
    EXPECT_EQ(get("/reg"), "result:-9");
    // An error status is no network failure to the transport, so no message appears.
    EXPECT_TRUE(boxes.boxes().isEmpty());
}

TEST_F(Http, ConcurrentRequestsAreIndependent)
{
    server().setHandler([](const StubRequest& request) {
        // Echoing n shows which request a reply belongs to; the 20 ms delay makes the requests
        // likely to overlap.
        return StubReply::text("echo:" + request.queryItem("n")).after(20ms);
    });
    constexpr int count = 6;
    QString replies[count];
    std::vector<std::thread> workers;
    for (int i = 0; i < count; ++i) {
        // i is captured by value, so a worker keeps its own index and writes to its own slot of
        // replies; by reference it would follow the loop.
        workers.emplace_back([&, i] {
            replies[i] = httpGetText(server().url("/user_type?n=" + QString::number(i)), "");
        });
    }
    // Joining comes before the comparison so that the slots are filled; destroying a std::thread
    // that is still joinable would end the program.
    for (std::thread& worker : workers) worker.join();
    for (int i = 0; i < count; ++i) EXPECT_EQ(replies[i], "echo:" + QString::number(i));
    EXPECT_EQ(server().requestCount("/user_type"), count);
}
