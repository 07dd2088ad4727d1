#include "address_book_dialog.h"

#include <utility>

#include "off_thread.h"
#include "ovui.h"
#include "text.h"
#include "window_messages.h"

namespace corvid {

namespace {

const QString kTitle = QStringLiteral("通讯录管理");
const QString kBusyText = QStringLiteral("正在提交…");

QString textOf(const CControlUI* control)
{
    return control ? control->GetText() : QString();
}

bool saved(const Reply<ContactSaveAnswer>& reply)
{
    return reply.ok() && reply->result.is(codes::ContactSave::Saved);
}

// The phone window fetches its contact list again, unless its window is gone.
void refreshContacts(OVUI& phone, HWND phoneWindow)
{
    if (isWindow(phoneWindow)) phone.updateContacts(QString());
}

} // namespace

addressBookDialog::addressBookDialog(const QString& mode, OVUI* phoneWindow)
    : m_mode(mode), m_phoneWindow(phoneWindow)
{
}

addressBookDialog* addressBookDialog::open(OVUI& phoneWindow, const QString& askedMode)
{
    const QString mode = askedMode == QLatin1String("add_from_callling") ? QStringLiteral("add") : askedMode;
    auto* editor = new addressBookDialog(mode, &phoneWindow);
    if (editor->Create(phoneWindow.m_hWnd, kTitle, UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) == noWindow) {
        delete editor;
        return nullptr;
    }
    editor->m_holdsGuard = true;
    editor->CenterWindow();

    if (askedMode == QLatin1String("edit")) {
        editor->m_contactId = phoneWindow.m_contactId;
        if (editor->m_nameEdit) editor->m_nameEdit->SetText(phoneWindow.m_contactName);
        if (editor->m_phoneEdit) editor->m_phoneEdit->SetText(phoneWindow.m_contactPhone);
    } else if (askedMode == QLatin1String("add_from_callling")) {
        if (editor->m_phoneEdit && phoneWindow.m_numberEdit)
            editor->m_phoneEdit->SetText(phoneWindow.m_numberEdit->GetText());
    }

    editor->ShowWindow(true, true);
    if (editor->m_nameEdit) editor->m_nameEdit->SetFocus();
    return editor;
}

void addressBookDialog::setUpWindow()
{
    CPaintManagerUI& pm = m_PaintManager;
    if (CControlUI* title = pm.FindControl(QStringLiteral("mainTitle"))) title->SetText(kTitle);
    m_nameEdit = pm.FindControlAs<CEditUI>(QStringLiteral("ContactesName"));
    m_phoneEdit = pm.FindControlAs<CEditUI>(QStringLiteral("ContactesPhone"));
    m_saveButton = pm.FindControl(QStringLiteral("saveContacetBtn"));
    m_cancelButton = pm.FindControl(QStringLiteral("cancelBtn"));
    m_infoLabel = pm.FindControl(QStringLiteral("currentInfo"));
    if (m_infoLabel) {
        if (m_mode == QLatin1String("add"))
            m_infoLabel->SetText(QStringLiteral("添加通讯："));
        else if (m_mode == QLatin1String("edit"))
            m_infoLabel->SetText(QStringLiteral("修改通讯："));
    }
}

void addressBookDialog::onControlEvent(TNotifyUI& msg)
{
    if (handleCaptionButton(msg)) return;
    if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
    const QString name = msg.pSender->GetName();
    if (name == QLatin1String("cancelBtn")) {
        closeEditor();
    } else if (name == QLatin1String("saveContacetBtn")) {
        saveContact();
    }
}

void addressBookDialog::onCloseButton()
{
    closeEditor();
}

LRESULT addressBookDialog::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCLBUTTONDBLCLK) return 0;
    // Still a window now; the moment after, a result for it is dropped.
    if (uMsg == WM_DESTROY) handOffRunningSave();
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT addressBookDialog::MessageHandler(UINT, WPARAM, LPARAM, bool&)
{
    // Escape does not close the editor; nothing is marked handled.
    return 0;
}

void addressBookDialog::OnFinalMessage(HWND)
{
    // Closed some other way (the desktop's close request, or the phone window
    // closing with it): the guard must not stay set, or no editor could ever
    // be opened again.
    releaseGuard();
    // Gone with its parent, the window had no WM_DESTROY of its own.
    handOffRunningSave();
}

void addressBookDialog::releaseGuard()
{
    if (!m_holdsGuard) return;
    m_holdsGuard = false;
    // The phone window is this window's parent; once its window is gone the
    // guard has nobody left to protect.
    const HWND parent = GetParentHWND();
    if (m_phoneWindow && (parent == noWindow || isWindow(parent))) m_phoneWindow->m_editorOpen = false;
}

void addressBookDialog::closeEditor()
{
    releaseGuard();
    Close(IDOK);
}

void addressBookDialog::saveContact()
{
    // The button is disabled while a save runs; nothing is sent twice.
    if (m_saveRequest.busy()) return;
    const QString name = textOf(m_nameEdit);
    const QString phone = textOf(m_phoneEdit);
    if (!isAllDigits(phone)) {
        showMessage(QStringLiteral("电话号码有非法字符！"));
        return;
    }
    if (name.isEmpty()) {
        showMessage(QStringLiteral("请输入联系人姓名！"));
        return;
    }
    if (phone.isEmpty()) {
        showMessage(QStringLiteral("请输入联系人电话号码"));
        return;
    }
    if (!m_phoneWindow) return;
    const bool edit = m_mode == QLatin1String("edit");
    if (!edit && m_mode != QLatin1String("add")) {
        showMessage(QStringLiteral("通讯录数据发生错误"));
        return;
    }

    const Session session = m_phoneWindow->session();
    const ContactEdit contact{name, phone, edit, m_contactId};
    std::promise<SaveReply> handOver;
    m_runningSave = handOver.get_future().share();
    const bool started = m_saveRequest.start(
        GetHWND(), m_saveButton, kBusyText,
        [session, contact, handOver = std::move(handOver)]() mutable {
            SaveReply reply = corvid::saveContact(session, contact);
            handOver.set_value(reply);
            return reply;
        },
        [this](const SaveReply& reply) {
            m_runningSave = {};
            showSaveResult(reply);
        });
    if (!started) {
        // No worker to be had: as a request that could not be made.
        m_runningSave = {};
        showSaveResult(RequestError::NoClient);
    }
}

void addressBookDialog::showSaveResult(const SaveReply& reply)
{
    if (!reply.ok()) {
        showRequestError(reply.error());
        // As an empty reply: shown as it came.
        showMessage(QString());
        return;
    }
    if (!saved(reply)) {
        // The server's own reason, as it came.
        showMessage(reply->result.text);
        return;
    }
    if (!m_phoneWindow) return;
    const HWND self = GetHWND();
    const HWND phoneWindow = GetParentHWND();
    const std::weak_ptr<const void> phoneAlive = m_phoneWindow->lifetime();
    OVUI* phone = m_phoneWindow;
    showMessage(reply->result.text);
    // The box waited for the user: the editor, or its phone window, may have
    // gone meanwhile. The contact is saved all the same.
    if (!phoneAlive.expired()) refreshContacts(*phone, phoneWindow);
    if (!isWindow(self)) return;
    if (m_nameEdit) m_nameEdit->SetText(QString());
    if (m_phoneEdit) m_phoneEdit->SetText(QString());
    closeEditor();
}

void addressBookDialog::handOffRunningSave()
{
    if (!m_saveRequest.busy() || !m_runningSave.valid()) return;
    std::shared_future<SaveReply> answer = std::exchange(m_runningSave, {});
    const HWND phoneWindow = GetParentHWND();
    // A phone window going away takes its editor with it: nothing to refresh.
    if (!m_phoneWindow || !isWindow(phoneWindow)) return;
    OVUI* phone = m_phoneWindow;
    runOffThread(
        phone->lifetime(), [answer] { return answer.get(); },
        [phone, phoneWindow](const SaveReply& reply) {
            if (saved(reply)) refreshContacts(*phone, phoneWindow);
        });
}

} // namespace corvid
