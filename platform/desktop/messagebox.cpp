#include "desktop_presenters.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <mutex>

#include "window_messages.h"

#include <future>
#include <memory>

namespace corvid {
namespace {

// The answer of a box closed without a button.
MessageAnswer closedAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::OkCancel: return MessageAnswer::Cancel;
    case MessageButtons::YesNo: return MessageAnswer::No;
    }
    return MessageAnswer::Ok;
}

MessageAnswer showQtBox(const MessageBoxRequest& request)
{
    // Centred over its owner and modal to the program; a hidden owner (a
    // window in the notification area) gives a box of its own on the screen.
    QWidget* owner = windowWidget(request.owner);
    if (owner && !owner->isVisible()) owner = nullptr;
    // On the heap and watched: the owner may be destroyed while the box is
    // open (it then takes the box with it, and the box counts as closed).
    QPointer<QMessageBox> box = new QMessageBox(owner);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowTitle(request.caption);
    box->setText(request.text);
    box->setIcon(QMessageBox::Information);
    QAbstractButton* ok = nullptr;
    QAbstractButton* cancel = nullptr;
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    switch (request.buttons) {
    case MessageButtons::Ok:
        ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        break;
    case MessageButtons::OkCancel:
        ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        break;
    case MessageButtons::YesNo:
        box->setIcon(QMessageBox::Question);
        yes = box->addButton(QStringLiteral("是"), QMessageBox::YesRole);
        no = box->addButton(QStringLiteral("否"), QMessageBox::NoRole);
        break;
    }
    box->exec();
    QAbstractButton* clicked = box ? box->clickedButton() : nullptr;
    delete box.data();
    if (clicked && clicked == yes) return MessageAnswer::Yes;
    if (clicked && clicked == no) return MessageAnswer::No;
    if (clicked && clicked == cancel) return MessageAnswer::Cancel;
    if (clicked && clicked == ok) return MessageAnswer::Ok;
    // Closed without a button: the safe answer of each kind.
    switch (request.buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::OkCancel: return MessageAnswer::Cancel;
    case MessageButtons::YesNo: return MessageAnswer::No;
    }
    return MessageAnswer::Ok;
}

MessageAnswer defaultPresenter(const MessageBoxRequest& request)
{
    QCoreApplication* app = QCoreApplication::instance();
    // No interface: nobody can answer, so nobody agreed either.
    if (!qobject_cast<QApplication*>(app)) return closedAnswer(request.buttons);
    if (QThread::currentThread() == app->thread()) return showQtBox(request);
    // The box is shown on the interface thread and this thread waits for
    // its answer through a promise that only the queued call holds: a call
    // dropped unrun (the application ending first) breaks it, which gives
    // the answer of a box closed without a button.
    std::future<MessageAnswer> answer;
    {
        auto reply = std::make_shared<std::promise<MessageAnswer>>();
        answer = reply->get_future();
        QMetaObject::invokeMethod(app, [reply, request] { reply->set_value(showQtBox(request)); },
                                  Qt::QueuedConnection);
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return closedAnswer(request.buttons);
    }
}

} // namespace

MessageAnswer desktopMessageBox(const MessageBoxRequest& request)
{
    return defaultPresenter(request);
}

} // namespace corvid
