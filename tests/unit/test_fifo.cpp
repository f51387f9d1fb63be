#include "transport/fifo.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

class FifoTest : public ::testing::Test
{
protected:
    // FIFOs are found by name across the whole process, and creating an existing name keeps the
    // old one. Without this, a leftover FIFO would bring its records and capacity into a later
    // test.
    void TearDown() override { fifo_delete_all(); }

    // Byte i is seed * 31 + i, cut to 8 bits, so records of equal length with neighbouring seeds
    // differ from the first byte on: seed 1 starts at 31, seed 2 at 62. A mixed-up or shifted
    // record therefore fails the comparison.
    static QByteArray record(int size, int seed)
    {
        QByteArray r(size, '\0');
        for (int i = 0; i < size; ++i)
            r[i] = char(seed * 31 + i);
        return r;
    }
    // A string literal becomes a QByteArray without its terminating zero, so "one" is written as 3
    // bytes.
    static int write(FifoHandle *w, const QByteArray &data)
    {
        return fifo_write(w, data.constData(), int(data.size()));
    }
    // Reads one record with no wait; empty on 0, "<-1>" on -1.
    static QByteArray read(FifoHandle *r, int size = 8192)
    {
        QByteArray buf(size, '\0');
        const int n = fifo_read(r, buf.data(), size, 0);
        if (n < 0)
            return QByteArray("<-1>");
        return buf.left(n);
    }
};

// Room for eight records of 1000 data bytes: 8 * 1008 = 8064, while a ninth would need 9072.
constexpr int CAP = 8192;

// A fifo_read on a thread of its own, with a rendezvous: wait_blocked() returns once that thread
// sleeps inside the read's wait, so a wake-up test always meets the case it is named after (a
// thread that has not reached its wait yet would not need waking). The read's time-out is far
// longer than any wake-up may take: a missing wake-up shows as a read that outlasts half of it.
class BlockedReader
{
public:
    // wait_blocked() gives up after 60 s, half of this, so the read cannot time out by itself
    // while the test is still waiting for it to block.
    static constexpr int kReadTimeoutMs = 120000;

    explicit BlockedReader(FifoHandle *r)
    {
        // Started in the constructor's body, not in the initializer list: the atomics are declared
        // after _thread, and a thread started earlier could have its values overwritten by their
        // initializers. The thread also keeps this, so the object must not move while it runs.
        _thread = std::thread([this, r] {
            // The kernel's thread number is needed, because /proc lists threads by it and
            // std::thread does not offer it portably.
            _tid = pid_t(syscall(SYS_gettid));
            char buf[16];
            _result = fifo_read(r, buf, sizeof(buf), kReadTimeoutMs);
            // Set last, so whoever sees it true can rely on the stored result.
            _done = true;
        });
    }
    // Destroying a std::thread that is still joinable ends the program. After a failed ASSERT this
    // join may last until the read times out, as nobody wakes the reader.
    ~BlockedReader()
    {
        if (_thread.joinable())
            _thread.join();
    }
    // True once the thread sleeps: the only call on it that can sleep is the read's wait.
    bool wait_blocked()
    {
        QElapsedTimer t;
        t.start();
        // If _done is already set, the read returned without blocking, and the answer is false so
        // that the test stops there.
        while (t.elapsed() < 60000 && !_done) {
            // The number stays 0 until the thread has stored it; before that there is no /proc
            // entry to look up.
            if (_tid != 0 && thread_state(_tid) == 'S')
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // The read's result, after it returned; elapsedMs: from this call's start to its return.
    int join(qint64 *elapsedMs)
    {
        QElapsedTimer t;
        t.start();
        _thread.join();
        *elapsedMs = t.elapsed();
        return _result;
    }

private:
    // The scheduler state of one of this process's threads ('R' running, 'S' sleeping, ...).
    static char thread_state(pid_t tid)
    {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        // The entry disappears with the thread; '?' then simply counts as "not asleep".
        if (!stat.open(QIODevice::ReadOnly))
            return '?';
        const QByteArray line = stat.readAll();
        // "tid (name) S ...": the state follows the name's closing parenthesis.
        const int close = line.lastIndexOf(')');
        // The thread name may itself contain a parenthesis, hence the search from the end. In "12
        // (a) S" the last one is at index 5 and the state at 5 + 2 = 7; the length check covers a
        // line cut short.
        return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
    }

    std::thread _thread;
    std::atomic<pid_t> _tid{0};
    // A value fifo_read() does not return in these tests, so a result that was never stored stands
    // out from 0 and -1.
    std::atomic<int> _result{-2};
    std::atomic<bool> _done{false};
};

} // namespace

// label names the test case, as name itself may be null or empty. expected is the return value of
// fifo_create().
struct CreateCase
{
    const char *label;
    const char *name;
    int capacity;
    int options;
    int expected;
};

class FifoCreate : public FifoTest, public ::testing::WithParamInterface<CreateCase>
{
};

TEST_P(FifoCreate, ValidatesItsArguments)
{
    const CreateCase &c = GetParam();
    EXPECT_EQ(fifo_create(c.name, c.capacity, c.options), c.expected);
    // A null name is not passed to fifo_open(). For the refused cases w is null, which shows that
    // the failed create left no FIFO behind; closing null only returns -1.
    FifoHandle *w = c.name ? fifo_open(c.name, FIFO_OPEN_WRITER) : nullptr;
    EXPECT_EQ(w != nullptr, c.expected == 0);
    fifo_close(w);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, FifoCreate,
    ::testing::Values(CreateCase{"Ok", "ok", CAP, FIFO_CREATE_DEFAULT, 0},
                      CreateCase{"NineBytes", "nine", 9, FIFO_CREATE_DEFAULT, 0},
                      CreateCase{"NoName", nullptr, CAP, FIFO_CREATE_DEFAULT, -1},
                      CreateCase{"EmptyName", "", CAP, FIFO_CREATE_DEFAULT, -1},
                      CreateCase{"EightBytes", "eight", 8, FIFO_CREATE_DEFAULT, -1},
                      CreateCase{"Negative", "neg", -5, FIFO_CREATE_DEFAULT, -1},
                      CreateCase{"BadOptions", "bad", CAP, 0x40, -1}),
    [](const ::testing::TestParamInfo<CreateCase> &param) {
        return std::string(param.param.label);
    });

// A missing FIFO is reported on standard output as well as by the null handle, so the output is
// captured around this one call.
TEST_F(FifoTest, OpenOfAMissingNamePrintsAndFails)
{
    ::testing::internal::CaptureStdout();
    FifoHandle *h = fifo_open("missing", FIFO_OPEN_WRITER);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(out, "fifo not exists!\n");
}

// A handle needs exactly one role, and a reader cannot start at both ends: no role, two roles and
// two starting points are all refused.
TEST_F(FifoTest, OpenWithBadOptionsFails)
{
    ASSERT_EQ(fifo_create("f", CAP, FIFO_CREATE_DEFAULT), 0);
    EXPECT_EQ(fifo_open("f", 0), nullptr);
    EXPECT_EQ(fifo_open("f", FIFO_OPEN_WRITER | FIFO_OPEN_READER), nullptr);
    EXPECT_EQ(fifo_open("f", FIFO_OPEN_READER | FIFO_OPEN_START_NEWEST | FIFO_OPEN_START_OLDEST),
              nullptr);
}

TEST_F(FifoTest, CreateOfAnExistingNameKeepsTheFifo)
{
    ASSERT_EQ(fifo_create("same", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *w = fifo_open("same", FIFO_OPEN_WRITER);
    FifoHandle *r = fifo_open("same", FIFO_OPEN_READER_NEWEST_WAIT);
    ASSERT_TRUE(w && r);
    ASSERT_EQ(write(w, "one"), 3);

    ::testing::internal::CaptureStdout();
    // Creating an existing name counts as success, but the new capacity of 100 is ignored: the
    // record of 1000 bytes written below fits only in the old store.
    EXPECT_EQ(fifo_create("same", 100, FIFO_CREATE_DEFAULT), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fifo already exists!\n");

    // still the old FIFO, its record and its capacity
    EXPECT_EQ(read(r), QByteArray("one"));
    EXPECT_EQ(write(w, record(1000, 1)), 1000);
    fifo_close(w);
    fifo_close(r);
}

// Room for a prefix and a whole port name of 255 bytes; beyond it two names are one.
TEST_F(FifoTest, NamesAreComparedOnTheirFirstFifoNameMaxBytes)
{
    static_assert(FIFO_NAME_MAX >= 5 + 255, "a prefix and a whole port name");
    const std::string base(FIFO_NAME_MAX, 'n');
    // The two names differ only in the byte after the limit, so the second create meets the first
    // FIFO. The bare base, exactly FIFO_NAME_MAX long, opens it too.
    ASSERT_EQ(fifo_create((base + "A").c_str(), CAP, FIFO_CREATE_DEFAULT), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fifo_create((base + "B").c_str(), CAP, FIFO_CREATE_DEFAULT), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fifo already exists!\n");
    FifoHandle *h = fifo_open(base.c_str(), FIFO_OPEN_WRITER);
    EXPECT_NE(h, nullptr);
    fifo_close(h);
}

TEST_F(FifoTest, RecordsComeBackInOrder)
{
    ASSERT_EQ(fifo_create("order", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *w = fifo_open("order", FIFO_OPEN_WRITER);
    FifoHandle *r = fifo_open("order", FIFO_OPEN_READER_NEWEST_WAIT);
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(write(w, record(i * 10, i)), i * 10);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(read(r), record(i * 10, i)) << i;
    // The read needs some buffer even though nothing is left; the temporary one lives until the
    // end of the full expression, which is long enough.
    EXPECT_EQ(fifo_read(r, record(8, 0).data(), 8, 0), 0);
    fifo_close(w);
    fifo_close(r);
}

// Reader a drains the queue before b begins, and b still gets both records. After "r3" is written,
// a is one record behind and b is two, and each continues from its own place.
TEST_F(FifoTest, EveryReaderHasItsOwnCursor)
{
    ASSERT_EQ(fifo_create("cursors", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *w = fifo_open("cursors", FIFO_OPEN_WRITER);
    FifoHandle *a = fifo_open("cursors", FIFO_OPEN_READER_NEWEST_WAIT);
    FifoHandle *b = fifo_open("cursors", FIFO_OPEN_READER_NEWEST_WAIT);
    write(w, "r1");
    write(w, "r2");
    EXPECT_EQ(read(a), QByteArray("r1"));
    EXPECT_EQ(read(a), QByteArray("r2"));
    EXPECT_EQ(read(a), QByteArray());
    EXPECT_EQ(read(b), QByteArray("r1"));
    write(w, "r3");
    EXPECT_EQ(read(b), QByteArray("r2"));
    EXPECT_EQ(read(b), QByteArray("r3"));
    EXPECT_EQ(read(a), QByteArray("r3"));
    for (FifoHandle *h : {w, a, b})
        fifo_close(h);
}

// The starting point is fixed when the handle is opened: the newest start skips the three stored
// records, while the oldest start still finds the first one.
TEST_F(FifoTest, AReaderOpenedLateSeesOnlyLaterRecords)
{
    ASSERT_EQ(fifo_create("late", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *w = fifo_open("late", FIFO_OPEN_WRITER);
    write(w, "1");
    write(w, "2");
    write(w, "3");
    FifoHandle *r = fifo_open("late", FIFO_OPEN_READER_NEWEST_WAIT);
    FifoHandle *old = fifo_open("late", FIFO_OPEN_READER | FIFO_OPEN_START_OLDEST);
    EXPECT_EQ(read(r), QByteArray());
    write(w, "4");
    EXPECT_EQ(read(r), QByteArray("4"));
    EXPECT_EQ(read(old), QByteArray("1"));
    for (FifoHandle *h : {w, r, old})
        fifo_close(h);
}

TEST_F(FifoTest, OverrunSkipsToTheNewestPosition)
{
    ASSERT_EQ(fifo_create("overrun", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *w = fifo_open("overrun", FIFO_OPEN_WRITER);
    // Opened before the first write and not read until the end, so its cursor stays at record 1
    // until that record is dropped.
    FifoHandle *r = fifo_open("overrun", FIFO_OPEN_READER_NEWEST_WAIT);
    FifoHandle *oldest = nullptr;
    // each record takes 1008 bytes: eight fit, the ninth drops the first
    for (int i = 1; i <= 8; ++i)
        ASSERT_EQ(write(w, record(1000, i)), 1000);
    // A fresh handle at the oldest position shows what the store still holds without moving r.
    oldest = fifo_open("overrun", FIFO_OPEN_READER | FIFO_OPEN_START_OLDEST);
    EXPECT_EQ(read(oldest), record(1000, 1)) << "nothing dropped after eight";
    fifo_close(oldest);

    ASSERT_EQ(write(w, record(1000, 9)), 1000);
    oldest = fifo_open("overrun", FIFO_OPEN_READER | FIFO_OPEN_START_OLDEST);
    EXPECT_EQ(read(oldest), record(1000, 2)) << "the first was dropped by the ninth";
    fifo_close(oldest);

    // The record at r's cursor is gone, so this read returns 0 and moves the cursor behind record
    // 9. Records 2 to 9 are lost to this reader although they are still stored; only record 10,
    // written later, reaches it.
    EXPECT_EQ(read(r), QByteArray()) << "overrun: skipped, nothing delivered";
    EXPECT_EQ(read(r), QByteArray());
    ASSERT_EQ(write(w, record(1000, 10)), 1000);
    EXPECT_EQ(read(r), record(1000, 10));
    EXPECT_EQ(read(r), QByteArray());
    fifo_close(w);
    fifo_close(r);
}

// Sizes run from 1 to 60, so with overhead a record takes 9 to 68 of the 100 bytes and the
// starting point keeps shifting. As 13 and 60 share no factor, each size occurs within 60 rounds,
// which puts the wrap at many places inside records.
TEST_F(FifoTest, RecordsWrapAroundTheStore)
{
    ASSERT_EQ(fifo_create("wrap", 100, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *w = fifo_open("wrap", FIFO_OPEN_WRITER);
    FifoHandle *r = fifo_open("wrap", FIFO_OPEN_READER_NEWEST_WAIT);
    for (int i = 0; i < 200; ++i) {
        const QByteArray rec = record(1 + (i * 13) % 60, i);
        ASSERT_EQ(write(w, rec), rec.size());
        // Read back before the next write: two records may not fit together, and a dropped one
        // would turn up here as an overrun.
        ASSERT_EQ(read(r), rec) << i;
    }
    fifo_close(w);
    fifo_close(r);
}

TEST_F(FifoTest, RecordSizeLimits)
{
    ASSERT_EQ(fifo_create("limits", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *w = fifo_open("limits", FIFO_OPEN_WRITER);
    FifoHandle *r = fifo_open("limits", FIFO_OPEN_READER_NEWEST_WAIT);
    // With the 8 bytes of overhead, CAP - 7 needs 8193 bytes and is refused, while CAP - 8 fills
    // the store exactly.
    EXPECT_EQ(write(w, record(CAP - 7, 1)), -1) << "larger than the FIFO";
    EXPECT_EQ(write(w, record(CAP - 8, 2)), CAP - 8);
    EXPECT_EQ(read(r), record(CAP - 8, 2));
    // An empty record cannot be written, which keeps a read result of 0 free to mean "nothing
    // delivered".
    EXPECT_EQ(fifo_write(w, "x", 0), -1);
    EXPECT_EQ(fifo_write(w, nullptr, 1), -1);
    EXPECT_EQ(fifo_write(r, "x", 1), -1) << "a reader cannot write";
    char buf[8];
    EXPECT_EQ(fifo_read(w, buf, 8, 0), -1) << "a writer cannot read";
    EXPECT_EQ(fifo_read(r, buf, 0, 0), -1);
    EXPECT_EQ(fifo_read(r, nullptr, 8, 0), -1);
    EXPECT_EQ(fifo_read(r, buf, 8, -1), -1);
    EXPECT_EQ(fifo_read(nullptr, buf, 8, 0), -1);
    EXPECT_EQ(fifo_write(nullptr, "x", 1), -1);
    fifo_close(w);
    fifo_close(r);
}

TEST_F(FifoTest, ARecordLargerThanTheBufferIsSkippedForThatReaderOnly)
{
    ASSERT_EQ(fifo_create("big", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *w = fifo_open("big", FIFO_OPEN_WRITER);
    FifoHandle *small = fifo_open("big", FIFO_OPEN_READER_NEWEST_WAIT);
    FifoHandle *large = fifo_open("big", FIFO_OPEN_READER_NEWEST_WAIT);
    write(w, record(73, 1));
    write(w, record(10, 2));
    // The 73-byte record does not fit in 64 bytes: the read returns -1 and moves past it, so the
    // next call gets the following record. Nothing is cut off, and the reader with the larger
    // buffer still receives both.
    EXPECT_EQ(read(small, 64), QByteArray("<-1>"));
    EXPECT_EQ(read(small, 64), record(10, 2));
    EXPECT_EQ(read(large, 73), record(73, 1));
    EXPECT_EQ(read(large, 73), record(10, 2));
    for (FifoHandle *h : {w, small, large})
        fifo_close(h);
}

TEST_F(FifoTest, ReadOnAnEmptyFifoWaitsItsTimeOut)
{
    ASSERT_EQ(fifo_create("empty", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *r = fifo_open("empty", FIFO_OPEN_READER_NEWEST_WAIT);
    char buf[16];
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(fifo_read(r, buf, 16, 0), 0);
    EXPECT_LT(t.elapsed(), 1000) << "time-out 0 returns at once";
    t.restart();
    EXPECT_EQ(fifo_read(r, buf, 16, 200), 0);
    // The lower bound allows 10 ms for differences between the clocks and the rounding of the
    // wait; the upper one is wide, so a busy machine does not fail the test.
    EXPECT_GE(t.elapsed(), 190);
    EXPECT_LT(t.elapsed(), 3000);
    fifo_close(r);
}

TEST_F(FifoTest, AReaderWithoutWaitReturnsAtOnce)
{
    ASSERT_EQ(fifo_create("nowait", CAP, FIFO_CREATE_DEFAULT), 0);
    // Opened without the wait option, the handle ignores the 5000 ms passed to fifo_read(). Half
    // of that is the limit, enough to tell a return at once from a full wait.
    FifoHandle *r = fifo_open("nowait", FIFO_OPEN_READER | FIFO_OPEN_START_NEWEST);
    char buf[16];
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(fifo_read(r, buf, 16, 5000), 0);
    EXPECT_LT(t.elapsed(), 2500);
    fifo_close(r);
}

TEST_F(FifoTest, ATimedWaitIsWokenByAWriterOnAnotherThread)
{
    ASSERT_EQ(fifo_create("wake", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *r = fifo_open("wake", FIFO_OPEN_READER_NEWEST_WAIT);
    FifoHandle *w = fifo_open("wake", FIFO_OPEN_WRITER);
    BlockedReader reader(r);
    ASSERT_TRUE(reader.wait_blocked());
    EXPECT_EQ(fifo_write(w, "ping", 4), 4); // from this thread, not the reader's
    qint64 elapsed = 0;
    // The join has to come before fifo_close(r), because the other thread is still using that
    // handle until its read returns.
    reader.join(&elapsed);
    EXPECT_LT(elapsed, BlockedReader::kReadTimeoutMs / 2) << "the write did not wake the reader";
    fifo_close(w);
    fifo_close(r);
}

// The woken read itself returns 0: the record that woke it is delivered by the next call.
TEST_F(FifoTest, AWaitingReaderReturnsZeroWhenWokenAndGetsTheRecordNext)
{
    ASSERT_EQ(fifo_create("wake2", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *r = fifo_open("wake2", FIFO_OPEN_READER_NEWEST_WAIT);
    FifoHandle *w = fifo_open("wake2", FIFO_OPEN_WRITER);
    BlockedReader reader(r);
    ASSERT_TRUE(reader.wait_blocked());
    // Written only once the reader sleeps. A record already stored when the read began would be
    // delivered by that same call, and the case meant here would not occur.
    EXPECT_EQ(fifo_write(w, "x", 1), 1);
    qint64 elapsed = 0;
    EXPECT_EQ(reader.join(&elapsed), 0);
    EXPECT_EQ(read(r), QByteArray("x")) << "the record that woke it comes next";
    fifo_close(w);
    fifo_close(r);
}

// Deleting a FIFO does not free the open handles: reads and writes through them return -1, and
// each must still be closed, which succeeds.
TEST_F(FifoTest, DeleteLeavesHandlesClosableButUseless)
{
    ASSERT_EQ(fifo_create("gone", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *w = fifo_open("gone", FIFO_OPEN_WRITER);
    FifoHandle *r = fifo_open("gone", FIFO_OPEN_READER_NEWEST_WAIT);
    write(w, "a");
    EXPECT_EQ(fifo_delete("gone"), 0);
    EXPECT_EQ(fifo_delete("gone"), -1);
    char buf[4];
    EXPECT_EQ(fifo_read(r, buf, 4, 0), -1);
    EXPECT_EQ(fifo_write(w, "a", 1), -1);
    // a new FIFO of the same name is not reached through the old handles
    ASSERT_EQ(fifo_create("gone", CAP, FIFO_CREATE_DEFAULT), 0);
    // Handles belong to the FIFO they were opened on, not to its name, so the new "gone" does not
    // bring the old writer back to life.
    EXPECT_EQ(fifo_write(w, "a", 1), -1);
    EXPECT_EQ(fifo_close(w), 0);
    EXPECT_EQ(fifo_close(r), 0);
    EXPECT_EQ(fifo_close(nullptr), -1);
}

TEST_F(FifoTest, DeleteWakesAWaitingReader)
{
    ASSERT_EQ(fifo_create("dying", CAP, FIFO_CREATE_DEFAULT), 0);
    FifoHandle *r = fifo_open("dying", FIFO_OPEN_READER_NEWEST_WAIT);
    BlockedReader reader(r);
    ASSERT_TRUE(reader.wait_blocked());
    EXPECT_EQ(fifo_delete("dying"), 0);
    qint64 elapsed = 0;
    // The woken read returns 0, just as after a write or a time-out. The caller learns of the
    // deletion only from the next read, which gives -1.
    EXPECT_EQ(reader.join(&elapsed), 0);
    EXPECT_LT(elapsed, BlockedReader::kReadTimeoutMs / 2) << "the delete did not wake the reader";
    char buf[4];
    EXPECT_EQ(fifo_read(r, buf, 4, 0), -1);
    fifo_close(r);
}

TEST_F(FifoTest, DeleteAllRemovesEveryFifo)
{
    ASSERT_EQ(fifo_create("a", CAP, FIFO_CREATE_DEFAULT), 0);
    ASSERT_EQ(fifo_create("b", CAP, FIFO_CREATE_DEFAULT), 0);
    fifo_delete_all();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fifo_open("a", FIFO_OPEN_WRITER), nullptr);
    EXPECT_EQ(fifo_open("b", FIFO_OPEN_WRITER), nullptr);
    // One message for each failed open confirms that both names are gone, not just that the
    // handles are null.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fifo not exists!\nfifo not exists!\n");
}
