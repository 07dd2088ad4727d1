#pragma once
// One page at a time (skin element TabLayout).
#include "ui_container.h"

namespace corvid {

// Shows one child (page) at a time.
class CTabLayoutUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    int GetCurSel() const;
    bool SelectItem(int index);
    bool SelectItem(CControlUI* control);
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    void LayoutChildren(const QRect& rc) override;
    int m_curSel = -1;
    int m_pendingSel = -1;
};

} // namespace corvid
