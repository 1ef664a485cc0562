#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;

// Keeps one USB stick mounted at "/mnt" while sticks come and go and tells the
// screens through detectSignal: 0 once a stick is mounted there, 1 when no
// stick is available any more. Paths are logical (mapped under the instrument
// root); mount and umount run as external commands. Only a mount that mtab
// then lists counts as a stick. A mount, and an unmount with its lazy retry
// together, wait at most one stop bound (ProgramEnd::stopBoundMs: 30 s, or
// what is left of a power road's budget), on the GUI thread; once a road
// has begun no mount starts, as the program is ending.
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
    // Unmounts "/mnt" (the eject keys), detaching it lazily when it is busy:
    // true once nothing is mounted there any more, else errorString() says why.
    [[nodiscard]] bool umount_usb();
    // Drops `device` from the stick list and unmounts it wherever it is
    // mounted, detaching it lazily when it is busy; the remembered stick
    // stays. True once it is mounted no more, else errorString() says why.
    [[nodiscard]] bool unmount(QString device);
    // Why the last mount or unmount that failed did.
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
    // Unmounts "/mnt", `path` dropped from the stick list; as umount_usb.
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
