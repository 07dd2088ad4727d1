#pragma once
// The one SIP engine of the process (liblinphone), driven every 23 ms from a
// timer thread under engineLock, and the operations the windows use.
//
// Threads: engine event handlers run inside the engine step on the timer's
// thread (or inside an operation below, on the caller's thread), always with
// engineLock held. Every operation below takes engineLock itself. Readers of
// linMsg and callSlots take engineLock too; the windows never touch core,
// linMsg or callSlots and poll the lines with engineTakeLineTexts.
#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

typedef struct _LinphoneCore LinphoneCore;
typedef struct _LinphoneCall LinphoneCall;

class QObject;

namespace corvid {

inline constexpr int engineCallSlotCount = 7; // 0..5 outgoing, 6 incoming
inline constexpr int incomingCallSlot = 6;

// Engine handle; null while the engine is not running.
extern LinphoneCore* core;
// Serialises every use of core, linMsg and callSlots. Recursive.
extern std::recursive_mutex engineLock;
// Engine call of each line, null when the line is free.
extern LinphoneCall* callSlots[engineCallSlotCount];
// Latest status text of each line ("Call progress", "Remote ringing",
// "Call answered", "Call failed", "Call missed", "Call ended", and on line 6
// "Incoming call " + the caller's address); empty when consumed.
extern QString linMsg[engineCallSlotCount];
// Id of the iteration timer; 1 when no timer runs.
extern std::atomic<unsigned> iterationTimer;
// Configuration files handed to the engine at start (factory: null when none).
extern QByteArray engineConfigPath;
extern QByteArray factoryConfigPath;

// 0 = running (also when already running); -1 = another instance of the
// program runs for this user; -2 = the engine could not be created.
int engineStart();
// Stops the engine, the timer and the single-instance channel. Safe to call
// more than once. Call it on the interface thread, never while holding
// engineLock.
void engineShutdown(int signalNumber);

// The engine's configuration file. Lookup: "corvidrc" in the working folder
// when it is not empty (hasData = true); else "<config home>/Linphone/corvidrc"
// where <config home> is $XDG_CONFIG_HOME, or $HOME/.config (the folder is
// created), with hasData = size above 250 bytes; with neither variable set,
// "corvidrc" in the working folder (hasData = false).
QByteArray findEngineConfig(bool* hasData);
// "corvidrc.factory" in the working folder, else in the asset folder (beside
// the executable, or share/corvid when installed: assetFolder()), when
// not empty; null otherwise.
QByteArray findFactoryConfig();

// Registers the SIP account "sip:<mobile>@<sip domain>:<sip port>" (the
// deployment's sip_domain and sip_port) with the digest hash of its
// password (the engine never holds the password itself); the registrar is
// the same address. With accountChanged false and a configuration file that
// already holds data, the account the engine restored from its file is kept.
void engineRegisterAccount(const QString& mobile, const QString& password, bool accountChanged);
// Removes the default proxy configuration and the first authentication record.
void engineRemoveAccount();
// The registration state of the default account as the engine names it
// ("LinphoneRegistrationOk", "...Progress", ...); "" without an account.
QString engineRegistrationState();
// The network changed (an interface came or went, the desktop resumed from
// suspend): the engine drops what it had in flight and registers again at
// once from the SIP socket it has now.
void engineNetworkChanged();
// The line's registration as the phone window shows it.
enum class EngineLineState {
    Offline,     // no account, or the server refused or cannot be reached
    Registering, // a REGISTER is on its way (first one, a retry or a refresh)
    Registered,  // the server holds the binding
};
// Why the line is offline (or why the last attempt failed while it retries).
enum class EngineLineProblem {
    None,
    NoAccount,     // nothing registered (before sign-in, after sign-out)
    WrongPassword, // the server refused the credentials (401/403 after authenticating)
    Unreachable,   // no answer, connection refused or lost, name not found
    Refused,       // any other final refusal by the server
};
struct EngineRegistration {
    EngineLineState state = EngineLineState::Offline;
    EngineLineProblem problem = EngineLineProblem::NoAccount;
    int statusCode = 0;   // SIP status of the last failure; 0 when none or no answer
    unsigned account = 0; // rises at every engineRegisterAccount and engineRemoveAccount
    // Attempts that failed in a row with a wrong password for this account;
    // the window says it once, when this becomes 1.
    unsigned wrongPasswordStreak = 0;
};
// The registration of the default account, under engineLock (any thread).
EngineRegistration engineRegistration();

// Calls the dial string on line 0..5 when that line is free.
void enginePlaceCall(int slot, const QString& dialString);
// Answers the call of line 6.
void engineAnswerCall();
// Ends the call of a line and returns at once: the engine steps end it, for
// lines 0..5 3 s later, for line 6 at the next step. Until then the call
// stays on its line (its end then frees the line and writes its text); a
// second hang-up meanwhile changes nothing. A free line, or a line outside
// 0..6, is left alone. engineReleaseLine during the wait lets the call go:
// the line is free at once and the call's end reaches no line.
void engineTerminateCall(int slot);

// One line as the phone window's poll receives it: the status text that was
// waiting (empty when none) and whether the line holds an engine call.
struct EngineLineText {
    QString text;
    bool hasCall = false;
};
using EngineLineTexts = std::array<EngineLineText, engineCallSlotCount>;
// Copies the seven lines' texts and empties them, together with whether each
// line holds a call, in one step under engineLock; each text is handed over
// once. The windows read the engine's lines only through this, never holding
// engineLock themselves.
EngineLineTexts engineTakeLineTexts();

// One sound card as the engine names it. The id is the engine's own name
// of the card (handed back unchanged to choose it); name is for showing.
struct EngineSoundDevice {
    QByteArray id;
    QString name;
    bool canCapture = false;
    bool canPlay = false;
};
struct EngineSoundDevices {
    bool running = false; // false: no engine, nothing below is set
    std::vector<EngineSoundDevice> devices;
    // Ids of the cards in use for the microphone, the speaker and the ring
    // (empty when the engine has none).
    QByteArray capture, playback, ringer;
};
// The cards the engine found and the ones it uses, under engineLock.
EngineSoundDevices engineSoundDevices();
// Chooses the microphone, the speaker and the ring card by id. Each must be a
// listed card that can do its part (record, play, play); otherwise nothing
// changes and the result is false. The choice is written to the engine's
// configuration file at once, so the next start uses it again.
bool engineSetSoundDevices(const QByteArray& capture, const QByteArray& playback,
                           const QByteArray& ringer);
// Plays a WAV file (PCM 16 bit) on the engine's own sound output, so a
// person hears what the chosen cards give. False when there is no engine or
// the file cannot be played.
bool enginePlayTestSound(const QString& wavPath);
// Reads the sound system's cards again (one appeared or went away). A chosen
// card that is gone falls back to the system default, also for a call in
// progress, and is taken again once it is back; the stored choice is kept.
// True when the list of cards changed.
bool engineReloadSoundDevices();

// The current quality of a line's call, as the engine rates it.
struct EngineCallQuality {
    bool hasMedia = false;   // false: no call with audio on this line
    float rating = 0;        // 0 (unusable) .. 5 (perfect)
    float lossPercent = 0;   // packets lost, received direction
    float jitterMs = 0;      // inter-arrival jitter, received direction
};
EngineCallQuality engineCallQuality(int slot);

// How a line's call is protected. Media "SRTP" (keys exchanged in the SDP,
// which only travels over TLS), "ZRTP" (keys agreed between the two phones,
// with a short authentication string the two users read to each other),
// "DTLS" or "" (clear RTP); signalling is TLS when the transport is tls.
struct EngineCallSecurity {
    bool hasCall = false;        // false: no call on this line
    QString media;               // "SRTP", "ZRTP", "DTLS" or "" for none
    bool signallingTls = false;  // the call's SIP travels over TLS
    QString sas;                 // ZRTP's short authentication string, else ""
    bool sasVerified = false;    // the user confirmed the string (ZRTP)
};
EngineCallSecurity engineCallSecurity(int slot);

// Signals: engineStart routes SIGINT and SIGTERM to a self-pipe. Call this
// once the Qt application object exists: on a signal the interface thread
// runs engineShutdown and then QCoreApplication::exit(0). Returns false when
// the pipe is not installed (engineStart not yet called).
bool engineWatchSignals(QObject* parent);
// For loops without Qt: handles a pending signal like engineWatchSignals
// would (without the exit) and returns its number, 0 when none is pending.
int enginePollSignals();

// Number of engine steps run by the iteration timer so far.
unsigned long engineStepCount();

// Called on the timer's thread after each engine step, with engineLock
// held (measurements only; it must return at once). Null: none.
using EngineStepObserver = void (*)();
void engineSetStepObserver(EngineStepObserver observer);
// Random loss of received RTP from `[net] corvid_bench_loss` (a percentage;
// the voice benchmark alone writes it). Called once the engine is made.
void engineApplyNetworkSimulator();

// Number of notices received from later starts of the program.
int instanceNoticeCount();

// Sends the account's REGISTER to this SIP address (e.g. "sip:127.0.0.1:5070")
// instead of the identity's host and port (it becomes the proxy's server
// address; the identity and the Request-URI stay as they are). For tests and
// local set-ups whose SIP server is not at the identity's address. Empty (the
// default): the registrar is the identity's address.
void engineSetOutboundRoute(const QString& route);

// The SIP server whose requests the engine takes ("host:port", from the
// account's registrar address at engineRegisterAccount). The engine's SIP
// socket drops every datagram whose real source is another address. Empty
// until a server is trusted (an account, or engineTrustDeploymentServer) and
// the filter is in place.
QString engineTrustedServer();
// Takes requests only from the SIP server of the deployment (sip_domain and
// sip_port, and the outbound route when one is set) before any account is
// registered. The program calls it right after engineStart, so nothing
// reaches the engine from elsewhere before the first sign-in either (an
// account the engine restores from its file registers at start).
void engineTrustDeploymentServer();

} // namespace corvid

namespace corvid {

// ---- In-call extras (interface thread; each takes engineLock) --------------------

// Sends one DTMF key ('0'..'9', '*', '#') to the call of a line, as the
// engine's default RFC 4733 telephone events. False when the line has no
// connected call or the key is not a DTMF key.
bool engineSendDtmf(int slot, char key);
// Mutes or unmutes the microphone for the call of a line. False when the
// line has no call.
bool engineSetMicrophoneMuted(int slot, bool muted);
// The microphone state of the line's call (false without a call).
bool engineMicrophoneMuted(int slot);
// The sound files the engine plays: the ring of an incoming call and the
// ringback while an outgoing call rings. Set at start from "sound/ring.wav"
// and "sound/ringback.wav" of the asset folder; without a sound device
// the engine plays nothing.
QByteArray engineRingPath();
QByteArray engineRingbackPath();
// Takes the ring and ringback from "<folder>/sound/" instead (when there).
void engineUseSounds(const QString& folder);

// The window is done with a line: its waiting text is dropped and the line
// no longer names an engine call (the call itself is left to the engine; a
// call hung up with engineTerminateCall still ends, and its end is not
// reported on the line).
void engineReleaseLine(int slot);

// ---- Received messages (any thread; each takes engineLock) ---------------------------

// One SIP MESSAGE as the engine received it from the SIP server: the sender
// (the user part of its From address, else the address) and the text (UTF-8;
// bytes that are no UTF-8 shown as U+FFFD, control characters as spaces).
struct EngineMessage {
    QString sender;
    QString text;
};
// The store keeps the latest engineMessageLimit messages (older ones are
// dropped), each text cut to engineMessageTextLimit bytes of UTF-8 and each
// sender to engineMessageSenderLimit bytes. Messages without text are not kept.
inline constexpr size_t engineMessageLimit = 64;
inline constexpr int engineMessageTextLimit = 4096;
inline constexpr int engineMessageSenderLimit = 128;
// The messages kept so far, oldest first; the store is empty afterwards (the
// window that shows them takes them).
std::vector<EngineMessage> engineTakeMessages();

// ---- For tests ----------------------------------------------------------------------------

// Puts a status text on a line, as the call-state handler would (under
// engineLock). Window tests use it to simulate the engine's reports.
void engineSetLineText(int slot, const QString& text);
// While set, engineRegistration() answers this instead of the engine's own
// state (window tests of the header and the tray); null: the engine's state.
void engineOverrideRegistration(const EngineRegistration* registration);

} // namespace corvid
