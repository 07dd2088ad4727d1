// Registration that heals itself: retries with back-off after a failure, a
// new REGISTER whenever the engine's SIP socket moved to another port (or
// the network changed), and the credentials of a removed account kept until
// its un-REGISTER has been answered.
#include "engine_handlers.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace corvid {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto firstRetryDelay = std::chrono::seconds(1);
constexpr auto longestRetryDelay = std::chrono::seconds(60);
// A removed account's credentials are kept this long at most for the
// challenge of its un-REGISTER.
constexpr auto credentialsKeptFor = std::chrono::seconds(10);
constexpr unsigned stepsPerPortCheck = 43; // about one second of engine steps
// Address changes come in bursts (an interface gets several addresses, a
// namespace is set up): one new REGISTER once the burst is over.
constexpr auto addressChangeSettle = std::chrono::milliseconds(500);

// All under engineLock.
struct Healing {
    Clock::duration retryDelay = firstRetryDelay;
    Clock::time_point retryAt{};
    bool retryPending = false;
    LinphoneReason lastReason = LinphoneReasonNone;
    int lastStatus = 0;
    unsigned wrongPasswordStreak = 0;
    int registeredFromPort = 0; // the engine's SIP port when the server last accepted
    unsigned stepsSincePortCheck = 0;
};
Healing healing;

// The kernel's notices of IPv4 addresses that come and go (the engine's own
// network watch is off: it is too easily misled). Under engineLock.
struct AddressWatch {
    int fd = -1;
    bool opened = false;
    bool changed = false;
    Clock::time_point lastChange{};
};
AddressWatch addressWatch;

void openAddressWatch() {
    addressWatch.opened = true;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    addressWatch.fd = fd;
}

// True once a burst of address changes has settled.
bool addressesChanged() {
    if (!addressWatch.opened)
        openAddressWatch();
    if (addressWatch.fd < 0)
        return false;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::recv(addressWatch.fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break; // nothing more (or the notices overflowed: the next ones still come)
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, got);
             message = NLMSG_NEXT(message, got)) {
            if (message->nlmsg_type == RTM_NEWADDR || message->nlmsg_type == RTM_DELADDR) {
                addressWatch.changed = true;
                addressWatch.lastChange = Clock::now();
            }
        }
    }
    if (!addressWatch.changed || Clock::now() - addressWatch.lastChange < addressChangeSettle)
        return false;
    addressWatch.changed = false;
    return true;
}

struct KeptCredentials {
    LinphoneAuthInfo* auth = nullptr; // our own reference
    LinphoneProxyConfig* config = nullptr; // the removed account (compared only, never used)
    Clock::time_point until{};
};
std::vector<KeptCredentials> keptCredentials;

int currentUdpPort() {
    LinphoneTransports* transports = linphone_core_get_transports_used(core);
    const int port = transports ? linphone_transports_get_udp_port(transports) : 0;
    if (transports)
        linphone_transports_unref(transports);
    return port;
}

bool usernameInUse(const char* username) {
    if (!username)
        return false;
    for (const bctbx_list_t* it = linphone_core_get_proxy_config_list(core); it; it = it->next) {
        const LinphoneAddress* identity =
            linphone_proxy_config_get_identity_address(static_cast<LinphoneProxyConfig*>(it->data));
        const char* user = identity ? linphone_address_get_username(identity) : nullptr;
        if (user && std::strcmp(user, username) == 0)
            return true;
    }
    return false;
}

void dropCredentials(KeptCredentials& kept) {
    // A later sign-in of the same number uses the same record: it stays.
    if (core && !usernameInUse(linphone_auth_info_get_username(kept.auth))) {
        if (const LinphoneAuthInfo* found = linphone_core_find_auth_info(
                core, linphone_auth_info_get_realm(kept.auth), linphone_auth_info_get_username(kept.auth),
                linphone_auth_info_get_domain(kept.auth)))
            linphone_core_remove_auth_info(core, found);
    }
    linphone_auth_info_unref(kept.auth);
    kept.auth = nullptr;
}

void scheduleRetry() {
    healing.retryAt = Clock::now() + healing.retryDelay;
    healing.retryPending = true;
    healing.retryDelay = std::min<Clock::duration>(healing.retryDelay * 2, longestRetryDelay);
}

bool wrongPassword(LinphoneReason reason) {
    return reason == LinphoneReasonUnauthorized || reason == LinphoneReasonForbidden;
}

} // namespace

void networkChanged();

void onRegistrationState(LinphoneCore* lc, LinphoneProxyConfig* config, LinphoneRegistrationState state,
                         const char*) {
    if (state == LinphoneRegistrationCleared || state == LinphoneRegistrationFailed) {
        // The un-REGISTER of a removed account has its answer: its
        // credentials may go.
        for (KeptCredentials& kept : keptCredentials)
            if (kept.config == config && kept.auth)
                kept.until = Clock::now();
    }
    if (!lc || config != linphone_core_get_default_proxy_config(lc))
        return;
    switch (state) {
    case LinphoneRegistrationOk:
        healing.retryPending = false;
        healing.retryDelay = firstRetryDelay;
        healing.lastReason = LinphoneReasonNone;
        healing.lastStatus = 0;
        healing.wrongPasswordStreak = 0;
        healing.registeredFromPort = currentUdpPort();
        break;
    case LinphoneRegistrationFailed: {
        healing.lastReason = linphone_proxy_config_get_error(config);
        const LinphoneErrorInfo* error = linphone_proxy_config_get_error_info(config);
        healing.lastStatus = error ? linphone_error_info_get_protocol_code(error) : 0;
        // A transport error (nothing listens, the connection broke) comes
        // as a 503 the engine makes up itself: no server said anything.
        const char* phrase = error ? linphone_error_info_get_phrase(error) : nullptr;
        if (phrase && qstricmp(phrase, "io error") == 0)
            healing.lastStatus = 0;
        if (wrongPassword(healing.lastReason))
            ++healing.wrongPasswordStreak;
        else
            healing.wrongPasswordStreak = 0;
        healing.registeredFromPort = 0;
        engineNoteRegistrationFailure(config);
        scheduleRetry();
        break;
    }
    default:
        break;
    }
}

void registrationAccountChanged() {
    healing = Healing{};
}

void keepCredentialsUntilUnregistered(LinphoneProxyConfig* removed, const LinphoneAuthInfo* auth, bool registered) {
    if (!auth)
        return;
    KeptCredentials kept;
    kept.auth = linphone_auth_info_ref(const_cast<LinphoneAuthInfo*>(auth));
    kept.config = removed;
    kept.until = Clock::now() + credentialsKeptFor;
    // Without a binding there is no un-REGISTER to wait for: the record goes now.
    if (!registered) {
        dropCredentials(kept);
        return;
    }
    keptCredentials.push_back(kept);
}

void replaceKeptCredentials(const char* username) {
    for (KeptCredentials& kept : keptCredentials) {
        const char* user = kept.auth ? linphone_auth_info_get_username(kept.auth) : nullptr;
        if (!user || !username || std::strcmp(user, username) != 0)
            continue;
        if (const LinphoneAuthInfo* found = linphone_core_find_auth_info(
                core, linphone_auth_info_get_realm(kept.auth), user, linphone_auth_info_get_domain(kept.auth)))
            linphone_core_remove_auth_info(core, found);
        linphone_auth_info_unref(kept.auth);
        kept.auth = nullptr;
    }
    std::erase_if(keptCredentials, [](const KeptCredentials& kept) { return !kept.auth; });
}

bool unregisterPending() {
    return std::any_of(keptCredentials.begin(), keptCredentials.end(),
                       [](const KeptCredentials& kept) { return kept.auth && kept.until > Clock::now(); });
}

void healRegistration() {
    if (!core)
        return;
    const auto now = Clock::now();
    for (KeptCredentials& kept : keptCredentials)
        if (kept.auth && kept.until <= now)
            dropCredentials(kept);
    std::erase_if(keptCredentials, [](const KeptCredentials& kept) { return !kept.auth; });

    LinphoneProxyConfig* config = linphone_core_get_default_proxy_config(core);
    if (!config || !linphone_proxy_config_register_enabled(config))
        return;
    const LinphoneRegistrationState state = linphone_proxy_config_get_state(config);
    if (healing.retryPending && now >= healing.retryAt && state != LinphoneRegistrationProgress) {
        healing.retryPending = false;
        linphone_proxy_config_refresh_register(config);
        return;
    }
    if (addressesChanged()) {
        networkChanged();
        return;
    }
    if (++healing.stepsSincePortCheck < stepsPerPortCheck)
        return;
    healing.stepsSincePortCheck = 0;
    // The engine opens its SIP socket anew after some network changes, on a
    // new random port. The server only reaches the client at the Contact of
    // its last REGISTER: register again from the new port at once.
    if (state == LinphoneRegistrationOk && healing.registeredFromPort != 0 &&
        currentUdpPort() != healing.registeredFromPort) {
        healing.registeredFromPort = 0;
        linphone_proxy_config_refresh_register(config);
    }
}

LinphoneConfig* unregisterAtShutdown(std::chrono::milliseconds bound) {
    LinphoneConfig* file = nullptr;
    LinphoneProxyConfig* config = linphone_core_get_default_proxy_config(core);
    if (config && linphone_proxy_config_register_enabled(config) &&
        linphone_proxy_config_get_state(config) == LinphoneRegistrationOk) {
        // Switching registration off sends the un-REGISTER; the saved account
        // gets its switch back once the engine has written its file.
        linphone_proxy_config_edit(config);
        linphone_proxy_config_enable_register(config, FALSE);
        linphone_proxy_config_done(config);
        file = linphone_config_ref(linphone_core_get_config(core));
    } else {
        config = nullptr;
    }
    const auto deadline = Clock::now() + bound;
    const auto answered = [config] {
        if (config) {
            const LinphoneRegistrationState state = linphone_proxy_config_get_state(config);
            if (state != LinphoneRegistrationCleared && state != LinphoneRegistrationFailed &&
                state != LinphoneRegistrationNone)
                return false;
        }
        return !unregisterPending();
    };
    while (!answered() && Clock::now() < deadline) {
        linphone_core_iterate(core);
        healRegistration();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return file;
}

void restoreRegistrationSwitch(LinphoneConfig* file) {
    if (!file)
        return;
    // The default account is the engine's first proxy section that names an
    // identity; liblinphone wrote it with registration off.
    for (int index = 0;; ++index) {
        const std::string section = "proxy_" + std::to_string(index);
        if (!linphone_config_has_section(file, section.c_str()))
            break;
        if (linphone_config_get_int(file, section.c_str(), "reg_sendregister", 1) == 0) {
            linphone_config_set_int(file, section.c_str(), "reg_sendregister", 1);
            break;
        }
    }
    linphone_config_sync(file);
    linphone_config_unref(file);
}

void clearRegistrationHealing() {
    if (addressWatch.fd >= 0)
        ::close(addressWatch.fd);
    addressWatch = AddressWatch{};
    for (KeptCredentials& kept : keptCredentials)
        if (kept.auth)
            linphone_auth_info_unref(kept.auth);
    keptCredentials.clear();
    healing = Healing{};
}

EngineRegistration registrationOf(LinphoneProxyConfig* config, unsigned account) {
    EngineRegistration r;
    r.account = account;
    if (!config)
        return r;
    r.problem = EngineLineProblem::None;
    r.wrongPasswordStreak = healing.wrongPasswordStreak;
    const LinphoneRegistrationState state = linphone_proxy_config_get_state(config);
    if (state == LinphoneRegistrationOk) {
        r.state = EngineLineState::Registered;
        r.wrongPasswordStreak = 0;
        return r;
    }
    if (healing.lastReason != LinphoneReasonNone || healing.retryPending) {
        r.problem = registrationProblem(healing.lastReason, healing.lastStatus);
        r.statusCode = healing.lastStatus;
    }
    // Once an attempt failed the line is offline until one succeeds, also
    // while the next attempt is on its way.
    r.state = state == LinphoneRegistrationFailed || healing.lastReason != LinphoneReasonNone
                  ? EngineLineState::Offline
                  : EngineLineState::Registering;
    if (state == LinphoneRegistrationCleared || (state == LinphoneRegistrationNone && !healing.retryPending &&
                                                 !linphone_proxy_config_register_enabled(config))) {
        r.state = EngineLineState::Offline;
        r.problem = EngineLineProblem::NoAccount;
    }
    return r;
}

void engineNetworkChanged() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (core)
        networkChanged();
}

void networkChanged() {
    // The engine drops its transactions and connections and registers again
    // from the socket it now has; a back-off in progress starts over.
    linphone_core_set_network_reachable(core, FALSE);
    linphone_core_set_network_reachable(core, TRUE);
    healing.retryDelay = firstRetryDelay;
    healing.registeredFromPort = 0;
    if (LinphoneProxyConfig* config = linphone_core_get_default_proxy_config(core))
        if (linphone_proxy_config_get_state(config) != LinphoneRegistrationProgress)
            linphone_proxy_config_refresh_register(config);
}

} // namespace corvid
