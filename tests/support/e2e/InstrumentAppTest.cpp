/*
 * Drives the instrument application through its touch screen in end-to-end tests. It starts the
 * program, touches fixed screen points and waits for the outcome. Progress is judged from the
 * count of windows titled "Dialog", from lines in the program's output, and from the files the
 * simulated microcontroller writes under the test root. Most helpers return false at the first
 * step that fails, so callers can chain them with &&. Each helper expects the screen the previous
 * one left behind, and every wait except startApp needs `app` to be set.
 */
#include "InstrumentAppTest.h"

#include <QElapsedTimer>
#include <QTest>

#include <signal.h>

namespace {

// Screens opened over the home screen and message boxes share this title, so the number of windows
// with it gives how many are stacked.
const QString kDialog = QStringLiteral("Dialog");

}  // namespace

bool InstrumentAppTest::startApp()
{
    // Debug logging for the kova category is switched on; the waits below search the program's
    // output for its lines.
    app = startProgram(QStringLiteral(KOVA3_APP), {}, {QStringLiteral("QT_LOGGING_RULES=kova.debug=true")});
    return app != nullptr;
}

bool InstrumentAppTest::waitForHomeScreen()
{
    if (!waitForWindow(QStringLiteral("KOVA3"))) {
        ADD_FAILURE() << "no home screen: " << output(*app).toStdString();
        return false;
    }
    // The splash may still show briefly after the home screen appears, so success also needs every
    // "Dialog" window gone.
    return waitForNoWindow(kDialog);
}

bool InstrumentAppTest::waitForWindowCount(const QString& title, int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return windows(title).size() == count; }, timeoutMs);
}

bool InstrumentAppTest::touchThenDialogs(const QPoint& point, int count)
{
    return touch(point) && waitForWindowCount(kDialog, count);
}

bool InstrumentAppTest::powerOffFromHome()
{
    if (!waitForNoWindow(kDialog) || !touchThenDialogs(kHomePowerButton, 1) || !touch(kMessageOk))
        return false;
    // After OK the program must end within kTimeoutMs with a normal exit and code 1; a crash or
    // any other code returns false.
    return app->waitForFinished(kTimeoutMs) && app->exitStatus() == QProcess::NormalExit && app->exitCode() == 1;
}

bool InstrumentAppTest::confirmPowerSwitch(QProcess& instrument, int dialogs)
{
    if (::kill(pid_t(instrument.processId()), SIGUSR1) != 0)
        return false;
    // The logged handler name shows the signal reached the application before its question box is
    // looked for.
    if (!waitForOutput(*app, "on_BUTTON_POWER_clicked", kLongTimeoutMs)) {
        ADD_FAILURE() << "no question: " << output(*app).toStdString();
        return false;
    }
    // The question opens over the `dialogs` already shown, so one more window is expected, e.g. 2
    // over a settings screen with one box.
    return waitForWindowCount(kDialog, dialogs + 1) && touch(kMessageOk);
}

bool InstrumentAppTest::keepAwakeUntil(const std::function<bool()>& condition, int timeoutMs)
{
    constexpr int kBetweenMovesMs = 100;
    QElapsedTimer clock;
    clock.start();
    // The pointer alternates between x 400 and 401 at y 240, so every move is a real change of
    // position.
    for (int move = 0; clock.elapsed() < timeoutMs; ++move) {
        if (!xdotool({QStringLiteral("mousemove"), QString::number(400 + move % 2), QStringLiteral("240")}))
            return false;
        // The condition is polled for up to 100 ms between moves, so input never stops for longer
        // than that.
        if (QTest::qWaitFor(condition, kBetweenMovesMs))
            return true;
    }
    // When time runs out, one last check still counts a condition that turned true during the
    // final wait.
    return condition();
}

bool InstrumentAppTest::softwareUpdateFromHome(QProcess& program, int state, int timeoutMs)
{
    const auto step = [&](const QPoint& ok, int messageType) {
        // Each OK must be followed by the dialog logging its next message type, e.g.
        // "setMessageType : 2\n".
        return touch(ok) && waitForOutput(program, QStringLiteral("setMessageType : %1\n").arg(messageType).toUtf8());
    };
    return touchThenDialogs(kHomeSettingsButton, 1) && touch(kMenuUpdateCalibration)
           && touchThenDialogs(kSoftwareUpdate, 2) && step(kMessageOk, 2) && step(kMessageOk, 4) && touch(kMessageOk)
           && waitForOutput(program, QStringLiteral("setMessageType : %1\n").arg(state).toUtf8(), timeoutMs);
}

QPoint InstrumentAppTest::dateDigit(int digit)
{
    // Digit 0 sits alone at (509, 400); the others form a 3-column grid, e.g. 5 gives (509 + 97,
    // 160 + 80) = (606, 240).
    return digit == 0 ? QPoint(509, 400) : QPoint(509 + 97 * ((digit - 1) % 3), 160 + 80 * ((digit - 1) / 3));
}

void InstrumentAppTest::openDateDialog()
{
    ASSERT_TRUE(touch(kMenuDatePower));
    ASSERT_TRUE(touch(kDateTimeTab));
    ASSERT_TRUE(touchThenDialogs(kSetDateTime, 2));
}

void InstrumentAppTest::enterDate(const QStringList& fields)
{
    for (int i = 0; i < 5; ++i) {
        // Exactly five fields are filled, so `fields` must hold at least five strings.
        ASSERT_TRUE(touch(kDateFields[i]));  // a touch clears the field
        for (const QChar digit : fields[i])
            ASSERT_TRUE(touch(dateDigit(digit.digitValue())));
    }
    ASSERT_TRUE(touch(kDateApply));
}

QPoint InstrumentAppTest::keypadDigit(int digit)
{
    // 0 is the tenth key, e.g. 0 gives index 9 and the point (511, 323); 1 gives (203, 260).
    const int index = digit == 0 ? 9 : digit - 1;
    return {156 + 12 + 77 * (index % 5) + 35, 90 + 142 + 63 * (index / 5) + 28};
}

QPoint InstrumentAppTest::letterKey(QChar letter)
{
    // Three rows of keys 77 pixels apart, each row starting further in.
    const char* const rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const int starts[] = {18, 57, 95};
    for (int row = 0; row < 3; ++row) {
        // Lower case maps to the same key, e.g. 'a' is row 1 index 0, giving (92, 314).
        const int index = QString::fromLatin1(rows[row]).indexOf(letter.toUpper());
        if (index >= 0)
            return {starts[row] + 77 * index + 35, 251 + 63 * row};
    }
    // A character on no row yields the null point, which typeOnKeys treats as failure.
    return {};
}

bool InstrumentAppTest::typeOnKeys(const QString& letters)
{
    for (const QChar c : letters) {
        const QPoint key = letterKey(c);
        const bool capital = c.isUpper();
        // Shift is touched before a capital and again after it, so the following letter is typed
        // unshifted.
        if (key.isNull() || (capital && !touch(kShiftKey)) || !touch(key) || (capital && !touch(kShiftKey)))
            return false;
    }
    return true;
}

bool InstrumentAppTest::countOnce()
{
    // Earlier matches are counted first, so a finish already in the output cannot end the wait.
    const int before = int(output(*app).count("Finish Count ALL"));
    if (!touch(kHomeCount) || !waitForWindow(QStringLiteral("Count")) || !touch(kCountKey))
        return false;
    return QTest::qWaitFor([&] { return output(*app).count("Finish Count ALL") > before; }, kLongTimeoutMs);
}

bool InstrumentAppTest::leaveCountScreen()
{
    return touchThenDialogs(kCountHome, 1) && touch(kMessageOk) && waitForNoWindow(QStringLiteral("Count"));
}

bool InstrumentAppTest::saveAndClose()
{
    const int before = int(output(*app).count("save run"));
    // The saved run leaves two dialogs; the single OK must bring that back down to one.
    return touch(kEnterKey) && QTest::qWaitFor([&] { return output(*app).count("save run") > before; }, kTimeoutMs)
           && waitForWindowCount(kDialog, 2) && touch(kMessageOnlyOk) && waitForWindowCount(kDialog, 1);
}

bool InstrumentAppTest::saveCountAs(const QString& name)
{
    return touchThenDialogs(kSavePrintKey, 1) && typeOnKeys(name) && saveAndClose()
           && touchThenDialogs(kSaveBack, 0);
}

bool InstrumentAppTest::restartMicrocontroller(QProcess& instrument)
{
    return ::kill(pid_t(instrument.processId()), SIGUSR2) == 0;
}

int InstrumentAppTest::stagePosition()
{
    for (const QByteArray& line : root.readFile(QStringLiteral("/run/kova-sim/state")).split('\n'))
        if (line.startsWith("position="))
            return line.mid(9).toInt();
    return -1;
}

QList<QByteArray> InstrumentAppTest::framesReceived()
{
    return root.readFile(QStringLiteral("/run/kova-sim/frames")).split('\n');
}

int InstrumentAppTest::waitForFrame(const QByteArray& prefix, int after)
{
    int found = -1;
    const bool came = QTest::qWaitFor(
        [&] {
            const QList<QByteArray> frames = framesReceived();
            // The file is read again on every poll and only indices from `after` on are scanned;
            // the first match is kept.
            for (int i = after; i < frames.size() && found < 0; ++i)
                if (frames[i].startsWith(prefix))
                    found = i;
            return found >= 0;
        },
        kTimeoutMs);
    // A timeout returns -1 even though the polling lambda may have left `found` set.
    return came ? found : -1;
}

int InstrumentAppTest::trackedPosition()
{
    return trackedPositionOf(*app);
}
