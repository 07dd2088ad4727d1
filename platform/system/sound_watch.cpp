#include "sound_watch.h"

#include <QFileInfo>
#include <QMetaObject>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace corvid {

namespace {

// Waits before connecting again after the server went away: the first
// attempt at once (a restart is quick), then longer, up to the last figure.
constexpr pa_usec_t retryDelays[] = {0, 200 * PA_USEC_PER_MSEC, PA_USEC_PER_SEC, 5 * PA_USEC_PER_SEC};

std::atomic<SoundWatch*> currentWatch{nullptr};

// True when there may be a server to ask: libpulse looks at PULSE_SERVER
// first, then at the native socket in the user's runtime folder.
bool serverMayBeThere()
{
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pulse/native"));
}

// The engine's own voice streams: liblinphone names them "phone".
bool isOwnVoiceStream(pa_proplist* properties)
{
    const char* name = pa_proplist_gets(properties, PA_PROP_MEDIA_NAME);
    const char* process = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    return name && process && std::strcmp(name, "phone") == 0
        && QByteArray(process) == QByteArray::number(qint64(::getpid()));
}

// One move: find the device by its description, then move the streams that
// are elsewhere. Sinks and sources differ only in their types and calls.
struct SinkKind {
    using DeviceInfo = pa_sink_info;
    using StreamInfo = pa_sink_input_info;
    static pa_operation* listDevices(pa_context* c, pa_sink_info_cb_t cb, void* self)
    {
        return pa_context_get_sink_info_list(c, cb, self);
    }
    static pa_operation* listStreams(pa_context* c, pa_sink_input_info_cb_t cb, void* self)
    {
        return pa_context_get_sink_input_info_list(c, cb, self);
    }
    static uint32_t deviceOf(const StreamInfo* info) { return info->sink; }
    static pa_operation* move(pa_context* c, uint32_t stream, uint32_t device)
    {
        return pa_context_move_sink_input_by_index(c, stream, device, nullptr, nullptr);
    }
};
struct SourceKind {
    using DeviceInfo = pa_source_info;
    using StreamInfo = pa_source_output_info;
    static pa_operation* listDevices(pa_context* c, pa_source_info_cb_t cb, void* self)
    {
        return pa_context_get_source_info_list(c, cb, self);
    }
    static pa_operation* listStreams(pa_context* c, pa_source_output_info_cb_t cb, void* self)
    {
        return pa_context_get_source_output_info_list(c, cb, self);
    }
    static uint32_t deviceOf(const StreamInfo* info) { return info->source; }
    static pa_operation* move(pa_context* c, uint32_t stream, uint32_t device)
    {
        return pa_context_move_source_output_by_index(c, stream, device, nullptr, nullptr);
    }
};

template <class Kind>
struct StreamMove {
    QByteArray description;
    uint32_t target = PA_INVALID_INDEX;

    static void start(pa_context* context, const QString& description)
    {
        if (description.isEmpty()) return;
        auto* move = new StreamMove{description.toUtf8()};
        if (pa_operation* op = Kind::listDevices(context, &StreamMove::onDevice, move))
            pa_operation_unref(op);
        else
            delete move;
    }
    static void onDevice(pa_context* context, const typename Kind::DeviceInfo* info, int eol, void* self)
    {
        auto* move = static_cast<StreamMove*>(self);
        if (eol == 0) {
            if (info && info->description && move->description == info->description) move->target = info->index;
            return;
        }
        pa_operation* op = nullptr;
        if (eol > 0 && move->target != PA_INVALID_INDEX) op = Kind::listStreams(context, &StreamMove::onStream, move);
        if (op)
            pa_operation_unref(op);
        else
            delete move;
    }
    static void onStream(pa_context* context, const typename Kind::StreamInfo* info, int eol, void* self)
    {
        auto* move = static_cast<StreamMove*>(self);
        if (eol != 0) {
            delete move;
            return;
        }
        if (!info || Kind::deviceOf(info) == move->target || !isOwnVoiceStream(info->proplist)) return;
        if (pa_operation* op = Kind::move(context, info->index, move->target)) pa_operation_unref(op);
    }
};

} // namespace

// The connection, owned by libpulse's loop thread once started; every call
// into libpulse below runs on that thread (callbacks) or under its lock.
struct SoundWatch::Loop {
    SoundWatch* owner = nullptr;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    size_t failures = 0;   // attempts in a row that did not reach the server
    bool everReady = false; // once subscribed, a loss is a restart to wait out
    bool stopping = false;

    ~Loop()
    {
        if (!mainloop) return;
        pa_threaded_mainloop_lock(mainloop);
        stopping = true;
        dropContext();
        if (retry) {
            pa_threaded_mainloop_get_api(mainloop)->time_free(retry);
            retry = nullptr;
        }
        pa_threaded_mainloop_unlock(mainloop);
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
    }

    void dropContext()
    {
        if (!context) return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Loop thread (or under the lock before the thread runs).
    bool connect()
    {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "corvid");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "corvid.sound-watch");
        context = pa_context_new_with_proplist(api, "corvid sound watch", properties);
        pa_proplist_free(properties);
        if (!context) return false;
        pa_context_set_state_callback(context, &Loop::onState, this);
        pa_context_set_subscribe_callback(context, &Loop::onEvent, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dropContext();
            return false;
        }
        return true;
    }

    static void onState(pa_context* context, void* self)
    {
        auto* loop = static_cast<Loop*>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            loop->failures = 0;
            loop->everReady = true;
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                                  | PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation* op = pa_context_subscribe(context, mask, &Loop::onSubscribed, loop))
                pa_operation_unref(op);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            loop->owner->m_connected = false;
            loop->lost();
            break;
        default:
            break;
        }
    }

    static void onSubscribed(pa_context*, int success, void* self)
    {
        auto* loop = static_cast<Loop*>(self);
        if (!success) return;
        loop->owner->m_connected = true;
        ++loop->owner->m_connections;
        // At the first connection the cards the program found at its start
        // are checked once; later, the devices may have changed while the
        // watch was away.
        loop->owner->post();
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self)
    {
        auto* loop = static_cast<Loop*>(self);
        const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const bool device = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
        // Devices that come or go; the server's change is a new default
        // device. A device's own changes (volume, state) do not count.
        if ((device && kind != PA_SUBSCRIPTION_EVENT_CHANGE) || facility == PA_SUBSCRIPTION_EVENT_SERVER)
            loop->owner->post();
    }

    // The connection ended or could not be made: connect again later, unless
    // no server was ever there (then the watch just stops trying).
    void lost();
    static void onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
};

void SoundWatch::Loop::lost()
{
    dropContext();
    if (stopping) return;
    if (!everReady) {
        // No server to watch: the loop's thread goes as well.
        owner->retire();
        return;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
    const size_t step = std::min(failures, std::size(retryDelays) - 1);
    ++failures;
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), retryDelays[step]);
    if (retry)
        api->time_restart(retry, &when);
    else
        retry = api->time_new(api, &when, &Loop::onRetry, this);
}

void SoundWatch::Loop::onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* loop = static_cast<Loop*>(self);
    if (loop->stopping || loop->context) return;
    if (!loop->connect()) loop->lost();
}

SoundWatch::SoundWatch(QObject* parent, std::function<void()> onChange)
    : QObject(parent), m_onChange(std::move(onChange)), m_loop(std::make_unique<Loop>())
{
    m_loop->owner = this;
}

SoundWatch::~SoundWatch()
{
    SoundWatch* self = this;
    currentWatch.compare_exchange_strong(self, nullptr);
    // Stops the loop thread before the members it uses go.
    m_loop.reset();
}

SoundWatch* SoundWatch::current()
{
    return currentWatch.load();
}

SoundWatch* SoundWatch::start(QObject* parent, std::function<void()> onChange)
{
    if (!serverMayBeThere()) return nullptr;
    auto* watch = new SoundWatch(parent, std::move(onChange));
    Loop& loop = *watch->m_loop;
    loop.mainloop = pa_threaded_mainloop_new();
    if (!loop.mainloop) {
        delete watch;
        return nullptr;
    }
    pa_threaded_mainloop_set_name(loop.mainloop, "sound-watch");
    // Connecting is asynchronous: a server that is not there ends in
    // PA_CONTEXT_FAILED on the loop's thread, and the watch then stays idle.
    if (!loop.connect() || pa_threaded_mainloop_start(loop.mainloop) < 0) {
        delete watch;
        return nullptr;
    }
    currentWatch = watch;
    return watch;
}

void SoundWatch::moveVoiceStreams(const QString& sink, const QString& source)
{
    if (!m_loop || !m_loop->mainloop) return;
    pa_threaded_mainloop_lock(m_loop->mainloop);
    pa_context* context = m_loop->context;
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) {
        StreamMove<SinkKind>::start(context, sink);
        StreamMove<SourceKind>::start(context, source);
    }
    pa_threaded_mainloop_unlock(m_loop->mainloop);
}

void SoundWatch::post()
{
    if (m_posted.exchange(true)) return;
    // Queued to this object: dropped if the watch is gone by then.
    QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void SoundWatch::retire()
{
    QMetaObject::invokeMethod(this, [this] { m_loop.reset(); }, Qt::QueuedConnection);
}

void SoundWatch::deliver()
{
    m_posted = false;
    if (m_onChange) m_onChange();
}

} // namespace corvid
