#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;

// How an unmount of a stick ended.
struct StickUnmount
{
    enum class Outcome {
        Unmounted,  // its file system is unmounted (or nothing was mounted): it may be pulled
        Detached,   // only detached lazily: its file system stays in use until its last user lets go
        InUse,      // refused as busy: still mounted and usable
        NoAnswer,   // the command did not end within its bound: still mounted
        Failed,     // refused otherwise, or not run: still mounted
    };
    Outcome outcome = Outcome::Failed;
    // For the log: the commands, their bounds and what they said; empty when
    // the first command unmounted it.
    QString reason;

    bool unmounted() const { return outcome == Outcome::Unmounted; }
    // No longer mounted at its place, unmounted or detached.
    bool released() const { return unmounted() || outcome == Outcome::Detached; }
};

// Keeps one USB stick mounted at "/mnt" while sticks come and go and tells the
// screens through detectSignal: 0 once a stick is mounted there, 1 when no
// stick is available any more. Paths are logical (mapped under the instrument
// root); mount and umount run as external commands. Only a mount that mtab
// then lists counts as a stick. A mount, and an unmount with its lazy retry
// together, wait at most one stop bound (ProgramEnd::stopBoundMs: 30 s, or
// what is left of a power road's budget or of the caller's share), on the
// GUI thread; once a road has begun no mount starts, as the program is ending.
//
// A lazy unmount (umount -l) only detaches a busy file system, which stays in
// use until its last user lets go: it is tried for a stick already pulled and
// at the program's end, never for the eject keys, whose stick must be safe to
// pull when they say so.
//
// The application mounts with "-outf8" and unmounts a lost stick by the mount
// point; the verifier's build mounts without options and unmounts a lost
// stick by its device (unmount).
class MediaMonitor : public QObject
{
    Q_OBJECT

public:
    enum class Build { Application, Verifier };

    explicit MediaMonitor(QObject* parent = nullptr, Build build = Build::Application);
    ~MediaMonitor() override;

    // True while the stick last mounted is still plugged in and mounted.
    bool searchUSB();
    // Unmounts "/mnt" for the eject keys: a plain unmount only, so Unmounted
    // means the stick may be pulled; a busy stick (InUse), one that does not
    // answer within the bound (NoAnswer) or any other refusal stays mounted
    // and usable.
    [[nodiscard]] StickUnmount umount_usb();
    // Lets the stick at "/mnt" go at the program's end: a plain unmount,
    // detaching it lazily when that fails; with `abandon` (work left running
    // may still write to it) detached lazily at once. Unmounted, running
    // nothing, when mtab lists no mount there. Both commands together within
    // ProgramEnd::stopBoundMs.
    [[nodiscard]] StickUnmount releaseAtEnd(bool abandon);
    // Drops `device` from the stick list and unmounts it wherever it is
    // mounted, detaching it lazily when it is busy; the remembered stick
    // stays. True once it is mounted no more, else errorString() says why.
    [[nodiscard]] bool unmount(QString device);
    // Why the last mount, or the last unmount of a lost stick, that failed did.
    QString errorString() const { return m_errorString; }

    // Free space of the file system holding `path`, in whole MiB; 0 when it
    // cannot be read.
    static float freeDiskSpace(QString path);
    // Whether the file `path` fits into the free space at `dst_path`; a file
    // that cannot be opened counts as empty.
    [[nodiscard]] static bool enabletoExport(QString path, QString dst_path);

signals:
    void detectSignal(int _signal);

public slots:
    void directoryChanged(QString _dirPath);

private:
    void initialize();
    bool searchConnectedDevList(QStringList& list);
    bool checkMountedUSB(QString device);
    // True once mtab lists `device` at `mountPoint`, else errorString() says why.
    [[nodiscard]] bool mount(QString device, QString mountPoint);
    // Unmounts "/mnt" of a lost stick, `path` dropped from the stick list,
    // detaching it lazily when it is busy; as unmount.
    [[nodiscard]] bool umount(QString path);
    void mountFirstStick();
    bool fail(const QString& reason);

    Build m_build;
    QFileSystemWatcher* m_pWatcher = nullptr;
    QStringList m_DeviceList;
    QString m_strCurrentDevice;
    QString m_errorString;
};

// The same figure as MediaMonitor::freeDiskSpace for a path given as bytes.
float getDiskFreeSpaceMB(char const* path);
