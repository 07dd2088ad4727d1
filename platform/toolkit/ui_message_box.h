#pragma once
// The client's message box: a small frameless dialog in the shared style
// (teal caption bar with the caption, an icon, the text wrapped to a width
// between textMinWidth and textMaxWidth, the buttons at the bottom right,
// the default one filled and the others outlined). Caption, text and button
// texts are shown exactly as given ("确定", "取消", "是", "否").
//
// Keys: Enter answers with the default button (the first: 确定 or 是),
// Escape and the caption's close button with the safe answer (取消 or 否;
// 确定 for a box with one button).
//
// The toolkit application makes showToolkitMessageBox the default presenter
// of messageBox (messagebox.h); tests put their recording presenter over it.
#include <QDialog>
#include <QList>

#include "messagebox.h"

class QPushButton;

namespace corvid {

class MessageBoxDialog : public QDialog {
public:
    // Bounds of the text column in pixels; the box is as wide as its text
    // needs within them and a longer text wraps.
    static constexpr int textMinWidth = 180;
    static constexpr int textMaxWidth = 340;

    explicit MessageBoxDialog(const MessageBoxRequest& request, QWidget* parent = nullptr);

    // The answer given so far: the safe answer until a button is pressed.
    MessageAnswer answer() const { return m_answer; }
    // The text shown (as given).
    QString text() const { return m_textString; }
    // The buttons from left to right, and the default (primary) one.
    QList<QPushButton*> buttons() const { return m_buttons; }
    QPushButton* defaultButton() const { return m_default; }
    // The area the text is drawn in (dialog coordinates).
    QRect textGeometry() const;
    // Right edge of the icon (dialog coordinates).
    int iconRight() const;

    // The safe answer of a kind of box (what closing it without a button means).
    static MessageAnswer safeAnswer(MessageButtons buttons);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void reject() override;

private:
    void addButton(const QString& text, MessageAnswer answer, bool primary);

    MessageAnswer m_answer;
    MessageAnswer m_safe;
    QString m_textString;
    QList<QPushButton*> m_buttons;
    QPushButton* m_default = nullptr;
    QWidget* m_caption = nullptr;
    QWidget* m_icon = nullptr;
    QWidget* m_text = nullptr;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

// Shows the box modally (centred over the owner window when it is shown, else
// on the screen) and returns the answer. From another thread the box is shown
// on the interface thread and the caller waits. Without a GUI application it
// answers with the safe answer.
MessageAnswer showToolkitMessageBox(const MessageBoxRequest& request);

// Makes showToolkitMessageBox the default presenter of messageBox; a
// presenter installed with setMessageBoxPresenter (a test's) answers first.
void installToolkitMessageBox();

} // namespace corvid
