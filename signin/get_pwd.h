#pragma once
// The password retrieval window: its content comes from its skin; the
// window sets its title and handles its caption buttons.
#include "toolkit.h"

namespace corvid {

class getPwd : public WindowImplBase {
public:
    QString windowClassName() const override { return QStringLiteral("getPwd"); }

    // Creates and centres a new retrieval window (each call another one). The
    // object is released once its window is gone.
    static getPwd* open();

protected:
    QString skinFolder() const override { return QStringLiteral("Skins/"); }
    QString skinFile() const override { return QStringLiteral("getPwd.xml"); }
    void setUpWindow() override;
    void onControlEvent(TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND) override {}
    // Each retrieval window object is made by open() and goes with its window.
    bool releaseAfterFinalMessage() const override { return true; }
};

} // namespace corvid
