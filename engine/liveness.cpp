// The SIP transport of the engine, and noticing a server that forgot the
// registration.
//
// Over UDP nothing tells the client that the server restarted and lost its
// binding: the registration stays "Ok" for the rest of its 3600 s period.
// So every probe period (30 s) a small sender of our own asks the server an
// OPTIONS for the account's own address of record, authenticated with the
// account's digest credentials. With the binding, the server relays it to
// the engine, which answers 200; without it the server answers 404 (or 480,
// 408 when the client no longer answers there). Any final answer but a 2xx
// or a challenge refreshes the registration at once. The sender's socket is
// connected to the server, so the kernel takes datagrams from the server's
// address and port only; the answers are still read as hostile input.
//
// Over TCP and TLS the engine connects out only (it listens on no port) and
// learns of a lost connection from the connection itself; when the
// registration fails for it, the step registers again once a second until
// the server answers.
#include "engine_handlers.h"

#include "deployment.h"
#include "text.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace corvid {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int defaultProbePeriodS = 30;
constexpr auto answerWait = std::chrono::seconds(4);
constexpr int authLimit = 2;          // challenges answered per probe
constexpr qsizetype fieldLimit = 256; // longest realm, nonce, opaque kept

struct Probe {
    int fd = -1;
    sockaddr_in server{};
    QByteArray serverAddress; // the registrar address it was resolved from
    bool haveServer = false;
    Clock::time_point next{};
    Clock::time_point sentAt{};
    Clock::time_point resend{};
    int resends = 0;
    bool waiting = false;
    QByteArray callId, branch, fromTag;
    unsigned cseq = 0;
    int challenges = 0;
    // Last challenge of the server (reused until it is refused as stale).
    QByteArray realm, nonce, opaque;
    bool qopAuth = false, proxyAuth = false;
    unsigned nonceCount = 0;
    QByteArray lastRequest;
    bool silent = false; // the last probe got no answer
    Clock::time_point tcpRetry{};
};

Probe probe;                // under engineLock
EngineLivenessCounts counts; // under engineLock

QByteArray randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        raw[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return raw.toHex();
}

QByteArray md5Hex(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

int probePeriodS() {
    const int period = linphone_config_get_int(linphone_core_get_config(core), "sip", "corvid_probe_period",
                                               defaultProbePeriodS);
    return period < 1 ? 1 : period > 3600 ? 3600 : period;
}

void closeProbe() {
    if (probe.fd >= 0)
        ::close(probe.fd);
    probe.fd = -1;
    probe.waiting = false;
}

bool openProbe() {
    if (probe.fd >= 0)
        return true;
    probe.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe.fd < 0)
        return false;
    if (::connect(probe.fd, reinterpret_cast<const sockaddr*>(&probe.server), sizeof probe.server) != 0) {
        closeProbe();
        return false;
    }
    return true;
}

// Only a value of plain characters is kept (it goes back into a request).
bool plainValue(const QByteArray& value) {
    if (value.isEmpty() || value.size() > fieldLimit)
        return false;
    for (char c : value) {
        if (c < 0x21 || c > 0x7e || c == '"' || c == '\\')
            return false;
    }
    return true;
}

// The value of one parameter of a Digest challenge, quoted or not.
QByteArray challengeParam(const QByteArray& challenge, const QByteArray& name) {
    qsizetype at = 0;
    while (at < challenge.size()) {
        while (at < challenge.size() && (challenge[at] == ' ' || challenge[at] == ','))
            ++at;
        const qsizetype eq = challenge.indexOf('=', at);
        if (eq < 0)
            return {};
        const QByteArray key = challenge.mid(at, eq - at).trimmed().toLower();
        qsizetype end;
        QByteArray value;
        if (eq + 1 < challenge.size() && challenge[eq + 1] == '"') {
            end = challenge.indexOf('"', eq + 2);
            if (end < 0)
                return {};
            value = challenge.mid(eq + 2, end - eq - 2);
            ++end;
        } else {
            end = challenge.indexOf(',', eq + 1);
            if (end < 0)
                end = challenge.size();
            value = challenge.mid(eq + 1, end - eq - 1).trimmed();
        }
        if (key == name)
            return value;
        at = end;
    }
    return {};
}

struct Answer {
    int status = 0;
    QByteArray callId, cseq, challenge;
    bool proxyChallenge = false;
};

// Parses one datagram as a SIP answer; status 0 when it is none.
Answer parseAnswer(const QByteArray& datagram) {
    Answer a;
    const QList<QByteArray> lines = datagram.split('\n');
    if (lines.isEmpty() || !lines[0].startsWith("SIP/2.0 "))
        return a;
    bool ok = false;
    const int status = lines[0].mid(8, 3).toInt(&ok);
    if (!ok || status < 100 || status > 699)
        return a;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "call-id" || name == "i")
            a.callId = value;
        else if (name == "cseq")
            a.cseq = value;
        else if (name == "www-authenticate" || name == "proxy-authenticate") {
            a.challenge = value;
            a.proxyChallenge = name == "proxy-authenticate";
        }
    }
    a.status = status;
    return a;
}

struct Account {
    QByteArray aor, user, domain, ha1;
};

bool accountOf(LinphoneProxyConfig* config, Account* account) {
    const LinphoneAddress* identity = linphone_proxy_config_get_identity_address(config);
    if (!identity || !linphone_address_get_username(identity) || !linphone_address_get_domain(identity))
        return false;
    char* text = linphone_address_as_string_uri_only(identity);
    account->aor = text ? QByteArray(text) : QByteArray();
    ortp_free(text);
    account->user = linphone_address_get_username(identity);
    account->domain = linphone_address_get_domain(identity);
    const LinphoneAuthInfo* auth =
        linphone_core_find_auth_info(core, nullptr, account->user.constData(), account->domain.constData());
    if (!auth)
        return false;
    if (const char* ha1 = linphone_auth_info_get_ha1(auth))
        account->ha1 = ha1;
    else if (const char* password = linphone_auth_info_get_password(auth))
        account->ha1 = md5Hex(account->user + ":" + account->domain + ":" + password);
    return !account->aor.isEmpty() && !account->ha1.isEmpty();
}

void sendRequest(const Account& account) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(probe.fd, reinterpret_cast<sockaddr*>(&local), &length);
    char host[INET_ADDRSTRLEN] = "127.0.0.1";
    ::inet_ntop(AF_INET, &local.sin_addr, host, sizeof host);
    probe.branch = "z9hG4bK" + randomToken(8);
    QByteArray request = "OPTIONS " + account.aor + " SIP/2.0\r\n";
    request += "Via: SIP/2.0/UDP " + QByteArray(host) + ":" + QByteArray::number(ntohs(local.sin_port)) +
               ";branch=" + probe.branch + ";rport\r\n";
    request += "Max-Forwards: 70\r\n";
    request += "From: <" + account.aor + ">;tag=" + probe.fromTag + "\r\n";
    request += "To: <" + account.aor + ">\r\n";
    request += "Call-ID: " + probe.callId + "\r\n";
    request += "CSeq: " + QByteArray::number(probe.cseq) + " OPTIONS\r\n";
    if (!probe.nonce.isEmpty()) {
        const QByteArray ha2 = md5Hex("OPTIONS:" + account.aor);
        QByteArray line = probe.proxyAuth ? "Proxy-Authorization: " : "Authorization: ";
        line += "Digest username=\"" + account.user + "\", realm=\"" + probe.realm + "\", nonce=\"" +
                probe.nonce + "\", uri=\"" + account.aor + "\", algorithm=MD5";
        if (probe.qopAuth) {
            ++probe.nonceCount;
            const QByteArray nc = QByteArray::number(probe.nonceCount, 16).rightJustified(8, '0');
            const QByteArray cnonce = randomToken(8);
            line += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" +
                    md5Hex(account.ha1 + ":" + probe.nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2) + "\"";
        } else {
            line += ", response=\"" + md5Hex(account.ha1 + ":" + probe.nonce + ":" + ha2) + "\"";
        }
        if (!probe.opaque.isEmpty())
            line += ", opaque=\"" + probe.opaque + "\"";
        request += line + "\r\n";
    }
    request += "User-Agent: corvid\r\nContent-Length: 0\r\n\r\n";
    probe.lastRequest = request;
    ::send(probe.fd, request.constData(), request.size(), MSG_NOSIGNAL);
    ++counts.messagesSent;
    probe.resends = 0;
    probe.resend = Clock::now() + std::chrono::milliseconds(500);
}

void startProbe(const Account& account) {
    probe.callId = randomToken(12);
    probe.fromTag = randomToken(6);
    probe.cseq = 1;
    probe.challenges = 0;
    probe.waiting = true;
    probe.sentAt = Clock::now();
    ++counts.probes;
    sendRequest(account);
}

// The account's own refresh: linphone_core_refresh_registers does nothing
// while the engine's network state was never set to reachable, as with the
// network monitor switched off ([sip] auto_net_state_mon=0).
void refreshAccount() {
    ++counts.refreshes;
    if (LinphoneProxyConfig* config = linphone_core_get_default_proxy_config(core))
        linphone_proxy_config_refresh_register(config);
}

void refresh(const char* why) {
    std::fprintf(stderr, "corvid: the SIP server %s; registering again\n", why);
    refreshAccount();
}

void finishProbe(int periodS) {
    probe.waiting = false;
    probe.next = Clock::now() + std::chrono::seconds(periodS);
}

// Takes the answer to a probe (engineLock held).
void takeAnswer(const Answer& answer, const Account& account, int periodS) {
    if (answer.callId != probe.callId || answer.cseq != QByteArray::number(probe.cseq) + " OPTIONS")
        return; // not ours, or an old transaction's
    ++counts.answers;
    if (answer.status < 200)
        return;
    const bool wasSilent = probe.silent;
    probe.silent = false;
    if ((answer.status == 401 || answer.status == 407) && probe.challenges < authLimit) {
        const QByteArray challenge = answer.challenge;
        const qsizetype space = challenge.indexOf(' ');
        const QByteArray scheme = challenge.left(space).toLower();
        const QByteArray realm = challengeParam(challenge.mid(space + 1), "realm");
        const QByteArray nonce = challengeParam(challenge.mid(space + 1), "nonce");
        const QByteArray opaque = challengeParam(challenge.mid(space + 1), "opaque");
        const QByteArray algorithm = challengeParam(challenge.mid(space + 1), "algorithm").toLower();
        const QByteArray qop = challengeParam(challenge.mid(space + 1), "qop").toLower();
        // Credentials go only to the account's own realm, as MD5 digest.
        if (space > 0 && scheme == "digest" && realm == account.domain && plainValue(nonce) &&
            (opaque.isEmpty() || plainValue(opaque)) && (algorithm.isEmpty() || algorithm == "md5")) {
            ++probe.challenges;
            probe.realm = realm;
            probe.nonce = nonce;
            probe.opaque = opaque;
            probe.qopAuth = qop.split(',').contains("auth");
            probe.proxyAuth = answer.proxyChallenge;
            probe.nonceCount = 0;
            ++probe.cseq;
            sendRequest(account);
            return;
        }
    }
    finishProbe(periodS);
    if (answer.status >= 200 && answer.status < 300)
        return;
    if (answer.status == 401 || answer.status == 407) {
        probe.nonce.clear(); // the registration says what is wrong with the credentials
        return;
    }
    refresh(wasSilent ? "came back without the registration" : "no longer holds the registration");
}

void checkTcp(LinphoneProxyConfig* config) {
    const LinphoneRegistrationState state = linphone_proxy_config_get_state(config);
    if (state != LinphoneRegistrationFailed)
        return;
    const LinphoneReason reason = linphone_proxy_config_get_error(config);
    if (reason != LinphoneReasonIOError && reason != LinphoneReasonNoResponse && reason != LinphoneReasonUnknown)
        return;
    if (engineCertificateRefused())
        return; // the same certificate would be refused again: the back-off retries
    const Clock::time_point now = Clock::now();
    if (now < probe.tcpRetry)
        return;
    probe.tcpRetry = now + std::chrono::seconds(1);
    refreshAccount();
}

} // namespace

void engineSetTransport() {
    const QString transport = deployment().sipTransport;
    LinphoneTransports* transports = linphone_factory_create_transports(linphone_factory_get());
    if (!transports)
        return;
    linphone_transports_set_udp_port(transports, transport == "udp" ? LC_SIP_TRANSPORT_RANDOM : 0);
    // A pure client: over TCP and TLS the engine opens its connections to the
    // server and accepts none, so nobody else can connect to it.
    linphone_transports_set_tcp_port(transports, transport == "tcp" ? LC_SIP_TRANSPORT_DONTBIND : 0);
    linphone_transports_set_tls_port(transports, transport == "tls" ? LC_SIP_TRANSPORT_DONTBIND : 0);
    linphone_transports_set_dtls_port(transports, 0);
    linphone_core_set_transports(core, transports);
    linphone_transports_unref(transports);
}

QByteArray engineRegistrarAddress(const QByteArray& address) {
    const QString transport = deployment().sipTransport;
    if ((transport != "tcp" && transport != "tls") || address.contains(";transport="))
        return address;
    return address + ";transport=" + transport.toLatin1();
}

void engineWatchRegistrar(const QByteArray& registrarAddress) {
    QByteArray host;
    int port = 5060;
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        LinphoneAddress* address = linphone_address_new(registrarAddress.constData());
        if (!address)
            return;
        if (const char* domain = linphone_address_get_domain(address))
            host = domain;
        if (linphone_address_get_port(address) > 0)
            port = linphone_address_get_port(address);
        linphone_address_unref(address);
    }
    if (host.isEmpty())
        return;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.constData(), &server.sin_addr) != 1) {
        // A name: resolved here, on the caller's thread, never in an engine step.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
            return;
        server = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        ::freeaddrinfo(found);
    }
    server.sin_port = htons(static_cast<uint16_t>(port));
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    closeProbe();
    probe.server = server;
    probe.serverAddress = registrarAddress;
    probe.haveServer = true;
    probe.nonce.clear();
    probe.silent = false;
    probe.next = Clock::now() + std::chrono::seconds(core ? probePeriodS() : defaultProbePeriodS);
}

void engineCheckLiveness() {
    if (!core)
        return;
    LinphoneProxyConfig* config = linphone_core_get_default_proxy_config(core);
    if (!config || !linphone_proxy_config_register_enabled(config))
        return;
    const QString transport = deployment().sipTransport;
    if (transport == "tcp" || transport == "tls") {
        checkTcp(config);
        return;
    }
    if (transport != "udp" || !probe.haveServer)
        return;
    const char* server = linphone_proxy_config_get_server_addr(config);
    if (!server || probe.serverAddress != server)
        return; // another account than the one the probe was set up for
    const int periodS = probePeriodS();
    const Clock::time_point now = Clock::now();
    if (linphone_proxy_config_get_state(config) != LinphoneRegistrationOk) {
        // Registering anyway: probe a period after it is back.
        if (!probe.waiting)
            probe.next = now + std::chrono::seconds(periodS);
        return;
    }
    Account account;
    if (!accountOf(config, &account))
        return;
    if (!probe.waiting) {
        if (now < probe.next || !openProbe())
            return;
        startProbe(account);
        return;
    }
    char buffer[4096];
    for (int i = 0; i < 16 && probe.waiting; ++i) {
        const ssize_t got = ::recv(probe.fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break; // nothing more, or the server's port is closed (no answer)
        // Anything larger than a few headers is no answer of ours.
        if (got < static_cast<ssize_t>(sizeof buffer))
            takeAnswer(parseAnswer(QByteArray(buffer, static_cast<int>(got))), account, periodS);
    }
    if (!probe.waiting)
        return;
    if (now - probe.sentAt > answerWait) {
        // No answer: the server is down or unreachable. The next probe
        // that is answered tells whether it still holds the registration.
        probe.silent = true;
        probe.nonce.clear();
        closeProbe();
        probe.next = now + std::chrono::seconds(periodS < 5 ? periodS : 5);
        return;
    }
    if (now >= probe.resend && probe.resends < 3) {
        ::send(probe.fd, probe.lastRequest.constData(), probe.lastRequest.size(), MSG_NOSIGNAL);
        ++counts.messagesSent;
        ++probe.resends;
        probe.resend = now + std::chrono::milliseconds(500 << probe.resends);
    }
}

void clearLiveness() {
    closeProbe();
    probe.haveServer = false;
    probe.serverAddress.clear();
}

EngineLivenessCounts engineLivenessCounts() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    return counts;
}

} // namespace corvid
