#pragma once
// A one-line text field (skin element Edit).
#include <QString>

#include "ui_label.h"

class QLineEdit;

namespace corvid {

// One-line text field (QLineEdit). Sends "setfocus", "killfocus",
// "textchanged" and "return".
class CEditUI : public CLabelUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    QString GetText() const override;
    void SetText(const QString& text) override;
    bool IsPasswordMode() const;
    void SetPasswordMode(bool password = true);
    int GetMaxChar() const;
    void SetMaxChar(int count);
    bool IsReadOnly() const;
    void SetReadOnly(bool readOnly = true);
    void SetNumberOnly(bool numberOnly = true);
    // Grey hint shown while the field is empty (attribute "tipvalue").
    void SetTipValue(const QString& tip);
    // Attributes "autofitfont" and "minfontsize": the font shrinks (down to
    // minPixelSize) while the text would not fit the field, so the whole text
    // stays in view; a text that fits keeps the control's font.
    bool IsAutoFitFont() const;
    void SetAutoFitFont(bool fit, int minPixelSize = 10);
    void SetFocus() override;
    void SetAttribute(const QString& name, const QString& value) override;
    QLineEdit* GetLineEdit();

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void SyncWidget() override;
    void DoPaint(QPainter& painter, const QRect& rc) override;
    // Gives the line edit the control's font, or the largest one the text fits with.
    void FitFont();
    bool m_password = false;
    bool m_readOnly = false;
    bool m_numberOnly = false;
    int m_maxChar = 255;
    QString m_tipValue;
    bool m_autoFitFont = false;
    int m_minFontSize = 10;
    // "bkcolor", "bordersize", "bordercolor" or "borderround" given: they
    // replace the shared field look.
    bool m_ownFieldLook = false;
};

} // namespace corvid
