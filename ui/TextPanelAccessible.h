#pragma once

#include <QAccessibleWidget>

class TextPanel;

// What screen readers and UI test tools see of a TextPanel: a label (static text) whose name and
// value are the panel's whole text, also when the panel shows it elided, and whose text they can
// read character by character.
class TextPanelAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TextPanelAccessible(TextPanel* panel);

    // Registers the factory that gives every TextPanel this interface; only the first call does so.
    static void Install();

    // Tells screen readers that panel's text changed from old: its name and its text. Costs nothing
    // while accessibility is inactive.
    static void TextChanged(TextPanel* panel, const QString& old);

    // Puts listener in the place of the platform's accessibility: it hears every event a panel sends,
    // active or not (the offscreen platform has no accessibility to activate). nullptr gives the
    // events back to the platform.
    using Listener = void (*)(QAccessibleEvent* event);
    static void SetListener(Listener listener);

    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    // QAccessibleTextInterface: read-only text without selection or cursor.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    TextPanel* Panel() const;
};
