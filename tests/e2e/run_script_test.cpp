// `make run`'s script (deploy/run.sh) against a build folder holding the
// real corvid-service and a stand-in client: the servers come up under the
// run folder, the client starts in its own working folder with the run's
// deployment file, and the servers are gone once the client has ended. The
// run is encrypted: the service over https and the SIP server over TLS, both
// with the certificate of the run's own authority (deploy/make-certs.sh).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports.h"
#include "wait.h"

extern char** environ;

namespace corvid::e2etest {
namespace {

using namespace std::chrono_literals;

bool write(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(bytes);
    f.close();
    return !executable || f.setPermissions(f.permissions() | QFile::ExeOwner);
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The pid a "key=pid" line of the report names; 0 when missing.
int reportedPid(const QByteArray& report, const QByteArray& key)
{
    for (const QByteArray& line : report.split('\n'))
        if (line.startsWith(key + "="))
            return line.mid(key.size() + 1).toInt();
    return 0;
}

bool alive(int pid)
{
    return pid > 0 && ::kill(pid, 0) == 0 && read(QStringLiteral("/proc/%1/stat").arg(pid)).split(' ').value(2) != "Z";
}

// The stand-in client: reports what it finds and ends with code 7. Over
// https and TLS it checks the servers' certificate against the run's ca_file
// for 127.0.0.1, as the client does, and registers the demo subscriber.
const char* const kClient = R"sh(#!/usr/bin/env bash
out=client-report.txt
echo "cwd=$(pwd)" > "$out"
echo "deployment=$CORVID_DEPLOYMENT" >> "$out"
setting() { sed -n "s/^$1=//p" "$CORVID_DEPLOYMENT" | tail -n 1; }
ca=$(setting ca_file)
api=$(setting account_api)
api_port=${api##*:}
request='GET /msglist?sc=10000001&pv=PC&v=1.2 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n'
clear_reply() { # what the API port answers in the clear
    exec 3<>"/dev/tcp/127.0.0.1/$api_port" || return
    printf "$request" >&3
    timeout 20 cat <&3
    exec 3<&-
}
case "$api" in
    https://*)
        printf "$request" | timeout 20 openssl s_client -quiet -verify_return_error -CAfile "$ca" \
            -verify_ip 127.0.0.1 -connect "127.0.0.1:$api_port" 2>/dev/null | grep -q '{"result":"0"}' \
            && echo "service=ok" >> "$out"
        clear_reply | grep -q '"result"' || echo "clear=refused" >> "$out" ;;
    http://*)
        clear_reply | grep -q '{"result":"0"}' && echo "service=ok" >> "$out" ;;
esac
port=$(setting sip_port)
echo "sip_port=$port" >> "$out"
hex=$(printf '%04X' "$CORVID_TEST_SIP_UDP_PORT")
grep -qi "^ *[0-9]*: 0100007F:$hex " /proc/net/udp && echo "sip=ok" >> "$out"
if [ "$(setting sip_transport)" = tls ]; then
    user=13800138000
    pass=$(sed -n "s/.*$user *密码 *\([^ ]*\).*/\1/p" ../service/demo-account.txt | head -n 1)
    uri="sip:127.0.0.1:$port;transport=tls"
    coproc SIP { exec openssl s_client -quiet -verify_return_error -CAfile "$ca" -verify_ip 127.0.0.1 \
        -connect "127.0.0.1:$port" 2>/dev/null; }
    register() { # cseq [authorization line]
        printf '%s\r\n' "REGISTER $uri SIP/2.0" "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bKrun$1;rport" \
            "Max-Forwards: 70" "From: <sip:$user@127.0.0.1>;tag=run" "To: <sip:$user@127.0.0.1>" \
            "Call-ID: run-script@127.0.0.1" "CSeq: $1 REGISTER" "Contact: <sip:$user@127.0.0.1:5061;transport=tls>" \
            "Expires: 60" ${2:+"$2"} "Content-Length: 0" "" >&"${SIP[1]}"
    }
    reply() { # the status line in $status, the headers in $headers
        local line
        status="" headers=""
        while IFS= read -r -t 20 line <&"${SIP[0]}"; do
            line=${line%$'\r'}
            [ -z "$line" ] && break
            if [ -z "$status" ]; then status=$line; else headers+="$line"$'\n'; fi
        done
    }
    md5() { printf '%s' "$1" | md5sum | cut -d' ' -f1; }
    register 1
    reply
    echo "challenge=${status:0:11}" >> "$out"
    nonce=$(printf '%s' "$headers" | sed -n 's/^WWW-Authenticate:.*nonce="\([^"]*\)".*/\1/p')
    response=$(md5 "$(md5 "$user:127.0.0.1:$pass"):$nonce:$(md5 "REGISTER:$uri")")
    register 2 "Authorization: Digest username=\"$user\", realm=\"127.0.0.1\", nonce=\"$nonce\", uri=\"$uri\", response=\"$response\", algorithm=MD5"
    reply
    echo "register=${status:0:11}" >> "$out"
    kill "$SIP_PID" 2>/dev/null
fi
echo "service_pid=$(cat ../service/service.pid)" >> "$out"
echo "kamailio_pid=$(cat ../kamailio/kamailio.pid)" >> "$out"
exit 7
)sh";

struct RunFolder {
    QTemporaryDir dir;
    QString bin = dir.filePath("build/bin");
    QString run = dir.filePath("run");
    QString log = dir.filePath("run.log");
    int sip = 0, sipTls = 0;
    // CORVID_PLAIN=1: plain http and the deployment file's SIP transport (udp).
    bool plain = false;
    // The SIP port is given in the build's deployment file instead of
    // CORVID_SIP_PORT (that file's own stale value is the one overridden otherwise).
    bool portInFile = false;
    pid_t pid = -1;

    // Lays out the build folder; with a client unless told otherwise.
    bool prepare(bool withClient)
    {
        if (!QDir().mkpath(bin) || !QFile::link(CORVID_SERVICE_BIN, bin + "/corvid-service"))
            return false;
        const int api = testkit::reservePort(testkit::PortKind::Tcp), web = testkit::reservePort(testkit::PortKind::Tcp);
        sip = testkit::reservePort(testkit::PortKind::UdpAndTcp);
        sipTls = testkit::reservePort(testkit::PortKind::Tcp);
        if (!api || !web || !sip || !sipTls || api == web || sipTls == sip)
            return false;
        QByteArray conf = "sip_domain=127.0.0.1\n";
        conf += "sip_port=" + QByteArray::number(portInFile ? sip : 1) + "\n";
        conf += "account_api=http://127.0.0.1:" + QByteArray::number(api) + "\n";
        conf += "message_server=http://127.0.0.1:" + QByteArray::number(api) + "\n";
        for (const char* kind : {"mobile_site", "user_center", "payment_site", "official_site", "info_site",
                                 "location_service"})
            conf += QByteArray(kind) + "=http://127.0.0.1:" + QByteArray::number(web) + "\n";
        return write(bin + "/deployment.conf", conf) && (!withClient || write(bin + "/corvid", kClient, true));
    }
    bool start(bool display)
    {
        std::vector<std::string> args = {"bash", CORVID_RUN_SCRIPT, dir.filePath("build").toStdString()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"CORVID_RUN_DIR=" + run.toStdString(),
                                        "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin:/usr/sbin:/sbin")};
        if (!portInFile)
            env.push_back("CORVID_SIP_PORT=" + std::to_string(sip));
        env.push_back("CORVID_SIP_TLS_PORT=" + std::to_string(sipTls));
        env.push_back("CORVID_TEST_SIP_UDP_PORT=" + std::to_string(sip));
        if (plain)
            env.push_back("CORVID_PLAIN=1");
        if (display)
            env.push_back("DISPLAY=:99");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string logPath = log.toStdString();
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const bool ok = posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        return ok;
    }
    // Exit status once ended within the bound; the script is stopped otherwise.
    std::optional<int> wait(std::chrono::seconds bound)
    {
        int status = 0;
        if (testkit::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, bound))
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    std::string output() const { return read(log).toStdString(); }
};

// Mode bits of a file (0600 ...), -1 when missing.
int mode(const QString& path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The run's deployment file: every address of the service in one scheme.
void expectEndpointsIn(const QByteArray& deployment, const QByteArray& scheme)
{
    int endpoints = 0;
    for (const char* kind : {"account_api", "message_server", "mobile_site", "user_center", "payment_site",
                             "official_site", "info_site", "location_service"})
        for (const QByteArray& line : deployment.split('\n'))
            if (line.startsWith(QByteArray(kind) + "=")) {
                ++endpoints;
                EXPECT_TRUE(line.startsWith(QByteArray(kind) + "=" + scheme + "://127.0.0.1:")) << line.constData();
            }
    EXPECT_EQ(endpoints, 8) << deployment.constData();
}

TEST(RunScriptTest, ServersComeUpForTheClientAndStopWhenItEnds)
{
    struct Case {
        const char* name;
        bool portInFile, plain;
    };
    for (const Case& c : {Case{"encrypted, SIP port from CORVID_SIP_PORT", false, false},
                          Case{"encrypted, SIP port from the deployment file", true, false},
                          Case{"CORVID_PLAIN=1: http and UDP", false, true}}) {
        SCOPED_TRACE(c.name);
        RunFolder f;
        f.portInFile = c.portInFile;
        f.plain = c.plain;
        ASSERT_TRUE(f.prepare(true));
        ASSERT_TRUE(f.start(true));
        const std::optional<int> status = f.wait(90s);
        const std::string output = f.output();
        ASSERT_TRUE(status) << output;
        EXPECT_EQ(*status, 7) << output;
        const QString& run = f.run;

        const QByteArray report = read(run + "/client/client-report.txt");
        EXPECT_TRUE(report.contains("cwd=" + QFileInfo(run + "/client").canonicalFilePath().toUtf8())) << report.constData();
        EXPECT_TRUE(report.contains("deployment=" + run.toUtf8() + "/deployment.conf")) << report.constData();
        EXPECT_TRUE(report.contains("service=ok")) << report.constData() << output;
        // UDP and TCP stay on the SIP port either way.
        EXPECT_TRUE(report.contains("sip=ok")) << report.constData() << output;
        const QByteArray deployment = read(run + "/deployment.conf");
        if (c.plain) {
            expectEndpointsIn(deployment, "http");
            EXPECT_TRUE(deployment.contains("\nsip_transport=udp\n")) << deployment.constData();
            // The client's deployment file names the port the SIP server listens on.
            EXPECT_TRUE(report.contains("sip_port=" + QByteArray::number(f.sip) + "\n")) << report.constData();
            EXPECT_FALSE(report.contains("register=")) << report.constData();
            EXPECT_NE(output.find("http://127.0.0.1:"), std::string::npos) << output;
        } else {
            // Signed in over https and registered over TLS, both checked
            // against the run's authority; the API port has no clear text.
            expectEndpointsIn(deployment, "https");
            EXPECT_TRUE(deployment.contains("\nsip_transport=tls\n")) << deployment.constData();
            EXPECT_TRUE(deployment.contains("\nca_file=" + run.toUtf8() + "/tls/ca.pem\n")) << deployment.constData();
            EXPECT_TRUE(report.contains("sip_port=" + QByteArray::number(f.sipTls) + "\n")) << report.constData();
            EXPECT_TRUE(report.contains("clear=refused")) << report.constData();
            EXPECT_TRUE(report.contains("challenge=SIP/2.0 401")) << report.constData();
            EXPECT_TRUE(report.contains("register=SIP/2.0 200")) << report.constData() << output;
            EXPECT_NE(output.find("https://127.0.0.1:"), std::string::npos) << output;
            EXPECT_NE(output.find(";transport=tls over TLS"), std::string::npos) << output;
            // The keys are this user's only.
            EXPECT_EQ(mode(run + "/tls"), 0700);
            for (const char* key : {"/tls/ca.key", "/tls/server.key"})
                EXPECT_EQ(mode(run + key), 0600) << key;
            EXPECT_EQ(mode(run + "/kamailio/tls.cfg"), 0600);
        }

        EXPECT_NE(output.find("13800138000"), std::string::npos) << output;
        EXPECT_NE(output.find("servers stopped"), std::string::npos) << output;
        EXPECT_TRUE(QFile::exists(run + "/service/corvid.db"));
        EXPECT_TRUE(QFile::exists(run + "/service/demo-account.txt"));
        const int servicePid = reportedPid(report, "service_pid");
        const int kamailioPid = reportedPid(report, "kamailio_pid");
        EXPECT_GT(servicePid, 0) << report.constData();
        EXPECT_GT(kamailioPid, 0) << report.constData();
        EXPECT_FALSE(alive(servicePid)) << "the service is still running";
        EXPECT_FALSE(alive(kamailioPid)) << "the SIP server is still running";
        // Whatever a failing script left behind does not outlive the test.
        if (alive(kamailioPid))
            ::kill(-kamailioPid, SIGKILL);
        if (alive(servicePid))
            ::kill(servicePid, SIGKILL);
    }
}

// A second start keeps the run's authority and server certificate, so a
// client (or browser) told to trust it goes on doing so.
TEST(RunScriptTest, ASecondStartKeepsTheCertificates)
{
    RunFolder f;
    ASSERT_TRUE(f.prepare(true));
    ASSERT_TRUE(f.start(true));
    ASSERT_EQ(f.wait(90s), 7) << f.output();
    std::vector<QByteArray> first;
    for (const char* file : {"/tls/ca.pem", "/tls/ca.key", "/tls/server.pem", "/tls/server.key"})
        first.push_back(read(f.run + file));
    ASSERT_FALSE(first[0].isEmpty()) << f.output();

    ASSERT_TRUE(f.start(true));
    ASSERT_EQ(f.wait(90s), 7) << f.output();
    int i = 0;
    for (const char* file : {"/tls/ca.pem", "/tls/ca.key", "/tls/server.pem", "/tls/server.key"})
        EXPECT_EQ(read(f.run + file), first[i++]) << file << " changed";
    EXPECT_TRUE(read(f.run + "/client/client-report.txt").contains("register=SIP/2.0 200")) << f.output();
    EXPECT_EQ(f.output().find("made a"), std::string::npos) << f.output();
}

// deploy/make-certs.sh, beside the run script.
QString makeCertsScript()
{
    return QFileInfo(QStringLiteral(CORVID_RUN_SCRIPT)).dir().filePath(QStringLiteral("make-certs.sh"));
}

// Exit code and output of a bash command line run in folder.
std::pair<int, QByteArray> shell(const QString& folder, const QString& command)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
    if (!p.waitForFinished(int(testkit::scaled(60s).count())))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

std::pair<int, QByteArray> makeCerts(const QString& folder, const QString& hosts = {})
{
    return shell(folder, QStringLiteral("bash '%1' tls %2").arg(makeCertsScript(), hosts));
}

// The run's certificates at a first start, kept by a later one, and the
// server certificate made again by the same authority when it is no longer
// right; the authority only when it is unusable.
TEST(MakeCertsTest, KeepsWhatIsRightAndRenewsWhatIsNot)
{
    struct Case {
        const char* name;
        const char* spoil;  // run in the folder between the two starts
        const char* hosts;  // of the second start (the first names corvid.example)
        bool caKept, serverKept;
        const char* names;  // of the server certificate afterwards, beside 127.0.0.1 ::1 localhost
    };
    const char* const nearExpiry =
        "cd tls && openssl req -new -key server.key -subj /CN=127.0.0.1 2>/dev/null"
        " | openssl x509 -req -CA ca.pem -CAkey ca.key -days 10 -out server.pem 2>/dev/null"
        " -extfile <(printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,IP:::1,DNS:localhost,DNS:corvid.example\n"
        "extendedKeyUsage=serverAuth\n')";
    const char* const otherAuthority =
        "cd tls && openssl req -x509 -new -key server.key -subj /CN=127.0.0.1 -days 700 -out server.pem"
        " -addext subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,IP:::1,DNS:localhost,DNS:corvid.example 2>/dev/null";
    for (const Case& c : {
             Case{"a later start", "true", "corvid.example", true, true, "corvid.example"},
             Case{"another host", "true", "sip.example", true, false, "sip.example"},
             Case{"a host less", "true", "", true, false, ""},
             Case{"ending within 30 days", nearExpiry, "corvid.example", true, false, "corvid.example"},
             Case{"by another authority", otherAuthority, "corvid.example", true, false, "corvid.example"},
             Case{"server key lost", "rm tls/server.key", "corvid.example", true, false, "corvid.example"},
             Case{"server key of another certificate", "cd tls && openssl genpkey -algorithm EC"
                  " -pkeyopt ec_paramgen_curve:P-256 -out server.key", "corvid.example", true, false, "corvid.example"},
             Case{"authority key lost", "rm tls/ca.key", "corvid.example", false, false, "corvid.example"},
             Case{"authority broken", "echo broken > tls/ca.pem", "corvid.example", false, false, "corvid.example"},
         }) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString tls = dir.filePath("tls");
        const auto [made, madeSays] = makeCerts(dir.path(), "corvid.example");
        ASSERT_EQ(made, 0) << madeSays.constData();
        const QByteArray ca = read(tls + "/ca.pem"), server = read(tls + "/server.pem");
        ASSERT_EQ(shell(dir.path(), c.spoil).first, 0);

        const auto [code, says] = makeCerts(dir.path(), c.hosts);
        ASSERT_EQ(code, 0) << says.constData();
        EXPECT_EQ(read(tls + "/ca.pem") == ca, c.caKept) << says.constData();
        EXPECT_EQ(read(tls + "/server.pem") == server, c.serverKept) << says.constData();
        EXPECT_EQ(says.isEmpty(), c.caKept && c.serverKept) << says.constData();

        // Whatever was done, the result is a working pair: the chain, by the
        // authority, for the wanted names only, with its own key.
        EXPECT_EQ(read(tls + "/server.pem").count("BEGIN CERTIFICATE"), 2);
        EXPECT_EQ(shell(tls, "openssl verify -CAfile ca.pem -purpose sslserver server.pem").first, 0);
        EXPECT_EQ(shell(tls, "[ \"$(openssl pkey -in server.key -pubout)\" = \"$(openssl x509 -in server.pem -noout -pubkey)\" ]").first, 0);
        const QByteArray san = shell(tls, "openssl x509 -in server.pem -noout -ext subjectAltName").second;
        // An IPv4 address also as a DNS name, for the engine's TLS library.
        QByteArray wanted = "IP Address:127.0.0.1, DNS:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, DNS:localhost";
        if (*c.names)
            wanted += ", DNS:" + QByteArray(c.names);
        EXPECT_TRUE(san.contains(wanted + "\n")) << san.constData();
        EXPECT_TRUE(shell(tls, "openssl x509 -in server.pem -noout -checkend 60480000 && "
                               "! openssl x509 -in server.pem -noout -checkend 63936000").first == 0)
            << "the server certificate is not for about two years";
        EXPECT_EQ(mode(tls), 0700);
        EXPECT_EQ(mode(tls + "/ca.key"), 0600);
        EXPECT_EQ(mode(tls + "/server.key"), 0600);
        EXPECT_TRUE(QDir(tls).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() == 4)
            << QDir(tls).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString();
    }
}

TEST(MakeCertsTest, RefusesAHostThatIsNoName)
{
    QTemporaryDir dir;
    for (const char* host : {"'a b'", "'x;y'", "'a/b'"}) {
        const auto [code, says] = makeCerts(dir.path(), host);
        EXPECT_NE(code, 0) << host;
        EXPECT_TRUE(says.contains("is not a host name")) << says.constData();
        EXPECT_FALSE(QFile::exists(dir.filePath("tls"))) << host;
    }
}

// Without a client, and without a display, the servers stay up until the
// script is interrupted, and it says why.
TEST(RunScriptTest, WithoutClientOrDisplayTheServersWaitForCtrlC)
{
    struct Case {
        bool withClient, display;
        const char* says;
    };
    for (const Case& c : {Case{false, true, "is not built yet"}, Case{true, false, "xvfb-run"}}) {
        RunFolder f;
        ASSERT_TRUE(f.prepare(c.withClient));
        ASSERT_TRUE(f.start(c.display));
        const bool waiting = testkit::waitFor([&] {
            return f.output().find("press Ctrl-C") != std::string::npos || ::waitpid(f.pid, nullptr, WNOHANG) == f.pid;
        }, 60s);
        const std::string output = f.output();
        ASSERT_TRUE(waiting) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        const int kamailioPid = read(f.run + "/kamailio/kamailio.pid").trimmed().toInt();
        const int servicePid = read(f.run + "/service/service.pid").trimmed().toInt();
        EXPECT_TRUE(alive(kamailioPid) && alive(servicePid)) << output;
        EXPECT_FALSE(QFile::exists(f.run + "/client/client-report.txt"));

        ::kill(f.pid, SIGINT);
        const std::optional<int> status = f.wait(60s);
        EXPECT_EQ(status, 130) << f.output();
        EXPECT_FALSE(alive(kamailioPid)) << f.output();
        EXPECT_FALSE(alive(servicePid)) << f.output();
        if (alive(kamailioPid))
            ::kill(-kamailioPid, SIGKILL);
        if (alive(servicePid))
            ::kill(servicePid, SIGKILL);
    }
}

} // namespace
} // namespace corvid::e2etest
