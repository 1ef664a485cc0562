/*
 * Builds once a table of numbered message texts with their button layouts, and fills in
 * placeholders on request. build assembles the entries from the paragraph, ok and okCancel
 * helpers; catalogue keeps the result in a function-local static made on first use; entry looks a
 * number up. text replaces %1 with the zero-padded number and %2..%4 with escaped arguments in a
 * single scan, and errorText reuses a number's title spacing to frame free-form failure lines.
 */
#include "Message/MessageCatalogue.h"

#include <QHash>

namespace MessageCatalogue {
namespace {

// The %1 is left in place here and only filled by text() or errorText().
const QString kError = QStringLiteral("Error (Code : %1)");
// Shown in bold at the end of message 49.
const QString kSupportMail = QStringLiteral("support@kova3.example");

// The title in bold, `breaks` line breaks, then the lines, in one paragraph.
QString paragraph(const QString& title, const QStringList& lines, int breaks = 2)
{
    QString body = lines.join(QStringLiteral("<br/>"));
    // arg fills the format's own %1, so a title that itself holds %1, like kError, keeps it for
    // later.
    if (!title.isEmpty())
        body = QStringLiteral("<b>%1</b>").arg(title) + QStringLiteral("<br/>").repeated(breaks) + body;
    return QStringLiteral("<p>") + body + QStringLiteral("</p>");
}

// Plain text in rich text: escaped, and its line feeds are line breaks.
QString asRichText(const QString& plainText)
{
    // Escaping comes first so the inserted <br/> tags are not escaped themselves.
    return plainText.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
}

// Like paragraph but with no title and no <p> wrapper.
QString plain(const QStringList& lines)
{
    return lines.join(QStringLiteral("<br/>"));
}

Entry ok(const QString& text, const QString& caption = QStringLiteral("OK"))
{
    return {text, Buttons::Single, caption};
}

// No caption, since setMsgType sets both button captions itself for OkCancel.
Entry okCancel(const QString& text)
{
    return {text, Buttons::OkCancel, QString()};
}

// Numbers 50 to 52 get no entry, so entry() returns null for them.
QHash<int, Entry> build()
{
    const QString warning = QStringLiteral("Warning");
    const QString info = QStringLiteral("Information");
    QHash<int, Entry> c;
    c[0] = okCancel(paragraph(warning, {"Are you sure you want to power off?"}));
    c[1] = okCancel(paragraph(warning, {"Are you sure you want to logout?"}));
    // Unchanged leaves whatever buttons the box already shows.
    c[2] = {paragraph("Counting in Progress ...",
                      {"To avoid long counting times, adjust", "the cell concentration to be within",
                       "the recommended range."}),
            Buttons::Unchanged, QString()};
    c[3] = ok(paragraph(kError, {"Enter a file name to save your results."}));
    c[4] = ok(paragraph(kError, {"Select at least one saving option."}));
    c[5] = ok(paragraph(kError, {"<b>Insufficient disk space.</b>", "Select another drive."}));
    c[6] = ok(paragraph(kError, {"Invalid file name."}));
    c[7] = ok(paragraph(info, {"The USB flash drive device can now be", "safely removed from the device."}));
    // The empty first line puts a blank line before the text: "<p><br/>Save completed!</p>".
    c[8] = ok(paragraph(QString(), {QString(), "Save completed!"}));
    c[9] = ok(paragraph(kError, {"The USB flash drive was removed during", "the saving process. File save failed."}));
    c[10] = ok(paragraph(kError, {"The value in %2 must be", "between 1.00 and 9.99."}));
    c[11] = ok(paragraph(kError, {"The value in %2 must be", "between 0 and 9."}));
    c[12] = ok(paragraph(kError, {"Please provide the %2 within the", "range of 0.01 and 1000."}));
    c[13] = ok(paragraph(kError, {"Please provide the %2 within the", "range 1 and 999999."}));
    c[14] = {paragraph("Calculating...", {"Please wait."}), Buttons::None, QString()};
    c[15] = ok(paragraph(kError, {"PDF Writing Error", "Please Contact your local distributor."}));
    c[16] = okCancel(paragraph(warning, {"Leaving will reset the cell counting results.", "Do you want to proceed?"}));
    c[17] = ok(paragraph(info, {"The selected protocol has been loaded."}));
    c[18] = okCancel(paragraph(warning, {"Are you sure you want to delete", "the selected protocol?"}));
    c[19] = okCancel(paragraph(warning, {"There is already a file with", "the same name in this location.",
                                         "Do you want to replace it?"}));
    c[20] = ok(paragraph(kError, {"The %2 protocol cannot be", "edited or deleted.", "Please select another protocol."}));
    c[21] = ok(paragraph(kError, {"The protocol currently in use cannot be", "deleted. Please select another protocol."}));
    c[22] = ok(paragraph(kError, {"Invalid name.", "Names composed of only spaces or",
                                  "blanks are not allowed to be saved."}));
    c[23] = ok(paragraph(kError, {"Your protocol list is full.", "Delete some protocols before creating", "a new one."}),
               QStringLiteral("CLOSE"));
    c[24] = ok(paragraph(kError, {"Unacceptable folder name is used.", "Please try again."}));
    c[25] = ok(paragraph(kError, {"The date you specified does not exist.", "Please enter a valid date."}));
    c[26] = ok(paragraph(kError, {"The time you specified does not exist.", "Please enter a valid date."}));
    c[27] = okCancel(plain({"Use a stylus to tap the center of the target",
                            "that appears on the screen. Do this each time", "the target moves. If you miss the target,",
                            "keep the stylus on the screen, slide it to the",
                            "target's center, and then lift the stylus.", "Press OK to continue."}));
    c[28] = ok(paragraph(info, {"Touchscreen calibration is complete.", "Press Restart to complete the process."}),
               QStringLiteral("RESTART"));
    c[29] = ok(plain({"Connect the LAN cable to the port", "on the back of the KOVA-III."}));
    // One break after the title; the three arguments fill the address, mask and gateway lines.
    c[30] = ok(paragraph(kError, {"Invalid network settings:", "IP ADDR : %2", "MASK : %3", "GATEWAY : %4"}, 1));
    c[31] = okCancel(paragraph(warning, {"Are you sure you want", "to do a Factory reset ?"}));
    c[32] = ok(paragraph(QString(), {"Factory reset!"}));
    c[33] = ok(paragraph(QString(), {"Autofocus debug disabled!"}));
    c[34] = ok(paragraph(QString(), {"Autofocus debug enabled!"}));
    c[35] = ok(paragraph(QString(), {"Cell counting aging disabled!"}));
    c[36] = ok(paragraph(QString(), {"Cell counting aging enabled!"}));
    c[37] = ok(paragraph(QString(), {"Cell counting aging finish!"}));
    c[38] = ok(paragraph(kError, {"A camera error occurred.", "The aging count is %2 cycles."}));
    c[39] = ok(paragraph(kError, {"Please select the item first from the File list."}));
    c[40] = ok(paragraph(kError, {"An error occurred when opening the result", "file and could not be verified."}));
    c[41] = ok(paragraph(info, {"All previous count results", "were successfully exported."}), QStringLiteral("CLOSE"));
    c[42] = okCancel(paragraph(warning, {"All previous count results stored on this",
                                         "instrument will be permanently deleted."}));
    c[43] = okCancel(paragraph(warning, {"All cell counting results on this", "will be deleted."}));
    c[44] = {plain({"Searching for a USB ..."}), Buttons::None, QString()};
    c[45] = ok(paragraph(kError, {"Insert a USB drive."}));
    c[46] = ok(paragraph(warning, {"The USB drive has been removed."}));
    c[47] = ok(paragraph(kError, {"Please load a new roll of paper and", "press Print again."}, 3),
               QStringLiteral("CLOSE"));
    c[48] = ok(paragraph(kError, {"An unexpected image data", "transmission error has occurred.",
                                  "Please try the count again."}, 1));
    c[49] = ok(paragraph(kError, {"Camera is not detected. Restart the", "instrument. If the problem persists, ",
                                  "contact your local distributor or ", "<b>" + kSupportMail + "</b>."}, 1),
               QStringLiteral("RESTART"));
    c[53] = okCancel(paragraph(warning, {"Are you sure you want", "to reset the current focus position?"}));
    c[54] = ok(paragraph(QString(), {"Focus position was reset!", "Please retry Focus Calibration."}));
    c[55] = ok(paragraph("Error", {"The Wi-Fi password you entered", "is incorrect. Please check the password",
                                   "and try again."}));
    c[56] = ok(paragraph("Error", {"Unable to connect to the Wi-Fi network.", "Please check your network settings",
                                   "and try again."}));
    const QString focusAgain = QStringLiteral("Focus again, or restart the instrument.");
    c[57] = ok(paragraph(kError, {"The focus stage could not be brought", "back to its place after a restart.",
                                  focusAgain}));
    // Uses the header's shared wording so this message and the focus calibration's failure read
    // the same.
    c[58] = ok(paragraph(kError, {kStageNotAsAsked, focusAgain}));
    return c;
}

const QHash<int, Entry>& catalogue()
{
    // Built on the first call and never changed afterward, so pointers returned by entry() stay
    // valid for the rest of the program.
    static const QHash<int, Entry> c = build();
    return c;
}

}  // namespace

// Returns a pointer into the static table, or null for a number without an entry.
const Entry* entry(int type)
{
    const auto& c = catalogue();
    const auto it = c.constFind(type);
    return it == c.constEnd() ? nullptr : &it.value();
}

QString errorCode(int type)
{
    // Width 4, base 10, zero fill: 49 gives "0049"; a number with more digits is not cut.
    return QStringLiteral("%1").arg(type, 4, 10, QLatin1Char('0'));
}

// An unknown number gives an empty string.
QString text(int type, const QStringList& args)
{
    const Entry* e = entry(type);
    if (!e)
        return QString();
    const QString& source = e->text;
    QString out;
    out.reserve(source.size() + 32);
    for (int i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        // A '%' at the very end, or followed by anything other than a digit 1 to 4, is copied
        // unchanged.
        if (c == QLatin1Char('%') && i + 1 < source.size()) {
            // digitValue is -1 for a non-digit, so such a pair falls through.
            const int n = source.at(i + 1).digitValue();
            if (n == 1) {
                out += errorCode(type);
                ++i;
                continue;
            }
            if (n >= 2 && n <= 4) {
                // args.value gives an empty string for a missing argument: message 30 with one
                // argument leaves the mask and gateway empty. An argument holding "%1" stays
                // literal because it is never scanned.
                out += asRichText(args.value(n - 2));
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// An unknown type has no source text, so it gets the default of two breaks.
QString errorText(int type, const QStringList& lines)
{
    // Framed as the message `type` frames its own lines: the breaks after its title.
    const Entry* own = entry(type);
    const QString source = own ? own->text : QString();
    const QString lineBreak = QStringLiteral("<br/>");
    int breaks = 0;
    // Counts the <br/> tags right after the first </b>. With no </b>, indexOf gives -1, the start
    // becomes 3 and the loop does not run. Message 30 yields 1; the power-off question yields 2.
    for (int at = source.indexOf(QLatin1String("</b>")) + 4; at >= 4 && source.midRef(at, lineBreak.size()) == lineBreak;
         at += lineBreak.size())
        ++breaks;
    QStringList rich;
    for (const QString& line : lines)
        rich << asRichText(line);
    // Unlike catalogue lines, these lines are always escaped.
    return paragraph(kError.arg(errorCode(type)), rich, breaks > 0 ? breaks : 2);
}

}  // namespace MessageCatalogue
