// The headset's timing record: every chunk the tool wrote and every answer it sent, stamped on
// the monotonic clock, which the benchmark turns into line efficiency and host turnaround.
#include "emutestfixture.h"

#include <gtest/gtest.h>

TEST_F(HeadsetTest, WireMarksRecordRequestAndAnswerInOrder)
{
    emu::HeadsetConfig c = config();
    c.fault.wireSpeed = true;
    start_headset(c);
    const qint64 before = emu::now_us();
    ASSERT_TRUE(client.send(EmuClient::kdp(0xB1)));
    quint8 cmd = 0;
    QByteArray payload;
    ASSERT_TRUE(client.read_kdp(cmd, payload));
    const QList<emu::WireMark> marks = headset->wire_marks();
    ASSERT_GE(marks.size(), 2);
    EXPECT_TRUE(marks.first().fromTool);
    EXPECT_EQ(marks.first().head, EmuClient::kdp(0xB1).left(8));
    const emu::WireMark &answer = marks.last();
    EXPECT_FALSE(answer.fromTool);
    EXPECT_EQ(answer.bytes, 6 + 64);
    EXPECT_EQ(answer.head, QByteArray::fromHex("aaddb1400000").left(5) + payload.left(3));
    // At wire speed the answer's 70 bytes leave no sooner than their line time after the request.
    EXPECT_GE(answer.tUs - marks.first().tUs, (6 + 70) * 10 * 1000000LL / 115200 - 1000);
    EXPECT_GE(marks.first().tUs, before);
    headset->clear_records();
    EXPECT_TRUE(headset->wire_marks().isEmpty());
}
