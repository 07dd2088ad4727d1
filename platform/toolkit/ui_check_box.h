#pragma once
// A tick box (skin element CheckBox).
#include "ui_option.h"

namespace corvid {

// A tick box: an option without a group that draws a box in front of its text.
class CCheckBoxUI : public COptionUI {
public:
    CCheckBoxUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    bool GetCheck() const;
    void SetCheck(bool check, bool sendNotify = true);

protected:
    void DoPaint(QPainter& painter, const QRect& rc) override;
};

} // namespace corvid
