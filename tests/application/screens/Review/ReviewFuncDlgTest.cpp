/*
 * Tests the Export/Delete choice dialog on its own. It checks which choice and unmount signals
 * each mode, state and button send, what exec() returns, how the done state looks in each mode,
 * and how an unmount that fails is reported. run() sets mode and state and queues a zero-delay
 * click, which fires inside exec()'s event loop. That click presses the first button, then the X
 * button only if the dialog is still open. Message boxes and USB sticks come from the fixture's
 * planned answers and simulated sticks.
 */
#include "ReviewTestRoot.h"
#include "Review/ReviewFuncDlg.h"
#include "StopBound.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

namespace {

// `dlg` is a member, so one dialog is reused by every case of a loop; run() sets its mode and
// state again each time.
class ChoiceDialog : public ReviewTestRoot
{
protected:
    QPushButton* button(const char* name) const { return dlg.findChild<QPushButton*>(name); }

    // Runs the dialog in `mode` and `state`, pressing `first` once it shows
    // and then the close button when it is still open; its exec() result.
    int run(int mode, int state, const char* first)
    {
        dlg.setMode(mode);
        dlg.setState(state);
        // A 0 ms timer fires only once exec() is running its own loop. The clicks therefore reach
        // the modal dialog, and exec() gets the dialog closed rather than blocking.
        QTimer::singleShot(0, &dlg, [this, first] {
            button(first)->click();
            if (dlg.isVisible())
                button("BUTTON_X")->click();
        });
        return dlg.exec();
    }

    ReviewFuncDlg dlg;
};

TEST_F(ChoiceDialog, ModeAndButtonDecideWhatIsReported)
{
    insertStick();
    // Only the flag bits outside the window-type mask are compared, so the window type itself does
    // not enter the check.
    EXPECT_EQ(int(dlg.windowFlags() & ~Qt::WindowType_Mask), 0x40c00) << "the type is the toolkit's, for a window";
    EXPECT_EQ(dlg.geometry(), QRect(156, 90, 500, 300));

    QSignalSpy chosen(&dlg, &ReviewFuncDlg::sig_set_FuncnType);
    QSignalSpy unmount(&dlg, &ReviewFuncDlg::sig_umount_usb);
    bool unmountedBeforeTheSignal = false;
    // Checks order: records, as the signal fires, whether the stick was already unmounted.
    QObject::connect(&dlg, &ReviewFuncDlg::sig_umount_usb, [&] { unmountedBeforeTheSignal = sticks.calls().contains("umount /mnt"); });
    const struct
    {
        int mode;
        int state;
        const char* button;
        bool answer43;
        QList<int> chosen;  // mode, type; empty for none
        QList<bool> unmount;
        int result;
    } cases[] = {
        {0, 0, "BUTTON_CURRENT", false, {0, 0}, {}, 0},
        {1, 0, "BUTTON_CURRENT", false, {1, 0}, {}, 0},
        {7, 0, "BUTTON_CURRENT", false, {1, 0}, {}, 0},  // any other mode deletes
        {0, 0, "BUTTON_ALL", false, {0, 1}, {}, 0},
        {1, 0, "BUTTON_ALL", true, {1, 1}, {}, 0},
        {1, 0, "BUTTON_ALL", false, {}, {}, 0},  // declined: closed, silent
        {0, 1, "BUTTON_CANCEL", false, {}, {false}, 1},
        {1, 1, "BUTTON_OK", false, {}, {}, 1},
        {0, 5, "BUTTON_X", false, {}, {}, 0},  // any other state is done
        {0, 1, "BUTTON_OK", false, {}, {true}, 1},
    };
    for (const auto& c : cases) {
        chosen.clear();
        unmount.clear();
        // Only mode 1 with "All" shows a question (message 43). Its planned answer decides whether
        // the choice goes out, as the two mode-1 cases show.
        const bool asks = c.mode == 1 && QByteArray(c.button) == "BUTTON_ALL";
        if (asks)
            boxes.plan(c.answer43);
        EXPECT_EQ(run(c.mode, c.state, c.button), c.result) << c.mode << " " << c.button;
        QList<int> reported;
        if (!chosen.isEmpty())
            reported << chosen.first().at(0).toInt() << chosen.first().at(1).toInt();
        EXPECT_EQ(reported, c.chosen) << c.mode << " " << c.button;
        QList<bool> unmounted;
        for (const QList<QVariant>& signal : unmount)
            unmounted << signal.at(0).toBool();
        EXPECT_EQ(unmounted, c.unmount) << c.mode << " " << c.button;
        // After a choice in state 0 the selection frame is disabled, so a second touch cannot send
        // another choice.
        if (c.state == 0 && c.result == 0 && !c.chosen.isEmpty()) {
            EXPECT_FALSE(dlg.findChild<QFrame*>("FRAME_SELECT")->isEnabled()) << "no second choice";
        }
    }
    EXPECT_TRUE(unmountedBeforeTheSignal) << "OK after an export unmounts, then reports: "
                                          << sticks.calls().join(" | ").toStdString();
    // Two boxes: the two mode-1 "All" cases, each asked message 43 once.
    EXPECT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown.value(0), MessageCatalogue::text(43));
}

// OK after an export on a stick that will not let go, busy or not
// answering: the unmount (a plain one, never a lazy detach) gives up within
// its bound and says so, and the screen is told the stick stays, mounted and
// usable.
TEST_F(ChoiceDialog, OkAfterAnExportOnAStickThatWillNotLetGoSaysSoAndKeepsIt)
{
    // Mounted before the bound is set: it is the unmount's, not the mount's.
    insertStick();
    const ScopedStopBound bound(1000);
    const struct
    {
        const char* title;
        // A const member of the stick simulation taking and returning bool. It is called through
        // `sticks` to turn each fault on and then off.
        bool (kovasim::UsbSticks::*fault)(bool) const;
    } cases[] = {{"busy", &kovasim::UsbSticks::setBusy}, {"no answer", &kovasim::UsbSticks::setUnmountHangs}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        boxes.shown.clear();
        EXPECT_TRUE((sticks.*c.fault)(true));
        QSignalSpy unmount(&dlg, &ReviewFuncDlg::sig_umount_usb);
        // Answers the "could not be ejected" box the failed unmount brings up.
        boxes.plan(true);
        EXPECT_EQ(run(0, 1, "BUTTON_OK"), 1);
        EXPECT_TRUE((sticks.*c.fault)(false));

        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_TRUE(boxes.shown[0].contains("could not be ejected")) << boxes.shown[0].toStdString();
        ASSERT_EQ(unmount.size(), 1);
        // The signal carries false: the screen keeps the stick.
        EXPECT_FALSE(unmount[0][0].toBool());
        EXPECT_FALSE(sticks.calls().contains("umount -l /mnt")) << "detached lazily";
        // The stick is still found by the monitor after the failed unmount.
        EXPECT_TRUE(theApp.m_pMediaMonitor->searchUSB());
    }
}

TEST_F(ChoiceDialog, TheDoneStateOfEachMode)
{
    const struct
    {
        int mode;
        const char* message;
        int okX;
        bool cancel;
    } cases[] = {
        {0, "Export completed!\n\nDo you want to remove the USB?", 88, true},
        {1, "Delete completed!", 174, false},
    };
    for (const auto& c : cases) {
        dlg.setMode(c.mode);
        dlg.setState(1);
        EXPECT_EQ(dlg.findChild<QLabel*>("LABEL_MSG")->text(), c.message);
        // OK stands at x 88 beside Cancel in export mode and at x 174 alone in delete mode.
        EXPECT_EQ(button("BUTTON_OK")->pos(), QPoint(c.okX, 164));
        EXPECT_EQ(!button("BUTTON_CANCEL")->isHidden(), c.cancel);
        EXPECT_TRUE(dlg.findChild<QFrame*>("FRAME_SELECT")->isHidden());
        EXPECT_EQ(dlg.findChild<QLabel*>("LABEL_FUNC")->text(), c.mode == 0 ? "Export" : "Delete");
        EXPECT_EQ(!dlg.findChild<QLabel*>("LABEL_ICON_EXPORT")->isHidden(), c.mode == 0);
    }
    dlg.setState(0);
    EXPECT_TRUE(dlg.findChild<QFrame*>("FRAME_SELECT")->isEnabled());
    EXPECT_TRUE(dlg.findChild<QFrame*>("FRAME_FINISH")->isHidden());

    // An error reported during exec() ends the dialog with result 0.
    QTimer::singleShot(0, &dlg, [this] { dlg.slot_select_error(); });
    EXPECT_EQ(dlg.exec(), 0);
}

}  // namespace
