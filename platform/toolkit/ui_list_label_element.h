#pragma once
// An item of a combo (skin element ListLabelElement).
#include "ui_label.h"

namespace corvid {

// A text item of a combo.
class CListLabelElementUI : public CLabelUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    bool IsSelected() const;
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    friend class CComboUI;
    bool m_selected = false;
};

} // namespace corvid
