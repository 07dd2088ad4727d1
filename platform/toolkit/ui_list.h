#pragma once
// A scrolling list of rows (skin element List).
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "ui_list_container_element.h"
#include "ui_list_header.h"
#include "ui_vertical_layout.h"

class QScrollArea;

namespace corvid {

// A scrolling list of rows, one under the other. Rows are
// CListContainerElementUI (any control is accepted). The list's parent-child
// relation: a row's GetParent() is the list. Selection changes send
// "itemselect" with the list as sender.
class CListUI : public CVerticalLayoutUI {
public:
    CListUI();
    ~CListUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    CListHeaderUI* GetHeader() const;
    int GetCurSel() const;
    // Selects a row (-1 clears); sends "itemselect" when it changes.
    bool SelectItem(int index, bool takeFocus = false, bool sendNotify = true);
    void EnsureVisible(int index);
    bool AddAt(CControlUI* control, int index) override;
    bool Add(CControlUI* control) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;
    void SetAttribute(const QString& name, const QString& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    ARGB GetItemBkColor() const;
    ARGB GetItemHotBkColor() const;
    ARGB GetItemSelectedBkColor() const;
    ARGB GetItemLineColor() const;
    // Attribute "itemshowhtml": the texts of the rows show the simple markup
    // of labels (see CLabelUI::SetShowHtml); otherwise they are plain.
    bool IsItemShowHtml() const { return m_showHtml; }
    QScrollArea* GetScrollArea();
    void AttachWidget(QWidget* parentWidget) override;
    void ReleaseWidget() override;
    // Rows that have widgets now (those in view), in list order.
    const std::vector<CControlUI*>& GetRealizedRows() const { return m_realized; }

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    QWidget* ChildParentWidget() override;
    bool AttachesChildren() const override { return false; }
    QPoint ChildOrigin() const override;
    void SetItemPos(const QRect& rc) override;
    void DoPaint(QPainter& painter, const QRect& rc) override;
    // Gives widgets to the rows in view (laying them out) and takes them
    // from the rows that left it.
    void UpdateViewport();
    void ForgetRow(CControlUI* row);
    CListHeaderUI* m_header = nullptr;
    QPointer<QWidget> m_content;
    QPoint m_contentOrigin;
    int m_contentHeight = 0;
    int m_viewHeight = 0;
    int m_curSel = -1;
    bool m_vscroll = true;
    bool m_showHtml = false;
    bool m_updatingViewport = false;
    bool m_floatRows = false;
    ARGB m_itemBkColor = 0, m_itemHotBkColor = 0, m_itemSelectedBkColor = 0, m_itemLineColor = 0;
    std::vector<CControlUI*> m_realized;
};

} // namespace corvid
