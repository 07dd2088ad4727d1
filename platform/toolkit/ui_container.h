#pragma once
// A plain container whose children fill it (skin element Container), the
// base of the layouts and lists.
#include <QMargins>
#include <QRect>

#include <vector>

#include "ui_control.h"

namespace corvid {

// Plain container: every child fills the inner rectangle (inset), unless it
// has a fixed size (then it sits at the top-left) or floats.
class CContainerUI : public CControlUI {
public:
    ~CContainerUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    virtual int GetCount() const;
    virtual CControlUI* GetItemAt(int index) const;
    virtual int GetItemIndex(CControlUI* control) const;
    virtual bool SetItemIndex(CControlUI* control, int index);
    // Takes ownership; false (and the control stays the caller's) when refused.
    virtual bool Add(CControlUI* control);
    virtual bool AddAt(CControlUI* control, int index);
    // Removes and destroys (unless doNotDestroy; then the caller owns it again).
    virtual bool Remove(CControlUI* control, bool doNotDestroy = false);
    virtual bool RemoveAt(int index, bool doNotDestroy = false);
    virtual void RemoveAll();
    QMargins GetInset() const;
    void SetInset(QMargins inset);
    int GetChildPadding() const;
    void SetChildPadding(int padding);
    CControlUI* FindSubControl(const QString& name) const override;
    void SetAttribute(const QString& name, const QString& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    void SetItemPos(const QRect& rc) override;
    void SetVisible(bool visible = true) override;
    void SetEnabled(bool enabled = true) override;
    void AttachWidget(QWidget* parentWidget) override;
    void ReleaseWidget() override;

protected:
    // Lays out the non-floating children inside rc (already minus inset).
    virtual void LayoutChildren(const QRect& rc);
    void LayoutFloat(CControlUI* child, const QRect& parentRect);
    QRect InnerRect(const QRect& rc) const;
    virtual QWidget* ChildParentWidget();
    // False for lists: they give widgets only to the rows in view.
    virtual bool AttachesChildren() const { return true; }
    void SyncChildrenVisibility();
    std::vector<CControlUI*> m_items;
};

} // namespace corvid
