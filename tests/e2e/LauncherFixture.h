#pragma once

// The real KovaLoader starting the real KOVA3.app on the virtual instrument,
// for the launcher's own tests and the power roads through it.
#include "InstrumentAppTest.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTest>

const QString kSettings = QStringLiteral("/opt/KOVA3/conf/KOVA3.ini");

// The keys of the launcher's on-screen keyboard on the screen: the keyboard
// lies at y 199 of the login dialog, its keys 71 × 57 on a 77-pixel grid.
inline QPoint keyOnScreen(QChar key)
{
    const char* const rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "-ZXCVBNM"};
    const int rowY[] = {1, 63, 126, 189};
    for (int row = 0; row < 4; ++row) {
        const int column = QString::fromLatin1(rows[row]).indexOf(key);
        if (column >= 0)
            return {18 + 77 * column + 35, 199 + rowY[row] + 28};
    }
    return {};
}
const QPoint kEnterKey(634 + 74, 199 + 190 + 28);
const QPoint kPasswordField(400, 284);

// The instrument as it starts on the device: the real KOVA3.app installed in
// the root's /opt/KOVA3/bin, then KovaLoader on the screen.
class LauncherTest : public InstrumentAppTest
{
protected:
    // `environment` ("NAME=value" each) passes on to the application.
    void startLauncher(const QByteArray& settings, const QStringList& environment = {})
    {
        instrument = startInstrument();
        ASSERT_TRUE(instrument);
        ASSERT_TRUE(installProgram(QStringLiteral(KOVA3_APP), QStringLiteral("/opt/KOVA3/bin/KOVA3.app")));
        root.writeFile(kSettings, settings);
        ASSERT_NO_FATAL_FAILURE(bootLauncher(environment));
    }
    // The launcher as the instrument's start-up runs it.
    void bootLauncher(const QStringList& environment = {})
    {
        launcher = startProgram(QStringLiteral(KOVA_LOADER), {},
                                QStringList{QStringLiteral("QT_LOGGING_RULES=kova.debug=true")} + environment);
        ASSERT_TRUE(launcher);
    }

    QString runMode() const
    {
        return QSettings(root.path(kSettings), QSettings::IniFormat).value("KOVA-III/RunMode").toString();
    }

    // The screen as it stands; kept beside the test when a check on it fails.
    QImage screen()
    {
        const QString file = root.path(QStringLiteral("/screen.png"));
        EXPECT_TRUE(screenshot(file));
        return QImage(file);
    }
    bool waitForColour(const QPoint& point, const QColor& colour, const char* what)
    {
        QImage image;
        if (QTest::qWaitFor([&] { return (image = screen()).pixelColor(point) == colour; }, kTimeoutMs))
            return true;
        const QString kept = QStringLiteral("LauncherTest-%1.png").arg(QString::fromLatin1(what));
        image.save(kept);
        ADD_FAILURE() << what << ": " << image.pixelColor(point).name().toStdString() << " at (" << point.x() << ", "
                      << point.y() << "), screen kept in " << QDir::current().filePath(kept).toStdString();
        return false;
    }
    // Pixels of the error colour in a region of the screen.
    int errorPixels(const QRect& region)
    {
        const QImage image = screen();
        int count = 0;
        for (int y = region.top(); y <= region.bottom(); ++y) {
            for (int x = region.left(); x <= region.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.red() > 200 && c.green() < 120 && c.blue() > 100 && c.blue() < 200 ? 1 : 0;
            }
        }
        return count;
    }

    bool loginShown()
    {
        return QTest::qWaitFor([&] { return windowsOf(*launcher).size() == 2; }, kTimeoutMs);
    }
    // Touches the password field, then the serial's keys and Enter.
    void typeOnTheKeyboard(const QString& text)
    {
        ASSERT_TRUE(touch(kPasswordField));
        for (const QChar c : text)
            ASSERT_TRUE(touch(keyOnScreen(c))) << QString(c).toStdString();
        ASSERT_TRUE(touch(kEnterKey));
    }

    QProcess* launcher = nullptr;
    QProcess* instrument = nullptr;  // kova-instrument: SIGUSR1 is its power switch
};
