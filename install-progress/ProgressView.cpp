/*
 * Shows the install script's progress in a dialog that cannot be closed while the script runs.
 * slotOnReadyRead() updates the elapsed time and passes the script's output through readOutput().
 * That method turns matching progress lines into the current task and standard-error text into a
 * red message. showError() fits that message into the task label by dropping leading lines, then
 * cutting a single long line from the front. When the process stops, slotOnProcStateChanged()
 * calls showEnd(), which reads what output remains before judging the outcome. m_started, set from
 * the process's started signal, feeds that judgement.
 */
#include "ProgressView.h"

#include "ProgressText.h"
#include "ui_ProgressView.h"

#include "platform/InstallScript.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMovie>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>

ProgressView::ProgressView(QWidget* parent, QProcess* process)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ProgressView>())
    , m_process(process)
{
    Q_INIT_RESOURCE(InstallProgress);
    m_ui->setupUi(this);

    // Centres the dialog on the primary screen using the size setupUi gave it.
    QRect frame = rect();
    frame.moveCenter(QGuiApplication::primaryScreen()->geometry().center());
    move(frame.topLeft());

    // The movie is parented to the dialog and is freed with it.
    auto* movie = new QMovie(QStringLiteral(":/loader3.gif"), QByteArray(), this);
    m_ui->progressIndicator->setMovie(movie);
    movie->setScaledSize(QSize(400, 20));
    movie->start();

    connect(process, &QProcess::started, this, [this] { m_started = true; });
}

ProgressView::~ProgressView() = default;

void ProgressView::showEnd(bool succeeded)
{
    // Drains the remaining output first, so the last error text is known before the failure is
    // shown.
    readOutput(true);
    if (succeeded)
        return;
    // With no error text, only the heading is shown, as plain text.
    if (m_lastError.isEmpty())
        showTask(QStringLiteral("Installation failed"), Qt::PlainText);
    else
        showError(QStringLiteral("Installation failed"), m_lastError);
}

void ProgressView::slotOnProcStateChanged(QProcess::ProcessState newState)
{
    if (newState == QProcess::NotRunning)
        showEnd(platform::installScriptSucceeded(m_started, *m_process));
}

void ProgressView::reject()
{
    // Escape and other rejects do nothing while the script runs.
    if (!scriptRuns())
        QDialog::reject();
}

void ProgressView::closeEvent(QCloseEvent* event)
{
    if (scriptRuns())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

bool ProgressView::scriptRuns() const
{
    return m_process->state() != QProcess::NotRunning;
}

void ProgressView::slotOnReadyRead(unsigned int timeElapsed)
{
    m_ui->elapsedTime->setText(QStringLiteral("Elapsed Time     ") + formatElapsed(timeElapsed));
    readOutput(false);
}

void ProgressView::readOutput(bool ended)
{
    readScriptOutput(
        *m_process,
        [this](const QByteArray& error) {
            // The text is kept so a failure at the end can show it again under the heading.
            m_lastError = QString::fromUtf8(error);
            showError(QString(), m_lastError);
        },
        [this](const QString& line) {
            // Only lines matching kTaskLine change the task, to the first capture; other lines are
            // dropped.
            const QRegularExpressionMatch task = kTaskLine.match(line);
            if (task.hasMatch())
                showTask(task.captured(1), Qt::PlainText);
        },
        ended);
}

void ProgressView::showTask(const QString& text, Qt::TextFormat format)
{
    m_ui->currentTask->setTextFormat(format);
    m_ui->currentTask->setText(text);
}

namespace {

// Word wrap breaks only between words: a word wider than `width` (a long
// file name, say) would run out of the box on both sides. Each such word
// gets a zero-width space after each of its characters, a place to break.
QString breakableWords(const QString& text, const QFontMetrics& metrics, int width)
{
    static const QRegularExpression kWord(QStringLiteral("\\S+"));
    const QChar breakHere(0x200B);
    QString result;
    int done = 0;
    for (QRegularExpressionMatchIterator words = kWord.globalMatch(text); words.hasNext();) {
        const QRegularExpressionMatch word = words.next();
        // Words that fit are left as they are and copied later with the surrounding text.
        if (metrics.horizontalAdvance(word.captured()) <= width)
            continue;
        result += text.midRef(done, word.capturedStart() - done);
        for (const QChar c : word.capturedRef()) {
            result += c;
            // No break goes after a high surrogate, so a surrogate pair is never split. "ab"
            // becomes "a", break, "b", break.
            if (!c.isHighSurrogate())
                result += breakHere;
        }
        done = word.capturedEnd();
    }
    return result + text.midRef(done);
}

// Escaped, so that a "<" in the script's text is text, not markup.
QString asRichText(const QString& heading, const QString& error)
{
    // Newlines become <br/> because rich text would otherwise fold them into spaces.
    return heading.toHtmlEscaped() + QStringLiteral("<p style=\"color:Red;\">%1</p>")
                                         .arg(error.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br/>")));
}

}  // namespace

// Lays the rich text out as the label would, with the same font, alignment, word wrap, width and
// no margin, and checks its height against the label's content height.
bool ProgressView::fitsTheTask(const QString& richText) const
{
    const QLabel* task = m_ui->currentTask;
    QTextDocument document;
    document.setDefaultFont(task->font());
    document.setDocumentMargin(0);
    QTextOption option(task->alignment());
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setHtml(richText);
    document.setTextWidth(task->contentsRect().width());
    return document.size().height() <= task->contentsRect().height();
}

void ProgressView::showError(const QString& heading, const QString& error)
{
    // Far more than the box holds, so that fitting costs little however much came.
    constexpr int kMostLines = 20;
    constexpr int kMostCharacters = 2000;
    // Activating the layout first makes contentsRect() the size the label will be shown at, before
    // anything is measured.
    m_ui->bottomVL->activate();  // the task's box as it will be shown
    const auto fits = [&](const QString& text) { return fitsTheTask(asRichText(heading, text)); };
    const QLabel* task = m_ui->currentTask;
    QStringList lines = breakableWords(error.trimmed(), task->fontMetrics(), task->contentsRect().width())
                            .split(QLatin1Char('\n'));
    lines = lines.mid(std::max(0, lines.size() - kMostLines));
    while (lines.size() > 1 && !fits(lines.join(QLatin1Char('\n'))))
        lines.removeFirst();
    QString shown = lines.join(QLatin1Char('\n'));
    if (!fits(shown)) {
        // One line that wraps past the box: as much of its end as fits.
        const QString line = shown.right(kMostCharacters);
        // Binary search for the smallest start index whose suffix, after "…", fits. For a
        // 2000-character line it first tries from 1000, then moves toward the longest suffix that
        // fits. If none fits, low reaches the end and only "…" is shown.
        int low = 0;
        for (int high = line.size(); low < high;) {
            const int middle = (low + high) / 2;
            if (fits(QStringLiteral("\u2026") + line.mid(middle)))
                high = middle;
            else
                low = middle + 1;
        }
        shown = QStringLiteral("\u2026") + line.mid(low);
    }
    showTask(asRichText(heading, shown), Qt::RichText);
}
