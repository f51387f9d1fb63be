/*
 * Pairs a writer and a reader handle on each named FIFO and hands the pair out as a pointer.
 * Reads, writes and closes look that pointer up in _items under the lock before using its handles;
 * one that is not listed gets -1.
 */
#include "Module/buffmanage.h"

#include "Utilities/loghandler.h"
#include "transport/fifo.h"

K2918_SINGLETON_IMPL(BuffManage)

BuffManage::BuffManage() = default;

BuffManage::~BuffManage()
{
    QWriteLocker locker(&_lock);
    for (BuffItem *item : qAsConst(_items)) {
        fifo_close(item->writer);
        fifo_close(item->reader);
        delete item;
    }
    _items.clear();
    fifo_delete_all();
}

BuffItem *BuffManage::open(const QString &name, int capacity)
{
    const QByteArray fifoName = name.toUtf8();
    if (fifo_create(fifoName.constData(), capacity, FIFO_CREATE_DEFAULT) != 0) {
        KLOG_TAG << "open err!";
        return nullptr;
    }
    FifoHandle *writer = fifo_open(fifoName.constData(), FIFO_OPEN_WRITER);
    if (!writer) {
        KLOG_TAG << "open err!";
        fifo_delete(fifoName.constData());
        return nullptr;
    }
    FifoHandle *reader = fifo_open(fifoName.constData(), FIFO_OPEN_READER_NEWEST_WAIT);
    if (!reader) {
        KLOG_TAG << "open err!";
        fifo_close(writer);
        fifo_delete(fifoName.constData());
        return nullptr;
    }
    // Listed only once both handles are open, so no entry in _items has a null handle.
    auto *item = new BuffItem{name, writer, reader};
    QWriteLocker locker(&_lock);
    _items.append(item);
    return item;
}

int BuffManage::write(BuffItem *item, const char *data, int length)
{
    QReadLocker locker(&_lock);
    // The lookup compares addresses only, so a stale pointer is not dereferenced here.
    if (!item || !_items.contains(item))
        return -1;
    return fifo_write(item->writer, data, length);
}

int BuffManage::read(BuffItem *item, char *buffer, int size, int timeoutMs)
{
    QReadLocker locker(&_lock);
    if (!item || !_items.contains(item))
        return -1;
    return fifo_read(item->reader, buffer, size, timeoutMs);
}

int BuffManage::close(BuffItem *item)
{
    // Waits for reads in progress, so closing can take as long as a reader's remaining time-out.
    QWriteLocker locker(&_lock);
    // Checks and unlists in one step: a repeated close finds nothing and returns -1 before
    // touching the handles.
    if (!item || !_items.removeOne(item))
        return -1;
    fifo_close(item->writer);
    fifo_close(item->reader);
    delete item;
    return 0;
}

void BuffManage::remove_fifo(const QString &name)
{
    // Leaves _items alone: a buffer open on this name stays listed and still needs close.
    fifo_delete(name.toUtf8().constData());
}
