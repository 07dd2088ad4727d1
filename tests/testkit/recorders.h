#pragma once
// Recording stand-ins for the message-box presenter and the sound player.
// Each installs itself on construction and puts back whatever was installed
// before when it is destroyed. Boxes and sounds may come from any thread.
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "messagebox.h"
#include "sound.h"
#include "window_handle.h"

namespace corvid::testkit {

struct RecordedBox {
    WindowHandle owner = noWindow;
    QString text;
    QString caption;
    MessageButtons buttons = MessageButtons::Ok;
    MessageAnswer answer = MessageAnswer::Ok; // what the recorder answered
    bool onApplicationThread = false;         // asked on the QCoreApplication's thread
};

class RecordingMessageBoxes {
public:
    // Answers with the next queued answer, else the default answer, else the
    // first button of the box (Ok, Ok, Yes).
    RecordingMessageBoxes();
    ~RecordingMessageBoxes();
    RecordingMessageBoxes(const RecordingMessageBoxes&) = delete;
    RecordingMessageBoxes& operator=(const RecordingMessageBoxes&) = delete;

    void queueAnswer(MessageAnswer answer);
    void setDefaultAnswer(std::optional<MessageAnswer> answer);
    // Called (on the asking thread) for every box after it is recorded.
    void setObserver(std::function<void(const RecordedBox&)> observer);

    QList<RecordedBox> boxes() const;
    QStringList texts() const;
    int count() const;
    // The last box; a default RecordedBox when none was shown.
    RecordedBox last() const;
    bool contains(const QString& text) const;
    void clear();

    // Waits until at least n boxes have been shown, processing Qt events
    // when called on the application's thread.
    bool waitForBoxes(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    // Shared with the installed presenter, so a worker thread that asks for a
    // box after the recorder is gone (workers are never joined) still finds
    // live state instead of a destroyed object.
    struct State {
        std::mutex mutex;
        QList<RecordedBox> boxes;
        std::deque<MessageAnswer> answers;
        std::optional<MessageAnswer> defaultAnswer;
        std::function<void(const RecordedBox&)> observer;
    };
    static MessageAnswer present(State& state, const MessageBoxRequest& request);

    std::shared_ptr<State> m_state;
    MessageBoxPresenter m_previous;
};

class RecordingSoundPlayer {
public:
    RecordingSoundPlayer();
    ~RecordingSoundPlayer();
    RecordingSoundPlayer(const RecordingSoundPlayer&) = delete;
    RecordingSoundPlayer& operator=(const RecordingSoundPlayer&) = delete;

    // Paths in the order they were played, exactly as passed.
    QStringList paths() const;
    int count() const;
    void clear();
    bool waitForSounds(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct State {
        std::mutex mutex;
        QStringList paths;
    };
    std::shared_ptr<State> m_state;
    SoundPlayer m_previous;
};

} // namespace corvid::testkit
