// `make run`'s script (deploy/run.sh) against a build folder holding the
// real corvid-service and a stand-in client: the servers come up under the
// run folder, the client starts in its own working folder with the run's
// deployment file, and the servers are gone once the client has ended.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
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

// The stand-in client: reports what it finds and ends with code 7.
const char* const kClient = R"sh(#!/usr/bin/env bash
out=client-report.txt
echo "cwd=$(pwd)" > "$out"
echo "deployment=$CORVID_DEPLOYMENT" >> "$out"
api=$(sed -n 's#^account_api=http://127.0.0.1:\([0-9]*\).*#\1#p' "$CORVID_DEPLOYMENT")
if exec 3<>"/dev/tcp/127.0.0.1/$api"; then
    printf 'GET /msglist?sc=10000001&pv=PC&v=1.2 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
    reply=$(cat <&3)
    case "$reply" in *'{"result":"0"}'*) echo "service=ok" >> "$out" ;; esac
fi
port=$(sed -n 's/^sip_port=\([0-9]*\)$/\1/p' "$CORVID_DEPLOYMENT" | tail -n 1)
echo "sip_port=$port" >> "$out"
hex=$(printf '%04X' "$port")
grep -qi "^ *[0-9]*: 0100007F:$hex " /proc/net/udp && echo "sip=ok" >> "$out"
echo "service_pid=$(cat ../service/service.pid)" >> "$out"
echo "kamailio_pid=$(cat ../kamailio/kamailio.pid)" >> "$out"
exit 7
)sh";

struct RunFolder {
    QTemporaryDir dir;
    QString bin = dir.filePath("build/bin");
    QString run = dir.filePath("run");
    QString log = dir.filePath("run.log");
    int sip = 0;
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
        if (!api || !web || !sip || api == web)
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

TEST(RunScriptTest, ServersComeUpForTheClientAndStopWhenItEnds)
{
    for (const bool portInFile : {false, true}) {
        SCOPED_TRACE(portInFile ? "SIP port from the deployment file" : "SIP port from CORVID_SIP_PORT");
        RunFolder f;
        f.portInFile = portInFile;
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
        // The client's deployment file names the port the SIP server listens on.
        EXPECT_TRUE(report.contains("sip_port=" + QByteArray::number(f.sip) + "\n")) << report.constData();
        EXPECT_TRUE(report.contains("sip=ok")) << report.constData() << output;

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
