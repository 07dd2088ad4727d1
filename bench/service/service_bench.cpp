// Load benchmark of corvid-service: sign-in ("/reg") and balance
// ("/search_balance") on loopback. Reports requests per second and latency
// percentiles; the target is at least 5000 requests per second for each.
//
//   corvid_service_bench [--service PATH] [--threads N] [--seconds S]
//                        [--new-connections]
//
// It starts its own corvid-service (temporary folder, free ports, a
// deployment file of its own) and registers one account to sign in with.
// With --new-connections every request opens its own connection, as the
// client does; by default connections are kept alive.
#include <httplib.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kSalt = "Bench@Salt1";
const char* const kTable = "nopqrstuvwxyzabcdefghijklmNOPQRSTUVWXYZABCDEFGHIJKLM5678901234";

std::string md5(const std::string& s)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Md5).toHex().toStdString();
}

std::string scramble(std::string s)
{
    s = s.substr(0, 32);
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = kTable[c - 'a'];
        else if (c >= 'A' && c <= 'Z')
            c = kTable[26 + c - 'A'];
        else if (c >= '0' && c <= '9')
            c = kTable[52 + c - '0'];
    }
    return s;
}

struct Result {
    size_t ok = 0, failed = 0;
    double seconds = 0;
    std::vector<double> latencyMs;
};

double percentile(std::vector<double>& v, double p)
{
    if (v.empty())
        return 0;
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * v.size()));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
    return v[i];
}

Result load(int port, const std::string& target, int threads, double seconds, bool newConnections)
{
    std::atomic<bool> stop{false};
    std::vector<Result> parts(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            Result& r = parts[static_cast<size_t>(t)];
            r.latencyMs.reserve(200000);
            auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
            client->set_url_encode(false);
            client->set_keep_alive(!newConnections);
            client->set_tcp_nodelay(true);
            while (!stop.load(std::memory_order_relaxed)) {
                const auto t0 = Clock::now();
                auto res = client->Get(target.c_str());
                const auto t1 = Clock::now();
                if (res && res->status == 200 && res->body.find("\"result\":\"0\"") != std::string::npos)
                    ++r.ok;
                else
                    ++r.failed;
                r.latencyMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& w : workers)
        w.join();
    Result total;
    total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (Result& p : parts) {
        total.ok += p.ok;
        total.failed += p.failed;
        total.latencyMs.insert(total.latencyMs.end(), p.latencyMs.begin(), p.latencyMs.end());
    }
    return total;
}

bool report(const char* name, Result r)
{
    const double rps = static_cast<double>(r.ok) / r.seconds;
    std::printf("%-16s %9.0f req/s  ok %zu  failed %zu  latency ms: p50 %.3f  p90 %.3f  p99 %.3f  max %.3f  %s\n",
                name, rps, r.ok, r.failed, percentile(r.latencyMs, 50), percentile(r.latencyMs, 90),
                percentile(r.latencyMs, 99), percentile(r.latencyMs, 100),
                rps >= 5000 ? "(target 5000 met)" : "(target 5000 MISSED)");
    return rps >= 5000 && r.failed == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string service = CORVID_SERVICE_BIN;
    int threads = 16;
    double seconds = 5;
    bool newConnections = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--service" && i + 1 < argc)
            service = argv[++i];
        else if (a == "--threads" && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::max(0.5, std::atof(argv[++i]));
        else if (a == "--new-connections")
            newConnections = true;
        else {
            std::fprintf(stderr, "usage: %s [--service PATH] [--threads N] [--seconds S] [--new-connections]\n", argv[0]);
            return 2;
        }
    }

    QTemporaryDir dir;
    const std::string data = dir.filePath("data").toStdString();
    const std::string conf = dir.filePath("deployment.conf").toStdString();
    {
        std::ofstream f(conf);
        f << "sign_salt=" << kSalt << "\nscramble_table=" << kTable << "\n";
    }
    std::vector<std::string> args = {service, "--data", data, "--deployment", conf,
                                     "--api-port", "0", "--web-port", "0", "--no-demo"};
    std::vector<char*> av;
    for (auto& a : args)
        av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = dir.filePath("service.log").toStdString();
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, av[0], &actions, nullptr, av.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", service.c_str());
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);

    int port = 0;
    for (int i = 0; i < 300 && !port; ++i) {
        std::ifstream f(data + "/service.ports");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("api=", 0) == 0)
                port = std::atoi(line.c_str() + 4);
        if (!port)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!port) {
        std::fprintf(stderr, "corvid-service did not start; see %s\n", logPath.c_str());
        ::kill(pid, SIGTERM);
        return 1;
    }

    const std::string phone = "15912345678", password = "bench-pass1";
    const std::string phoneSign = md5(phone + kSalt);
    httplib::Client client("127.0.0.1", port);
    auto reg = client.Get(("/reg?phone=" + phone + "&pwd=" + scramble(password)
                           + "&agent_id=&sign=" + phoneSign + "&pv=pc&v=1.2").c_str());
    std::string uid;
    if (reg) {
        const size_t at = reg->body.find("\"uid\":\"");
        if (at != std::string::npos)
            uid = reg->body.substr(at + 7, reg->body.find('"', at + 7) - at - 7);
    }
    if (uid.empty()) {
        std::fprintf(stderr, "registration failed: %s\n", reg ? reg->body.c_str() : "no reply");
        ::kill(pid, SIGTERM);
        return 1;
    }

    const std::string signIn = "/reg?phone=" + phone + "&pwd=" + scramble(password)
        + "&agent_id=-1&sign=" + phoneSign + "&pv=pc&v=1.2";
    const std::string balance = "/search_balance?sign=" + md5(uid + kSalt) + "&uid=" + uid + "&pwd="
        + password;

    std::printf("corvid-service on 127.0.0.1:%d, %d client threads, %.1f s each, %s\n", port, threads, seconds,
                newConnections ? "one connection per request" : "kept-alive connections");
    load(port, signIn, threads, 0.5, newConnections); // warm-up
    const bool a = report("/reg (sign-in)", load(port, signIn, threads, seconds, newConnections));
    const bool b = report("/search_balance", load(port, balance, threads, seconds, newConnections));

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return a && b ? 0 : 1;
}
