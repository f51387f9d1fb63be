/*
 * Tests the named record buffers of BuffManage: several items opened on one name share a FIFO, yet
 * each keeps its own read position. The tests go through the singleton, which the fixture destroys
 * after each test so that no FIFO reaches the next one. They cover delivery, closing, removal,
 * size limits, time-outs and the text printed or logged on failure.
 */
#include "Module/buffmanage.h"
#include "testsupport.h"
#include "transport/fifo.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

class BuffManageTest : public TempDirTest
{
protected:
    void TearDown() override
    {
        // Runs before the base class's clean-up, so the manager is gone by the time the test's
        // folder is dealt with.
        BuffManage::destroy_instance();
        TempDirTest::TearDown();
    }
    static BuffManage *bm() { return BuffManage::get_instance(); }
    static QByteArray read(BuffItem *item, int size = 1024)
    {
        QByteArray buf(size, '\0');
        const int n = bm()->read(item, buf.data(), size, 0);
        // A failed read becomes the text <-1>, which keeps it apart from the empty array that
        // means no record was waiting.
        return n < 0 ? QByteArray("<-1>") : buf.left(n);
    }
};

} // namespace

TEST_F(BuffManageTest, TwoBuffersOnOneNameEachReadEveryRecordOnce)
{
    BuffItem *a = bm()->open("AllComFiFo");
    ::testing::internal::CaptureStdout();
    // Only the second open is captured: it finds the FIFO made by the first, prints the notice and
    // still returns a usable item.
    BuffItem *b = bm()->open("AllComFiFo");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fifo already exists!\n");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name, QString("AllComFiFo"));
    EXPECT_EQ(bm()->write(a, "from a", 6), 6);
    EXPECT_EQ(bm()->write(b, "from b", 6), 6);
    // A writer also receives its own records, and reading through a does not use them up for b.
    // The third read shows that nothing is delivered twice.
    for (BuffItem *item : {a, b}) {
        EXPECT_EQ(read(item), QByteArray("from a"));
        EXPECT_EQ(read(item), QByteArray("from b"));
        EXPECT_EQ(read(item), QByteArray());
    }
}

TEST_F(BuffManageTest, ReaderStartsAtTheNewestRecord)
{
    BuffItem *a = bm()->open("FiFoCOM3");
    bm()->write(a, "old", 3);
    // Opened after "old" was written, b starts behind that record and sees only what follows.
    BuffItem *b = bm()->open("FiFoCOM3");
    EXPECT_EQ(read(b), QByteArray());
    bm()->write(a, "new", 3);
    EXPECT_EQ(read(b), QByteArray("new"));
}

TEST_F(BuffManageTest, CloseTwiceReturnsZeroThenMinusOne)
{
    BuffItem *a = bm()->open("FIFO_COM4");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(bm()->close(a), 0);
    EXPECT_EQ(bm()->close(a), -1);
    EXPECT_EQ(bm()->close(nullptr), -1);
}

TEST_F(BuffManageTest, UnknownItemsAreRefused)
{
    BuffItem *a = bm()->open("x");
    // Never returned by open(), so each call has to turn it down with -1 even though the pointer
    // is not null.
    BuffItem stranger;
    char buf[8];
    EXPECT_EQ(bm()->write(&stranger, "1", 1), -1);
    EXPECT_EQ(bm()->read(&stranger, buf, 8, 0), -1);
    EXPECT_EQ(bm()->close(&stranger), -1);
    EXPECT_EQ(bm()->write(nullptr, "1", 1), -1);
    ASSERT_EQ(bm()->close(a), 0);
    EXPECT_EQ(bm()->write(a, "1", 1), -1) << "closed items are no longer open buffers";
}

TEST_F(BuffManageTest, TheFifoOutlivesCloseAndIsReused)
{
    BuffItem *a = bm()->open("keep");
    BuffItem *b = bm()->open("keep");
    ASSERT_EQ(bm()->close(a), 0);
    // b is still open here, so the name still leads to the same FIFO, and a record written through
    // c reaches b.
    BuffItem *c = bm()->open("keep");
    ASSERT_NE(c, nullptr);
    bm()->write(c, "hello", 5);
    EXPECT_EQ(read(b), QByteArray("hello"));
}

TEST_F(BuffManageTest, RemoveFifoMakesOpenBuffersFail)
{
    BuffItem *a = bm()->open("doomed");
    BuffManage::remove_fifo("doomed");
    EXPECT_EQ(bm()->write(a, "1", 1), -1);
    char buf[8];
    EXPECT_EQ(bm()->read(a, buf, 8, 0), -1);
    // Removing the FIFO leaves the item itself registered, so closing it still succeeds although
    // reads and writes fail.
    EXPECT_EQ(bm()->close(a), 0);
}

TEST_F(BuffManageTest, OversizedRecordIsSkippedThenTheNextOneIsRead)
{
    BuffItem *a = bm()->open("sizes");
    QByteArray big(73, 'b');
    bm()->write(a, big.constData(), 73);
    bm()->write(a, "next", 4);
    // The 73-byte record does not fit the 64-byte buffer. The read fails but still moves past it;
    // otherwise the next call would meet the same record again and "next" could never be read.
    EXPECT_EQ(read(a, 64), QByteArray("<-1>"));
    EXPECT_EQ(read(a, 64), QByteArray("next"));
    // One byte more than the FIFO holds with the 8-byte record header.
    QByteArray huge(BuffManage::FIFO_CAPACITY - 7, 'h');
    // The payload of capacity - 7 plus the 8-byte header comes to capacity + 1, so the write is
    // refused whole.
    EXPECT_EQ(bm()->write(a, huge.constData(), huge.size()), -1);
}

TEST_F(BuffManageTest, ReadOnAnEmptyBufferWaitsItsTimeOut)
{
    BuffItem *a = bm()->open("wait");
    char buf[8];
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(bm()->read(a, buf, 8, 0), 0);
    EXPECT_LT(t.elapsed(), 1000);
    t.restart();
    EXPECT_EQ(bm()->read(a, buf, 8, 150), 0);
    // The lower bound sits 10 ms under the requested 150 to allow for timer granularity, while the
    // wide upper bound tolerates a busy machine.
    EXPECT_GE(t.elapsed(), 140);
    EXPECT_LT(t.elapsed(), 3000);
}

TEST_F(BuffManageTest, DestroyDeletesEveryFifo)
{
    ASSERT_NE(bm()->open("one"), nullptr);
    ASSERT_NE(bm()->open("two"), nullptr);
    BuffManage::destroy_instance();
    ::testing::internal::CaptureStdout();
    // Opening as a writer does not create a FIFO, so a null result and the printed notice show
    // that the name is gone.
    EXPECT_EQ(fifo_open("one", FIFO_OPEN_WRITER), nullptr);
    EXPECT_EQ(fifo_open("two", FIFO_OPEN_WRITER), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fifo not exists!\nfifo not exists!\n");
}

TEST_F(BuffManageTest, OpenFailureLogsOpenErr)
{
    LogCapture log;
    EXPECT_EQ(bm()->open(QString()), nullptr);
    ASSERT_EQ(log.countContaining("open err!"), 1);
    // The message holds a line break of its own, so its start and its end are checked separately.
    const QString line = log.messages().last();
    EXPECT_TRUE(line.contains(" : open ")) << line.toStdString();
    EXPECT_TRUE(line.endsWith("\n open err!")) << line.toStdString();
}
