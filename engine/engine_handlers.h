#pragma once
// The engine's table of event handlers and the pieces of the engine context
// that only the adaptor (and its tests) use.
#include "engine.h"

#include <linphone/core.h>

#include <chrono>
#include <string>
#include <thread>

namespace corvid {

extern LinphoneCoreVTable engineHandlers;

// Single-instance channel: "corvid-<USER>" (or "corvid") in a private folder.
extern std::string instancePipeName;
extern int instancePipe; // listening socket, -1 when none
extern std::atomic<bool> instancePipeRunning;
extern std::thread instancePipeThread;

// Name of the single-instance channel for the current $USER.
std::string instanceChannelName();
bool instanceCheck();
void stopInstancePipe();

void iterationTick(unsigned timerId, std::uintptr_t user);
// Called after each engine step (engineLock held): once the engine has had
// no call for a while after one, the allocator's free memory is given back.
void engineReleaseIdleMemory();
// ---- Audio (audio.cpp) ---------------------------------------------------------------

// At start (engineLock held): playback at 0 dB, 20 ms packets, the
// deployment's audio_codecs, and the sound server's cards (files when there
// is no sound server, or with [sound] corvid_use_files=1).
void engineSetUpAudio();
// Offers these codecs (engine names, any case) in this order and switches
// every other one off; unknown names are skipped, and when none is known the
// default list is used. Opus is offered with in-band FEC. engineLock held.
void engineSetAudioCodecs(const QStringList& names);
// While one exists, sound server connections made by this process carry
// media.role=phone (libpulse reads PULSE_PROP_media.role when a connection
// is made; the engine makes its connection while it finds its cards). The
// variable is set back when it ends, so the desktop's own sounds (the key
// sound) keep their usual role. Changes the environment, which glibc does
// not guard against other threads: the engine makes one only around
// linphone_core_new, where no other thread of the program makes a sound
// server connection. A reload of the cards keeps the connection and needs
// none.
class PhoneStreamRole {
public:
    PhoneStreamRole();
    ~PhoneStreamRole();
    PhoneStreamRole(const PhoneStreamRole&) = delete;
    PhoneStreamRole& operator=(const PhoneStreamRole&) = delete;
    static constexpr const char* variable = "PULSE_PROP_media.role";

private:
    bool hadValue_ = false;
    std::string previous_;
};

// Ring and ringback files from "<folder>/sound/" (engineLock held).
void engineSetSounds(const QString& executableFolder);
void* engineWaiting(LinphoneCore* lc, void* context, LinphoneWaitingState state,
                    const char* purpose, float progress);

// User data of a hung-up call whose line the window has let go of
// (engineReleaseLine during the hang-up's wait): its states reach no line.
inline constexpr int releasedCallLine = engineCallSlotCount;
// engineLock held: when the call waits for its hang-up, none of its later
// states reaches its line any more.
void letGoOfHungUpCall(LinphoneCall* call);
// Every engine step (engineLock held): ends the calls handed over by
// engineTerminateCall whose wait is over; with all, every one at once (at
// shutdown, before the engine goes).
void runHangUps(bool all);
// Calls handed over by engineTerminateCall that the steps have not ended yet.
size_t pendingHangUpCount();

void onCallState(LinphoneCore* lc, LinphoneCall* call, LinphoneCallState state, const char* message);
void onRegistrationState(LinphoneCore* lc, LinphoneProxyConfig* proxy,
                         LinphoneRegistrationState state, const char* message);
void onPresence(LinphoneCore* lc, LinphoneFriend* buddy);
void onSubscriptionRequest(LinphoneCore* lc, LinphoneFriend* buddy, const char* url);
void onSubscribeReceived(LinphoneCore* lc, LinphoneEvent* event, const char* name, const LinphoneContent* body);
void onAuthRequested(LinphoneCore* lc, const char* realm, const char* username, const char* domain);
void onTextReceived(LinphoneCore* lc, LinphoneChatRoom* room, const LinphoneAddress* from,
                    const char* message);
void onMessageReceived(LinphoneCore* lc, LinphoneChatRoom* room, LinphoneChatMessage* message);
// After each engine step: deletes the chat rooms the engine made for the
// messages of that step (engineLock held).
void dropReceivedChatRooms();
// At shutdown, before the engine goes: the rooms and the kept messages.
void clearReceivedMessages();
void onDtmf(LinphoneCore* lc, LinphoneCall* call, int digit);
void onEncryptionChanged(LinphoneCore* lc, LinphoneCall* call, bool_t on, const char* token);
void onNotify(LinphoneCore* lc, LinphoneEvent* event, const char* eventName, const LinphoneContent* body);
void onEngineText(LinphoneCore* lc, const char* text);
void onDisplayUrl(LinphoneCore* lc, const char* text, const char* url);

// Takes SIP datagrams only from these servers ("sip:host:port", or any SIP
// address whose host and port name one): resolves them (caller's thread, no
// engineLock needed) and gives the engine's SIP socket a filter on the real
// source of each datagram.
void engineTrustServers(const QList<QByteArray>& serverAddresses);
// Every engine step (engineLock held): about once a second, gives the filter
// again to a SIP socket the engine has opened anew.
void checkSourceFilter();
// At shutdown, before the engine goes (engineLock held).
void clearSourceFilter();

// ---- Transport and liveness (liveness.cpp) ----------------------------------------

// At start (engineLock held): the engine's transport from the deployment's
// sip_transport. udp: a random local UDP port; tcp and tls: outgoing
// connections only, no listening port.
void engineSetTransport();
// The registrar address with ";transport=tcp" or ";transport=tls" when the
// deployment asks for that transport.
QByteArray engineRegistrarAddress(const QByteArray& address);
// Resolves the account's registrar for the probes (caller's thread, takes
// engineLock itself).
void engineWatchRegistrar(const QByteArray& registrarAddress);
// Every engine step (engineLock held): over UDP, asks the server every probe
// period ([sip] corvid_probe_period, 30 s) whether it still holds the
// registration and registers again when it does not; over TCP and TLS,
// registers again once a second while the registration failed for a lost
// connection.
void engineCheckLiveness();
// At shutdown, before the engine goes (engineLock held).
void clearLiveness();
// What the probes cost and found (measurements and tests).
struct EngineLivenessCounts {
    unsigned long probes = 0;       // probes started
    unsigned long messagesSent = 0; // requests sent, retransmissions and answers to challenges included
    unsigned long answers = 0;      // answers taken (provisional ones included)
    unsigned long refreshes = 0;    // registrations the checks started again
};
EngineLivenessCounts engineLivenessCounts();

// ---- Security (security.cpp) ------------------------------------------------------

// At start (engineLock held): the server's certificate is checked against the
// deployment's ca_file (the system's authorities when none) with its name;
// over tls media is SRTP and mandatory, otherwise clear RTP as before.
void engineSetUpSecurity();
// The digest hash md5(user:realm:password) in lowercase hex, which the
// engine is given in place of the password.
QByteArray engineHa1(const QByteArray& user, const QByteArray& realm, const QByteArray& password);
// The engine's configuration file readable by its owner only (made empty
// when missing). Before the engine opens it and once it has written it.
void engineKeepConfigPrivate();
// At start (engineLock held): credentials an earlier version stored with the
// clear password are replaced by their digest hash and the file rewritten.
void engineStoreOnlyHa1();
// A registration failed (engineLock held). Over TLS, when the connection was
// refused for the server's certificate, says so on stderr once per start.
void engineNoteRegistrationFailure(LinphoneProxyConfig* config);
// The last failed registration was refused for the server's certificate:
// retried with the back-off, not at once as for a lost connection.
bool engineCertificateRefused();
// The engine's only SIP transport is TLS, so all its signalling is encrypted
// (engineLock held).
bool engineSignallingTls();
// The last reason the TLS layer gave for refusing a server's certificate,
// taken once; empty when none since the last call. Any thread.
QByteArray engineTakeTlsFailure();
// At start, before the engine exists: the TLS layer's reasons are collected
// (nothing of the engine is written anywhere).
void engineWatchTlsFailures();

// Registration healing (registration.cpp), all with engineLock held.
// Every engine step: a retry that is due, a new REGISTER when the SIP
// socket moved to another port, credentials whose un-REGISTER is answered.
void healRegistration();
// A new account (or none): the back-off and the failure streak start over.
void registrationAccountChanged();
// The removed account's credentials stay until its un-REGISTER is answered
// (or a bound passes), so the server's challenge of it can be answered; an
// account that was not registered has no un-REGISTER: they go at once.
// Called once the account is out of the engine's list.
void keepCredentialsUntilUnregistered(LinphoneProxyConfig* removed, const LinphoneAuthInfo* auth, bool registered);
// The same number signs in again (a new password): its kept record goes at
// once, so the new credentials are the ones the engine answers with.
void replaceKeptCredentials(const char* username);
// True while a removed account still waits for the answer to its un-REGISTER.
bool unregisterPending();
// At shutdown, with the steps stopped: un-REGISTERs the default account and
// runs the engine until that (and every removed account's un-REGISTER) is
// answered or the bound passes. Hand what it returns to
// restoreRegistrationSwitch once the engine is gone.
LinphoneConfig* unregisterAtShutdown(std::chrono::milliseconds bound);
void restoreRegistrationSwitch(LinphoneConfig* file);
// At shutdown, before the engine goes.
void clearRegistrationHealing();
// The registration of this account as the windows see it.
EngineRegistration registrationOf(LinphoneProxyConfig* config, unsigned account);
EngineLineProblem registrationProblem(LinphoneReason reason, int status);

// The SIP identity and registrar address for a mobile number.
QByteArray sipIdentity(const QString& mobile);

} // namespace corvid
