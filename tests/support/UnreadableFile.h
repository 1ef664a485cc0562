#pragma once

#include <QFile>
#include <QString>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Puts at `physical` a name that is there but does not read (a socket's:
// its open fails), as a file on a failing medium does; the tests run as
// root, whom no permission stops. A save over the name still replaces it,
// as it would replace such a file. True when it is there.
inline bool makeUnreadableFile(const QString& physical)
{
    QFile::remove(physical);
    const QByteArray path = QFile::encodeName(physical);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= int(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}
