#pragma once
// A drop-down list (skin element Combo).
#include <QString>

#include <vector>

#include "ui_control.h"
#include "ui_list_label_element.h"

class QComboBox;

namespace corvid {

// Drop-down list (QComboBox). Items are CListLabelElementUI controls (skin:
// <ListLabelElement text="..."/> children). Sends "itemselect" when the
// selection changes.
class CComboUI : public CControlUI {
public:
    ~CComboUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    // The text of the selected item ("" when none).
    QString GetText() const override;
    int GetCount() const;
    CControlUI* GetItemAt(int index) const;
    // Takes ownership of a CListLabelElementUI (other kinds are refused).
    bool Add(CControlUI* item);
    bool AddAt(CControlUI* item, int index);
    CListLabelElementUI* AddItem(const QString& text);
    bool RemoveAt(int index);
    void RemoveAll();
    int GetCurSel() const;
    // Selects an item; sends "itemselect" when the selection changes.
    bool SelectItem(int index, bool takeFocus = false, bool sendNotify = true);
    void SetAttribute(const QString& name, const QString& value) override;
    QComboBox* GetComboBox();

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void SyncWidget() override;
    void RebuildItems();
    std::vector<CListLabelElementUI*> m_items;
    int m_curSel = -1;
    bool m_syncing = false;
    ARGB m_textColor = 0;
    int m_font = -1;
};

} // namespace corvid
