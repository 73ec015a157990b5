/*
 * Answers accessibility queries about a TextPanel by asking the panel at each call, so no copy of
 * the text can go stale here. Qt reaches it through the factory that Install() registers, and gets
 * at the character functions through interface_cast(). Changes travel the other way: the panel
 * calls TextChanged(), which sends its events to the listener if one is set and otherwise to the
 * platform. Positions are converted here, as the panel works in its own coordinates and the
 * callers in those of the screen.
 */
#include "TextPanelAccessible.h"

#include "TextPanel.h"

namespace {

TextPanelAccessible::Listener EventListener = nullptr;

// Qt passes a class name and the object; nullptr declines, and Qt goes on to look elsewhere.
QAccessibleInterface* CreateTextPanelAccessible(const QString& key, QObject* object)
{
    if (key == QLatin1String("TextPanel"))
        if (auto* panel = qobject_cast<TextPanel*>(object))
            return new TextPanelAccessible(panel);
    return nullptr;
}

} // namespace

TextPanelAccessible::TextPanelAccessible(TextPanel* panel) : QAccessibleWidget(panel, QAccessible::StaticText)
{
}

void TextPanelAccessible::Install()
{
    // A local static is initialised once, so later panels do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&CreateTextPanelAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

void TextPanelAccessible::TextChanged(TextPanel* panel, const QString& old)
{
    const auto send = [](QAccessibleEvent* event) {
        if (EventListener)
            EventListener(event);
        else
            QAccessible::updateAccessibility(event);
    };
    // Checked before the events are built, since this runs at every change of the text.
    if (!EventListener && !QAccessible::isActive())
        return;
    QAccessibleEvent nameChanged(panel, QAccessible::NameChanged);
    send(&nameChanged);
    // Reported as a replacement of the whole text from position 0, not as the difference: "12.3"
    // to "12.4" replaces all four characters.
    QAccessibleTextUpdateEvent textChanged(panel, 0, old, panel->text());
    send(&textChanged);
}

void TextPanelAccessible::SetListener(Listener listener)
{
    EventListener = listener;
}

TextPanel* TextPanelAccessible::Panel() const
{
    // The cast holds because the constructor accepts nothing but a TextPanel.
    return static_cast<TextPanel*>(widget());
}

QString TextPanelAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name: {
        // A name set on the widget goes before the text, which then stays readable as the value.
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? Panel()->text() : name;
    }
    case QAccessible::Value:
        return Panel()->text();
    case QAccessible::Description: {
        // An eliding panel's tooltip repeats the text: read once, as the name.
        const QString description = QAccessibleWidget::text(t);
        return description == Panel()->text() ? QString() : description;
    }
    default:
        return QAccessibleWidget::text(t);
    }
}

void* TextPanelAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The cast to the base matters: the caller gets a bare pointer and takes it for a
    // QAccessibleTextInterface, which need not start where this object does.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

void TextPanelAccessible::selection(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

int TextPanelAccessible::selectionCount() const
{
    return 0;
}

// The panel's text cannot be selected: the selection calls change nothing.
void TextPanelAccessible::addSelection(int, int) {}

void TextPanelAccessible::removeSelection(int) {}

void TextPanelAccessible::setSelection(int, int, int) {}

int TextPanelAccessible::cursorPosition() const
{
    return 0;
}

// Nor has it a cursor.
void TextPanelAccessible::setCursorPosition(int) {}

QString TextPanelAccessible::text(int startOffset, int endOffset) const
{
    const QString all = Panel()->text();
    // Bounds are clamped and a negative end means the end of the text: for "hello", 2 and -1 give
    // "llo", while 3 and 1 give an empty string.
    startOffset = qBound(0, startOffset, int(all.size()));
    endOffset = endOffset < 0 ? int(all.size()) : qBound(startOffset, endOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int TextPanelAccessible::characterCount() const
{
    return int(Panel()->text().size());
}

QRect TextPanelAccessible::characterRect(int offset) const
{
    const QRect local = Panel()->CharacterRect(offset);
    // A null rectangle stays null, so an offset outside the text does not turn into a place on the
    // screen.
    return local.isNull() ? local : local.translated(Panel()->mapToGlobal(QPoint(0, 0)));
}

int TextPanelAccessible::offsetAtPoint(const QPoint& point) const
{
    return Panel()->OffsetAt(Panel()->mapFromGlobal(point));
}

// The panel never scrolls: its whole text is drawn in place.
void TextPanelAccessible::scrollToSubstring(int, int) {}

QString TextPanelAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One run of plain text without attributes of its own.
    const int count = characterCount();
    // An offset equal to the count is accepted: it is the position behind the last character.
    if (offset < 0 || offset > count) {
        *startOffset = -1;
        *endOffset = -1;
    } else {
        *startOffset = 0;
        *endOffset = count;
    }
    return QString();
}
