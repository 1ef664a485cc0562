#pragma once

// The real KOVA3.app on the virtual instrument, from its home screen: for the
// settings screen's tests and the software update's.
#include "InstrumentAppTest.h"

#include <QProcess>
#include <QTest>

const QString kSettings = QStringLiteral("/opt/KOVA3/conf/KOVA3.ini");

// The settings screen of the real application, touched as a user would.
class SettingsTest : public InstrumentAppTest
{
protected:
    // The slide under the camera: an image of the root (a missing one is an
    // empty bright field), sharp at `focus` on a 2-chamber slide.
    void showSlide(const char* image, int focus)
    {
        root.writeFile(QStringLiteral("/sim/slide.txt"), QStringLiteral("image=%1\nfocus=%2\n").arg(image).arg(focus).toUtf8());
    }
    bool waitForFile(const QString& logical, const QByteArray& content)
    {
        return QTest::qWaitFor([&] { return root.readFile(logical).contains(content); }, kTimeoutMs);
    }
    // The instrument and the application at its home screen, with `settings`
    // as the settings file when it is not empty.
    void startAtHome(const QByteArray& settings = QByteArray())
    {
        instrument = startInstrument();
        ASSERT_TRUE(instrument);
        if (!settings.isEmpty())
            root.writeFile(kSettings, settings);
        ASSERT_TRUE(startApp());
        ASSERT_TRUE(waitForHomeScreen());
    }
    void openSettings() { ASSERT_TRUE(touchThenDialogs(kHomeSettingsButton, 1)); }
    // From the home screen, a software update from the stick: START, OK on
    // the version found, OK on "ready"; `state` at the end, within `timeoutMs`.
    void runUpdate(int state, int timeoutMs = kTimeoutMs)
    {
        ASSERT_TRUE(softwareUpdateFromHome(*app, state, timeoutMs)) << output(*app).toStdString();
    }

    QProcess* instrument = nullptr;
};
