#pragma once
// A multi-line text area (skin element RichEdit).
#include <QSize>
#include <QString>

#include "ui_control.h"

class QTextEdit;

namespace corvid {

// Multi-line text area (QTextEdit, plain text).
class CRichEditUI : public CControlUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    QString GetText() const override;
    void SetText(const QString& text) override;
    // Appends text at the end; scrolls to it when scroll is true.
    void AppendText(const QString& text, bool scroll = false);
    // Number of lines as shown: wrapped paragraphs count each of their lines
    // (a text without line breaks that fits has 1; "" has 1).
    int GetLineCount() const;
    // Scroll position in pixels (cx horizontal, cy vertical), clamped to the range.
    QSize GetScrollPos() const;
    void SetScrollPos(QSize pos);
    QSize GetScrollRange() const;
    bool IsReadOnly() const;
    void SetReadOnly(bool readOnly = true);
    void SetWordWrap(bool wrap = true);
    void SetTextColor(ARGB color);
    void SetFont(int index);
    void SetFocus() override;
    void SetAttribute(const QString& name, const QString& value) override;
    QTextEdit* GetTextEdit();

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void SyncWidget() override;
    bool m_readOnly = false;
    bool m_wordWrap = true;
    ARGB m_textColor = 0;
    int m_font = -1;
    bool m_vscroll = true;
    bool m_hscroll = false;
};

} // namespace corvid
