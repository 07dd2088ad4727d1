#pragma once
// A painted text that wraps (skin element Text).
#include "ui_label.h"

namespace corvid {

// Multi-line text: wraps at the control's width.
class CTextUI : public CLabelUI {
public:
    CTextUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
};

} // namespace corvid
