// What protects the engine's traffic and secrets: the authorities the SIP
// server's certificate is checked against, media encryption, the account's
// digest hash in place of its password, and the engine's files kept private.
//
// Over TLS the SDP carries the SRTP keys, so media encryption is mandatory
// there: a call whose answer has no usable key fails instead of going out as
// clear RTP. Over udp and tcp the SDP travels in the clear, keys in it would
// protect nothing, and media stays as operators without TLS expect it.
#include "engine_handlers.h"

#include "deployment.h"

#include <QCryptographicHash>
#include <QFile>

#include <linphone/logging.h>

#include <bctoolbox/logging.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvid {

namespace {

constexpr const char* systemAuthorities = "/etc/ssl/certs/ca-certificates.crt";

// Under engineLock: whether this start already said the server's
// certificate was refused (once per start is enough).
bool certificateRefusalSaid = false;
// Under engineLock: the last failed registration was a refused certificate.
bool certificateRefused = false;

std::mutex tlsFailureLock;
QByteArray tlsFailure; // under tlsFailureLock
LinphoneLoggingServiceCbs* tlsWatch = nullptr;

// Under tlsFailureLock: the verification flags of the certificates of the
// handshake in progress ("not-trusted", "expired", "CN-mismatch", ...).
QByteArray certificateFlags;

// The TLS layer's reports of a handshake, read in memory and never written:
// per certificate of the chain "Found certificate depth=[N], flags=[...]",
// then "SSL handshake failed : <reason>" when it refused one.
void onLogMessage(LinphoneLoggingService*, const char* domain, LinphoneLogLevel level, const char* message) {
    if (!domain || !message || std::strcmp(domain, "belle-sip") != 0)
        return;
    static constexpr char found[] = "Found certificate depth=[";
    static constexpr char failed[] = "SSL handshake failed : ";
    if (level == LinphoneLogLevelMessage && std::strncmp(message, found, sizeof found - 1) == 0) {
        const char* flags = std::strstr(message, "flags=[");
        const char* end = flags ? std::strchr(flags, ']') : nullptr;
        if (!end)
            return;
        const QByteArray these = QByteArray(flags + 7, static_cast<int>(end - flags - 7)).simplified();
        std::lock_guard<std::mutex> lock(tlsFailureLock);
        // A chain that checks has no flags: what is kept belongs to the
        // next refusal.
        if (!these.isEmpty() && !certificateFlags.contains(these))
            certificateFlags += (certificateFlags.isEmpty() ? "" : " ") + these;
        return;
    }
    const char* at = level == LinphoneLogLevelError ? std::strstr(message, failed) : nullptr;
    if (!at)
        return;
    std::lock_guard<std::mutex> lock(tlsFailureLock);
    const QByteArray reason = QByteArray(at + sizeof failed - 1).left(300).simplified();
    // Only a certificate's refusal counts: a server that closes in the
    // middle of the handshake is merely unreachable.
    if (!certificateFlags.isEmpty())
        tlsFailure = reason + " (" + certificateFlags.left(200) + ")";
    else if (reason.startsWith("X509"))
        tlsFailure = reason;
    certificateFlags.clear();
}

// Creates the file owner-only when missing and takes group and other access
// away from one that exists, without touching its content.
void keepPrivate(const QByteArray& path) {
    if (path.isEmpty())
        return;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

} // namespace

QByteArray engineHa1(const QByteArray& user, const QByteArray& realm, const QByteArray& password) {
    return QCryptographicHash::hash(user + ":" + realm + ":" + password, QCryptographicHash::Md5).toHex();
}

void engineKeepConfigPrivate() {
    keepPrivate(engineConfigPath);
}

void engineSetUpSecurity() {
    const Deployment d = deployment();
    const bool tls = d.sipTransport == "tls";
    const QByteArray authorities = d.caFile.isEmpty() ? QByteArray(systemAuthorities) : QFile::encodeName(d.caFile);
    linphone_core_set_root_ca(core, authorities.constData());
    linphone_core_verify_server_certificates(core, TRUE);
    linphone_core_verify_server_cn(core, TRUE);
    certificateRefusalSaid = false;
    certificateRefused = false;
    // Over TLS the TLS layer's own reports tell why a certificate was
    // refused; nothing of the engine is reported otherwise.
    bctbx_set_log_level_mask("belle-sip", tls ? BCTBX_LOG_MESSAGE | BCTBX_LOG_ERROR : 0);
    engineTakeTlsFailure();

    linphone_core_set_media_encryption(core, tls ? LinphoneMediaEncryptionSRTP : LinphoneMediaEncryptionNone);
    linphone_core_set_media_encryption_mandatory(core, tls ? TRUE : FALSE);
    // No ZRTP: see the engine's README (capability negotiation).
    linphone_core_enable_capability_negociation(core, FALSE);
    linphone_core_set_zrtp_secrets_file(core, nullptr);
}

void engineWatchTlsFailures() {
    if (tlsWatch)
        return;
    tlsWatch = linphone_factory_create_logging_service_cbs(linphone_factory_get());
    linphone_logging_service_cbs_set_log_message_written(tlsWatch, onLogMessage);
    linphone_logging_service_add_callbacks(linphone_logging_service_get(), tlsWatch);
}

QByteArray engineTakeTlsFailure() {
    std::lock_guard<std::mutex> lock(tlsFailureLock);
    QByteArray reason;
    reason.swap(tlsFailure);
    return reason;
}

bool engineCertificateRefused() { return certificateRefused; }

bool engineSignallingTls() {
    LinphoneTransports* transports = core ? linphone_core_get_transports(core) : nullptr;
    if (!transports)
        return false;
    const bool tlsOnly = linphone_transports_get_tls_port(transports) != 0 &&
                         linphone_transports_get_udp_port(transports) == 0 &&
                         linphone_transports_get_tcp_port(transports) == 0;
    linphone_transports_unref(transports);
    return tlsOnly;
}

void engineStoreOnlyHa1() {
    // An earlier version handed the engine the clear password, which it kept
    // in its file: each such record becomes its digest hash.
    bool changed = false;
    for (;;) {
        const LinphoneAuthInfo* found = nullptr;
        for (const bctbx_list_t* it = linphone_core_get_auth_info_list(core); it; it = it->next) {
            auto* auth = static_cast<const LinphoneAuthInfo*>(it->data);
            const char* password = linphone_auth_info_get_password(auth);
            if (password && *password) {
                found = auth;
                break;
            }
        }
        if (!found)
            break;
        LinphoneAuthInfo* replacement = linphone_auth_info_clone(found);
        const char* user = linphone_auth_info_get_username(found);
        const char* userid = linphone_auth_info_get_userid(found);
        const char* realm = linphone_auth_info_get_realm(found);
        const char* domain = linphone_auth_info_get_domain(found);
        const QByteArray digestUser = userid && *userid ? QByteArray(userid) : QByteArray(user ? user : "");
        const QByteArray digestRealm = realm && *realm ? QByteArray(realm) : QByteArray(domain ? domain : "");
        if (!linphone_auth_info_get_ha1(found) || !*linphone_auth_info_get_ha1(found))
            linphone_auth_info_set_ha1(
                replacement, engineHa1(digestUser, digestRealm, linphone_auth_info_get_password(found)).constData());
        linphone_auth_info_set_password(replacement, nullptr);
        linphone_auth_info_set_algorithm(replacement, "MD5");
        if (!realm || !*realm)
            linphone_auth_info_set_realm(replacement, digestRealm.constData());
        linphone_core_remove_auth_info(core, found);
        linphone_core_add_auth_info(core, replacement);
        linphone_auth_info_unref(replacement);
        changed = true;
    }
    if (!changed)
        return;
    LinphoneConfig* file = linphone_core_get_config(core);
    // Also the [auth_info_N] sections: the engine writes its list anew on
    // sync, but a stale key of a section it rewrites would stay.
    for (int index = 0;; ++index) {
        const std::string section = "auth_info_" + std::to_string(index);
        if (!linphone_config_has_section(file, section.c_str()))
            break;
        linphone_config_clean_entry(file, section.c_str(), "passwd");
    }
    linphone_config_sync(file);
}

void engineNoteRegistrationFailure(LinphoneProxyConfig* config) {
    certificateRefused = false;
    if (deployment().sipTransport != "tls" || linphone_proxy_config_get_error(config) != LinphoneReasonIOError)
        return;
    const QByteArray reason = engineTakeTlsFailure();
    certificateRefused = !reason.isEmpty();
    if (!certificateRefused || certificateRefusalSaid)
        return;
    certificateRefusalSaid = true;
    QByteArray server;
    if (const char* address = linphone_proxy_config_get_server_addr(config)) {
        if (LinphoneAddress* parsed = linphone_address_new(address)) {
            const char* host = linphone_address_get_domain(parsed);
            const int port = linphone_address_get_port(parsed);
            server = QByteArray(host ? host : "") + ":" + QByteArray::number(port > 0 ? port : 5061);
            linphone_address_unref(parsed);
        }
    }
    std::fprintf(stderr, "corvid: SIP server certificate of %s not accepted: %s\n", server.constData(),
                 reason.constData());
}

} // namespace corvid
