#include "desktop_presenters.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include "window_messages.h"

#include <future>
#include <memory>

namespace corvid {
namespace {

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
    return closedBoxAnswer(request.buttons);
}

} // namespace

MessageAnswer presentOnInterfaceThread(const MessageBoxRequest& request,
                                       MessageAnswer (*show)(const MessageBoxRequest&))
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app)) return closedBoxAnswer(request.buttons);
    if (QThread::currentThread() == app->thread()) return show(request);
    // The promise is held only by the queued call: a call dropped unrun
    // breaks it.
    std::future<MessageAnswer> answer;
    {
        auto reply = std::make_shared<std::promise<MessageAnswer>>();
        answer = reply->get_future();
        QMetaObject::invokeMethod(app, [reply, request, show] { reply->set_value(show(request)); },
                                  Qt::QueuedConnection);
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return closedBoxAnswer(request.buttons);
    }
}

MessageAnswer desktopMessageBox(const MessageBoxRequest& request)
{
    return presentOnInterfaceThread(request, showQtBox);
}

} // namespace corvid
