#pragma once
// A painted button that sends "click" (skin element Button).
#include <QString>

#include <memory>

#include "ui_label.h"

namespace corvid {

class CButtonUI : public CLabelUI {
public:
    CButtonUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    // Sends "click" (enabled controls only).
    bool Activate() override;
    void SetNormalImage(const QString& image);
    void SetHotImage(const QString& image);
    void SetPushedImage(const QString& image);
    void SetDisabledImage(const QString& image);
    void SetFocusedImage(const QString& image);
    void SetForeImage(const QString& image);
    void SetHotTextColor(ARGB color);
    void SetPushedTextColor(ARGB color);
    void SetHotBkColor(ARGB color);
    void SetPushedBkColor(ARGB color);
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void DoPaint(QPainter& painter, const QRect& rc) override;
    bool OnMousePress(QMouseEvent* event) override;
    bool OnMouseRelease(QMouseEvent* event) override;
    bool OnMouseDoubleClick(QMouseEvent* event) override;
    virtual void PaintStateImages(QPainter& painter, const QRect& rc);
    virtual ARGB CurrentTextColor() const;
    virtual ARGB CurrentBkColor() const;
    // State images, allocated when one is set (buttons of list rows mostly have none).
    struct States {
        QString normalImage, hotImage, pushedImage, disabledImage, focusedImage;
        QString foreImage, hotForeImage;
    };
    const States& states() const;
    States& editStates();
    // The setters of the state attributes: an image, a colour given as text.
    void SetStateImage(QString States::*image, const QString& value);
    void SetStateColor(ARGB CButtonUI::*color, const QString& value);
    std::unique_ptr<States> m_states;
    ARGB m_hotTextColor = 0, m_pushedTextColor = 0, m_focusedTextColor = 0;
    ARGB m_hotBkColor = 0, m_pushedBkColor = 0, m_disabledBkColor = 0;
    ARGB m_hotBorderColor = 0;
};

} // namespace corvid
