#pragma once
// A button that stays selected, alone or in a group (skin element Option).
#include <QString>

#include "ui_button.h"

namespace corvid {

// A button that stays selected. Options with the same "group" in one window
// form an option group: selecting one deselects the others. "selectchanged"
// is sent by an option that becomes selected (by a click or by Selected(true)
// from code); a click that clears an option without a group sends it too.
// Deselecting from code (Selected(false), SetCheck(false)) and the options of
// a group losing the selection send nothing.
class COptionUI : public CButtonUI {
public:
    ~COptionUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    QString GetGroup() const;
    void SetGroup(const QString& group);
    bool IsSelected() const;
    // Changes the selection; when it becomes selected and sendNotify is
    // true, sends "selectchanged".
    virtual void Selected(bool selected, bool sendNotify = true);
    // Click: selects a grouped option, toggles one without a group (both
    // ways with "selectchanged").
    bool Activate() override;
    void SetSelectedImage(const QString& image);
    void SetSelectedTextColor(ARGB color);
    void SetSelectedBkColor(ARGB color);
    void SetAttribute(const QString& name, const QString& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;

protected:
    void PaintStateImages(QPainter& painter, const QRect& rc) override;
    ARGB CurrentTextColor() const override;
    ARGB CurrentBkColor() const override;
    QString m_group;
    bool m_selected = false;
    QString m_selectedImage, m_selectedHotImage, m_selectedForeImage;
    ARGB m_selectedTextColor = 0, m_selectedBkColor = 0;
};

} // namespace corvid
