// Background tasks of the phone window: one short-lived thread per request.
// A worker only makes its request through the account client; its result is
// posted to the window and applied there, or dropped when the window is gone.
#include <QUrl>
#include <QUrlQuery>

#include <thread>

#include "messagebox.h"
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

// The number a location task looks up: its own, or the one its lookup URL asks for.
QString lookupNumber(const WorkerTask& task)
{
    if (!task.number.isEmpty()) return task.number;
    return QUrlQuery(QUrl(task.url)).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
}

// A request that brought no answer shows the box the transport always showed
// for its failure, from this worker and without an owner.
template <class Answer>
bool answered(const Reply<Answer>& reply)
{
    if (reply.ok()) return true;
    showRequestError(reply.error());
    return false;
}

void handOver(const WorkerTask& task, std::unique_ptr<WorkerResult> result)
{
    result->taskName = task.taskName;
    result->slot = task.slot;
    // Fails (and frees the result) when the window no longer exists.
    postWindowObject(task.window, taskResultMessage, 0, std::move(result));
}

void handOver(const WorkerTask& task, const QString& value)
{
    auto result = std::make_unique<WorkerResult>();
    result->value = value;
    handOver(task, std::move(result));
}

} // namespace

void runWorkerTask(std::unique_ptr<WorkerTask> task)
{
    if (!task || task->taskName.isEmpty()) return;
    const QString& name = task->taskName;
    if (name == QLatin1String("setUserName")) {
        // A failed request still reports its type: none.
        const Reply<UserTypeAnswer> reply = userType(task->session);
        handOver(*task, answered(reply) ? reply->type : QString());
    } else if (name == QLatin1String("updateRemainderMoney")) {
        const Reply<BalanceAnswer> reply = balance(task->session);
        if (!answered(reply)) return;
        auto result = std::make_unique<WorkerResult>();
        result->balance = reply.answer();
        handOver(*task, std::move(result));
    } else if (name == QLatin1String("updateContactList")) {
        const Reply<ContactsAnswer> reply = contacts(task->session);
        if (!answered(reply)) return;
        handOver(*task, reply->records);
    } else if (name == QLatin1String("get_mobile_address")) {
        // A failed lookup, or none at all, leaves the line without a location.
        if (task->number.isEmpty() && task->url.isEmpty()) {
            handOver(*task, QString());
            return;
        }
        const Reply<LocationAnswer> reply = numberLocation(lookupNumber(*task));
        handOver(*task, answered(reply) ? extractLocation(reply->xml) : QString());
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
    task->session = session();
    return task;
}

void OVUI::startLocationLookup(int line, const QString& number)
{
    auto task = newWorkerTask(QStringLiteral("get_mobile_address"), locationUrl(number));
    task->slot = line;
    task->number = number;
    startWorkerTask(std::move(task));
}

void OVUI::startUserTypeTask()
{
    startWorkerTask(newWorkerTask(QStringLiteral("setUserName")));
}

void OVUI::applyWorkerResult(const WorkerResult& result)
{
    const QString& name = result.taskName;
    if (name == QLatin1String("setUserName")) {
        const std::optional<QString> label = m_accountSummary.takeUserType(result.value, m_mobile);
        if (label && m_userNameLabel) m_userNameLabel->SetText(*label);
    } else if (name == QLatin1String("updateRemainderMoney")) {
        showBalance(result.balance);
    } else if (name == QLatin1String("updateContactList")) {
        if (!result.value.isEmpty()) updateContacts(result.value);
    } else if (name == QLatin1String("get_mobile_address")) {
        if (result.slot >= 0 && result.slot < engineCallSlotCount)
            m_callSlots[static_cast<size_t>(result.slot)].location = result.value;
    }
}

} // namespace corvid
