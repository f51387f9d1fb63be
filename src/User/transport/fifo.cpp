#include "transport/fifo.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

namespace {

struct Fifo
{
    char name[FIFO_NAME_MAX + 1] = {};
    int options = 0;
    // One mutex and condition variable for the FIFO's readers and writers; the condition
    // variable waits on CLOCK_MONOTONIC, so a change of the time of day neither stretches nor
    // cuts a reader's wait.
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // Cleared by retire() under the mutex. Reads and writes check it because their handle may have
    // obtained the FIFO just before it was deleted.
    bool registered = true;

    // Ring of records.
    uint8_t *store = nullptr;
    uint32_t capacity = 0;
    // Start of record firstSeq; writeOffset is where record nextSeq will go. The two offsets are
    // equal both in an empty and in a full ring, so the fill level comes from the byte counters
    // instead.
    uint32_t oldestOffset = 0;
    uint32_t writeOffset = 0;
    // Records are numbered in write order from 0. Those from firstSeq up to, but not including,
    // nextSeq are retained: with 3 and 5, records 3 and 4 can be read.
    uint64_t firstSeq = 0;
    uint64_t nextSeq = 0;
    uint64_t bytesWritten = 0;
    uint64_t bytesDropped = 0;

    ~Fifo()
    {
        if (store) {
            memset(store, 0, capacity);
            delete[] store;
        }
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }

    uint64_t free_space() const { return capacity - (bytesWritten - bytesDropped); }

    // Splits a span that runs past the end of the ring: with capacity 16, offset 12 and n 8, 4
    // bytes go to the end and 4 to the start. The offset must be below capacity and n at most
    // capacity.
    void copy_in(uint32_t offset, const void *src, uint32_t n)
    {
        const uint32_t first = n < capacity - offset ? n : capacity - offset;
        memcpy(store + offset, src, first);
        memcpy(store, static_cast<const uint8_t *>(src) + first, n - first);
    }

    void copy_out(uint32_t offset, void *dst, uint32_t n) const
    {
        const uint32_t first = n < capacity - offset ? n : capacity - offset;
        memcpy(dst, store + offset, first);
        memcpy(static_cast<uint8_t *>(dst) + first, store, n - first);
    }

    uint32_t advance(uint32_t offset, uint64_t n) const
    {
        return uint32_t((offset + n) % capacity);
    }

    // The offset must be the start of a retained record. The header itself may wrap around the
    // end, so it is copied out before its length is read.
    uint32_t length_at(uint32_t offset) const
    {
        uint8_t header[FIFO_HEADER_SIZE];
        copy_out(offset, header, FIFO_HEADER_SIZE);
        uint32_t length;
        memcpy(&length, header + 4, 4);
        return length;
    }
};

struct Registry
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::vector<std::shared_ptr<Fifo>> fifos; // newest first
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

std::atomic<FILE *> &note_stream()
{
    static std::atomic<FILE *> stream{stdout};
    return stream;
}

void note(const char *text)
{
    if (FILE *stream = note_stream().load()) {
        fputs(text, stream);
        fputc('\n', stream);
        fflush(stream);
    }
}

bool same_name(const char *a, const char *b)
{
    // Names that differ only after 512 bytes count as equal, which matches the cut fifo_create()
    // makes when it stores a name.
    return strncmp(a, b, FIFO_NAME_MAX) == 0;
}

// The caller holds the registry mutex. The returned pointer keeps the FIFO alive after that mutex
// is released.
std::shared_ptr<Fifo> find_locked(const char *name)
{
    for (const auto &fifo : registry().fifos)
        if (same_name(fifo->name, name))
            return fifo;
    return nullptr;
}

// Unregisters a FIFO whose registry entry was just removed: handles still open on it see it
// gone, and a reader waiting on it is woken.
void retire(const std::shared_ptr<Fifo> &fifo)
{
    pthread_mutex_lock(&fifo->mutex);
    fifo->registered = false;
    pthread_cond_broadcast(&fifo->cond);
    pthread_mutex_unlock(&fifo->mutex);
}

void deadline_after(int timeoutMs, timespec *deadline)
{
    clock_gettime(CLOCK_MONOTONIC, deadline);
    deadline->tv_sec += timeoutMs / 1000;
    deadline->tv_nsec += long(timeoutMs % 1000) * 1000000L;
    // Carries into the seconds, because a timed wait needs tv_nsec below one second: 0.7 s plus
    // 1500 ms first gives 1.2 s in tv_nsec terms after the whole second, stored as one more second
    // and 0.2 s.
    if (deadline->tv_nsec >= 1000000000L) {
        deadline->tv_sec += 1;
        deadline->tv_nsec -= 1000000000L;
    }
}

} // namespace

struct FifoHandle
{
    // A handle keeps no FIFO alive: once deleted, the FIFO is gone for the handle too.
    std::weak_ptr<Fifo> fifo;
    int options = 0;
    // A reader's cursor: number and ring position of its next record. Both must move together,
    // since the number is what tells whether the position still points at a retained record.
    uint64_t seq = 0;
    uint32_t offset = 0;

    bool is_writer() const { return options & FIFO_OPEN_WRITER; }
    bool is_reader() const { return options & FIFO_OPEN_READER; }
};

void fifo_set_note_stream(FILE *stream)
{
    note_stream().store(stream);
}

int fifo_create(const char *name, int capacity, int options)
{
    if (!name || !name[0] || capacity <= FIFO_HEADER_SIZE ||
        (options & ~(FIFO_CREATE_TAGGED | FIFO_CREATE_WAITABLE)))
        return -1;

    auto fifo = std::shared_ptr<Fifo>(new (std::nothrow) Fifo);
    if (!fifo)
        return -1;
    fifo->store = new (std::nothrow) uint8_t[size_t(capacity)];
    if (!fifo->store) {
        pthread_mutex_init(&fifo->mutex, nullptr);
        pthread_cond_init(&fifo->cond, nullptr);
        return -1;
    }
    memset(fifo->store, 0, size_t(capacity));
    fifo->capacity = uint32_t(capacity);
    fifo->options = options;
    strncpy(fifo->name, name, FIFO_NAME_MAX);
    pthread_mutex_init(&fifo->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&fifo->cond, &attr);
    pthread_condattr_destroy(&attr);

    Registry &reg = registry();
    pthread_mutex_lock(&reg.mutex);
    if (find_locked(name)) {
        pthread_mutex_unlock(&reg.mutex);
        note("fifo already exists!");
        return 0; // the new FIFO is discarded
    }
    reg.fifos.insert(reg.fifos.begin(), fifo);
    pthread_mutex_unlock(&reg.mutex);
    return 0;
}

int fifo_delete(const char *name)
{
    if (!name)
        return -1;
    Registry &reg = registry();
    // Keeps the FIFO alive past the erase, so that retire() can take its mutex after the registry
    // mutex is released.
    std::shared_ptr<Fifo> gone;
    pthread_mutex_lock(&reg.mutex);
    for (auto it = reg.fifos.begin(); it != reg.fifos.end(); ++it) {
        if (same_name((*it)->name, name)) {
            gone = *it;
            reg.fifos.erase(it);
            break;
        }
    }
    pthread_mutex_unlock(&reg.mutex);
    if (!gone)
        return -1;
    retire(gone);
    return 0; // freed (store cleared) when the last operation in progress on it ends
}

void fifo_delete_all()
{
    Registry &reg = registry();
    std::vector<std::shared_ptr<Fifo>> gone;
    pthread_mutex_lock(&reg.mutex);
    gone.swap(reg.fifos);
    pthread_mutex_unlock(&reg.mutex);
    for (const auto &fifo : gone)
        retire(fifo);
}

FifoHandle *fifo_open(const char *name, int options)
{
    if (!name)
        return nullptr;
    const bool writer = options & FIFO_OPEN_WRITER;
    const bool reader = options & FIFO_OPEN_READER;
    const bool oldest = options & FIFO_OPEN_START_OLDEST;
    const bool newest = options & FIFO_OPEN_START_NEWEST;
    const int known = FIFO_OPEN_WRITER | FIFO_OPEN_READER | FIFO_OPEN_START_OLDEST |
                      FIFO_OPEN_START_NEWEST | FIFO_OPEN_WAIT;
    if (writer == reader || (options & ~known) || (oldest && newest))
        return nullptr;

    Registry &reg = registry();
    pthread_mutex_lock(&reg.mutex);
    std::shared_ptr<Fifo> fifo = find_locked(name);
    pthread_mutex_unlock(&reg.mutex);
    if (!fifo) {
        note("fifo not exists!");
        return nullptr;
    }

    auto *handle = new (std::nothrow) FifoHandle;
    if (!handle)
        return nullptr;
    handle->fifo = fifo;
    handle->options = options;
    if (reader) {
        pthread_mutex_lock(&fifo->mutex);
        if (oldest) {
            handle->seq = fifo->firstSeq;
            handle->offset = fifo->oldestOffset;
        } else {
            handle->seq = fifo->nextSeq;
            handle->offset = fifo->writeOffset;
        }
        pthread_mutex_unlock(&fifo->mutex);
    }
    return handle;
}

int fifo_close(FifoHandle *handle)
{
    if (!handle)
        return -1;
    delete handle;
    return 0;
}

int fifo_write(FifoHandle *handle, const void *data, int length)
{
    if (!handle || !data || length <= 0 || !handle->is_writer())
        return -1;
    // This reference lasts until the call returns, so a delete on another thread cannot free the
    // mutex while it is in use.
    std::shared_ptr<Fifo> fifo = handle->fifo.lock();
    if (!fifo)
        return -1;

    pthread_mutex_lock(&fifo->mutex);
    const uint64_t need = uint64_t(length) + FIFO_HEADER_SIZE;
    // The header counts too: capacity 64 takes at most 56 data bytes. This check also ends the
    // loop below, since an emptied ring has room for the record.
    if (!fifo->registered || need > fifo->capacity) {
        pthread_mutex_unlock(&fifo->mutex);
        return -1;
    }
    // A writer never waits for a slow reader: the oldest records make room.
    while (fifo->free_space() < need) {
        // Whole records are dropped, so oldestOffset lands on a header again. With capacity 32 and
        // 8 data bytes per record, two records fill the ring; the third write drops 16 bytes and
        // firstSeq becomes 1.
        const uint64_t dropped = uint64_t(fifo->length_at(fifo->oldestOffset)) + FIFO_HEADER_SIZE;
        fifo->oldestOffset = fifo->advance(fifo->oldestOffset, dropped);
        fifo->firstSeq += 1;
        fifo->bytesDropped += dropped;
    }
    uint8_t header[FIFO_HEADER_SIZE] = {};
    const uint32_t len32 = uint32_t(length);
    memcpy(header + 4, &len32, 4);
    fifo->copy_in(fifo->writeOffset, header, FIFO_HEADER_SIZE);
    fifo->copy_in(fifo->advance(fifo->writeOffset, FIFO_HEADER_SIZE), data, len32);
    fifo->writeOffset = fifo->advance(fifo->writeOffset, need);
    fifo->bytesWritten += need;
    fifo->nextSeq += 1;
    // Wakes every waiting reader, as one record is meant for each of them.
    pthread_cond_broadcast(&fifo->cond);
    pthread_mutex_unlock(&fifo->mutex);
    return length;
}

int fifo_read(FifoHandle *handle, void *buffer, int size, int timeoutMs)
{
    if (!handle || !buffer || size <= 0 || timeoutMs < 0 || !handle->is_reader())
        return -1;
    std::shared_ptr<Fifo> fifo = handle->fifo.lock();
    if (!fifo)
        return -1;

    pthread_mutex_lock(&fifo->mutex);
    if (!fifo->registered) {
        pthread_mutex_unlock(&fifo->mutex);
        return -1;
    }

    int result = 0;
    if (handle->seq < fifo->firstSeq || handle->seq > fifo->nextSeq) {
        // Overrun: what was pending for this reader is gone; go on from the newest position.
        handle->seq = fifo->nextSeq;
        handle->offset = fifo->writeOffset;
    } else if (handle->seq != fifo->nextSeq) {
        const uint32_t length = fifo->length_at(handle->offset);
        const uint32_t dataOffset = fifo->advance(handle->offset, FIFO_HEADER_SIZE);
        if (length > uint32_t(size)) {
            result = -1; // skipped: lost for this reader only
        } else {
            fifo->copy_out(dataOffset, buffer, length);
            result = int(length);
        }
        // The cursor also passes a record that was too long; otherwise the next call would fail on
        // it again.
        handle->offset = fifo->advance(handle->offset, uint64_t(length) + FIFO_HEADER_SIZE);
        handle->seq += 1;
    }

    const bool canWait =
        (fifo->options & FIFO_CREATE_WAITABLE) && (handle->options & FIFO_OPEN_WAIT);
    // Zero cannot mean an empty record, as fifo_write() refuses those. It means nothing was
    // pending or the reader was overrun, and both leave the cursor at the newest position.
    if (result == 0 && timeoutMs > 0 && canWait) {
        // Wait for one write (or the deadline); a record that arrives is delivered by the next
        // call. Spurious wake-ups resume the wait with the same deadline.
        timespec deadline;
        deadline_after(timeoutMs, &deadline);
        const uint64_t seqBefore = fifo->nextSeq;
        while (fifo->registered && fifo->nextSeq == seqBefore) {
            // The wait releases the mutex, so writers and retire() can get in and change what the
            // loop tests.
            const int rc = pthread_cond_timedwait(&fifo->cond, &fifo->mutex, &deadline);
            if (rc == ETIMEDOUT)
                break;
        }
    }
    pthread_mutex_unlock(&fifo->mutex);
    return result;
}
