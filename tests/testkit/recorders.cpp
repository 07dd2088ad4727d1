#include "recorders.h"

#include "wait.h"

#include <QCoreApplication>
#include <QThread>

namespace corvid::testkit {
namespace {

MessageAnswer firstButton(MessageButtons buttons)
{
    return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
}

bool onApplicationThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

RecordingMessageBoxes::RecordingMessageBoxes()
{
    m_previous = setMessageBoxPresenter(
        [this](const MessageBoxRequest& request) { return present(request); });
}

RecordingMessageBoxes::~RecordingMessageBoxes()
{
    setMessageBoxPresenter(std::move(m_previous));
}

MessageAnswer RecordingMessageBoxes::present(const MessageBoxRequest& request)
{
    RecordedBox box;
    box.owner = request.owner;
    box.text = request.text;
    box.caption = request.caption;
    box.buttons = request.buttons;
    box.onApplicationThread = onApplicationThread();
    std::function<void(const RecordedBox&)> observer;
    {
        std::lock_guard lock(m_mutex);
        if (!m_answers.empty()) {
            box.answer = m_answers.front();
            m_answers.pop_front();
        } else {
            box.answer = m_default.value_or(firstButton(request.buttons));
        }
        m_boxes.append(box);
        observer = m_observer;
    }
    if (observer) observer(box);
    return box.answer;
}

void RecordingMessageBoxes::queueAnswer(MessageAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

void RecordingMessageBoxes::setDefaultAnswer(std::optional<MessageAnswer> answer)
{
    std::lock_guard lock(m_mutex);
    m_default = answer;
}

void RecordingMessageBoxes::setObserver(std::function<void(const RecordedBox&)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

QList<RecordedBox> RecordingMessageBoxes::boxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

QStringList RecordingMessageBoxes::texts() const
{
    std::lock_guard lock(m_mutex);
    QStringList texts;
    for (const RecordedBox& box : m_boxes) texts.append(box.text);
    return texts;
}

int RecordingMessageBoxes::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_boxes.size());
}

RecordedBox RecordingMessageBoxes::last() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes.isEmpty() ? RecordedBox{} : m_boxes.last();
}

bool RecordingMessageBoxes::contains(const QString& text) const
{
    return texts().contains(text);
}

void RecordingMessageBoxes::clear()
{
    std::lock_guard lock(m_mutex);
    m_boxes.clear();
}

bool RecordingMessageBoxes::waitForBoxes(int n, std::chrono::milliseconds timeout) const
{
    return waitFor([&] { return count() >= n; }, timeout);
}

RecordingSoundPlayer::RecordingSoundPlayer()
{
    m_previous = setSoundPlayer([this](const QString& path) {
        std::lock_guard lock(m_mutex);
        m_paths.append(path);
    });
}

RecordingSoundPlayer::~RecordingSoundPlayer()
{
    setSoundPlayer(std::move(m_previous));
}

QStringList RecordingSoundPlayer::paths() const
{
    std::lock_guard lock(m_mutex);
    return m_paths;
}

int RecordingSoundPlayer::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_paths.size());
}

void RecordingSoundPlayer::clear()
{
    std::lock_guard lock(m_mutex);
    m_paths.clear();
}

bool RecordingSoundPlayer::waitForSounds(int n, std::chrono::milliseconds timeout) const
{
    return waitFor([&] { return count() >= n; }, timeout);
}

} // namespace corvid::testkit
