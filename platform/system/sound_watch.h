#pragma once
// Sound devices that come and go: a watch on the desktop's sound server
// (PulseAudio, or PipeWire speaking its protocol) for sinks and sources that
// appear or go away, and for a change of its default devices.
//
// Threads: libpulse's threaded main loop runs the connection on a thread of
// its own; every change is handed to the thread of the watch's parent through
// Qt's queue, where onChange runs. Changes that arrive while one is waiting
// there are folded into it. Nothing here blocks the parent's thread.
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace corvid {

class SoundWatch : public QObject {
public:
    // Starts watching the server that libpulse finds (PULSE_SERVER, else the
    // user's runtime folder; a server is never started for it). Without one
    // there is no watch and nothing runs: the result is null. Each connection
    // is reported as a change, the first one too. When the server goes away
    // later (a restart), the watch connects again, at first at once, then
    // every few seconds. The watch ends with the parent.
    static SoundWatch* start(QObject* parent, std::function<void()> onChange);
    ~SoundWatch() override;
    // The watch started last, while it lives (null when none).
    static SoundWatch* current();

    // Moves the engine's voice streams of this process (media.name "phone",
    // as liblinphone opens them) to the sink the server describes as `sink`
    // and to the source described as `source`; an empty name, or one the
    // server does not have, leaves those streams where they are. Returns at
    // once; nothing happens while the watch is not connected.
    void moveVoiceStreams(const QString& sink, const QString& source);

    // True while the watch is subscribed to the server's changes.
    bool connected() const { return m_connected; }
    // How often it has been subscribed so far (a reconnection counts again).
    unsigned connections() const { return m_connections; }

private:
    struct Loop;
    SoundWatch(QObject* parent, std::function<void()> onChange);
    // On the parent's thread: runs onChange for the changes so far.
    void deliver();
    // From the loop's thread: a change to hand over.
    void post();
    // From the loop's thread: there is no server; the loop is ended from the
    // parent's thread.
    void retire();

    std::function<void()> m_onChange;
    std::unique_ptr<Loop> m_loop;
    std::atomic<bool> m_posted{false};
    std::atomic<bool> m_connected{false};
    std::atomic<unsigned> m_connections{0};
};

} // namespace corvid
