// What encryption costs, in one run on this machine:
//   1. sign-in: the client's own sign-in request (httpGetText of /reg, as
//      the sign-in window makes it, a new connection each time) against
//      corvid-service over http:// and over https://, with the certificates
//      `make run` uses (deploy/make-certs.sh), checked through ca_file;
//   2. REGISTER: the engine as the client runs it (the product's factory
//      file) started afresh each round, from engineRegisterAccount to the
//      registration the server accepted, through Kamailio (deploy/kamailio.cfg)
//      over UDP and over TLS (connection, handshake, challenge and answer);
//   3. CPU per call: two corvid programs (regular calls trial), each with a
//      sound server of its own and a speech-like signal looped into both
//      microphones, in calls of --call-seconds over UDP with plain RTP and
//      over TLS with SRTP; CPU seconds of both programs over the talk
//      (/proc/<pid>/stat).
// Prints one Markdown table per part.
//   bench_tls [--rounds N] [--calls N] [--call-seconds S] [--no-calls]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <linphone/core.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_service.h"
#include "audio_signal.h"
#include "client_process.h"
#include "deployment.h"
#include "engine.h"
#include "engine_handlers.h"
#include "kamailio_process.h"
#include "peers.h"
#include "ports.h"
#include "service_process.h"
#include "sound_server.h"
#include "wait.h"

using namespace corvid;
using corvid::bench::cpuSeconds;
using namespace std::chrono_literals;

namespace {

// The certificates of deploy/make-certs.sh, made once in the run's folder.
struct Certificates {
    // The servers present cert and key; ca is the authority file the client side is given as
    // ca_file to check them against.
    QString ca, cert, key;
};
// Empty until makeCertificates succeeds, and only read after that. Anything that builds server
// options or a deployment file depends on it being filled first.
Certificates g_certs;

// Runs the script with folder/tls as its argument and blocks until it ends. The paths in g_certs
// are set only when it exits with 0, so a failed run never leaves them pointing at missing files.
bool makeCertificates(const QString& folder)
{
    QProcess p;
    // With both channels merged, readAll in the failure message also carries what the script wrote
    // to stderr.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), {QStringLiteral(CORVID_MAKE_CERTS), folder + "/tls"});
    // waitForFinished returns false both when bash could not be started and when 60 s have passed,
    // so one branch covers those and a non-zero exit.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        std::fprintf(stderr, "make-certs.sh failed: %s\n", p.readAll().constData());
        return false;
    }
    g_certs = {folder + "/tls/ca.pem", folder + "/tls/server.pem", folder + "/tls/server.key"};
    return true;
}

testkit::CertificateFiles serverCertificate() { return {g_certs.cert, g_certs.key}; }

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// For an even count the median is the upper of the two middle values, not their average.
struct Spread {
    double min = 0, median = 0, max = 0;
};
// An empty list gives 0 instead of a division by zero.
double mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

// Takes the vector by value because sorting reorders it; the caller's list stays in measuring
// order. With 20 samples the median is v[10], the eleventh smallest. An empty list gives all
// zeros, since front() and back() need at least one element.
Spread spread(std::vector<double> v)
{
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// Replaces the whole file, so a shorter configuration leaves no tail of the one before. A short
// write counts as failure, as does a file that can't be opened.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The reference service with the demo accounts, over https with the
// certificates above or over http.
servicetest::ServiceProcess::Options serviceOptions(bool https)
{
    // Both schemes run with the same demo accounts; only https and the two certificate arguments
    // differ, which keeps the comparison to the cost of TLS.
    servicetest::ServiceProcess::Options options;
    options.demo = true;
    options.https = https;
    if (https)
        options.tlsArgs = std::vector<std::string>{"--tls-cert", g_certs.cert.toStdString(), "--tls-key",
                                                   g_certs.key.toStdString()};
    return options;
}

// This process's deployment: the service's values, its account API, the
// certificates' authority.
bool useService(const servicetest::ServiceProcess& service, const QString& file)
{
    // Starts from the deployment file the service wrote and changes just two keys, so its other
    // values, such as the salt signInUrl signs with, stay those of this service.
    QFile in(QString::fromStdString(service.deploymentFile()));
    if (!in.open(QIODevice::ReadOnly)) return false;
    QByteArray conf;
    // The service's own account_api and ca_file lines are dropped here, so the pair appended below
    // is the only one in the file.
    for (const QByteArray& line : in.readAll().split('\n'))
        if (!line.startsWith("account_api=") && !line.startsWith("ca_file=")) conf += line + "\n";
    conf += "account_api=" + QByteArray::fromStdString(service.apiBase()) + "\nca_file=" + g_certs.ca.toUtf8() + "\n";
    if (!writeFile(file, conf)) return false;
    // The file must be complete and the variable set before reloadDeployment; after it,
    // deployment() answers with the values of this service.
    qputenv("CORVID_DEPLOYMENT", file.toUtf8());
    reloadDeployment();
    return true;
}

// The sign-in request of the regular demo account, as the sign-in window makes it.
QString signInUrl()
{
    // The same number goes into the phone field and into the signature, so the two must change
    // together.
    const QString mobile = QStringLiteral("13800138000");
    return requestUrl(deployment().accountApi, QStringLiteral("/reg"),
                      Query()
                          .add(QStringLiteral("phone"), mobile)
                          .add(QStringLiteral("pwd"), passwordScramble(QStringLiteral("Demo12345")))
                          .add(QStringLiteral("agent_id"), QStringLiteral("-1"))
                          .add(QStringLiteral("sign"), makeSign(mobile, deployment().signSalt))
                          .add(QStringLiteral("pv"), QStringLiteral("pc"))
                          .add(QStringLiteral("v"), QStringLiteral("1.2")));
}

// For each scheme, starts a service, points the deployment at it, times one first request on its
// own and then `rounds` more. Returns false only when something could not be measured; a missed
// target is printed and still returns true.
bool signInPart(const QString& folder, int rounds)
{
    std::printf("| Sign-in request (new connection each) | first, with the service's password hash (ms) | Requests | "
                "later: min / median / max (ms) |\n|---|---|---|---|\n");
    // Indexed by the https flag: element 0 is http, element 1 is https.
    double medians[2] = {0, 0}, firsts[2] = {0, 0};
    for (const bool https : {false, true}) {
        // Lives for one pass of the loop, so https gets a new service process and its first
        // request can't profit from a password hash checked during the http pass.
        servicetest::ServiceProcess service(serviceOptions(https));
        if (!service.running() || !useService(service, folder + "/signin-deployment.conf")) {
            std::fprintf(stderr, "corvid-service did not start over %s\n%s\n", https ? "https" : "http",
                         service.log().c_str());
            return false;
        }
        // Built after useService, because the address and the salt both come from the deployment
        // just loaded.
        const QString url = signInUrl();
        // The first request loads the authorities, and the service checks the
        // password's hash; later ones find it in the service's cache.
        const auto first = Clock::now();
        // A reply counts as an answer when it contains the word "result"; the value of that field
        // is not looked at.
        const bool answered = httpGetText(url, QString()).contains(QStringLiteral("result"));
        const double firstMs = msSince(first);
        if (!answered) {
            std::fprintf(stderr, "the sign-in over %s got no answer\n%s\n", https ? "https" : "http",
                         service.log().c_str());
            return false;
        }
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            const QString reply = httpGetText(url, QString());
            // The time is taken before the reply is searched, so the check is not part of the
            // figure.
            ms.push_back(msSince(start));
            if (!reply.contains(QStringLiteral("result"))) {
                std::fprintf(stderr, "a sign-in over %s got no answer\n", https ? "https" : "http");
                return false;
            }
        }
        const Spread s = spread(ms);
        medians[https] = s.median;
        firsts[https] = firstMs;
        std::printf("| %s | %.1f | %d | %.1f / %.1f / %.1f |\n", https ? "https://" : "http://", firstMs, rounds,
                    s.min, s.median, s.max);
    }
    // Both https figures must be below 300 ms: a first request of 310 ms with a later median of 40
    // ms prints "NOT met". The last number is the difference between the two medians, so it leaves
    // the first requests out.
    std::printf("\nTarget: sign-in over https under 300 ms: first %.1f ms, later %.1f ms (median), %s; "
                "%.1f ms more than http.\n\n",
                firsts[1], medians[1], firsts[1] < 300 && medians[1] < 300 ? "met" : "NOT met", medians[1] - medians[0]);
    std::fflush(stdout);
    return true;
}

// Polled by registerPart while the engine works, hence the lock around both the test of core and
// the calls on it. Without a core or a default proxy config the answer is simply "not yet".
bool registered()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneProxyConfig* config = core ? linphone_core_get_default_proxy_config(core) : nullptr;
    return config && linphone_proxy_config_get_state(config) == LinphoneRegistrationOk;
}

// One service and one Kamailio serve both transports; between them only the client's deployment
// file changes. Each round is a full engine start, registration and shutdown.
bool registerPart(const QString& folder, int rounds)
{
    servicetest::ServiceProcess::Options options;
    options.demo = true;
    servicetest::ServiceProcess service(options);
    if (!service.running()) {
        std::fprintf(stderr, "corvid-service did not start\n%s\n", service.log().c_str());
        return false;
    }
    // Kamailio is given the path of the service's database, so the service has to be up first.
    // Declared after it, sip is also destroyed before it.
    e2etest::KamailioProcess sip(CORVID_KAMAILIO_CFG, servicetest::kRealm, service.dbPath(), {},
                                 serverCertificate());
    if (!sip.running() || sip.tlsPort() <= 0) {
        std::fprintf(stderr, "kamailio did not start with TLS\n%s\n", sip.log().c_str());
        return false;
    }
    // The variable is set once; both transports rewrite this same file and call reloadDeployment
    // to pick up the new port and transport.
    const QString deploymentFile = folder + "/engine-deployment.conf";
    qputenv("CORVID_DEPLOYMENT", deploymentFile.toUtf8());
    std::printf("| REGISTER, engine started afresh | Rounds | to the accepted registration: min / median / max (ms) |\n"
                "|---|---|---|\n");
    for (const bool tls : {false, true}) {
        const QByteArray conf = "sip_domain=127.0.0.1\nsip_port=" +
                                QByteArray::number(tls ? sip.tlsPort() : sip.port()) +
                                "\nsip_transport=" + (tls ? "tls" : "udp") +
                                "\nca_file=" + g_certs.ca.toUtf8() + "\n";
        if (!writeFile(deploymentFile, conf)) return false;
        reloadDeployment();
        std::vector<double> ms;
        // Runs rounds + 1 times: with 20 rounds the engine starts 21 times and 20 samples are
        // kept, because round 0 is dropped below.
        for (int i = 0; i <= rounds; ++i) {
            // Removes the settings file in the run's config folder, so that nothing saved there by
            // an earlier round carries over. On the first round there may be none, so the result
            // is ignored.
            QFile::remove(folder + "/Linphone/corvidrc");
            if (engineStart() != 0) {
                std::fprintf(stderr, "the engine did not start\n");
                return false;
            }
            // Taken after engineStart, so the engine's own start-up is not counted.
            const auto start = Clock::now();
            engineRegisterAccount(QStringLiteral("13800138000"), QStringLiteral("Demo12345"), true);
            const bool ok = testkit::waitFor(registered, 30s);
            const double took = msSince(start);
            // Comes after the time is read, to keep the shutdown out of it, and before ok is
            // tested, so a failed round also leaves with the engine stopped.
            engineShutdown(0);
            if (!ok) {
                std::fprintf(stderr, "no registration over %s\n%s\n", tls ? "tls" : "udp", sip.log().c_str());
                return false;
            }
            if (i > 0) ms.push_back(took); // the first round loads the engine's libraries
        }
        const Spread s = spread(ms);
        std::printf("| %s | %d | %.1f / %.1f / %.1f |\n", tls ? "TLS" : "UDP", rounds, s.min, s.median, s.max);
        std::fflush(stdout);
    }
    std::printf("\n");
    return true;
}

// Caller and callee programs in one call of `seconds`; their CPU seconds.
struct CallCpu {
    // -1 marks a value that was not measured; oneCall sets both before it returns a result.
    double caller = -1, callee = -1;
};

// Starts two programs with their sound servers, signs both in, connects them, and takes the
// difference of two CPU readings around the talk. Any step that fails prints the logs and gives
// nullopt, so a half-made call never enters the averages.
std::optional<CallCpu> oneCall(const QString& folder, const servicetest::ServiceProcess& service,
                               const e2etest::KamailioProcess& sip, bool tls, double seconds, int n)
{
    using e2etest::ClientProcess;
    // Call 1 over TLS becomes "tls1", which keeps its sound folders and client names apart from
    // those of "udp1" and of the other calls.
    const std::string tag = std::string(tls ? "tls" : "udp") + std::to_string(n);
    const int port = tls ? sip.tlsPort() : sip.port();
    // Declared before the client programs, so the sound servers are destroyed after the programs
    // that use them.
    testkit::SoundServer callerSound(folder + "/pulse-a-" + QString::fromStdString(tag), "caller");
    testkit::SoundServer calleeSound(folder + "/pulse-b-" + QString::fromStdString(tag), "callee");
    if (!callerSound.start() || !calleeSound.start()) {
        std::fprintf(stderr, "no sound server: %s %s\n", callerSound.lastError().c_str(), calleeSound.lastError().c_str());
        return std::nullopt;
    }
    ClientProcess caller("caller-" + tag, service, port), callee("callee-" + tag, service, port);
    // Holds references, so the loop's copy of a Side still acts on the caller and callee declared
    // above.
    struct Side {
        ClientProcess& client;
        testkit::SoundServer& sound;
        QString number;
    };
    for (Side side : {Side{caller, callerSound, QStringLiteral("13800138000")},
                      Side{callee, calleeSound, QStringLiteral("13900139000")}}) {
        ClientProcess& c = side.client;
        c.addEnvironment(side.sound.clientEnvironment());
        c.addDeploymentValue("sip_transport", tls ? "tls" : "udp");
        c.addDeploymentValue("sip_port", QString::number(port));
        c.addDeploymentValue("ca_file", g_certs.ca);
        // The conditions run left to right and stop at the first failure; each needs the one
        // before it. The last one matters for the call: the phone window alone does not show that
        // the registration was accepted.
        if (!c.start() || !c.waitForWindow(e2etest::program::kLogin) ||
            !c.type(e2etest::program::kLogin, "user", side.number) ||
            !c.type(e2etest::program::kLogin, "password", e2etest::program::kDemoPassword) ||
            !c.click(e2etest::program::kLogin, "login_btn") || !c.waitForWindow(e2etest::program::kPhone, 30s) ||
            !testkit::waitFor([&] { return c.probe("registration") == "LinphoneRegistrationOk"; }, 30s)) {
            std::fprintf(stderr, "a client did not sign in over %s: %s\n%s\n", tls ? "tls" : "udp",
                         c.lastError().toStdString().c_str(), c.log().c_str());
            return std::nullopt;
        }
    }
    const QString phone = e2etest::program::kPhone;
    // The caller dials, the callee waits for its answer button to show and presses it, then both
    // must display the in-call status. Waiting for both sides keeps call set-up out of the
    // measured stretch.
    if (!caller.type(phone, "input_phoneText", QStringLiteral("13900139000")) || !caller.click(phone, "CalledBtn") ||
        !callee.waitForControl(phone, "answer_btn", [](const e2etest::ClientControl& b) { return b.visible; }, 30s) ||
        !callee.click(phone, "answer_btn") || !callee.waitForText(phone, "callstatus", QStringLiteral("通话中"), 30s) ||
        !caller.waitForText(phone, "callstatus", QStringLiteral("通话中"), 30s)) {
        std::fprintf(stderr, "the call over %s did not connect\n%s\n%s\n", tls ? "tls" : "udp", caller.log().c_str(),
                     callee.log().c_str());
        return std::nullopt;
    }
    // The same signal goes into both microphones and is used for both transports, so the audio
    // load stays equal between the rows compared.
    const testkit::AudioClip speech = testkit::speechLikeSignal(10.0, 48000, -6.0, 7);
    callerSound.play(speech, true);
    calleeSound.play(speech, true);
    // The start-up part of the call is left out.
    std::this_thread::sleep_for(2s);
    // cpuSeconds gives a running total, so the start values are subtracted later. The caller is
    // read first at both ends, which keeps the two programs' intervals nearly the same length.
    const double caller0 = cpuSeconds(caller.pid()), callee0 = cpuSeconds(callee.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    CallCpu cpu{cpuSeconds(caller.pid()) - caller0, cpuSeconds(callee.pid()) - callee0};
    callerSound.stopPlaying();
    calleeSound.stopPlaying();
    caller.click(phone, "hangupBtn");
    // Lets the callee notice the hang-up before both programs quit. The result is not checked, as
    // the CPU figures are already taken by now.
    callee.waitForControl(phone, "hangupBtn", [](const e2etest::ClientControl& b) { return !b.enabled; }, 20s);
    caller.quit();
    callee.quit();
    return cpu;
}

// Keeps one service and one Kamailio for all calls, while oneCall starts new client programs each
// time. A single failed call ends the part before any table is printed.
bool callPart(const QString& folder, int calls, double seconds)
{
    servicetest::ServiceProcess::Options options;
    options.demo = true;
    servicetest::ServiceProcess service(options);
    e2etest::KamailioProcess sip(CORVID_KAMAILIO_CFG, servicetest::kRealm, service.dbPath(), {},
                                 serverCertificate());
    if (!service.running() || !sip.running() || sip.tlsPort() <= 0) {
        std::fprintf(stderr, "the servers did not start\n%s\n%s\n", service.log().c_str(), sip.log().c_str());
        return false;
    }
    // Indexed by the tls flag. With two calls the order is UDP, TLS, TLS, UDP, which leaves two
    // samples in each list.
    std::vector<double> caller[2], callee[2];
    // Alternating, so a slow stretch of the machine falls on both.
    for (int n = 0; n < calls; ++n)
        for (const bool tls : {n % 2 == 1, n % 2 == 0}) {
            const std::optional<CallCpu> cpu = oneCall(folder, service, sip, tls, seconds, n);
            if (!cpu) return false;
            caller[tls].push_back(cpu->caller);
            callee[tls].push_back(cpu->callee);
        }
    std::printf("| Call, Opus, speech both ways | Calls | CPU per %g s of talk, caller / callee: mean (s) | per second of talk, one program (ms) |\n"
                "|---|---|---|---|\n",
                seconds);
    double perSecond[2] = {0, 0};
    for (const bool tls : {false, true}) {
        const double a = mean(caller[tls]), b = mean(callee[tls]);
        // Averages the two programs, then scales to one second of talk: 1.2 s and 1.0 s of CPU
        // over 20 s give 1.1 / 20 * 1000 = 55 ms.
        perSecond[tls] = (a + b) / 2 / seconds * 1000;
        std::printf("| %s | %d | %.2f / %.2f | %.1f |\n", tls ? "TLS, SRTP" : "UDP, plain RTP", calls, a, b,
                    perSecond[tls]);
    }
    // 55 ms over UDP and 58.3 ms over TLS give +6.0 %. A negative result means the TLS calls used
    // less CPU and also meets the target. The test on perSecond[0] prevents a division by zero.
    const double more = perSecond[0] > 0 ? (perSecond[1] / perSecond[0] - 1) * 100 : 0;
    std::printf("\nTarget: no more than 10 %% more CPU per call with SRTP: %+.1f %%, %s.\n", more,
                more <= 10 ? "met" : "NOT met");
    std::fflush(stdout);
    return true;
}

} // namespace

// Exits with 2 for a wrong command line, 1 when a part could not be set up or measured, and 0
// otherwise, even if a target was missed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 20, calls = 2;
    double callSeconds = 20;
    bool withCalls = true;
    for (int i = 1; i < argc; ++i) {
        // Guards every argv[++i] below: an option given last without its value falls through to
        // the usage message. Numbers are raised to at least 1, so "--rounds abc", which atoi reads
        // as 0, runs one round, and callSeconds is never a zero divisor.
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--rounds") && hasValue)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--calls") && hasValue)
            calls = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--call-seconds") && hasValue)
            callSeconds = std::max(1.0, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-calls"))
            withCalls = false;
        else {
            std::fprintf(stderr, "usage: bench_tls [--rounds N] [--calls N] [--call-seconds S] [--no-calls]\n");
            return 2;
        }
    }
    // Holds everything the run writes under its path and is deleted with its contents when main
    // returns.
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    QDir::setCurrent(folder.path());
    // Keeps the user's own settings out of the run; programs started from here inherit these
    // values. registerPart relies on XDG_CONFIG_HOME being this folder when it removes
    // Linphone/corvidrc.
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"})
        qputenv(var, folder.path().toUtf8());
    if (!QFile::copy(QStringLiteral(CORVID_FACTORY_FILE), folder.path() + "/corvidrc.factory")) return 1;

    // Must come before the parts, since each of them uses the paths in g_certs.
    if (!makeCertificates(folder.path())) return 1;
    if (!signInPart(folder.path(), rounds) || !registerPart(folder.path(), rounds)) return 1;
    if (withCalls && !callPart(folder.path(), calls, callSeconds)) return 1;
    return 0;
}
