// Background tasks of the phone window: one short-lived thread per request.
// A worker only makes its request; its result is posted to the window and
// applied there, or dropped when the window is gone.
#include <thread>

#include "account_service.h"
#include "deployment.h"
#include "ovui.h"
#include "window_messages.h"

namespace corvid {

namespace {

// The text between the first "<location>" and the first "</location>" after it.
QString extractLocation(const QString& reply)
{
    static const QString open = QStringLiteral("<location>");
    static const QString close = QStringLiteral("</location>");
    const qsizetype start = reply.indexOf(open);
    if (start < 0) return {};
    const qsizetype from = start + open.size();
    const qsizetype end = reply.indexOf(close, from);
    if (end < 0) return {};
    return reply.mid(from, end - from);
}

void handOver(const WorkerTask& task, const QString& value)
{
    auto result = std::make_unique<WorkerResult>();
    result->taskName = task.taskName;
    result->slot = task.slot;
    result->value = value;
    // Fails (and frees the result) when the window no longer exists.
    postWindowObject(task.window, taskResultMessage, 0, std::move(result));
}

} // namespace

void runWorkerTask(std::unique_ptr<WorkerTask> task)
{
    if (!task || task->taskName.isEmpty()) return;
    const QString& name = task->taskName;
    if (name == QLatin1String("setUserName")) {
        Query query;
        query.add(QStringLiteral("phone"), task->mobile)
            .add(QStringLiteral("sign"), makeSign(task->mobile, task->signSalt));
        const QString url = requestUrl(deployment().accountApi, QStringLiteral("/user_type"), query);
        const QString reply = httpGetText(url, QString());
        handOver(*task, replyValue(reply, QStringLiteral("type"), ',', ':'));
    } else if (name == QLatin1String("updateRemainderMoney")
               || name == QLatin1String("updateContactList")) {
        if (task->url.isEmpty()) return;
        const QString reply = httpGetText(task->url, QString());
        if (reply.isEmpty()) return;
        handOver(*task, reply);
    } else if (name == QLatin1String("get_mobile_address")) {
        const QString reply = task->url.isEmpty() ? QString() : httpGetText(task->url, QStringLiteral("GBK"));
        handOver(*task, extractLocation(reply));
    }
}

void startWorkerTask(std::unique_ptr<WorkerTask> task)
{
    if (!task) return;
    try {
        std::thread(runWorkerTask, std::move(task)).detach();
    } catch (const std::system_error&) {
        // No thread: the request is not made; nothing else depends on it.
    }
}

std::unique_ptr<WorkerTask> OVUI::newWorkerTask(const QString& taskName, const QString& url) const
{
    auto task = std::make_unique<WorkerTask>();
    task->taskName = taskName;
    task->url = url;
    task->window = m_hWnd;
    task->mobile = m_mobile;
    task->signSalt = m_signSalt;
    return task;
}

void OVUI::startUserTypeTask()
{
    startWorkerTask(newWorkerTask(QStringLiteral("setUserName")));
}

void OVUI::applyWorkerResult(const WorkerResult& result)
{
    const QString& name = result.taskName;
    if (name == QLatin1String("setUserName")) {
        m_userType = result.value;
        if (m_userNameLabel) {
            if (m_userType == QLatin1String("0"))
                m_userNameLabel->SetText(m_mobile + QStringLiteral("体验用户"));
            else if (m_userType == QLatin1String("1"))
                m_userNameLabel->SetText(m_mobile + QStringLiteral("正式用户"));
        }
    } else if (name == QLatin1String("updateRemainderMoney")) {
        if (!result.value.isEmpty()) updateBalance(result.value);
    } else if (name == QLatin1String("updateContactList")) {
        if (!result.value.isEmpty()) updateContacts(result.value);
    } else if (name == QLatin1String("get_mobile_address")) {
        if (result.slot >= 0 && result.slot < engineCallSlotCount)
            m_callSlots[static_cast<size_t>(result.slot)].location = result.value;
    }
}

} // namespace corvid
