// Engine start-up, iteration and shutdown.
#include "engine_handlers.h"
#include "install_paths.h"

#include "local_socket.h"
#include "periodic_timer.h"
#include "signal_pipe.h"

#include <linphone/factory.h>
#include <linphone/logging.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace corvid {

LinphoneCore* core = nullptr;
std::recursive_mutex engineLock;
LinphoneCall* callSlots[engineCallSlotCount] = {};
QString linMsg[engineCallSlotCount];
std::atomic<unsigned> iterationTimer{1};
QByteArray engineConfigPath;
QByteArray factoryConfigPath;

LinphoneCoreVTable engineHandlers;
std::string instancePipeName;
int instancePipe = -1;
std::atomic<bool> instancePipeRunning{true};
std::thread instancePipeThread;

namespace {

constexpr int noticeSize = 256;
std::atomic<int> noticeCount{0};
std::atomic<unsigned long> stepCount{0};
std::atomic<EngineStepObserver> stepObserver{nullptr};
std::string instancePipePath;

qint64 fileSize(const QString& path) {
    QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

void instancePipeLoop(int listenFd) {
    while (instancePipeRunning) {
        int client = localSocketAccept(listenFd);
        if (!instancePipeRunning) {
            localSocketClose(client);
            break;
        }
        if (client < 0) {
            // e.g. out of descriptors: try again a little later instead of spinning
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // A client that connects and then sends nothing must not hold this
        // thread (and with it the shutdown that joins it).
        timeval bound{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char notice[noticeSize] = {};
        if (localSocketRead(client, notice, sizeof notice) > 0)
            ++noticeCount;
        localSocketClose(client);
    }
    localSocketClose(listenFd);
}

void runShutdownForSignal(int signalNumber) {
    engineShutdown(signalNumber);
}

} // namespace

QByteArray findEngineConfig(bool* hasData) {
    bool data = false;
    QByteArray path;
    if (fileSize("corvidrc") > 0) {
        path = "corvidrc";
        data = true;
    } else {
        QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (base.isEmpty() && !qEnvironmentVariable("HOME").isEmpty())
            base = qEnvironmentVariable("HOME") + "/.config";
        if (base.isEmpty()) {
            path = "corvidrc";
        } else {
            const QString folder = base + "/Linphone";
            QDir().mkpath(folder); // a folder that cannot be made still yields its path
            const QString file = folder + "/corvidrc";
            path = QFile::encodeName(file);
            data = fileSize(file) > 250;
        }
    }
    if (hasData)
        *hasData = data;
    return path;
}

QByteArray findFactoryConfig() {
    if (fileSize("corvidrc.factory") > 0)
        return "corvidrc.factory";
    const QString folder = assetFolder();
    if (!folder.isEmpty()) {
        const QString beside = folder + "/corvidrc.factory";
        if (fileSize(beside) > 0)
            return QFile::encodeName(beside);
    }
    return {};
}

std::string instanceChannelName() {
    const char* user = std::getenv("USER");
    if (user && *user)
        return std::string("corvid-") + std::string(user).substr(0, 1016);
    return "corvid";
}

bool instanceCheck() {
    instancePipeName = instanceChannelName();
    instancePipePath = localSocketPath(instancePipeName);
    if (instancePipePath.empty())
        return true; // no private folder: run without single-instance detection
    int client = localSocketConnect(instancePipePath);
    if (client >= 0) {
        const char notice[noticeSize] = {};
        localSocketWrite(client, notice, sizeof notice);
        localSocketClose(client);
        return false;
    }
    int server = localSocketListen(instancePipePath);
    if (server < 0)
        return true;
    instancePipe = server;
    instancePipeRunning = true;
    instancePipeThread = std::thread(instancePipeLoop, server);
    return true;
}

void stopInstancePipe() {
    if (instancePipe == -1)
        return;
    instancePipeRunning = false;
    int client = localSocketConnect(instancePipePath);
    if (client >= 0) {
        localSocketWrite(client, " ", 1);
        localSocketClose(client);
    } else {
        ::shutdown(instancePipe, SHUT_RDWR); // wakes the accept all the same
    }
    if (instancePipeThread.joinable())
        instancePipeThread.join();
    ::unlink(instancePipePath.c_str());
    instancePipe = -1;
    instancePipeName.clear();
    instancePipePath.clear();
}

int instanceNoticeCount() { return noticeCount; }

void iterationTick(unsigned timerId, std::uintptr_t) {
    if (timerId != iterationTimer)
        return;
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (core) {
        linphone_core_iterate(core);
        ++stepCount;
        runHangUps(false);
        dropReceivedChatRooms();
        checkSourceFilter();
        engineCheckLiveness();
        healRegistration();
        engineReleaseIdleMemory();
    }
    if (EngineStepObserver observer = stepObserver.load())
        observer();
}

void engineSetStepObserver(EngineStepObserver observer) { stepObserver = observer; }

unsigned long engineStepCount() { return stepCount; }

void* engineWaiting(LinphoneCore*, void*, LinphoneWaitingState state, const char*, float) {
    if (state == LinphoneWaitingProgress)
        ::usleep(1000);
    return nullptr;
}

int engineStart() {
    engineConfigPath = findEngineConfig(nullptr);
    factoryConfigPath = findFactoryConfig();
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        if (core)
            return 0;
    }
    if (!instanceCheck())
        return -1;

    // The engine keeps a pointer to this table, so it is only refilled here,
    // before a new engine exists.
    std::memset(&engineHandlers, 0, sizeof engineHandlers);
    engineHandlers.registration_state_changed = onRegistrationState;
    engineHandlers.call_state_changed = onCallState;
    engineHandlers.notify_presence_received = onPresence;
    engineHandlers.new_subscription_requested = onSubscriptionRequest;
    engineHandlers.subscribe_received = onSubscribeReceived;
    engineHandlers.auth_info_requested = onAuthRequested;
    engineHandlers.text_received = onTextReceived;
    engineHandlers.message_received = onMessageReceived;
    engineHandlers.dtmf_received = onDtmf;
    engineHandlers.refer_received = onEngineText;
    engineHandlers.call_encryption_changed = onEncryptionChanged;
    engineHandlers.notify_received = onNotify;

    // Debian's plugin folder holds a video plugin built on Qt 5, which aborts
    // a process that runs Qt 6. The client has no video: plugins come only
    // from a "msplugins" folder beside the program (none is installed).
    static QByteArray pluginFolder;
    pluginFolder = QFile::encodeName(executableFolder() + "/msplugins");
    linphone_factory_set_msplugins_dir(linphone_factory_get(), pluginFolder.constData());
    linphone_core_disable_logs();
    // The client writes no log: errors of the engine are silenced as well.
    linphone_logging_service_set_log_level_mask(linphone_logging_service_get(), 0);
    engineWatchTlsFailures();
    engineKeepConfigPrivate();
    {
        std::unique_lock<std::recursive_mutex> lock(engineLock);
        {
            // The engine connects to the sound server while it finds its cards.
            PhoneStreamRole role;
            core = linphone_core_new(&engineHandlers, engineConfigPath.constData(),
                                     factoryConfigPath.isNull() ? nullptr : factoryConfigPath.constData(),
                                     nullptr);
        }
        if (!core) {
            lock.unlock(); // the shutdown takes the lock itself and joins threads
            engineShutdown(0);
            return -2;
        }
        linphone_core_set_user_agent(core, "corvid", "2.2.8");
        engineSetTransport();
        engineSetUpSecurity();
        engineStoreOnlyHa1();
        // liblinphone 5 no longer exports a waiting callback; engineWaiting
        // stays available but the engine never calls it.
        linphone_core_enable_video_capture(core, FALSE);
        linphone_core_enable_video_display(core, FALSE);
        linphone_core_enable_video_preview(core, FALSE);
        LinphoneVideoPolicy policy{};
        policy.automatically_initiate = FALSE;
        policy.automatically_accept = FALSE;
        linphone_core_set_video_policy(core, &policy);
        engineApplyNetworkSimulator();
        engineSetUpAudio();
        engineSetSounds(assetFolder());
    }
    iterationTimer = periodicTimerStart(23, 1, iterationTick, 0);
    if (iterationTimer == 0)
        iterationTimer = 1;
    signalPipeInstall({SIGTERM, SIGINT});
    return 0;
}

void engineShutdown(int) {
    bool running = iterationTimer != 1;
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        if (core) {
            running = true;
            linphone_core_clear_call_logs(core);
        }
    }
    stopInstancePipe();
    const unsigned timer = iterationTimer.exchange(1);
    if (timer != 1)
        periodicTimerKill(timer);
    LinphoneConfig* savedFile = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        if (core) {
            // Calls hung up during their wait end now, before the account's
            // un-REGISTER, as they did when the hang-up itself waited.
            runHangUps(true);
            // The server forgets this client's binding before it goes, so it
            // sends nothing more to a port that no longer listens.
            savedFile = unregisterAtShutdown(std::chrono::milliseconds(2000));
            clearSourceFilter();
            clearLiveness();
            clearRegistrationHealing();
            clearReceivedMessages();
            linphone_core_destroy(core);
            core = nullptr;
            for (auto& slot : callSlots)
                slot = nullptr;
        }
    }
    restoreRegistrationSwitch(savedFile);
    if (running)
        engineKeepConfigPrivate();
    // Once the engine is gone a signal ends the process the default way; a
    // signal that arrives during the shutdown above only waits in the pipe.
    if (running)
        signalPipeRelease({SIGTERM, SIGINT});
}

bool engineWatchSignals(QObject* parent) {
    return signalPipeWatch(parent, [](int signalNumber) {
        runShutdownForSignal(signalNumber);
        QCoreApplication::exit(0);
    }) != nullptr;
}

int enginePollSignals() {
    int signalNumber = signalPipeTake();
    if (signalNumber)
        runShutdownForSignal(signalNumber);
    return signalNumber;
}

} // namespace corvid
