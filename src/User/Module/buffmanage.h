#ifndef BUFFMANAGE_H
#define BUFFMANAGE_H

#include "Utilities/singleton.h"
#include "transport/portname.h"

#include <QList>
#include <QReadWriteLock>
#include <QString>

struct FifoHandle;

// One open buffer on a named FIFO: a writer, and a reader that starts at the newest record and
// waits with a time-out. Created by BuffManage::open and owned by BuffManage until close.
struct BuffItem
{
    QString name;
    FifoHandle *writer = nullptr;
    FifoHandle *reader = nullptr;
};

// Opens named FIFOs as writer/reader pairs and guards every access with one lock.
class BuffManage
{
    K2918_SINGLETON(BuffManage)
public:
    // 8192 bytes, plus what the records' whole-port-name field takes beyond 64 bytes: a FIFO
    // keeps room for the same answers (a payload of up to 8111 bytes) however long port names
    // may be.
    static constexpr int FIFO_CAPACITY = 8192 + (PORT_NAME_FIELD - 64);

    // Creates the named FIFO with the given room unless it exists (then it keeps its own).
    BuffItem *open(const QString &name, int capacity = FIFO_CAPACITY);
    int write(BuffItem *item, const char *data, int length);
    // Holds the lock (shared) for the whole read, its wait included (lock order: this lock, then
    // the FIFO's mutex).
    int read(BuffItem *item, char *buffer, int size, int timeoutMs);
    int close(BuffItem *item);

    // Deletes the named FIFO, whether or not buffers are still open on it.
    static void remove_fifo(const QString &name);

private:
    BuffManage();
    ~BuffManage();

    // Shared by read and write, exclusive for open, close and destruction: a reader waiting on
    // its own FIFO must not stall every other thread's records (each card's worker and job,
    // the scanner), while no buffer may be closed under a read or write that uses it.
    QReadWriteLock _lock;
    QList<BuffItem *> _items;
};

#endif // BUFFMANAGE_H
