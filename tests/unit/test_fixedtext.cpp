// The one reader and writer of fixed-width text fields: never past a field's end, a NUL ends a
// text early, a stored text is cut to leave room for its NUL and the rest is zero.
#include "Module/devinfo.h"
#include "transport/fixedtext.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One row of the reading test. The bytes are copied over a whole 16-byte field, so a row of any
// other length is stopped by an assertion before the copy.
struct ReadCase
{
    const char *name;
    QByteArray bytes; // the field's contents, exactly its size
    QByteArray text;  // what reading it gives
};

// A field followed by bytes that must never be read.
struct Guarded
{
    // Both members are char arrays, so no padding lies between them and a read or write past the
    // field lands directly in the guard.
    char field[16];
    char after[8];
};

} // namespace

TEST(FixedTextTest, ReadsUpToTheFirstNulOrTheFieldsEnd)
{
    // The row with a NUL inside passes its length, 4 + 1 + 4 = 9, because a QByteArray made from
    // the literal alone would end at the NUL.
    const ReadCase cases[] = {
        {"empty", QByteArray(16, '\0'), QByteArray("")},
        {"short", QByteArray("k2918-BS").leftJustified(16, '\0'), QByteArray("k2918-BS")},
        {"nul inside", QByteArray("V1.0\0junk", 9).leftJustified(16, '\0'), QByteArray("V1.0")},
        {"fills the field", QByteArray("0123456789abcdef"), QByteArray("0123456789abcdef")},
        {"utf-8", QByteArray("H\xc3\xa9").leftJustified(16, '\0'), QByteArray("H\xc3\xa9")},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        Guarded g;
        // 'X' is not NUL, so for the row that fills its field an overrun would show as extra
        // letters in the result.
        std::memset(g.after, 'X', sizeof(g.after));
        ASSERT_EQ(c.bytes.size(), int(sizeof(g.field)));
        std::memcpy(g.field, c.bytes.constData(), sizeof(g.field));
        EXPECT_EQ(fixed_bytes(g.field), c.text);
        EXPECT_EQ(fixed_text(g.field), QString::fromUtf8(c.text));
        // Needs its own check, since QString compares a null and an empty string as equal.
        EXPECT_FALSE(fixed_text(g.field).isNull()) << "an empty field is an empty text";
    }
}

TEST(FixedTextTest, ASizeOfZeroOrLessReadsNothing)
{
    const char bytes[] = "abc";
    for (int size : {0, -1}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(fixed_bytes(bytes, size), QByteArray(""));
        EXPECT_FALSE(fixed_bytes(bytes, size).isNull());
    }
    // A null pointer gives an empty text even with a positive size.
    EXPECT_EQ(fixed_bytes(nullptr, 4), QByteArray(""));
    // Here the size ends the text, before the NUL of "abc" is reached.
    EXPECT_EQ(fixed_bytes(bytes, 2), QByteArray("ab"));
}

TEST(FixedTextTest, StoresNulTerminatedAndZeroPadded)
{
    struct StoreCase
    {
        const char *name;
        QByteArray text;
        QByteArray stored;
    } const cases[] = {
        {"empty", QByteArray(), QByteArray("")},
        {"short", QByteArray("V2.0.0.1"), QByteArray("V2.0.0.1")},
        {"fifteen bytes", QByteArray("0123456789abcde"), QByteArray("0123456789abcde")},
        {"sixteen bytes keep fifteen", QByteArray("0123456789abcdef"),
         QByteArray("0123456789abcde")},
        {"longer", QByteArray(40, 'z'), QByteArray(15, 'z')},
    };
    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        Guarded g;
        // Filled with a letter first, so any zero found afterwards was written by the store.
        std::memset(g.field, 'Q', sizeof(g.field));
        std::memset(g.after, 'X', sizeof(g.after));
        fixed_store(g.field, c.text);
        EXPECT_EQ(fixed_bytes(g.field), c.stored);
        // Starts right after the text, so the terminator is checked as well: with 15 bytes stored,
        // only byte 15 is left to look at.
        for (int i = c.stored.size(); i < int(sizeof(g.field)); ++i)
            EXPECT_EQ(g.field[i], '\0') << "byte " << i;
        EXPECT_EQ(QByteArray(g.after, sizeof(g.after)), QByteArray(8, 'X'));
    }
}

TEST(FixedTextTest, ADeviceRecordRoundTripsItsTexts)
{
    DevInfo info;
    // No byte starts as zero, so each text reads back correctly only if its store wrote the
    // terminating NUL.
    std::memset(&info, 0x55, sizeof(info));
    ASSERT_TRUE(port_name_store(info.com, QStringLiteral("/dev/serial/by-id/usb-K2918")));
    fixed_store(info.dev, QByteArray("k2918-PU"));
    fixed_store(info.mcu, QByteArray("V1.0.0.1"));
    fixed_store(info.hd, QByteArray("H2"));
    fixed_store(info.rtx, QByteArray("V2.0.0.1"));
    EXPECT_EQ(port_name_load(info.com), QStringLiteral("/dev/serial/by-id/usb-K2918"));
    EXPECT_EQ(fixed_text(info.dev), QStringLiteral("k2918-PU"));
    EXPECT_EQ(fixed_text(info.mcu), QStringLiteral("V1.0.0.1"));
    EXPECT_EQ(fixed_text(info.hd), QStringLiteral("H2"));
    EXPECT_EQ(fixed_text(info.rtx), QStringLiteral("V2.0.0.1"));
    // Still holds the fill pattern; a store that spilled into it would have changed the value.
    EXPECT_EQ(info.type, 0x55) << "the texts stay inside their fields";
}
