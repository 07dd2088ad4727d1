// The service against local snoopers and abusive clients: what it keeps is
// readable by its own user only, its log holds no secret, and slow
// connections or password guessing from some addresses do not keep it from
// answering everyone else.
#include <QFile>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "service_fixture.h"
#include "test_certs.h"
#include "wait.h"

namespace corvid::servicetest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct DemoCard {
    std::string type, number, password, value;
};

// The recharge cards of the demo notes: "  移动卡 50元  卡号 N  密码 P".
std::vector<DemoCard> demoCards(const std::string& notes)
{
    const std::map<std::string, std::string> types = {{"移动卡", "29"}, {"联通卡", "36"}, {"禾音卡", "98"}};
    std::vector<DemoCard> cards;
    std::istringstream lines(notes);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string label, value, cardWord, number, pwdWord, password;
        if (!(words >> label >> value >> cardWord >> number >> pwdWord >> password) || cardWord != "卡号")
            continue;
        cards.push_back({types.at(label), number, password, value.substr(0, value.find("元"))});
    }
    return cards;
}

std::string readFile(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Every file under the folder is the user's only (0600), every folder 0700.
void expectPrivate(const std::string& dir)
{
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
    }
}

// Source addresses on loopback: each test its own, so their limits never meet.
std::string address(int n) { return "127.0.0." + std::to_string(n); }

TEST_F(ServiceTest, NoSecretInTheLogAndEveryFileIsTheUsersOnly)
{
    const std::string notes = readFile(svc().dataDir() + "/demo-account.txt");
    const std::vector<DemoCard> cards = demoCards(notes);
    ASSERT_EQ(cards.size(), 6u) << notes;
    const std::string regular = svc().api("/reg", signInQuery(kDemoRegular, kDemoPassword)).value("uid");
    ASSERT_FALSE(regular.empty());

    // Every endpoint once, passwords right and wrong.
    Account a = newAccount("first-Secret1");
    setBalance(a, "1000");
    EXPECT_EQ(svc().api("/reg", signInQuery(a.phone, "first-Secret1")).value("result"), "0");
    EXPECT_EQ(svc().api("/reg", signInQuery(a.phone, "wrong-Secret2")).value("result"), "-2");
    EXPECT_EQ(svc().api("/user_type", {{"phone", a.phone}, {"sign", sign(a.phone)}}).value("result"), "0");
    EXPECT_EQ(svc().api("/search_balance", balanceQuery(a.uid, "first-Secret1")).value("result"), "0");
    EXPECT_EQ(svc().api("/call", callQuery(a.uid, "first-Secret1", "01087654321")).value("result"), "0");
    EXPECT_EQ(svc().api("/change_pwd", changePwdQuery(a.phone, "first-Secret1", "second-Secret3")).value("result"), "0");
    const std::string moved = freshPhone();
    EXPECT_EQ(svc().api("/change_phone", changePhoneQuery(a.phone, moved, "second-Secret3")).value("result"), "0");
    EXPECT_EQ(svc().api("/msglist", {{"sc", "12345678"}, {"v", "1.2"}}).value("result"), "0");
    const Pairs owner = {{"uid", a.uid}, {"sign", sign(a.uid)}};
    Pairs contact = owner;
    contact.insert(contact.end(), {{"action", "add"}, {"username", "Kim"}, {"phone", "13600000000"}, {"cornet", ""}});
    EXPECT_EQ(svc().web("/pcphone/addContacte.php", contact).body, "操作成功");
    EXPECT_EQ(svc().web("/pcphone/getContacts.php", owner).status, 200);
    Pairs drop = owner;
    drop.push_back({"id", "1"});
    svc().web("/pcphone/deleteContacte.php", drop);
    for (size_t i = 0; i < cards.size(); ++i) {
        const DemoCard& c = cards[i];
        // The first with a wrong password, then every one right.
        if (i == 0) {
            const std::string wrong(c.password.size(), c.password[0] == '1' ? '2' : '1');
            EXPECT_EQ(svc().web("/recharge/service/pay.php",
                                {{"uid", regular}, {"sign", sign(regular)}, {"paytype", c.type}, {"goodstype", "2"},
                                 {"money", c.value}, {"cardno", c.number}, {"cardpwd", wrong}})
                          .value("result"),
                      "-8");
        }
        EXPECT_EQ(svc().web("/recharge/service/pay.php",
                            {{"uid", regular}, {"sign", sign(regular)}, {"paytype", c.type}, {"goodstype", "2"},
                             {"money", c.value}, {"cardno", c.number}, {"cardpwd", c.password}})
                      .value("result"),
                  "0")
            << c.number;
    }
    for (const char* page : {"/usercenter/mobile_callsearch.php", "/usercenter/mobile_chargelog.php"})
        EXPECT_EQ(svc().web(page, {{"phone", moved}, {"uid", a.uid}}).status, 200);
    EXPECT_EQ(svc().rawWeb("/pay/paycenter.php?recharge_type=2&money=30&phone=" + moved).status, 200);
    EXPECT_EQ(svc().web("/smartresult-xml/search.s", {{"q", "13800138000"}}).status, 200);
    EXPECT_EQ(svc().rawWeb("/").status, 200);

    std::vector<std::string> secrets = {kDemoPassword, "first-Secret1", "wrong-Secret2", "second-Secret3"};
    for (const std::string& s : std::vector<std::string>(secrets))
        secrets.push_back(scramble(s));
    for (const DemoCard& c : cards)
        secrets.push_back(c.password);
    for (const char* column : {"ha1", "ha1b"})
        for (const std::string& phone : {std::string(kDemoRegular), std::string(kDemoTrial), moved}) {
            std::string digest;
            ASSERT_TRUE(svc().sql(std::string("SELECT ") + column + " FROM subscriber WHERE username = '" + phone + "'",
                                  &digest));
            ASSERT_EQ(digest.size(), 32u) << phone;
            secrets.push_back(digest);
        }
    std::string hash;
    ASSERT_TRUE(svc().sql("SELECT pwd_hash FROM account WHERE uid = " + a.uid, &hash));
    secrets.push_back(hash.substr(hash.rfind('$') + 1));

    const std::string log = svc().log();
    EXPECT_NE(log.find("demo-account.txt"), std::string::npos) << log;
    for (const std::string& s : secrets)
        EXPECT_EQ(log.find(s), std::string::npos) << "the log holds " << s << ":\n" << log;

    // The write-ahead log and its index exist while the service runs.
    EXPECT_TRUE(std::filesystem::exists(svc().dbPath() + "-wal"));
    EXPECT_TRUE(std::filesystem::exists(svc().dbPath() + "-shm"));
    expectPrivate(svc().dataDir());

    // Files an older version left open to others are closed up at start.
    svc().stop();
    for (const auto& entry : std::filesystem::directory_iterator(svc().dataDir()))
        std::filesystem::permissions(entry.path(), std::filesystem::perms(0644));
    std::filesystem::permissions(svc().dataDir(), std::filesystem::perms(0755));
    ASSERT_TRUE(svc().start()) << svc().log();
    EXPECT_EQ(svc().api("/reg", signInQuery(kDemoRegular, kDemoPassword)).value("result"), "0");
    expectPrivate(svc().dataDir());
}

// A client that sends a byte now and then holds a socket, never the service:
// a request from someone else is answered at once.
TEST_F(ServiceTest, DrippingConnectionsDoNotDelayOtherRequests)
{
    std::vector<std::unique_ptr<RawConnection>> drips;
    for (int i = 0; i < 200; ++i) {
        // 20 from each of ten addresses: within the limit of one address.
        auto c = std::make_unique<RawConnection>(address(10 + i / 20), svc().apiPort());
        ASSERT_TRUE(c->connected()) << i;
        ASSERT_TRUE(c->send("GET /user_type?phone=" + std::string(kDemoRegular) + " HTTP/1.1\r\n"));
        drips.push_back(std::move(c));
    }
    std::atomic<bool> stop{false};
    std::thread dripper([&] {
        for (int line = 0; !stop; ++line) {
            for (auto& c : drips)
                c->send("X-Drip-" + std::to_string(line) + ": 1\r\n");
            testkit::waitFor([&] { return stop.load(); }, 500ms);
        }
    });

    // Stalled behind the drips, a real request used to wait over 30 s; it
    // must be answered within the request's own bound.
    for (int port : {svc().apiPort(), svc().webPort()}) {
        const Reply r = getFrom("127.0.0.1", port, target("/user_type", {{"phone", kDemoRegular}, {"sign", sign(kDemoRegular)}}),
                                testkit::scaled(12s));
        EXPECT_EQ(r.value("type"), "1") << port;
    }
    // The drips were all still held open meanwhile.
    size_t open = 0;
    for (auto& c : drips)
        open += !c->closedByPeer(0ms);
    EXPECT_EQ(open, drips.size());
    stop = true;
    dripper.join();
}

// Each request has a limited time however slowly it keeps coming; each
// address a limited number of connections, other addresses are unaffected.
// Over HTTPS the handshake is part of the first request: a client that
// opens a connection and never finishes one is held to the same bounds.
class ServiceLimitsTest : public ::testing::TestWithParam<bool> {};

TEST_P(ServiceLimitsTest, SlowRequestsAreCutOffAndConnectionsPerAddressLimited)
{
    const bool https = GetParam();
    ServiceProcess::Options options;
    options.https = https;
    options.extraArgs = {"--request-seconds", "2", "--connections-per-address", "4"};
    ServiceProcess svc(options);
    ASSERT_TRUE(svc.running()) << svc.log();
    const std::string ca = https ? testkit::TestCertificates::instance().caFile().toStdString() : std::string();
    const std::string userType = target("/user_type", {{"phone", "13800138000"}, {"sign", sign("13800138000")}});

    // One connection never sends a byte (nor a handshake). Others drip: a
    // request line and then a header line now and then (over TLS after the
    // handshake), and over TLS the head of a handshake record whose 16 KiB
    // come a byte at a time.
    RawConnection silent(address(23), svc.apiPort());
    struct Drip {
        std::unique_ptr<RawConnection> link;
        std::string more;
        bool cut = false;
    };
    std::vector<Drip> drips;
    drips.push_back({std::make_unique<RawConnection>(address(20), svc.apiPort()), "X-Slow: 1\r\n"});
    if (https) {
        ASSERT_TRUE(drips.back().link->startTls(ca));
        drips.push_back({std::make_unique<RawConnection>(address(20), svc.apiPort()), std::string(1, '\x01')});
        ASSERT_TRUE(drips.back().link->send(std::string("\x16\x03\x01\x3f\xff", 5)));
    }
    ASSERT_TRUE(drips.front().link->send("GET /user_type HTTP/1.1\r\n"));
    const auto t0 = Clock::now();
    size_t cut = 0;
    while (cut < drips.size() && Clock::now() - t0 < testkit::scaled(20s)) {
        for (Drip& d : drips) {
            if (d.cut)
                continue;
            d.link->send(d.more);
            d.cut = d.link->closedByPeer(300ms);
            cut += d.cut;
        }
    }
    for (size_t i = 0; i < drips.size(); ++i)
        EXPECT_TRUE(drips[i].cut) << "connection " << i << " dripping a few bytes every 300 ms was never cut off";
    EXPECT_TRUE(silent.closedByPeer(testkit::scaled(10s))) << "a connection that never sent anything was kept";

    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::make_unique<RawConnection>(address(21), svc.apiPort()));
    if (!https) {
        // Each held connection is answered once and stays open, so the
        // service has taken all four before the fifth arrives.
        for (auto& h : held) {
            ASSERT_TRUE(h->send("GET " + userType + " HTTP/1.1\r\nHost: x\r\n\r\n"));
            ASSERT_EQ(h->read(10s).value("result"), "-3");
        }
    }
    // The connection beyond the limit is closed unanswered ...
    RawConnection extra(address(21), svc.apiPort());
    if (https) {
        EXPECT_FALSE(extra.startTls(ca, 10s));
    } else {
        extra.send("GET " + userType + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(extra.read(10s).status, 0);
    }
    // ... while the held ones and other addresses are served.
    if (https) {
        ASSERT_TRUE(held[0]->startTls(ca));
    }
    ASSERT_TRUE(held[0]->send("GET " + userType + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(held[0]->read(10s).value("result"), "-3");
    EXPECT_EQ(getFrom(address(22), svc, userType, 10s).value("result"), "-3");
    held.clear();
    EXPECT_TRUE(testkit::waitFor([&] { return getFrom(address(21), svc, userType, 10s).status == 200; }, 10s));
}

INSTANTIATE_TEST_SUITE_P(Schemes, ServiceLimitsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

// Guesses at one account, or from one address, soon get the wrong-password
// reply without the password being checked at all; everyone else signs in.
TEST_F(ServiceTest, WrongPasswordsAreLimitedPerAccountAndPerAddress)
{
    const Account victim = newAccount("victim-pass1");
    const Account other = newAccount("other-pass1");
    const Account third = newAccount("third-pass1");
    auto signInFrom = [&](int from, const Account& a, const std::string& password) {
        return getFrom(address(from), svc().apiPort(), target("/reg", signInQuery(a.phone, password)), 10s).value("result");
    };

    // Guesses at the victim, a few from each of many addresses.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(signInFrom(30 + i % 10, victim, "guess-" + std::to_string(i)), "-2");
    EXPECT_EQ(signInFrom(40, victim, "victim-pass1"), "-2") << "the account is resting";
    EXPECT_EQ(svc().api("/search_balance", balanceQuery(victim.uid, "victim-pass1")).value("result"), "-2");
    EXPECT_EQ(signInFrom(30, other, "other-pass1"), "0") << "the addresses are not";

    // Guesses from one address, a few at each of several accounts.
    const Account more[] = {newAccount("more-pass1"), newAccount("more-pass2"), newAccount("more-pass3")};
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(signInFrom(50, more[i % 3], "guess-" + std::to_string(i)), "-2");
    EXPECT_EQ(signInFrom(50, third, "third-pass1"), "-2") << "the address is resting";
    EXPECT_EQ(signInFrom(51, more[0], "more-pass1"), "0") << "the accounts are not";
}

// A flood of wrong-password sign-ins from one address does not hold up a
// real first sign-in from another.
TEST_F(ServiceTest, WrongPasswordFloodDoesNotHoldUpOthers)
{
    const Account victim = newAccount("flood-pass1");
    const Account real = newAccount("real-pass1");
    const std::string guess = target("/reg", signInQuery(victim.phone, "not-it-99"));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, wrongAnswers{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 32; ++t)
        flood.emplace_back([&] {
            while (!stop) {
                const Reply r = getFrom(address(60), svc().apiPort(), guess, 10s);
                ++answered;
                wrongAnswers += r.value("result") != "-2";
            }
        });
    ASSERT_TRUE(testkit::waitFor([&] { return answered > 200; }, 60s));
    // Held up behind the flood, a real sign-in used to wait about 16 s; it
    // must be answered within the request's own bound (a loaded 2-core
    // machine answers in about 5 s).
    const std::string result = getFrom(address(61), svc().apiPort(),
                                       target("/reg", signInQuery(real.phone, "real-pass1")), testkit::scaled(12s))
                                   .value("result");
    stop = true;
    for (auto& t : flood)
        t.join();
    EXPECT_EQ(result, "0");
    EXPECT_EQ(wrongAnswers, 0);
}

} // namespace
} // namespace corvid::servicetest
