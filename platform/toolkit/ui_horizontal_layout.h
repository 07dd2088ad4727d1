#pragma once
// Children in a row (skin element HorizontalLayout).
#include "ui_container.h"

namespace corvid {

// Children side by side: fixed widths first, the rest share what is left.
class CHorizontalLayoutUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

protected:
    void LayoutChildren(const QRect& rc) override;
};

} // namespace corvid
