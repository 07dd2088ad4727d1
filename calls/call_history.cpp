// The call history page: the list "calledListUI" rebuilt from the record
// file, one collapsed group per number (a header row and one row per call,
// newest first), the entry picked for calling, and deleting an entry.
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>

#include "call_records.h"
#include "calls_internal.h"
#include "messagebox.h"
#include "text.h"

namespace corvid {

using namespace calls;

namespace {

// Points into the vector of records local to rebuild, so an entry is valid only while that vector
// lives and does not change.
struct HistoryEntry {
    const CallRecord* record;
    int nth; // its place among the file's records of its index, for deleting just this one
};

// One number's calls in file order. The name is that of the first record kept for the number;
// different names in later records do not change it.
struct HistoryGroup {
    QString phone;
    QString name;
    std::vector<HistoryEntry> entries;
};

// An empty filter keeps everything. "callOut" is compared with the call's direction, any other
// filter with its state, so "missed" keeps the records whose state is "missed".
bool keeps(const QString& filter, const CallRecord& record)
{
    if (filter.isEmpty()) return true;
    if (filter == QLatin1String("callOut")) return record.calledType == QLatin1String("callOut");
    return record.state == filter;
}

// The text floats, so pos places it in its parent. The caller has to add the returned control to a
// container.
CTextUI* newText(const QString& name, const QString& pos, const QString& color, const QString& text)
{
    auto* control = new CTextUI;
    control->SetAttribute(QStringLiteral("name"), name);
    control->SetAttribute(QStringLiteral("float"), QStringLiteral("true"));
    control->SetAttribute(QStringLiteral("pos"), pos);
    control->SetAttribute(QStringLiteral("textcolor"), color);
    control->SetText(text);
    return control;
}

// The entry row's skin, read once per rebuild instead of once per row.
QString entrySkinText(const QString& skinPath)
{
    QFile file(skinPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The entry skin's text while a rebuild runs (interface thread only).
QString entrySkin;

} // namespace

// Collects the kept records into groups first, then adds rows group by group. The counter j, the
// list and m_historyNthOfRow advance together: calls to numbers A, B, A give header 0 with rows 1
// and 2 for A, then header 3 with row 4 for B.
void CallHistoryView::rebuild(const QString& filter)
{
    if (!w.m_historyList) return;
    w.m_historyList->RemoveAll();
    // Cleared together with the list and before the return for an empty file, so no old row
    // positions outlive their rows.
    w.m_historyGroups.clear();
    w.m_historyNthOfRow.clear();
    const QString text = readCallRecordFile(w.m_callLogPath);
    if (text.isEmpty()) return;
    // Has to outlive the groups, whose entries point to these records.
    const std::vector<CallRecord> records = splitCallRecords(text);

    std::vector<HistoryGroup> groups;
    QHash<QString, size_t> groupOfPhone; // the first group of each number, found at once
    QHash<int, int> seenOfIndex;         // records of each index so far, counted as deleting counts them
    for (const CallRecord& record : records) {
        // Counted before the filter is applied, because deleting counts the file's records, not
        // the visible ones. If three records have index 7 and the second is filtered out, the
        // third still gets 2. A new index starts at 0.
        const int nth = seenOfIndex[textToInt(record.index)]++;
        if (!keeps(filter, record) || record.phone.isEmpty()) continue;
        auto it = groupOfPhone.constFind(record.phone);
        // A position instead of a pointer, since adding a group may move the others in memory.
        size_t at;
        if (it == groupOfPhone.constEnd()) {
            at = groups.size();
            groups.push_back(HistoryGroup{record.phone, record.calledUser, {}});
            groupOfPhone.insert(record.phone, at);
        } else {
            at = *it;
        }
        groups[at].entries.push_back(HistoryEntry{&record, nth});
    }

    entrySkin = entrySkinText(w.frame.GetPaintManagerRef().ResolveFile(QStringLiteral("called_record.xml")));
    int j = 0;
    for (const HistoryGroup& group : groups) {
        std::vector<int> rows;
        const QString count = QStringLiteral("(%1)").arg(group.entries.size());
        // The header's title puts the name before this label: three calls show as "Office(3)" with
        // a name and as "5551234(3)" without one.
        const QString label = group.name.isEmpty() ? group.phone + count : count;
        addNode(group.name, label, QString(), QString(), QString(), QString(), QString(), j, true);
        // A header stands for no record, but needs its place here to keep the vector in step with
        // the list's rows.
        w.m_historyNthOfRow.push_back(-1);
        rows.push_back(j++);
        // Walks backwards because the entries were collected in file order.
        for (auto e = group.entries.rbegin(); e != group.entries.rend(); ++e) {
            const CallRecord& record = *e->record;
            addNode(record.calledUser, record.phone, record.time, record.timeLen, record.calledType, record.state,
                    record.index, j, false);
            w.m_historyNthOfRow.push_back(e->nth);
            rows.push_back(j++);
        }
        // The header's position comes first in each group; toggleGroup recognises a group by it.
        w.m_historyGroups.push_back(std::move(rows));
    }
    // Emptied so that a later addNode outside a rebuild loads the skin by its file name.
    entrySkin.clear();
}

// Builds one complete row before handing it to the list, and deletes it if the list refuses it. A
// header uses only calledUser and text; for an entry, j becomes the suffix of its control names.
void CallHistoryView::addNode(const QString& calledUser, const QString& text, const QString& time,
                              const QString& timeLen, const QString& calledType, const QString& state,
                              const QString& index, int j, bool header)
{
    if (!w.m_historyList) return;
    auto* row = new CListContainerElementUI;
    if (header) {
        row->SetAttribute(QStringLiteral("name"), QStringLiteral("calledList_node"));
        // Names what the next toggle does, not the present state: the group's entries start
        // hidden, so the first action is to open.
        row->SetUserData(QStringLiteral("open"));
        row->SetFixedWidth(278);
        row->SetFixedHeight(28);
        row->SetVisible(true);
        auto* box = new CHorizontalLayoutUI;
        box->SetAttribute(QStringLiteral("pos"), QStringLiteral("0,0,0,0"));
        auto* icon = new CLabelUI;
        icon->SetAttribute(QStringLiteral("name"), QStringLiteral("tree_ico"));
        icon->SetFloat(true);
        icon->SetAttribute(QStringLiteral("pos"), QStringLiteral("3,11,12,20"));
        icon->SetAttribute(QStringLiteral("textcolor"), QStringLiteral("#339999"));
        icon->SetAttribute(QStringLiteral("bkimage"), w.skinFolder + QStringLiteral("tree_close.png"));
        CTextUI* title = newText(QStringLiteral("calledPhone_node"), QStringLiteral("30,4,260,22"),
                                 QStringLiteral("#ff3d5535"), calledUser + text);
        title->SetAttribute(QStringLiteral("font"), QStringLiteral("2"));
        box->Add(icon);
        box->Add(title);
        row->Add(box);
        if (!w.m_historyList->Add(row)) delete row;
        return;
    }

    row->SetAttribute(QStringLiteral("name"), QStringLiteral("CListContainerElementUI"));
    row->SetAttribute(QStringLiteral("pos"), QStringLiteral("0,0,245,35"));
    // The record's index as text, which pickRow reads back to tell which record to delete.
    row->SetUserData(index);
    row->SetVisible(false);
    CDialogBuilder builder;
    // During a rebuild Create gets the markup itself. Without it, because the file could not be
    // read or no rebuild is running, it gets the file name.
    const QString skin = entrySkin.isEmpty() ? QStringLiteral("called_record.xml") : entrySkin;
    CControlUI* built = builder.Create(skin, QString(), nullptr, &w.frame.GetPaintManagerRef());
    auto* content = dynamic_cast<CContainerUI*>(built);
    if (!content) {
        delete row;
        return;
    }
    content->SetName(QStringLiteral("conlcalledListElement_%1").arg(j));
    const QString n = QString::number(j);

    auto* type = new CLabelUI;
    type->SetAttribute(QStringLiteral("name"), QStringLiteral("calledType") + n);
    type->SetAttribute(QStringLiteral("float"), QStringLiteral("true"));
    type->SetAttribute(QStringLiteral("pos"), QStringLiteral("2,10,22,30"));
    type->SetAttribute(QStringLiteral("textcolor"), QStringLiteral("#339999"));
    // Chooses the icon by direction, and for incoming calls also by state: "callIn" with "missed"
    // has its own image, with any other state the ordinary incoming one. Other types get no image.
    if (calledType == QLatin1String("callOut"))
        type->SetAttribute(QStringLiteral("bkimage"), QStringLiteral("Skins/calledOut.png"));
    else if (calledType == QLatin1String("callIn"))
        type->SetAttribute(QStringLiteral("bkimage"), state == QLatin1String("missed")
                                                          ? QStringLiteral("Skins/imgcallmiss.png")
                                                          : QStringLiteral("Skins/calledIn.png"));
    // Created in this order, the number is the first "calledPhone<j>" of the
    // window and so the one found by name; the date comes after it.
    CTextUI* number = newText(QStringLiteral("calledPhone") + n, QStringLiteral("30,2,140,18"),
                              QStringLiteral("#009999"), text);
    CTextUI* length = newText(QStringLiteral("timeLen") + n, QStringLiteral("145,2,220,18"),
                              QStringLiteral("#009999"), timeLen);
    CTextUI* date = newText(QStringLiteral("calledPhone") + n, QStringLiteral("30,16,180,30"),
                            QStringLiteral("#ff808080"), time);
    // The record's name goes with the row, so a call from the history carries it.
    auto* name = new CTextUI;
    name->SetAttribute(QStringLiteral("name"), QStringLiteral("user_called") + n);
    name->SetText(calledUser);
    // Carries data only; readPickedEntry finds it by name and reads its text.
    name->SetVisible(false);
    // Each insertion at the front pushes the earlier ones back, so the children end up as date,
    // length, number, type, then the skin's own controls, with the hidden name last.
    for (CControlUI* control : {static_cast<CControlUI*>(type), static_cast<CControlUI*>(number),
                                static_cast<CControlUI*>(length), static_cast<CControlUI*>(date)})
        content->AddAt(control, 0);
    content->Add(name);
    row->Add(content);
    if (!w.m_historyList->Add(row)) delete row;
}

void CallHistoryView::readPickedEntry()
{
    if (!w.m_historyList) return;
    const QString k = QString::number(w.m_historyList->GetCount() - w.m_selectedHistory - 1);
    CPaintManagerUI& paint = w.frame.GetPaintManagerRef();
    // Name and number are set separately, and each keeps its earlier value when its control is not
    // found.
    if (CControlUI* name = paint.FindControl(QStringLiteral("user_called") + k)) w.m_historyName = name->GetText();
    if (CControlUI* number = paint.FindControl(QStringLiteral("calledPhone") + k))
        w.m_historyNumber = number->GetText();
}

// Remembers the record's index and its place among records of that index. Deleting needs both,
// since several records may share an index.
void CallHistoryView::pickRow(CControlUI* row)
{
    if (!row) return;
    w.m_selectedHistory = textToInt(row->GetUserData());
    const int at = w.m_historyList ? w.m_historyList->GetItemIndex(row) : -1;
    const bool known = at >= 0 && static_cast<size_t>(at) < w.m_historyNthOfRow.size();
    // A header's -1 becomes 0, and so does a row outside the vector or a missing list, so the
    // stored place is never negative.
    w.m_selectedHistoryNth = known ? std::max(w.m_historyNthOfRow[static_cast<size_t>(at)], 0) : 0;
}

void CallHistoryView::deleteEntry()
{
    if (w.m_selectedHistory < 0) {
        messageBox(w.m_hWnd, QStringLiteral("请选择要删除的记录"), kNotice, MessageButtons::Ok);
        return;
    }
    // Any answer but Yes leaves the file and the selection as they were.
    if (messageBox(w.m_hWnd, QStringLiteral("确认要删除吗!"), kNotice, MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    const bool removed = removeCallRecord(w.m_callLogPath, w.m_selectedHistory, w.m_selectedHistoryNth);
    // errno is read before the rebuild, whose file access could overwrite it.
    w.window.reportSave(removed, removed ? 0 : errno);
    // Runs even when the removal failed, and with an empty filter, so the full history is shown
    // whatever filter was used before.
    rebuild(QString());
    // Drops the selection, so a second delete without a new pick ends at the notice above.
    w.m_selectedHistory = -1;
    w.m_selectedHistoryNth = 0;
}

// Takes a row position in the list. Only a header's position matches the front of a group, so that
// of an entry changes nothing. The header's own text and icon are left alone here.
void CallHistoryView::toggleGroup(int headerIndex)
{
    if (!w.m_historyList || headerIndex < 0) return;
    CControlUI* header = w.m_historyList->GetItemAt(headerIndex);
    if (!header) return;
    const QString action = header->GetUserData();
    for (const std::vector<int>& group : w.m_historyGroups) {
        if (group.empty() || group.front() != headerIndex) continue;
        // Starts after the header, which stays visible.
        for (size_t i = 1; i < group.size(); ++i) {
            CControlUI* row = w.m_historyList->GetItemAt(group[i]);
            if (!row) continue;
            if (action == QLatin1String("open"))
                row->SetVisible(true);
            else if (action == QLatin1String("close"))
                row->SetVisible(false);
        }
        break;
    }
}

} // namespace corvid
