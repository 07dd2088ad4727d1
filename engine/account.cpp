// SIP account registration and call control.
#include "engine_handlers.h"

#include "deployment.h"
#include "text.h"

#include <QList>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace corvid {

extern int pendingInviteSlot;

namespace {

QByteArray serverAddressOverride;
unsigned accountGeneration = 0; // under engineLock
const EngineRegistration* registrationOverride = nullptr;

// A call the window hung up, held (one reference) until the engine steps
// end it at `due`. Under engineLock.
struct PendingHangUp {
    LinphoneCall* call;
    std::chrono::steady_clock::time_point due;
};
std::vector<PendingHangUp> pendingHangUps;
constexpr std::chrono::milliseconds hangUpWait(3000);

bool hangUpPending(LinphoneCall* call) {
    return std::any_of(pendingHangUps.begin(), pendingHangUps.end(),
                       [call](const PendingHangUp& hangUp) { return hangUp.call == call; });
}

bool isEnded(LinphoneCall* call) {
    const LinphoneCallState state = linphone_call_get_state(call);
    return state == LinphoneCallStateEnd || state == LinphoneCallStateReleased ||
           state == LinphoneCallStateError;
}

} // namespace

QByteArray sipIdentity(const QString& mobile) {
    const Deployment d = deployment();
    return "sip:" + toAnsi(mobile) + "@" + toAnsi(d.sipDomain) + ":" + QByteArray::number(d.sipPort);
}

void engineSetOutboundRoute(const QString& route) {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    serverAddressOverride = toAnsi(route);
}

namespace {

void registerAccount(const QString& mobile, const QString& password, bool accountChanged) {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core)
        return;
    bool hasData = false;
    findEngineConfig(&hasData);
    // The engine writes well over 250 bytes of its own settings before any
    // account exists, so the size alone does not mean an account was saved:
    // keep the restored account only when the engine really restored one.
    if (!accountChanged && hasData && linphone_core_get_proxy_config_list(core))
        return;

    const QByteArray identity = sipIdentity(mobile);
    LinphoneAddress* address = linphone_address_new(identity.constData());
    if (address) {
        const char* domain = linphone_address_get_domain(address);
        const QByteArray realm = domain ? QByteArray(domain) : QByteArray();
        const char* user = linphone_address_get_username(address);
        // The engine gets the digest hash only: its file never holds the password.
        const QByteArray ha1 = engineHa1(user ? QByteArray(user) : QByteArray(), realm, toAnsi(password));
        LinphoneAuthInfo* auth = linphone_auth_info_new_for_algorithm(user, nullptr, nullptr, ha1.constData(),
                                                                      realm.constData(), nullptr, "MD5");
        replaceKeptCredentials(linphone_address_get_username(address));
        if (auth) {
            linphone_core_add_auth_info(core, auth);
            linphone_auth_info_unref(auth);
        }
    }

    const bctbx_list_t* configs = linphone_core_get_proxy_config_list(core);
    const bool edited = configs != nullptr;
    LinphoneProxyConfig* config = edited ? static_cast<LinphoneProxyConfig*>(configs->data)
                                         : linphone_core_create_proxy_config(core);
    if (edited)
        linphone_proxy_config_edit(config);

    const QByteArray server =
        engineRegistrarAddress(serverAddressOverride.isEmpty() ? identity : serverAddressOverride);
    const bool ok = config && linphone_proxy_config_set_server_addr(config, server.constData()) == 0 &&
                    address && linphone_proxy_config_set_identity_address(config, address) == 0;
    if (address)
        linphone_address_unref(address);
    if (!ok) {
        if (edited)
            linphone_proxy_config_done(config); // the engine owns it: close the edit, keep it
        else if (config)
            linphone_proxy_config_unref(config);
        return;
    }
    // Registered every 3600 s unless the engine configuration sets the
    // engine's own default period ([proxy_default_values] reg_expires).
    // liblinphone refreshes the registration within each period, which is
    // also how a server that restarted and lost it gets it back.
    linphone_proxy_config_expires(
        config, linphone_config_get_int(linphone_core_get_config(core), "proxy_default_values", "reg_expires", 3600));
    linphone_proxy_config_set_dial_escape_plus(config, TRUE);
    linphone_proxy_config_enable_register(config, TRUE);
    if (edited) {
        linphone_proxy_config_done(config);
    } else if (linphone_core_add_proxy_config(core, config) != 0) {
        linphone_proxy_config_unref(config); // refused: nothing holds it any more
        return;
    }
    linphone_core_set_default_proxy_config(core, config);
    if (!edited)
        linphone_proxy_config_unref(config); // the engine holds its own reference
}

// The registrar address of the default account and its identity (whose host
// and port name the SIP server too; the same address unless an outbound
// route is set); empty without an account.
QList<QByteArray> serverAddresses() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneProxyConfig* config = core ? linphone_core_get_default_proxy_config(core) : nullptr;
    if (!config)
        return {};
    QList<QByteArray> addresses;
    if (const char* server = linphone_proxy_config_get_server_addr(config))
        addresses << QByteArray(server);
    if (const LinphoneAddress* identity = linphone_proxy_config_get_identity_address(config)) {
        char* text = linphone_address_as_string_uri_only(identity);
        if (text)
            addresses << QByteArray(text);
        ortp_free(text);
    }
    return addresses;
}

} // namespace

void engineRegisterAccount(const QString& mobile, const QString& password, bool accountChanged) {
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        ++accountGeneration;
        registrationAccountChanged();
    }
    registerAccount(mobile, password, accountChanged);
    {
        // An account the engine holds already, after a refusal (the number
        // signs in again with the right password): the engine sees nothing
        // new in it and would not try again by itself.
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        LinphoneProxyConfig* config = core ? linphone_core_get_default_proxy_config(core) : nullptr;
        if (config) {
            const LinphoneRegistrationState state = linphone_proxy_config_get_state(config);
            if (state == LinphoneRegistrationFailed || state == LinphoneRegistrationCleared)
                linphone_proxy_config_refresh_register(config);
        }
    }
    // From now on only the registrar's requests reach the engine (also for an
    // account the engine restored from its file).
    const QList<QByteArray> servers = serverAddresses();
    if (!servers.isEmpty()) {
        engineTrustServers(servers);
        engineWatchRegistrar(servers.first());
    }
}

void engineTrustDeploymentServer() {
    const Deployment d = deployment();
    QList<QByteArray> servers{"sip:" + toAnsi(d.sipDomain) + ":" + QByteArray::number(d.sipPort)};
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        if (!serverAddressOverride.isEmpty())
            servers.prepend(serverAddressOverride);
    }
    engineTrustServers(servers);
}

void engineRemoveAccount() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    ++accountGeneration;
    if (!core)
        return;
    registrationAccountChanged();
    LinphoneProxyConfig* config = linphone_core_get_default_proxy_config(core);
    if (!config)
        return;
    // The engine un-REGISTERs the account it removes; the server challenges
    // that request like any other, so the credentials stay until it is
    // answered (healRegistration drops them then).
    const bctbx_list_t* auths = linphone_core_get_auth_info_list(core);
    LinphoneAuthInfo* auth = auths ? linphone_auth_info_ref(static_cast<LinphoneAuthInfo*>(auths->data)) : nullptr;
    const bool registered = linphone_proxy_config_get_state(config) == LinphoneRegistrationOk;
    linphone_core_remove_proxy_config(core, config);
    keepCredentialsUntilUnregistered(config, auth, registered);
    if (auth)
        linphone_auth_info_unref(auth);
}

EngineLineProblem registrationProblem(LinphoneReason reason, int status) {
    // An unanswered REGISTER ends in the 408 its own transaction makes up.
    if (status == 408)
        return EngineLineProblem::Unreachable;
    switch (reason) {
    case LinphoneReasonNone:
        return EngineLineProblem::None;
    case LinphoneReasonNoResponse:
    case LinphoneReasonIOError:
    case LinphoneReasonNotAnswered:
    case LinphoneReasonUnknown:
        return status > 0 ? EngineLineProblem::Refused : EngineLineProblem::Unreachable;
    case LinphoneReasonForbidden:
    case LinphoneReasonUnauthorized:
        return EngineLineProblem::WrongPassword;
    default:
        return EngineLineProblem::Refused;
    }
}

void engineOverrideRegistration(const EngineRegistration* registration) {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    registrationOverride = registration;
}

EngineRegistration engineRegistration() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (registrationOverride)
        return *registrationOverride;
    return registrationOf(core ? linphone_core_get_default_proxy_config(core) : nullptr, accountGeneration);
}

QString engineRegistrationState() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneProxyConfig* config = core ? linphone_core_get_default_proxy_config(core) : nullptr;
    if (!config)
        return {};
    return QString::fromLatin1(linphone_registration_state_to_string(linphone_proxy_config_get_state(config)));
}

void enginePlaceCall(int slot, const QString& dialString) {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core || slot < 0 || slot >= incomingCallSlot || callSlots[slot])
        return;
    const QByteArray target = toAnsi(dialString);
    pendingInviteSlot = slot;
    LinphoneCall* call = linphone_core_invite(core, target.constData());
    pendingInviteSlot = -1;
    if (!call || isEnded(call))
        return;
    callSlots[slot] = call;
    linphone_call_set_user_data(call, reinterpret_cast<void*>(static_cast<std::intptr_t>(slot)));
}

void engineAnswerCall() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core || !callSlots[incomingCallSlot])
        return;
    linphone_core_accept_call(core, callSlots[incomingCallSlot]); // a refusal changes nothing
}

void engineTerminateCall(int slot) {
    if (slot < 0 || slot > incomingCallSlot)
        return;
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneCall* call = callSlots[slot];
    if (!core || !call || hangUpPending(call))
        return;
    // The engine steps end it; until then the call stays on its line, as
    // it did while the hang-up waited here.
    linphone_call_ref(call);
    const auto wait = slot < incomingCallSlot ? hangUpWait : std::chrono::milliseconds(0);
    pendingHangUps.push_back({call, std::chrono::steady_clock::now() + wait});
}

void letGoOfHungUpCall(LinphoneCall* call) {
    if (call && hangUpPending(call))
        linphone_call_set_user_data(call, reinterpret_cast<void*>(static_cast<std::intptr_t>(releasedCallLine)));
}

void runHangUps(bool all) {
    if (pendingHangUps.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    // Taken out before the engine runs: a terminate reports states that may
    // lead back here.
    std::vector<PendingHangUp> due;
    for (auto it = pendingHangUps.begin(); it != pendingHangUps.end();) {
        if (all || it->due <= now) {
            due.push_back(*it);
            it = pendingHangUps.erase(it);
        } else {
            ++it;
        }
    }
    for (const PendingHangUp& hangUp : due) {
        // The other side may have ended it during the wait.
        if (core && !isEnded(hangUp.call))
            linphone_core_terminate_call(core, hangUp.call);
        linphone_call_unref(hangUp.call);
    }
}

size_t pendingHangUpCount() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    return pendingHangUps.size();
}

} // namespace corvid
