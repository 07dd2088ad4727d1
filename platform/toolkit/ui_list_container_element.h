#pragma once
// A row of a list (skin element ListContainerElement).
#include <QString>

#include "ui_container.h"

namespace corvid {

class CListUI;

// A row of a list: a container whose children fill it (or float in it).
// Sends "itemclick" on a click, "itemactivate" on a double click (both with
// the row as sender); clicks on buttons inside the row stay the buttons'.
class CListContainerElementUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    CListUI* GetOwner() const;
    // Index of the row in its list, -1 when not in a list.
    int GetIndex() const;
    bool IsSelected() const;
    // Selects the row in its list (as CListUI::SelectItem).
    bool Select(bool select = true);
    bool Activate() override;
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    friend class CListUI;
    void DoPaint(QPainter& painter, const QRect& rc) override;
    bool OnMousePress(QMouseEvent* event) override;
    bool OnMouseRelease(QMouseEvent* event) override;
    bool OnMouseDoubleClick(QMouseEvent* event) override;
    // Rows carry user data (the history's record ids): kept in the row.
    QString* UserDataSlot() const override { return &m_userData; }
    mutable QString m_userData;
};

} // namespace corvid
