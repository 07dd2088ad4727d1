#include "address_book_dialog.h"

#include "account_service.h"
#include "deployment.h"
#include "ovui.h"
#include "text.h"
#include "window_messages.h"

namespace corvid {

namespace {

const QString kTitle = QStringLiteral("通讯录管理");

QString textOf(const CControlUI* control)
{
    return control ? control->GetText() : QString();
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
    if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
    const QString name = msg.pSender->GetName();
    if (name == QLatin1String("closebtn") || name == QLatin1String("minbtn")
        || name == QLatin1String("maxbtn") || name == QLatin1String("restorebtn")) {
        onCaptionButton(msg.pSender);
    } else if (name == QLatin1String("cancelBtn")) {
        closeEditor();
    } else if (name == QLatin1String("saveContacetBtn")) {
        saveContact();
    }
}

void addressBookDialog::onCaptionButton(CControlUI* sender)
{
    const QString name = sender ? sender->GetName() : QString();
    CControlUI* maxButton = m_PaintManager.FindControl(QStringLiteral("maxbtn"));
    CControlUI* restoreButton = m_PaintManager.FindControl(QStringLiteral("restorebtn"));
    if (name == QLatin1String("closebtn")) {
        closeEditor();
    } else if (name == QLatin1String("minbtn")) {
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == QLatin1String("maxbtn")) {
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        if (maxButton) maxButton->SetVisible(false);
        if (restoreButton) restoreButton->SetVisible(true);
    } else if (name == QLatin1String("restorebtn")) {
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        if (maxButton) maxButton->SetVisible(true);
        if (restoreButton) restoreButton->SetVisible(false);
    }
}

LRESULT addressBookDialog::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCLBUTTONDBLCLK) return 0;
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
}

void addressBookDialog::releaseGuard()
{
    if (!m_holdsGuard) return;
    m_holdsGuard = false;
    // The phone window is this window's parent; once its window is gone the
    // guard has nobody left to protect.
    if (m_phoneWindow && isWindow(GetParentHWND())) m_phoneWindow->m_editorOpen = false;
}

void addressBookDialog::closeEditor()
{
    releaseGuard();
    Close(IDOK);
}

void addressBookDialog::saveContact()
{
    const QString name = textOf(m_nameEdit);
    const QString phone = textOf(m_phoneEdit);
    if (!isAllDigits(phone)) {
        showMessage(QStringLiteral("电话号码有非法字符！"));
        return;
    }
    const QString shortNumber = phone.size() < 4 ? phone : phone.right(4);
    if (name.isEmpty()) {
        showMessage(QStringLiteral("请输入联系人姓名！"));
        return;
    }
    if (phone.isEmpty()) {
        showMessage(QStringLiteral("请输入联系人电话号码"));
        return;
    }
    if (!m_phoneWindow) return;

    QString url;
    if (m_mode == QLatin1String("add") || m_mode == QLatin1String("edit")) {
        Query query;
        query.add(QStringLiteral("uid"), m_phoneWindow->m_uid)
            .add(QStringLiteral("sign"), m_phoneWindow->m_uidSign)
            .add(QStringLiteral("phone"), phone)
            .add(QStringLiteral("cornet"), shortNumber)
            .add(QStringLiteral("action"), m_mode);
        if (m_mode == QLatin1String("edit")) query.add(QStringLiteral("id"), m_contactId);
        query.add(QStringLiteral("username"), name);
        url = requestUrl(deployment().mobileSite, QStringLiteral("/pcphone/addContacte.php"), query);
    }
    if (url.isEmpty()) {
        showMessage(QStringLiteral("通讯录数据发生错误"));
        return;
    }

    const QString reply = httpGetText(url, QString());
    if (reply == QStringLiteral("操作成功")) {
        showMessage(reply);
        if (m_nameEdit) m_nameEdit->SetText(QString());
        if (m_phoneEdit) m_phoneEdit->SetText(QString());
        m_phoneWindow->updateContacts(QString());
        closeEditor();
        return;
    }
    // The server's own reason, as it came (empty after a failed request).
    showMessage(reply);
}

} // namespace corvid
