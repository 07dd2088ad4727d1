// The contact list of the phone window ("Maillist" on the contacts page):
// fetching and rebuilding it, selecting a row, deleting a contact, and
// opening the contact editor and the chat dialog.
#include <QStringView>

#include <vector>

#include "account_client.h"
#include "account_service.h"
#include "contact_reply.h"
#include "deployment.h"
#include "messagebox.h"
#include "ovui.h"
#include "text.h"
#include "window_openers.h"

namespace corvid {

namespace {

const QString kNoticeCaption = QStringLiteral("提示");
const QString kLayoutMissingText = QStringLiteral("获取通讯录布局失败");

CTextUI* newRowText(const QString& name, const QString& text)
{
    auto* control = new CTextUI;
    control->SetAttribute(QStringLiteral("name"), name);
    control->SetText(text);
    return control;
}

// A long name or number ends in "..." inside its box instead of wrapping out
// of the 30-pixel row; both sit on the row's middle line.
void keepOnOneLine(CTextUI* text)
{
    text->SetAttribute(QStringLiteral("multiline"), QStringLiteral("false"));
    text->SetAttribute(QStringLiteral("endellipsis"), QStringLiteral("true"));
    text->SetAttribute(QStringLiteral("valign"), QStringLiteral("vcenter"));
}

// One contact row: the row "clistElmentCon" holding the root of "ailist.xml"
// ("MLacch_Container"), in front of whose own controls sit the name, the
// phone, the hidden id and the hidden chat flag. nullptr when the row skin
// cannot be built.
CListContainerElementUI* buildContactRow(CPaintManagerUI& manager, const QString& name,
                                         const QString& phone, const QString& id)
{
    CDialogBuilder builder;
    CControlUI* built = builder.Create(QStringLiteral("ailist.xml"), QString(), nullptr, &manager);
    auto* root = dynamic_cast<CContainerUI*>(built);
    if (!root) {
        delete built;
        return nullptr;
    }
    root->SetName(QStringLiteral("MLacch_Container"));

    CTextUI* nameText = newRowText(QStringLiteral("user_text"), name);
    nameText->SetAttribute(QStringLiteral("textcolor"), QStringLiteral("#339999"));
    nameText->SetAttribute(QStringLiteral("float"), QStringLiteral("true"));
    nameText->SetAttribute(QStringLiteral("pos"), QStringLiteral("10,6,70,25"));
    keepOnOneLine(nameText);
    nameText->SetToolTip(name);

    CTextUI* phoneText = newRowText(QStringLiteral("phoneText_Number"), phone);
    phoneText->SetAttribute(QStringLiteral("textcolor"), QStringLiteral("#339999"));
    phoneText->SetAttribute(QStringLiteral("float"), QStringLiteral("true"));
    phoneText->SetAttribute(QStringLiteral("pos"), QStringLiteral("70,10,170,25"));
    keepOnOneLine(phoneText);

    CTextUI* idText = newRowText(QStringLiteral("cornetID"), id);
    idText->SetVisible(false);

    auto* chatFlag = new CLabelUI;
    chatFlag->SetAttribute(QStringLiteral("name"), QStringLiteral("isOpen_chat"));
    chatFlag->SetText(QStringLiteral("0"));
    chatFlag->SetVisible(false);

    // Each goes to position 0, so they end up in the reverse order, in front
    // of the skin's own controls.
    for (CControlUI* child : {static_cast<CControlUI*>(nameText), static_cast<CControlUI*>(phoneText),
                              static_cast<CControlUI*>(idText), static_cast<CControlUI*>(chatFlag)}) {
        if (!root->AddAt(child, 0)) delete child;
    }

    auto* row = new CListContainerElementUI;
    row->SetAttribute(QStringLiteral("name"), QStringLiteral("clistElmentCon"));
    row->SetAttribute(QStringLiteral("pos"), QStringLiteral("0,0,245,30"));
    row->SetFixedHeight(30);
    if (!row->AddAt(root, 0)) {
        delete root;
        delete row;
        return nullptr;
    }
    return row;
}

// An empty address book shows the contacts page's hint in place of a blank
// list (a skin without the hint keeps the list as it is).
void showContactsHint(OVUI& window)
{
    CControlUI* hint = window.GetPaintManagerRef().FindControl(QStringLiteral("contactsEmptyHint"));
    if (!hint) return;
    const bool empty = !window.m_contactList || window.m_contactList->GetCount() == 0;
    hint->SetVisible(empty);
    if (window.m_contactList) window.m_contactList->SetVisible(!empty);
}

QString subControlText(CControlUI* row, const QString& name)
{
    CControlUI* control = row ? row->FindSubControl(name) : nullptr;
    return control ? control->GetText() : QString();
}

// The contact `id` is gone from the server: its row leaves the list and the
// model (they hold the contacts in the same order), and a selection still
// naming it is cleared (its index stays).
void removeDeletedContact(OVUI& window, const QString& id)
{
    const int index = window.m_contacts.indexOfSelected(id);
    if (index >= 0) {
        if (auto* list = window.GetPaintManagerRef().FindControlAs<CListUI>(QStringLiteral("Maillist")))
            list->RemoveAt(index);
        window.m_contacts.removeAt(index);
    }
    if (window.m_contactId == id) window.m_contacts.forgetSelectedContact();
    showContactsHint(window);
}

// What the phone window shows and does for the answer to deleting the
// contact `id`. A failed request first shows its notice, then counts as an
// empty reply: an unknown answer.
void showDeleteResult(OVUI& window, const QString& id, const Reply<ContactDeleteAnswer>& reply)
{
    if (!reply.ok()) showRequestError(reply.error());
    const auto is = [&reply](codes::ContactDelete code) { return reply.ok() && reply->result.is(code); };
    const HWND handle = window.GetHWND();
    const std::weak_ptr<const void> alive = window.lifetime();
    // Each box waits for the user; the window may be gone when it returns.
    auto stillThere = [&] { return !alive.expired() && isWindow(handle); };
    if (is(codes::ContactDelete::Deleted)) {
        showMessage(QStringLiteral("删除成功"), handle);
        if (stillThere()) removeDeletedContact(window, id);
    } else if (is(codes::ContactDelete::NotDeleted)) {
        showMessage(QStringLiteral("删除失败"), handle);
    } else {
        showMessage(QStringLiteral("未知错误"), handle);
        if (stillThere()) window.updateContacts(QString());
    }
}

} // namespace

// ---- Fetch and rebuild ------------------------------------------------------------------

void OVUI::updateContacts(const QString& reply)
{
    if (reply.isEmpty()) {
        startWorkerTask(newWorkerTask(QStringLiteral("updateContactList")));
        showContactsHint(*this);
        return;
    }

    auto* layout = m_PaintManager.FindControlAs<CContainerUI>(QStringLiteral("LayoutMaillist"));
    if (!layout) {
        // The list lives in this layout: without it there is nowhere to put
        // a row, so the notice comes once per rebuild, not once per contact.
        messageBox(noWindow, kLayoutMissingText, kNoticeCaption, MessageButtons::Ok);
        return;
    }
    layout->SetFixedWidth(280);
    layout->SetMaxHeight(390);
    if (!m_contactList) return;

    m_contactList->RemoveAll();
    // The model holds the contacts in list order (the reply's last contact
    // first): one row each, appended, and a contact whose row cannot be
    // built leaves the model too, so its indices stay the list's.
    m_contacts.setReply(reply);
    for (int i = 0; i < m_contacts.count();) {
        const Contact& contact = m_contacts.at(i);
        CListContainerElementUI* row = buildContactRow(m_PaintManager, contact.name, contact.phone, contact.id);
        if (row && m_contactList->Add(row)) {
            ++i;
            continue;
        }
        delete row;
        m_contacts.removeAt(i);
    }
    showContactsHint(*this);
}

QString OVUI::lookUpContactName(const QString& number)
{
    if (!m_contactList || m_contactList->GetCount() == 0) updateContacts(QString());
    if (!m_contactList) return {};
    for (int i = 0; i < m_contactList->GetCount(); ++i) {
        CControlUI* row = m_contactList->GetItemAt(i);
        if (!row) continue;
        CControlUI* phone = row->FindSubControl(QStringLiteral("phoneText_Number"));
        if (!phone || phone->GetText() != number) continue;
        CControlUI* name = row->FindSubControl(QStringLiteral("user_text"));
        return name ? name->GetText() : QString();
    }
    return {};
}

void OVUI::addContactRow(const QString& name, const QString& phone, const QString& shortNumber,
                         const QString& id)
{
    (void)shortNumber; // the list neither shows nor keeps it
    if (!m_contactsLayout) {
        messageBox(noWindow, kLayoutMissingText, kNoticeCaption, MessageButtons::Ok);
        return;
    }
    if (!m_contactList || phone.isEmpty()) return;
    CListContainerElementUI* row = buildContactRow(m_PaintManager, name, phone, id);
    if (!row) return;
    if (!m_contactList->AddAt(row, 0)) {
        delete row;
        return;
    }
    m_contacts.addOnTop({name, phone, id});
    showContactsHint(*this);
}

// ---- Selection ----------------------------------------------------------------------------

void OVUI::readSelectedContact()
{
    auto* list = m_PaintManager.FindControlAs<CListUI>(QStringLiteral("Maillist"));
    if (!list) return;
    CControlUI* row = m_selectedContact >= 0 ? list->GetItemAt(m_selectedContact) : nullptr;
    CControlUI* phone = row ? row->FindSubControl(QStringLiteral("phoneText_Number")) : nullptr;
    if (!phone) {
        messageBox(noWindow, QStringLiteral("读数据错误"), kNoticeCaption, MessageButtons::Ok);
        return;
    }
    m_contactPhone = phone->GetText();
    m_contactName = subControlText(row, QStringLiteral("user_text"));
    m_contactId = subControlText(row, QStringLiteral("cornetID"));
}

// ---- Delete ----------------------------------------------------------------------------------

void OVUI::deleteSelectedContact()
{
    // One delete at a time: a second one while the first runs is ignored.
    if (m_contactDelete.busy()) return;
    auto* list = m_PaintManager.FindControlAs<CListUI>(QStringLiteral("Maillist"));
    if (!list) return;
    if (m_selectedContact < 0 || m_contactId.isEmpty()) {
        messageBox(noWindow, QStringLiteral("请选择要删除的记录"), kNoticeCaption, MessageButtons::Ok);
        return;
    }
    if (messageBox(noWindow, QStringLiteral("确认删除吗？"), QStringLiteral("禾音提示"),
                   MessageButtons::YesNo)
        != MessageAnswer::Yes)
        return;

    const QString id = m_contactId;
    const Session account = session();
    const bool started = m_contactDelete.start(
        m_hWnd, m_PaintManager.FindControl(QStringLiteral("del_mailList_info")), QString(),
        [account, id] { return deleteContact(account, id); },
        [this, id](const Reply<ContactDeleteAnswer>& reply) { showDeleteResult(*this, id, reply); });
    // No worker to be had: as a request that could not be made.
    if (!started) showDeleteResult(*this, id, RequestError::NoClient);
}

// ---- Editor and chat -----------------------------------------------------------------------

void OVUI::openContactEditor(const QString& mode)
{
    if (m_editorOpen || !windowOpeners().contactEditor) return;
    m_editorOpen = true;
    if (!windowOpeners().contactEditor(*this, mode)) m_editorOpen = false;
}

void OVUI::editSelectedContact()
{
    // A selection whose contact was deleted keeps its index but no id: there
    // is nothing left to edit.
    if (m_selectedContact >= 0 && !m_contactId.isEmpty()) {
        openContactEditor(QStringLiteral("edit"));
        return;
    }
    showMessage(QStringLiteral("请选择一条通讯录"), m_hWnd);
}

void OVUI::openChatDialog()
{
    if (windowOpeners().chat)
        windowOpeners().chat(*this, QStringLiteral("与") + m_contactName + QStringLiteral("聊天"), m_mobile);
}

} // namespace corvid
