#ifndef EMU_PTYPORT_H
#define EMU_PTYPORT_H

#include <QString>

namespace emu {

// One pseudo-terminal standing in for a headset's USB serial adapter, reached by the tool through
// a stable symlink. An extra slave fd of our own stays open so that the tool may close and reopen
// the port without the master seeing a hang-up; closing everything is an unplug.
class PtyPort
{
public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort &) = delete;
    PtyPort &operator=(const PtyPort &) = delete;

    bool open(const QString &linkPath); // new pty, raw slave, symlink linkPath -> slave
    void close();                       // unplug: master and extra fd closed, symlink removed
    bool is_open() const { return _master >= 0; }
    int master_fd() const { return _master; }
    int line_speed() const; // the speed the tool set on the slave, in baud; 0 if unknown
    QString slave_name() const { return _slaveName; }

private:
    int _master = -1;
    int _extra = -1;
    QString _slaveName;
    QString _link;
};

} // namespace emu

#endif // EMU_PTYPORT_H
