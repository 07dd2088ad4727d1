// The phone window shell: set-up, window messages, the control dispatcher,
// dial pad, caption buttons, pages, tray icon and quitting.
#include "ovui.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "account_service.h"
#include "call_records.h"
#include "deployment.h"
#include "engine.h"
#include "messagebox.h"
#include "storage.h"
#include "text.h"
#include "window_messages.h"

namespace corvid {

OVUI* phoneWindow = nullptr;

namespace {

const QString kWindowTitleText = QStringLiteral("禾音网络电话");
constexpr int kMaxNumberLength = 22;

// Dial key of a virtual-key code; "" for keys without one.
QString dialKeyOf(WPARAM key)
{
    if (key == VK_BACK) return QStringLiteral("Del");
    if (key >= 0x30 && key <= 0x39) return QString(QChar(char16_t(u'0' + (key - 0x30))));
    if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)
        return QString(QChar(char16_t(u'0' + (key - VK_NUMPAD0))));
    return {};
}

QString nameOf(const CControlUI* control)
{
    return control ? control->GetName() : QString();
}

} // namespace

OVUI::OVUI()
{
    m_signSalt = deployment().signSalt;
}

OVUI::~OVUI()
{
    if (phoneWindow == this) phoneWindow = nullptr;
}

QString OVUI::windowClassName() const
{
    return kWindowTitleText;
}

QString OVUI::GetItemText(CControlUI*, int, int)
{
    return {};
}

QString OVUI::skinFolder() const
{
    return QStringLiteral("Skins/");
}

QString OVUI::skinFile() const
{
    return QStringLiteral("orvo.xml");
}

void OVUI::OnFinalMessage(HWND hWnd)
{
    // An icon whose window is gone would only post to a dead handle.
    removeTrayIcon(hWnd, trayIconId);
    // The object outlives its window.
    m_hWnd = noWindow;
}

// ---- Set-up --------------------------------------------------------------------------

void OVUI::setUpWindow()
{
    CPaintManagerUI& pm = m_PaintManager;
    m_hWnd = GetHWND();

    const QString settings = readSettingsText();
    m_nextRecordIndex = textToInt(replyValue(settings, QStringLiteral("CalledListIndex"), ',', '='));
    m_callLogPath = appDataFolder() + QStringLiteral("/calledLog") + safeFileNamePart(m_mobile)
                    + QStringLiteral(".called");
    // A save of the index that failed (a full disk) leaves it behind the
    // records already written: the next index also lies above every record's.
    m_nextRecordIndex = std::max(m_nextRecordIndex, highestRecordIndex(m_callLogPath));

    if (CControlUI* title = pm.FindControl(QStringLiteral("mainTitle")))
        title->SetText(QStringLiteral("禾音网络电话1.2"));
    // The tray menu's items stay within reach on a desktop without a
    // notification area.
    if (CControlUI* more = pm.FindControl(QStringLiteral("programMenuBtn"))) more->SetVisible(!trayAvailable());

    m_contactsLayout = pm.FindControlAs<CContainerUI>(QStringLiteral("LayoutMaillist"));
    if (m_contactsLayout) {
        auto* list = new CListUI;
        list->SetAttribute(QStringLiteral("name"), QStringLiteral("Maillist"));
        list->SetAttribute(QStringLiteral("inset"), QStringLiteral("0,0,0,0"));
        list->SetAttribute(QStringLiteral("itemshowhtml"), QStringLiteral("true"));
        list->SetAttribute(QStringLiteral("vscrollbar"), QStringLiteral("true"));
        list->SetAttribute(QStringLiteral("pos"), QStringLiteral("0,0,278,360"));
        if (CListHeaderUI* header = list->GetHeader()) header->SetVisible(false);
        if (m_contactsLayout->Add(list))
            m_contactList = list;
        else
            delete list;
    }

    m_callStatusLabel = pm.FindControl(QStringLiteral("callstatus"));
    m_calledNameLabel = pm.FindControl(QStringLiteral("calledUserName"));
    m_numberEdit = pm.FindControl(QStringLiteral("input_phoneText"));
    m_dialTabOption = pm.FindControlAs<COptionUI>(QStringLiteral("tab_heade1"));
    m_tabs = pm.FindControlAs<CTabLayoutUI>(QStringLiteral("tabs"));
    m_callButton = pm.FindControl(QStringLiteral("CalledBtn"));
    m_hangupButton = pm.FindControl(QStringLiteral("hangupBtn"));
    m_callTimerBox = pm.FindControl(QStringLiteral("calledTimer_Container"));
    if (m_callTimerBox) m_callTimerBox->SetVisible(false);
    m_timerHours = pm.FindControl(QStringLiteral("calledTimer_h"));
    m_timerMinutes = pm.FindControl(QStringLiteral("calledTimer_m"));
    m_timerSeconds = pm.FindControl(QStringLiteral("calledTimer_s"));
    m_callTypeIcon = pm.FindControl(QStringLiteral("showCallType"));
    m_userNameLabel = pm.FindControl(QStringLiteral("userNameLayout"));
    m_lineStateLabel = pm.FindControl(QStringLiteral("lineState"));
    m_lineStateDot = pm.FindControl(QStringLiteral("lineStateDot"));

    if (auto* records = pm.FindControlAs<CContainerUI>(QStringLiteral("calledRecordLayout"))) {
        CDialogBuilder builder;
        if (CControlUI* sortRoot =
                builder.Create(QStringLiteral("calledsortLayout.xml"), QString(), nullptr, &pm)) {
            sortRoot->SetAttribute(QStringLiteral("name"), QStringLiteral("showCallSortLayout"));
            sortRoot->SetAttribute(QStringLiteral("pos"), QStringLiteral("0,0,278,30"));
            sortRoot->SetAttribute(QStringLiteral("bkcolor"), QStringLiteral("#ffa0c0ff"));
            sortRoot->SetFloat(true);
            if (!records->AddAt(sortRoot, 0)) delete sortRoot;
        }
        m_sortCombo = pm.FindControlAs<CComboUI>(QStringLiteral("sortCombo"));

        auto* history = new CListUI;
        history->SetAttribute(QStringLiteral("name"), QStringLiteral("calledListUI"));
        history->SetAttribute(QStringLiteral("pos"), QStringLiteral("0,30,278,360"));
        history->SetAttribute(QStringLiteral("itemshowhtml"), QStringLiteral("true"));
        history->SetAttribute(QStringLiteral("vscrollbar"), QStringLiteral("true"));
        history->SetFloat(true);
        if (records->AddAt(history, 0)) {
            m_historyList = history;
            if (CListHeaderUI* header = history->GetHeader()) header->SetVisible(false);
        } else {
            delete history;
        }
    }

    if (m_hangupButton) m_hangupButton->SetEnabled(false);

    m_callTabsLayout = pm.FindControlAs<CContainerUI>(QStringLiteral("callingListLayoutForOption"));
    m_callInfoLayout = pm.FindControl(QStringLiteral("showCallInfoLayout"));
    if (m_callInfoLayout) m_callInfoLayout->SetVisible(false);
    m_answerButton = pm.FindControl(QStringLiteral("answer_btn"));
    if (m_answerButton) m_answerButton->SetVisible(false);
    m_locationLabel = pm.FindControl(QStringLiteral("show_address"));
    m_prefixOption = pm.FindControlAs<COptionUI>(QStringLiteral("whetherShowPhoen"));

    if (m_prefixOption
        && !replyValue(settings, QStringLiteral("whetherShowPhoen"), ',', '=').isEmpty())
        m_prefixOption->Selected(true, false);

    m_trayIcon = TrayIconSpec{};
    m_trayIcon.owner = m_hWnd;
    m_trayIcon.id = trayIconId;
    m_trayIcon.callbackMessage = trayCallbackMessage;
    m_trayIcon.tip = kWindowTitleText;
    addTrayIcon(m_trayIcon);
    showRegistration();

    if (m_callTimerBox) pm.SetTimer(m_callTimerBox, callTimerId, 1000);

    startUserTypeTask();
    updateBalance(QString());
    updateContacts(QString());
}

// ---- Window messages ----------------------------------------------------------------------

LRESULT OVUI::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_KEYDOWN: {
        const QString key = dialKeyOf(wParam);
        if (!key.isEmpty()) pressDialKey(key);
        return 0;
    }
    case trayCallbackMessage:
        if (wParam == trayIconId) {
            if (lParam == WM_LBUTTONDOWN)
                onTrayClick();
            else if (lParam == WM_RBUTTONDOWN)
                showTrayMenu();
        }
        return 0;
    case taskResultMessage: {
        std::unique_ptr<WorkerResult> result = takeWindowObject<WorkerResult>(lParam);
        if (result) applyWorkerResult(*result);
        return 0;
    }
    case saveFailedMessage:
    case noticeMessage: {
        std::unique_ptr<QString> text = takeWindowObject<QString>(lParam);
        if (text) messageBox(m_hWnd, *text, QStringLiteral("提示"), MessageButtons::Ok);
        return 0;
    }
    case WM_ACTIVATE:
    case WM_NCLBUTTONDBLCLK:
        return 0;
    case WM_CLOSE:
        // A close request of the desktop (its close button, Alt+F4) only
        // hides the window, like "closebtn": destroyed, it would leave the
        // program running without a window or a tray icon to reach it.
        // Close(code) from code still destroys it.
        if (wParam == 0 && GetCloseCode() == 0) {
            hideToTray();
            return 0;
        }
        return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    default:
        return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    }
}

LRESULT OVUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    // Key-downs get the toolkit's default handling, except Escape, which must
    // not close the main window. Nothing is marked handled, so HandleMessage
    // still sees the key.
    (void)bHandled;
    if (uMsg == WM_KEYDOWN && wParam != VK_ESCAPE)
        WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    return 0;
}

// ---- Control events ---------------------------------------------------------------------------

void OVUI::onControlEvent(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString sender = nameOf(msg.pSender);
    const QString parent = nameOf(msg.pSender->GetParent());
    for (const QString& name : {sender, parent}) {
        if (name.isEmpty()) continue;
        if (msg.sType == DUI_MSGTYPE_CLICK) {
            if (onClick(msg, name)) return;
        } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
            if (onSelectChanged(msg, name)) return;
        } else if (msg.sType == DUI_MSGTYPE_TEXTCHANGED) {
            if (name == QLatin1String("input_phoneText")) {
                onNumberTyped();
                return;
            }
        } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK || msg.sType == DUI_MSGTYPE_ITEMACTIVATE
                   || msg.sType == DUI_MSGTYPE_ITEMSELECT || msg.sType == DUI_MSGTYPE_TIMER) {
            if (onItemEvent(msg, name)) return;
        }
    }
}

bool OVUI::onClick(TNotifyUI& msg, const QString& name)
{
    if (name == QLatin1String("closebtn") || name == QLatin1String("minbtn")
        || name == QLatin1String("maxbtn") || name == QLatin1String("restorebtn")) {
        onCaptionButton(msg.pSender);
        return true;
    }
    if (name.size() == 9 && name.startsWith(QLatin1String("nuberBtn")) && name.at(8) >= u'0'
        && name.at(8) <= u'9') {
        pressDialKey(name.right(1));
        return true;
    }
    if (name == QLatin1String("asterisk")) {
        pressDialKey(QStringLiteral("*"));
        return true;
    }
    if (name == QLatin1String("poundSign")) {
        pressDialKey(QStringLiteral("#"));
        return true;
    }
    if (name == QLatin1String("call_EditTextDel")) {
        pressDialKey(QStringLiteral("Del"));
        return true;
    }
    if (name == QLatin1String("add_addressList_Btn")) {
        openContactEditor(QStringLiteral("add_from_callling"));
        return true;
    }
    if (name == QLatin1String("add_mailList_info")) {
        openContactEditor(QStringLiteral("add"));
        return true;
    }
    if (name == QLatin1String("edit_mailList_info")) {
        editSelectedContact();
        return true;
    }
    if (name == QLatin1String("del_mailList_info")) {
        deleteSelectedContact();
        return true;
    }
    if (name == QLatin1String("orvobtn_list")) {
        // The call button's parent is the row skin's root, whose parent is the row.
        CControlUI* button = msg.pSender->GetName() == name ? msg.pSender : msg.pSender->GetParent();
        CControlUI* root = button ? button->GetParent() : nullptr;
        CControlUI* row = root ? root->GetParent() : nullptr;
        const int index = (row && m_contactList) ? m_contactList->GetItemIndex(row) : -1;
        if (index < 0) return true;
        m_contactList->SelectItem(index);
        m_selectedContact = index;
        readSelectedContact();
        placeCall(QStringLiteral("2"));
        return true;
    }
    if (name == QLatin1String("CalledBtn")) {
        placeCall(QString());
        return true;
    }
    if (name == QLatin1String("reCallBtn")) {
        placeCall(QStringLiteral("5"));
        return true;
    }
    if (name == QLatin1String("calledListItemBtn")) {
        // The button's parent is the entry's content "conlcalledListElement_<n>",
        // n being the entry's row in the list; the content's parent is the row.
        CControlUI* button = msg.pSender->GetName() == name ? msg.pSender : msg.pSender->GetParent();
        CControlUI* content = button ? button->GetParent() : nullptr;
        const QString prefix = QStringLiteral("conlcalledListElement_");
        if (!m_historyList || !content || !content->GetName().startsWith(prefix)) return true;
        bool ok = false;
        const int n = content->GetName().mid(prefix.size()).toInt(&ok);
        if (!ok || n < 0 || n >= m_historyList->GetCount()) return true;
        m_selectedHistory = m_historyList->GetCount() - n - 1;
        readPickedHistoryEntry();
        // The clicked entry is the one highlighted and the one "deleterecord" deletes.
        m_historyList->SelectItem(n);
        pickHistoryRow(content->GetParent());
        placeCall(QStringLiteral("3"));
        return true;
    }
    if (name == QLatin1String("deleterecord")) {
        deleteHistoryEntry();
        return true;
    }
    if (name == QLatin1String("hangupBtn")) {
        if (m_currentCallSlot >= 0 && m_currentCallSlot < engineCallSlotCount) endCall(m_currentCallSlot, QString());
        return true;
    }
    if (name == QLatin1String("answer_btn")) {
        placeCall(QStringLiteral("4"));
        return true;
    }
    if (name == QLatin1String("delBtnForCalledList")) {
        CControlUI* button = msg.pSender->GetName() == name ? msg.pSender : msg.pSender->GetParent();
        CControlUI* content = button ? button->GetParent() : nullptr;
        CControlUI* row = content ? content->GetParent() : nullptr;
        if (!row) return true;
        pickHistoryRow(row);
        deleteHistoryEntry();
        return true;
    }
    if (name == QLatin1String("muteBtn")) {
        toggleMute();
        return true;
    }
    if (name == QLatin1String("rechargeBtn")) {
        openRechargePage();
        return true;
    }
    if (name == QLatin1String("removeAllcalledBtn")) {
        clearCallRecords();
        return true;
    }
    if (name == QLatin1String("changUserBtn")) { changeUser(); return true; }
    if (name == QLatin1String("mainuneuBtn") || name == QLatin1String("logoBtn")) {
        openAccountMenu(QString());
        return true;
    }
    if (name == QLatin1String("programMenuBtn")) {
        // Without a notification area the tray menu's items open here.
        showTrayMenu(msg.pSender);
        return true;
    }
    return false;
}

bool OVUI::onSelectChanged(TNotifyUI&, const QString& name)
{
    if (name == QLatin1String("tab_heade1")) {
        if (m_tabs && m_tabs->GetCurSel() != 0) m_tabs->SelectItem(0);
        return true;
    }
    if (name == QLatin1String("tab_heade2")) {
        if (m_tabs && m_tabs->GetCurSel() != 1) {
            m_tabs->SelectItem(1);
            if (m_contactList && m_contactList->GetCount() == 0) updateContacts(QString());
        }
        return true;
    }
    if (name == QLatin1String("tab_heade3")) {
        if (m_tabs && m_tabs->GetCurSel() != 2) {
            if (m_historyList && m_historyList->GetCount() == 0) rebuildCallHistory(QString());
            m_tabs->SelectItem(2);
        }
        return true;
    }
    if (name == QLatin1String("tab_heade4")) {
        if (m_tabs && m_tabs->GetCurSel() != 3) {
            prepareWebPage();
            m_tabs->SelectItem(3);
        }
        return true;
    }
    if (name == QLatin1String("whetherShowPhoen")) {
        const bool on = m_prefixOption && m_prefixOption->IsSelected();
        const bool saved = setSetting(QStringLiteral("whetherShowPhoen"), on ? QStringLiteral("1") : QString());
        reportSave(saved, saved ? 0 : errno);
        return true;
    }
    if (name == QLatin1String("callingListLayoutForOption")) {
        showSelectedCall();
        return true;
    }
    return false;
}

bool OVUI::onItemEvent(TNotifyUI& msg, const QString& name)
{
    if (msg.sType == DUI_MSGTYPE_TIMER && name == QLatin1String("calledTimer_Container")) {
        isCalltingTimer();
        showReceivedMessages();
        showRegistration();
        return true;
    }
    if (msg.sType == DUI_MSGTYPE_ITEMSELECT && name == QLatin1String("sortCombo")) {
        const QString choice = m_sortCombo ? m_sortCombo->GetText() : QString();
        if (choice == QStringLiteral("全部记录"))
            rebuildCallHistory(QString());
        else if (choice == QStringLiteral("呼入记录"))
            rebuildCallHistory(QStringLiteral("answered"));
        else if (choice == QStringLiteral("拨出记录"))
            rebuildCallHistory(QStringLiteral("callOut"));
        else if (choice == QStringLiteral("未接记录"))
            rebuildCallHistory(QStringLiteral("missed"));
        return true;
    }
    if (msg.sType == DUI_MSGTYPE_ITEMCLICK && name == QLatin1String("CListContainerElementUI")) {
        CControlUI* row = msg.pSender;
        if (!m_historyList || row->GetName() != name) return true;
        pickHistoryRow(row);
        // The clicked entry's own number and name (its row is its node number).
        const int n = m_historyList->GetItemIndex(row);
        if (n >= 0) {
            const int selected = m_selectedHistory;
            m_selectedHistory = m_historyList->GetCount() - n - 1;
            readPickedHistoryEntry();
            m_selectedHistory = selected;
        }
        return true;
    }
    if ((msg.sType == DUI_MSGTYPE_ITEMCLICK || msg.sType == DUI_MSGTYPE_ITEMACTIVATE)
        && name == QLatin1String("clistElmentCon")) {
        CControlUI* row = msg.pSender->GetName() == name ? msg.pSender : msg.pSender->GetParent();
        const int index = m_contactList ? m_contactList->GetItemIndex(row) : -1;
        if (index < 0) return true;
        m_selectedContact = index;
        readSelectedContact();
        if (msg.sType == DUI_MSGTYPE_ITEMACTIVATE) openChatDialog();
        return true;
    }
    if (msg.sType == DUI_MSGTYPE_ITEMCLICK && name == QLatin1String("calledList_node")) {
        CControlUI* header = msg.pSender;
        if (!m_historyList || header->GetName() != QLatin1String("calledList_node")) return true;
        toggleHistoryGroup(m_historyList->GetItemIndex(header));
        CControlUI* icon = header->FindSubControl(QStringLiteral("tree_ico"));
        if (header->GetUserData() == QLatin1String("close")) {
            header->SetUserData(QStringLiteral("open"));
            if (icon) icon->SetAttribute(QStringLiteral("bkimage"), skinFolder() + "tree_close.png");
        } else {
            header->SetUserData(QStringLiteral("close"));
            if (icon) icon->SetAttribute(QStringLiteral("bkimage"), skinFolder() + "tree_open.png");
        }
        return true;
    }
    return false;
}

// ---- Caption buttons --------------------------------------------------------------------------

void OVUI::onCaptionButton(CControlUI* sender)
{
    // The toolkit's caption buttons; "closebtn" comes back to onCloseButton.
    handleCaptionButton(sender);
}

void OVUI::onCloseButton()
{
    hideToTray();
}

void OVUI::hideToTray()
{
    if (!trayAvailable()) {
        // Hidden without an icon to bring it back, the window would be gone
        // for good while the program, its engine and its servers go on: it
        // goes to the task bar instead and stays "shown".
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        return;
    }
    ShowWindow(SW_HIDE);
    m_windowShown = false;
}

// ---- Dial pad ---------------------------------------------------------------------------------------

void OVUI::pressDialKey(const QString& key)
{
    const QString soundPath = CPaintManagerUI::GetInstancePath() + QStringLiteral("sound/sound.wav");
    if (!m_numberEdit) {
        messageBox(noWindow, QStringLiteral("系统错误，文本框不存在"), QStringLiteral("提示"),
                   MessageButtons::OkCancel);
        return;
    }
    const QString text = m_numberEdit->GetText();
    if (key == QLatin1String("Del")) {
        if (text.isEmpty()) return;
        m_numberEdit->SetText(text.left(text.size() - 1));
        playSoundFile(soundPath);
        return;
    }
    sendDialKeyToCall(key);
    if (text.size() >= kMaxNumberLength) {
        showMessage(QStringLiteral("输入的号码不能大于22位数"), m_hWnd);
        return;
    }
    m_numberEdit->SetText(text + key);
    playSoundFile(soundPath);
}

// ---- Pages ------------------------------------------------------------------------------------------

void OVUI::prepareWebPage()
{
    auto* layout = m_PaintManager.FindControlAs<CContainerUI>(QStringLiteral("tab_heade4_layout"));
    if (!layout) return;
    layout->SetFixedHeight(390);
    layout->SetFixedWidth(280);
    if (layout->FindSubControl(QStringLiteral("webs"))) return;
    auto* browser = new CWebBrowserUI;
    if (!layout->Add(browser)) {
        delete browser;
        return;
    }
    browser->SetName(QStringLiteral("webs"));
    browser->SetFixedWidth(278);
    browser->SetAutoNavigation(true);
    browser->SetHomePage(requestUrl(deployment().mobileSite, QStringLiteral("/pcphone/preferential.php"),
                                    Query()));
}

void OVUI::toggleHistoryGroup(int headerIndex)
{
    if (!m_historyList || headerIndex < 0) return;
    CControlUI* header = m_historyList->GetItemAt(headerIndex);
    if (!header) return;
    const QString action = header->GetUserData();
    for (const std::vector<int>& group : m_historyGroups) {
        if (group.empty() || group.front() != headerIndex) continue;
        for (size_t i = 1; i < group.size(); ++i) {
            CControlUI* row = m_historyList->GetItemAt(group[i]);
            if (!row) continue;
            if (action == QLatin1String("open"))
                row->SetVisible(true);
            else if (action == QLatin1String("close"))
                row->SetVisible(false);
        }
        break;
    }
}

// ---- Recharge and call records -------------------------------------------------------------------

void OVUI::openRechargePage()
{
    Query query;
    query.add(QStringLiteral("recharge_type"), QStringLiteral("2"))
        .add(QStringLiteral("money"), QStringLiteral("30"))
        .add(QStringLiteral("phone"), m_mobile);
    openUrl(requestUrl(deployment().userCenter, QStringLiteral("/pay/paycenter.php"), query));
}

void OVUI::clearCallRecords()
{
    const MessageAnswer answer =
        messageBox(m_hWnd, QStringLiteral("你确认要清空拨打记录表吗？"), QStringLiteral("提示"),
                   MessageButtons::YesNo);
    if (answer != MessageAnswer::Yes) return;
    const bool cleared = writeTextFile(m_callLogPath, QString(), false);
    reportSave(cleared, cleared ? 0 : errno);
    // The picked entry (m_selectedHistory) survives the rebuild, as after a call.
    rebuildCallHistory(QString());
}

void OVUI::reportSave(bool saved, int error)
{
    if (saved) {
        m_saveFailureTold = false;
        return;
    }
    if (m_saveFailureTold) return;
    m_saveFailureTold = true;
    postWindowObject(m_hWnd, saveFailedMessage, 0, std::make_unique<QString>(saveFailureText(error)));
}

// ---- Tray icon and quitting ------------------------------------------------------------------------

void OVUI::showReceivedMessages()
{
    const std::vector<EngineMessage> messages = engineTakeMessages();
    if (messages.empty()) return;
    // One notification a second, with the latest message; a burst says how
    // many came with it. The desktop shows only so much of a long text.
    constexpr int shownLength = 240;
    const EngineMessage& latest = messages.back();
    QString text = latest.text.left(shownLength);
    if (messages.size() > 1)
        text = QStringLiteral("（共 %1 条新消息）\n").arg(messages.size()) + text;
    const QString sender = latest.sender.isEmpty() ? QStringLiteral("新消息") : latest.sender;
    showTrayMessage(m_hWnd, trayIconId, sender, text);
}

void OVUI::onTrayClick()
{
    if (m_windowShown) {
        if (IsIconic()) {
            ShowWindow(SW_SHOWNORMAL);
        } else {
            ShowWindow(SW_HIDE);
            m_windowShown = false;
        }
    } else {
        ShowWindow(SW_SHOW);
        SetForegroundWindow();
        m_windowShown = true;
    }
}

void OVUI::showTrayMenu(CControlUI* anchor)
{
    SetForegroundWindow();
    PopupMenuRequest request;
    request.owner = m_hWnd;
    request.atCursor = true;
    request.bottomAlign = true;
    if (anchor) {
        // Under the button, as a window's own menu opens.
        const QRect r = anchor->GetPos();
        request.at = GetWindowRect().topLeft() + QPoint(r.left(), r.bottom() + 1);
        request.atCursor = false;
        request.bottomAlign = false;
    }
    request.items = {
        MenuItem{trayCommandMenu, QStringLiteral("设置菜单")},
        MenuItem{trayCommandOfficialSite, QStringLiteral("禾音官方网")},
        MenuItem{trayCommandQuit, QStringLiteral("退出")},
    };
    switch (trackPopupMenu(request)) {
    case trayCommandMenu:
        openAccountMenu(QString());
        break;
    case trayCommandOfficialSite:
        openUrl(deployment().officialSite + QStringLiteral("/"));
        break;
    case trayCommandQuit:
        confirmQuit();
        break;
    default:
        break;
    }
}

void OVUI::confirmQuit()
{
    const MessageAnswer answer =
        messageBox(m_hWnd, QStringLiteral("你确定要退出禾音网络电话软件吗？"), QStringLiteral("提示"),
                   MessageButtons::YesNo);
    if (answer != MessageAnswer::Yes) return;
    removeTrayIcon(m_hWnd, trayIconId);
    engineShutdown(0);
    if (m_callTimerBox) m_PaintManager.KillTimer(m_callTimerBox);
    postQuitMessage(0);
}

} // namespace corvid
