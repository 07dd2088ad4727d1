#pragma once
// The header of a list (hidden in every skin of the client).
#include "ui_horizontal_layout.h"

namespace corvid {

class CListHeaderUI : public CHorizontalLayoutUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
};

} // namespace corvid
