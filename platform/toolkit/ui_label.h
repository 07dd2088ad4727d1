#pragma once
// A painted text (skin element Label).
#include <QMargins>
#include <QSize>

#include <cstdint>

#include "ui_control.h"

namespace corvid {

class CLabelUI : public CControlUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void SetText(const QString& text) override;
    ARGB GetTextColor() const;
    void SetTextColor(ARGB color);
    ARGB GetDisabledTextColor() const;
    void SetDisabledTextColor(ARGB color);
    // Index of a font of the skin (<Font id=...>); -1 = the default font.
    int GetFont() const;
    void SetFont(int index);
    UINT GetTextStyle() const;
    void SetTextStyle(UINT style);
    QMargins GetTextPadding() const;
    void SetTextPadding(QMargins padding);
    // Simple markup in the text: <b>, <i>, <u>, <c #RRGGBB>...</c>, <n> (line
    // break); any other "<...>" is shown as it is, never read as HTML. Also on
    // for the texts in the rows of a list with "itemshowhtml".
    bool IsShowHtml() const;
    void SetShowHtml(bool showHtml = true);
    void SetAttribute(const QString& name, const QString& value) override;
    QSize EstimateSize(QSize available) const override;

protected:
    void DoPaint(QPainter& painter, const QRect& rc) override;
    void PaintText(QPainter& painter, const QRect& rc, ARGB color);
    // The label's own "showhtml", or the "itemshowhtml" of the list it sits in.
    bool ShowsMarkup() const;
    void PaintText(QPainter& painter, const QRect& rc, ARGB color, const QMargins& padding);
    ARGB m_textColor = 0;
    ARGB m_disabledTextColor = 0;
    std::int16_t m_font = -1;
    std::uint16_t m_textStyle = DT_VCENTER | DT_SINGLELINE;
    bool m_showHtml : 1 = false;
    bool m_autoCalcWidth : 1 = false;
};

} // namespace corvid
