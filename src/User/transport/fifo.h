#ifndef FIFO_H
#define FIFO_H

// Named byte FIFOs: a process-wide registry of ring buffers of variable-length records, a
// cursor per reader and a blocking read with a time-out. Plain functions over opaque handles,
// on POSIX threads; every function may be called from any thread.

struct FifoHandle;

#include <cstdio>

// fifo_create() options.
enum FifoCreateOption : int
{
    FIFO_CREATE_TAGGED = 0x1,   // records carry a caller's tag (this program writes tag 0)
    FIFO_CREATE_WAITABLE = 0x2, // readers may wait for a record
};
// What the program creates: untagged, readers can wait.
constexpr int FIFO_CREATE_DEFAULT = FIFO_CREATE_WAITABLE;

// fifo_open() options: exactly one of WRITER / READER; for a reader where its cursor starts
// and whether it waits.
enum FifoOpenOption : int
{
    FIFO_OPEN_WRITER = 0x1,
    FIFO_OPEN_READER = 0x2,
    FIFO_OPEN_START_OLDEST = 0x10, // reader starts at the oldest retained record
    FIFO_OPEN_START_NEWEST = 0x20, // reader starts at the next record written
    FIFO_OPEN_WAIT = 0x100,        // reader waits up to its time-out when nothing is pending
};
constexpr int FIFO_OPEN_READER_NEWEST_WAIT =
    FIFO_OPEN_READER | FIFO_OPEN_START_NEWEST | FIFO_OPEN_WAIT;

// Names are compared on at most this many bytes: room for a short prefix and a whole port name.
constexpr int FIFO_NAME_MAX = 512;
constexpr int FIFO_HEADER_SIZE = 8; // 32-bit tag, 32-bit data length

// 0, or -1 (no or empty name, bad options, capacity <= 8, no memory). An existing name prints
// "fifo already exists!" and keeps the existing FIFO (still 0).
int fifo_create(const char *name, int capacity, int options);
// Removes and frees the named FIFO: 0, or -1 when there is none. Handles on it stay closable;
// their reads and writes return -1.
int fifo_delete(const char *name);
void fifo_delete_all();

// A handle, or nullptr ("fifo not exists!" when there is no FIFO of that name).
// The two notes go to the standard output, beside the log; a program whose standard output
// carries results of its own sends them elsewhere (nullptr: nowhere).
void fifo_set_note_stream(FILE *stream);
FifoHandle *fifo_open(const char *name, int options);
// Frees the handle (the FIFO stays): 0, or -1 for no handle.
int fifo_close(FifoHandle *handle);

// Appends one record and wakes the FIFO's readers: length, or -1. The oldest records are
// dropped to make room.
int fifo_write(FifoHandle *handle, const void *data, int length);
// The next record for this reader: its length, 0 when none was pending (after waiting up to
// timeoutMs for a write), or -1 (bad arguments, or a record longer than size, which is skipped).
int fifo_read(FifoHandle *handle, void *buffer, int size, int timeoutMs);

#endif // FIFO_H
