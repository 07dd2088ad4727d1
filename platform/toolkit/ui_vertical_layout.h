#pragma once
// Children in a column (skin element VerticalLayout).
#include "ui_container.h"

namespace corvid {

// Children one under the other: fixed heights first, the rest share what is left.
class CVerticalLayoutUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

protected:
    void LayoutChildren(const QRect& rc) override;
};

} // namespace corvid
