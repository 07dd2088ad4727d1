// Load benchmark of corvid-service: sign-in ("/reg") and balance
// ("/search_balance") on loopback. Reports requests per second and latency
// percentiles; the target is at least 5000 requests per second for each.
//
//   corvid_service_bench [--service PATH] [--threads N] [--seconds S]
//                        [--new-connections]
//
// It starts its own corvid-service through the service test kit (temporary
// folder, free ports, a deployment file of its own) and registers one
// account to sign in with.
// With --new-connections every request opens its own connection, as the
// client does; by default connections are kept alive.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service_process.h"

using namespace corvid;

namespace {

using Clock = std::chrono::steady_clock;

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

    servicetest::ServiceProcess::Options options;
    options.binary = service;
    servicetest::ServiceProcess process(options);
    if (!process.running()) {
        std::fprintf(stderr, "corvid-service did not start:\n%s\n", process.log().c_str());
        return 1;
    }
    const int port = process.apiPort();

    const std::string phone = "15912345678", password = "bench-pass1";
    const std::string uid = process.registerAccount(phone, password);
    if (uid.empty()) {
        std::fprintf(stderr, "registration failed:\n%s\n", process.log().c_str());
        return 1;
    }

    using servicetest::encode;
    const std::string signIn = "/reg?phone=" + phone + "&pwd=" + encode(servicetest::scramble(password))
        + "&agent_id=-1&sign=" + servicetest::sign(phone) + "&pv=pc&v=1.2";
    const std::string balance = "/search_balance?sign=" + servicetest::sign(uid) + "&uid=" + uid
        + "&pwd=" + encode(password);

    std::printf("corvid-service on 127.0.0.1:%d, %d client threads, %.1f s each, %s\n", port, threads, seconds,
                newConnections ? "one connection per request" : "kept-alive connections");
    load(port, signIn, threads, 0.5, newConnections); // warm-up
    const bool a = report("/reg (sign-in)", load(port, signIn, threads, seconds, newConnections));
    const bool b = report("/search_balance", load(port, balance, threads, seconds, newConnections));
    return a && b ? 0 : 1;
}
