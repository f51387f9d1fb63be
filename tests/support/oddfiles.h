#ifndef ODDFILES_H
#define ODDFILES_H

// Entries of a working folder that are no regular files (FIFOs, sockets, links to a device or to
// nothing), made where a test wants one, and a watch on a FIFO that tells whether anything
// opened it for reading.
#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace oddfiles {

enum class Kind
{
    Fifo,
    Socket,
    DeviceLink,   // a symbolic link to /dev/null
    DanglingLink, // a symbolic link to nothing
};

inline const char *kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Fifo:
        return "Fifo";
    case Kind::Socket:
        return "Socket";
    case Kind::DeviceLink:
        return "DeviceLink";
    case Kind::DanglingLink:
        return "DanglingLink";
    }
    return "?";
}

// A socket bound to path; its descriptor, -1 when it could not be made (the entry stays when the
// descriptor is closed).
inline int bind_socket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return -1;
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Makes an entry of that kind at path (a FIFO through mkfifo(3)); false when it could not.
inline bool make_entry(Kind kind, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Kind::Fifo:
        return mkfifo(name.constData(), 0644) == 0;
    case Kind::Socket: {
        const int fd = bind_socket(path);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }
    case Kind::DeviceLink:
        return symlink("/dev/null", name.constData()) == 0;
    case Kind::DanglingLink:
        return symlink("nowhere-at-all", name.constData()) == 0;
    }
    return false;
}

// A FIFO (made by mkfifo(3)) watched from a thread of its own. Opening a FIFO for writing
// without blocking succeeds only while some reader has it open; the watch tries every few
// milliseconds, counts each time it succeeds, and closes again at once, so that a reader blocked
// in its open (or its read) goes on with an end of file: the test that meets such a reader
// fails on readers() instead of hanging.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &path) : _path(QFile::encodeName(path))
    {
        _made = mkfifo(_path.constData(), 0644) == 0;
        if (_made)
            _thread = std::thread([this] { watch(); });
    }
    ~FifoWatch()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool made() const { return _made; }
    int readers() const { return _readers; }

private:
    void watch()
    {
        while (!_stop) {
            // An open for writing that does not block finds a reader of the FIFO; a regular file
            // the program put in the FIFO's place opens too, and is no reader.
            const int fd = open(_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                struct stat st;
                if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
                    ++_readers;
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QByteArray _path;
    bool _made = false;
    std::atomic<bool> _stop{false};
    std::atomic<int> _readers{0};
    std::thread _thread;
};

// True when path is (still) a FIFO.
inline bool is_fifo(const QString &path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace oddfiles

#endif // ODDFILES_H
