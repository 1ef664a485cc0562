/*
 * Starts or installs the factory verifier and drives it as a user would. Window coordinates are
 * turned into screen points using the window's top-left corner, which waitForVerifier records.
 * Touches, tab changes and shots all depend on that stored origin, so waitForVerifier (directly or
 * through startVerifier) must run first. Message boxes are answered with keys sent to the box's
 * window.
 */
#include "VerifierAppTest.h"

#include <QDir>
#include <QImage>
#include <QTest>

namespace {

// Where a tab page's origin lies in the window: under the tab widget's
// (640, 40) header row.
const QPoint kTabPage(641, 69);
// The centres of the tab headers, in the window.
const QPoint kTabHeaders[] = {{674, 55}, {735, 55}, {782, 55}};

}  // namespace

bool VerifierAppTest::startVerifier(const QStringList& environment)
{
    // The launch must succeed before the window is waited for; a failed start skips the wait.
    return launchVerifier(environment) && waitForVerifier();
}

bool VerifierAppTest::launchVerifier(const QStringList& environment)
{
    verifier = startProgram(QStringLiteral(KOVA3_VERIFIER), {},
                            QStringList{QStringLiteral("QT_LOGGING_RULES=kova.debug=true")} + environment);
    return verifier != nullptr;
}

bool VerifierAppTest::installVerifier()
{
    return installProgram(QStringLiteral(KOVA3_VERIFIER), QStringLiteral("/opt/KOVA3/bin/KOVA3_Verifier"));
}

bool VerifierAppTest::waitForVerifier()
{
    if (!waitForWindow(QLatin1String(kTitle))) {
        // When launching failed, `verifier` is null and the failure message carries no output.
        ADD_FAILURE() << "no verifier window" << (verifier ? output(*verifier).toStdString() : std::string());
        return false;
    }
    // Takes the first window with the title; every later point and shot is offset from this
    // corner.
    m_origin = windowGeometry(windows(QLatin1String(kTitle)).first()).topLeft();
    return true;
}

QRect VerifierAppTest::inWindow(const QRect& tabWidget)
{
    // Moves a rectangle from the tab page's coordinates into the window's by adding the page
    // origin (641, 69).
    return tabWidget.translated(kTabPage);
}

bool VerifierAppTest::showTab(Tab tab)
{
    // The enum order Stage, Camera, Qc picks the header at index 0, 1 or 2.
    return touch(m_origin + kTabHeaders[static_cast<int>(tab)]);
}

bool VerifierAppTest::answerBox(const QString& title, const QString& keys)
{
    if (!waitForWindow(title)) {
        const QString file = root.path(QStringLiteral("/screen.png"));
        // The whole screen is captured and kept in the working directory, which adds a second
        // failure naming the file.
        screenshot(file);
        keep(QImage(file), "VerifierAppTest-no-box");
        ADD_FAILURE() << "no box \"" << title.toStdString() << "\"";
        return false;
    }
    const QString box = windows(title).first();
    return keyToWindow(box, keys) && waitForNoWindow(title);
}

McuState VerifierAppTest::instrumentState() const
{
    McuState state;
    // Before the simulator's first write: a freshly powered instrument's.
    static_cast<void>(McuState::read(root.path(QString::fromLatin1(McuState::kStateFile)), state));
    return state;
}

QImage VerifierAppTest::shot(const QRect& region)
{
    const QString file = root.path(QStringLiteral("/shot.png"));
    // Returns a null image when the screenshot fails, so callers can detect that case.
    return screenshot(file, region.translated(m_origin)) ? QImage(file) : QImage();
}

void VerifierAppTest::keep(const QImage& image, const char* name)
{
    const QString kept = QStringLiteral("%1.png").arg(QLatin1String(name));
    // Saved in the current directory; the failure message gives the full path.
    image.save(kept);
    ADD_FAILURE() << "image kept in " << QDir::current().filePath(kept).toStdString();
}
