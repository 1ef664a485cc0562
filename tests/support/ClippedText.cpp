/*
 * Finds texts in a widget tree that do not fit the room their widget gives them. clippedTexts
 * walks the top widget and all its descendants and polishes each one. For labels and for push,
 * radio and check buttons it measures the size the text needs, using font metrics or a rich-text
 * document, and the room that the label layout or the style leaves. That room is cut down to what
 * the ancestors up to top leave on screen. Any overflow, in width or (for wrapped labels) in
 * height, becomes a ClippedText, which describe formats for a failure message.
 * renderedClippedTexts shows and grabs the form first.
 */
#include "ClippedText.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextOption>

#include <climits>
#include <cmath>

namespace {

// A height large enough never to limit wrapped text, while staying well below INT_MAX.
constexpr int kUnbounded = INT_MAX / 4;

// Builds a slash-joined path from top down to the widget, using each object name or, when that is
// empty, its class name; the walk stops at top, or at the outermost widget if top is not an
// ancestor.
QString pathOf(const QWidget* widget, const QWidget* top)
{
    QStringList names;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        names.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
        if (w == top)
            break;
    }
    return names.join(QLatin1Char('/'));
}

// The part of the widget's box that its ancestors up to `top` leave on
// screen, shown or not, in its own coordinates; empty for a widget placed
// outside them, which is never seen.
QRect onScreen(const QWidget* widget, const QWidget* top)
{
    QRect box = widget->rect();
    QPoint offset;
    // Each step adds the widget's position to offset and cuts box by the parent's rect moved into
    // the widget's coordinates; e.g. a widget 100 wide at x 50 in a parent 120 wide keeps 70
    // columns.
    for (const QWidget* w = widget; w != top && w->parentWidget(); w = w->parentWidget()) {
        offset += w->pos();
        box &= w->parentWidget()->rect().translated(-offset);
    }
    return box;
}

// The label's text area: its contents less margin and indent, as the label
// itself lays its text out.
QRect labelRoom(const QLabel* label)
{
    QRect room = label->contentsRect();
    const int margin = label->margin();
    room.adjust(margin, margin, -margin, -margin);
    int indent = label->indent();
    // A negative indent on a framed label is the automatic one: half the width of an 'x', less the
    // margin.
    if (indent < 0 && label->frameWidth() > 0)
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin;
    // The indent applies only on the sides the alignment names, after mirroring for right-to-left
    // layouts.
    if (indent > 0) {
        const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (align & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (align & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (align & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (align & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    return room;
}

// Lays the label's HTML out in a QTextDocument with the label's font, its alignment and no
// document margin, wrapped at wrapWidth only for a word-wrapped label; width and height are
// rounded up, so a fraction of a pixel still counts as needed.
QSize richTextSize(const QLabel* label, int wrapWidth)
{
    QTextDocument doc;
    doc.setDefaultFont(label->font());
    doc.setDocumentMargin(0);
    QTextOption option(label->alignment());
    option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    doc.setDefaultTextOption(option);
    doc.setHtml(label->text());
    doc.setTextWidth(label->wordWrap() ? wrapWidth : -1);
    return QSize(static_cast<int>(std::ceil(doc.idealWidth())),
                 static_cast<int>(std::ceil(doc.documentLayout()->documentSize().height())));
}

// An AutoText label counts as rich when Qt's mightBeRichText says so.
bool isRichText(const QLabel* label)
{
    return label->textFormat() == Qt::RichText
           || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// What a text takes and the room its widget leaves it.
struct Measure
{
    QSize needed;
    QSize room;
    bool checkHeight = false;  // wrapped lines must fit downwards too
};

// An empty label cannot clip and is skipped. Wrapped plain text is measured at the room's width
// with unbounded height, so its height shows whether the lines fit downwards.
bool measureLabel(const QLabel* label, Measure& m)
{
    if (label->text().isEmpty())
        return false;
    const QRect area = labelRoom(label);
    m.room = area.size();
    m.checkHeight = label->wordWrap();
    if (isRichText(label)) {
        m.needed = richTextSize(label, area.width());
    } else if (label->wordWrap()) {
        m.needed = label->fontMetrics()
                       .boundingRect(QRect(0, 0, area.width(), kUnbounded), Qt::TextWordWrap | label->alignment(),
                                     label->text())
                       .size();
    } else {
        m.needed = label->fontMetrics().size(0, label->text());
    }
    return true;
}

// Picks the style's contents rectangle by button type; buttons of other kinds and empty ones are
// skipped.
bool measureButton(const QAbstractButton* button, Measure& m)
{
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QRadioButton*>(button))
        contents = QStyle::SE_RadioButtonContents;
    else if (qobject_cast<const QCheckBox*>(button))
        contents = QStyle::SE_CheckBoxContents;
    else if (!qobject_cast<const QPushButton*>(button))
        return false;
    if (button->text().isEmpty())
        return false;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    option.state |= button->isChecked() ? QStyle::State_On : QStyle::State_Off;
    QRect area = button->style()->subElementRect(contents, &option, button);
    // A push button's contents box includes its icon, so the icon width and a 4-pixel gap come
    // off; e.g. contents 120 wide with a 16-pixel icon leave 100 for the text.
    if (contents == QStyle::SE_PushButtonContents && !option.icon.isNull())
        area.setWidth(area.width() - option.iconSize.width() - 4);  // the icon and its gap to the text
    m.room = area.size();
    // TextShowMnemonic measures the text as drawn, without its '&' markers.
    m.needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    return true;
}

// Fills text with the widget's own text and measures only labels and abstract buttons; anything
// else returns false.
bool measure(const QWidget* widget, Measure& m, QString& text)
{
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        text = label->text();
        return measureLabel(label, m);
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
        return measureButton(button, m);
    }
    return false;
}

}  // namespace

QList<ClippedText> clippedTexts(QWidget* top)
{
    QList<QWidget*> widgets{top};
    widgets += top->findChildren<QWidget*>();
    QList<ClippedText> clipped;
    for (QWidget* widget : widgets) {
        // Polishing applies the style before measuring, so widgets that were never shown measure
        // as they will look.
        widget->ensurePolished();
        Measure m;
        QString text;
        if (!measure(widget, m, text))
            continue;
        const QRect seen = onScreen(widget, top);
        // A widget placed wholly outside its ancestors is never seen, so its text is not reported.
        if (seen.isEmpty())
            continue;
        // A box its parent cuts leaves the text only what shows of it.
        const QSize room = m.room.boundedTo(seen.size());
        // Height counts only for wrapped labels; single-line texts and buttons clip by width
        // alone.
        if (m.needed.width() > room.width() || (m.checkHeight && m.needed.height() > room.height()))
            clipped.append({pathOf(widget, top), text, m.needed, room});
    }
    return clipped;
}

bool fontInstalled(const QString& family)
{
    // True only when the exact family name is among the font database's families.
    return QFontDatabase().families().contains(family);
}

// One indented line for each clipped text: the widget path, the text with its newlines shown as
// \n, then the size it needs and the size it has.
std::string describe(const QList<ClippedText>& clipped)
{
    QString lines;
    // The texts last: what one inserts is never substituted again.
    for (const ClippedText& c : clipped)
        lines += QStringLiteral("  %5 \"%6\": needs %1 x %2, has %3 x %4\n")
                     .arg(c.needed.width())
                     .arg(c.needed.height())
                     .arg(c.room.width())
                     .arg(c.room.height())
                     .arg(c.widget, QString(c.text).replace(QLatin1Char('\n'), QLatin1String("\\n")));
    return lines.toStdString();
}

QList<ClippedText> renderedClippedTexts(QWidget* form)
{
    // Showing and grabbing the form makes it lay out and paint, so sizes and positions are set
    // before they are measured.
    form->show();
    form->grab();
    return clippedTexts(form);
}
