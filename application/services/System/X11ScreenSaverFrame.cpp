/*
 * Follows the X screen saver's state through the X Screen Saver extension and shows or hides a
 * frame to match. The frame opens its own display connection and registers for screen-saver
 * notifications on the root window. It then hands the connection to an X11EventListener, moved to
 * a QThread whose started signal runs the listener's blocking loop. That loop waits with select on
 * the connection and a wake pipe, drains Xlib's queue and emits the newest state, which reaches
 * the frame's thread as a queued call. On destruction the frame wakes and stops the loop, then
 * joins the thread before closing the connection.
 */
#include "System/X11ScreenSaverFrame.h"

#include "platform/Log.h"

#include "ui_X11ScreenSaverFrame.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

// Xlib last: its macros (Bool, Status, None, ...) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

XScreenSaverInfo* xssInfo(void* info)
{
    return static_cast<XScreenSaverInfo*>(info);
}

}  // namespace

X11EventListener::X11EventListener(_XDisplay* display, int eventBase, std::function<bool()> programExit,
                                   int pollIntervalMs)
    : m_pDisplay(display)
    , m_nXssEventBase(eventBase)
    , m_programExit(std::move(programExit))
    , m_nPollIntervalMs(pollIntervalMs)
{
    // The pipe lets requestStop interrupt a select that would otherwise sleep for up to the poll
    // interval, and non-blocking keeps that write from blocking the stopping thread. If the pipe
    // cannot be made, both ends stay -1 and the loop still ends, only after its time-out.
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wakePipe[0] = m_wakePipe[1] = -1;
}

X11EventListener::~X11EventListener()
{
    for (int fd : m_wakePipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void X11EventListener::requestStop()
{
    // The flag is set before the byte is written, so the loop woken by that byte sees it on its
    // check after select.
    m_bStop = true;
    if (m_wakePipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_wakePipe[1], &byte, 1);
    }
}

void X11EventListener::processPendingEvents()
{
    // Only the newest state matters, but it must not hide behind an exposure
    // event that arrived after it.
    int newState = -1;
    // Every queued event is taken, including the Exposure events selected on the root window, so
    // none piles up. A later notification overwrites an earlier one, and -1 stays when none came
    // because the extension's states are not negative.
    while (XPending(m_pDisplay) > 0) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
        if (event.type == m_nXssEventBase + ScreenSaverNotify)
            newState = reinterpret_cast<XScreenSaverNotifyEvent*>(&event)->state;
    }
    if (newState >= 0) {
        qCInfo(lcKova).noquote() << QString::asprintf("%s: Processing XSS message: %d", __func__, newState);
        // The frame lives in another thread, so this signal reaches its slot as a queued call.
        emit sigXssEvent(newState);
    }
}

void X11EventListener::slotStartListenning()
{
    // A base of 0 marks a missing extension, because registerXssEvent resets it. The listener then
    // returns at once and the thread runs its plain event loop.
    if (!m_pDisplay || m_nXssEventBase == 0) {
        qCWarning(lcKova).noquote() << QString::asprintf("%s: Cannot listen to event %d on display 0x%p", __func__,
                                                         m_nXssEventBase + ScreenSaverNotify,
                                                         static_cast<void*>(m_pDisplay));
        return;
    }
    const int displayFd = ConnectionNumber(m_pDisplay);
    const int wakeFd = m_wakePipe[0];
    // This loop blocks the thread's event loop. Only the stop flag, the program's exit check or a
    // select error ends it.
    while (!m_bStop) {
        // Xlib may already hold events it read along with an earlier reply.
        processPendingEvents();

        // select rewrites the set and may rewrite the time-out, so both are built anew on each
        // pass. The default of 1000 ms gives 1 s and 0 µs, and 1500 ms would give 1 s and 500000
        // µs.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(displayFd, &readable);
        if (wakeFd >= 0)
            FD_SET(wakeFd, &readable);
        timeval timeout{m_nPollIntervalMs / 1000, (m_nPollIntervalMs % 1000) * 1000};
        // Without the pipe, wakeFd is -1 and the maximum is the display's descriptor.
        const int ready = ::select(std::max(displayFd, wakeFd) + 1, &readable, nullptr, nullptr, &timeout);
        if (m_bStop || (m_programExit && m_programExit()))
            break;
        // An interrupted select only starts another pass, and so does a time-out (0), after the
        // exit check.
        if (ready < 0 && errno != EINTR) {
            qCWarning(lcKova).noquote() << QString::asprintf("%s: select failed: %d", __func__, errno);
            return;
        }
    }
}

X11ScreenSaverFrame::X11ScreenSaverFrame(QWidget* parent, std::function<bool()> programExit)
    : QFrame(parent)
    , ui(new Ui::X11ScreenSaverFrame)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    ui->setupUi(this);

    // XInitThreads has to come before any other Xlib call for one connection to be used from two
    // threads.
    XInitThreads();  // the listener thread and this one share the connection
    m_pDisplay = XOpenDisplay(nullptr);
    // This is called before the display check because it returns -1 on a null display and touches
    // nothing.
    const int registered = registerXssEvent();
    if (!m_pDisplay) {
        qCWarning(lcKova) << "Failed to open display";
        return;
    }
    if (registered != 0)
        qCWarning(lcKova) << "No screen-saver extension: the screen saver's state is not followed";

    // The listener is made even without the extension; its loop then returns at once with a
    // warning.
    m_pListener = new X11EventListener(m_pDisplay, m_nXssEventBase, std::move(programExit));
    m_pListener->moveToThread(&m_Thread);
    const bool connected =
        connect(&m_Thread, &QThread::finished, m_pListener, &QObject::deleteLater)
        && connect(&m_Thread, &QThread::started, m_pListener, &X11EventListener::slotStartListenning)
        && connect(m_pListener, &X11EventListener::sigXssEvent, this, &X11ScreenSaverFrame::slotXssEvent);
    if (!connected)
        qCWarning(lcKova) << "Failed to connect signals";

    // The state is read before the thread starts, so slotXssEvent compares the first notification
    // against the state the screen already has.
    m_nXssState = getXssState();
    m_Thread.start(QThread::InheritPriority);
    qCInfo(lcKova).noquote() << QString::asprintf("Current XSS state: %d on display 0x%p", m_nXssState,
                                                  static_cast<void*>(m_pDisplay));
    qCInfo(lcKova).noquote() << QString::asprintf("Will start listenning for xss event type: %d",
                                                  m_nXssEventBase + ScreenSaverNotify);
}

X11ScreenSaverFrame::~X11ScreenSaverFrame()
{
    // The stop request comes first, because quit alone cannot end a loop that keeps the thread's
    // event loop from running. wait then joins the thread before the connection it uses is closed.
    if (m_pListener && m_Thread.isRunning()) {
        m_pListener->requestStop();
        m_Thread.quit();
        m_Thread.wait();
    }
    if (m_pXssInfo)
        XFree(m_pXssInfo);
    if (m_pDisplay)
        XCloseDisplay(m_pDisplay);
    delete ui;
}

int X11ScreenSaverFrame::registerXssEvent()
{
    if (!m_pDisplay)
        return -1;
    int errorBase = 0;
    // On success the extension's first event number lands in m_nXssEventBase, and
    // ScreenSaverNotify is added to it to recognise notifications.
    if (!XScreenSaverQueryExtension(m_pDisplay, &m_nXssEventBase, &errorBase)) {
        m_nXssEventBase = 0;
        return -2;
    }
    // Any earlier info is freed first, so a repeated call does not leak it.
    if (m_pXssInfo)
        XFree(m_pXssInfo);
    m_pXssInfo = XScreenSaverAllocInfo();
    const Window root = DefaultRootWindow(m_pDisplay);
    XScreenSaverQueryInfo(m_pDisplay, root, xssInfo(m_pXssInfo));
    XSelectInput(m_pDisplay, root, ExposureMask);
    XScreenSaverSelectInput(m_pDisplay, root, ScreenSaverNotifyMask);
    // The selection requests go to the server now rather than with some later request.
    XFlush(m_pDisplay);
    return 0;
}

int X11ScreenSaverFrame::getXssState()
{
    // Without the extension the query would be an X protocol error.
    if (!m_pDisplay || !m_pXssInfo)
        return -1;
    XScreenSaverQueryInfo(m_pDisplay, DefaultRootWindow(m_pDisplay), xssInfo(m_pXssInfo));
    return xssInfo(m_pXssInfo)->state;
}

void X11ScreenSaverFrame::slotXssEvent(int new_state)
{
    qCDebug(lcKova).noquote() << QString::asprintf("%s: new XSS state: %d", __func__, new_state);
    // A repeated state changes nothing. States other than on and off are kept but leave the frame
    // as it is.
    if (new_state == m_nXssState)
        return;
    m_nXssState = new_state;
    if (new_state == ScreenSaverOff) {
        if (!isHidden())
            hide();
    } else if (new_state == ScreenSaverOn) {
        if (isHidden())
            show();
        // The frame is raised and activated even when already shown, so it comes over any window
        // above it.
        activateWindow();
        raise();
    }
}

int screenSaverActive()
{
    // This function uses a connection of its own, so it works without a frame; closing that
    // connection sends the queued request to the server.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    XForceScreenSaver(display, ScreenSaverActive);
    XCloseDisplay(display);
    return 0;
}
