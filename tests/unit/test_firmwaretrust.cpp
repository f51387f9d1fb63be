// The signed firmware catalogue, checked against lists and signatures that sha256sum and
// minisign made: both signature forms, every fault of a signature, and the files' states.
#include "Module/firmwaretrust.h"
#include "testsupport.h"
#include "trusttestfiles.h"
#include "upgtestfiles.h"

#include <QDir>
#include <QFile>

namespace {

// Both paths are relative to the catalogue folder, as the entries of SHA256SUMS spell them. A list
// entry takes the constant as it stands, while reaching the file on disk needs "cat/" in front.
const char kMcu[] = "MASTER_HEADSET/H1/MCU/app.bin";
const char kSpihex[] = "MASTER_HEADSET/H1/RTX/K2918_RTX.spihex";

// Each test gets its own small catalogue in cat/ and two key pairs. Tests then publish or sign the
// catalogue, change something, and only then load it into a FirmwareTrust.
class FirmwareTrustTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because everything after it is written to relative paths.
        TempDirTest::SetUp();
        QDir().mkpath("cat/MASTER_HEADSET/H1/MCU");
        QDir().mkpath("cat/MASTER_HEADSET/H1/RTX");
        // The two files must differ in content: later tests use one file's bytes or checksum as
        // the wrong one for the other.
        write_bytes(QStringLiteral("cat/") + kMcu, pattern_bytes(5000, 1));
        write_bytes(QStringLiteral("cat/") + kSpihex, pattern_bytes(7000, 2));
        // The stranger's pair lives in a folder of its own, so keys() does not pick it up. A
        // failed assertion here ends SetUp, and googletest then skips the test body.
        ASSERT_TRUE(trusttest::make_key_pair("keys", "publisher"));
        ASSERT_TRUE(trusttest::make_key_pair("other", "stranger"));
    }
    // Reads the folder anew at each call, so key files a test has just added count. Naming a
    // folder that was never made gives the state without keys.
    static QList<FirmwareKey> keys(const QString &folder = QStringLiteral("keys"))
    {
        return FirmwareTrust::load_keys({folder});
    }
    // A file that cannot be opened reads as empty, so a caller that indexes into the bytes must
    // first know the file was made.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The signature file with line (0-based) replaced.
    static void replace_line(const QString &path, int line, const QByteArray &text)
    {
        // Splitting and joining at the same character keeps the other lines and the final newline
        // byte for byte. The line must exist: in a signature file 1 is the signature, 2 the
        // trusted comment and 3 the global signature.
        QList<QByteArray> lines = read(path).split('\n');
        lines[line] = text;
        write_bytes(path, lines.join('\n'));
    }
};

TEST_F(FirmwareTrustTest, PublicKeyIdIsTheOneMinisignNames)
{
    const QList<FirmwareKey> loaded = keys();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].publicKey.size(), 32);
    // minisign writes the id it gave the key into the key file's untrusted comment.
    const QByteArray comment = read("keys/publisher.pub").split('\n').value(0);
    // The id is taken from the decoded key and the comment from minisign's own text, so the two
    // spellings check each other. Only the end is compared, since the id is the comment's last
    // word.
    EXPECT_TRUE(comment.endsWith(FirmwareTrust::key_id_text(loaded[0].id).toLatin1()))
        << comment.constData();
}

TEST_F(FirmwareTrustTest, FilesThatAreNoKeysAreSkipped)
{
    write_bytes("keys/broken.pub", "untrusted comment: x\nnot base64 at all\n");
    // Eight base64 characters with one pad give 5 bytes, fewer than the 32 that the public key
    // alone needs.
    write_bytes("keys/short.pub", "untrusted comment: x\nRWQAAAA=\n");
    // A real key, but without the .pub ending: it must be neither loaded nor logged, which is why
    // one key and two log lines are expected below.
    write_bytes("keys/notes.txt", read("other/stranger.pub"));
    LogCapture log;
    EXPECT_EQ(keys().size(), 1);
    EXPECT_EQ(log.countContaining("not a minisign public key, skipped: "), 2);
}

// One row is one signing, one change and one expected state. Keeping to a single change per row
// lets a failure point at a single check.
struct SignatureCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    bool legacy;
    // What is done to the signed list, its signature or the keys after signing.
    enum Change
    {
        None,
        ListEdited,
        SignatureLineEdited,
        CommentEdited,
        GlobalSignatureEdited,
        SignedByStranger,
        SignatureMissing,
        ListMissing,
        SignatureGarbage
    } change;
    // Expected twice: as the state of the signature and as the state of a file in the catalogue.
    Trust expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// SignatureCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const SignatureCase &c, std::ostream *os)
{
    *os << c.name;
}

class FirmwareSignature : public FirmwareTrustTest,
                          public ::testing::WithParamInterface<SignatureCase>
{
};

TEST_P(FirmwareSignature, CatalogueStateIsTheSignaturesVerdict)
{
    const SignatureCase &c = GetParam();
    // The stranger's signature is sound in itself; the row differs only in that keys() does not
    // hold the key that made it.
    const QString secret =
        c.change == SignatureCase::SignedByStranger ? "other/stranger.sec" : "keys/publisher.sec";
    // Signing comes before the switch, so each edit below hits files that were valid a moment
    // earlier.
    ASSERT_TRUE(trusttest::publish("cat", secret, c.legacy, "release 7 for the line"));
    const QString sig = QStringLiteral("cat/SHA256SUMS.minisig");
    switch (c.change) {
    case SignatureCase::None:
    case SignatureCase::SignedByStranger:
        break;
    case SignatureCase::ListEdited: {
        // One digit of the first checksum changed: the list is not the one signed.
        QByteArray list = read("cat/SHA256SUMS");
        // A '0' becomes '1' and anything else '0', so the digit surely changes and remains a hex
        // digit. The line stays well formed, which leaves the signature to reject it.
        list[0] = list[0] == '0' ? '1' : '0';
        write_bytes("cat/SHA256SUMS", list);
        break;
    }
    case SignatureCase::SignatureLineEdited: {
        // The line encodes 2 bytes of algorithm, 8 of key id and 64 of signature. Character 40
        // begins the group of byte 30 (40 / 4 * 3), well inside the signature, so the key is still
        // found and the verdict is SignatureInvalid, not UntrustedKey.
        QByteArray line = read(sig).split('\n').value(1);
        // A character inside the signature, past the algorithm and the key id.
        line[40] = line[40] == 'A' ? 'B' : 'A';
        replace_line(sig, 1, line);
        break;
    }
    case SignatureCase::CommentEdited:
        // The list's own signature does not cover this comment; only the global signature does.
        // Hence the state of its own, CommentAltered.
        replace_line(sig, 2, "trusted comment: release 8 for the line");
        break;
    case SignatureCase::GlobalSignatureEdited: {
        // A damaged global signature gives the same state as an edited comment, because a mismatch
        // cannot tell which of the two was changed.
        QByteArray line = read(sig).split('\n').value(3);
        line[10] = line[10] == 'A' ? 'B' : 'A';
        replace_line(sig, 3, line);
        break;
    }
    case SignatureCase::SignatureMissing:
        ASSERT_TRUE(QFile::remove(sig));
        break;
    case SignatureCase::ListMissing:
        // The signature file stays behind without its list, and the state is the same as for a
        // missing signature.
        ASSERT_TRUE(QFile::remove("cat/SHA256SUMS"));
        break;
    case SignatureCase::SignatureGarbage:
        // The file exists but holds nothing usable, which counts as SignatureInvalid and not as
        // NoSignature.
        write_bytes(sig, "untrusted comment: x\nnothing\n");
        break;
    }
    FirmwareTrust trust;
    trust.load("cat", keys());
    // This depends on there being keys, not on the signature being good, so it holds for the
    // broken rows too.
    ASSERT_TRUE(trust.in_force());
    EXPECT_EQ(trust.signature().state, c.expected) << trust_reason(trust.signature().state);
    // The file itself is untouched in every row. Where the list was edited, the signature's state
    // must still win over a checksum that no longer matches.
    const Trust file = trust.check_file(QStringLiteral("cat/") + kMcu);
    EXPECT_EQ(file, c.expected) << "a file is no better than its list's signature";
    if (c.expected == Trust::Trusted) {
        EXPECT_EQ(trust.signature().trustedComment, "release 7 for the line");
        EXPECT_EQ(trust.signature().keyId, FirmwareTrust::key_id_text(keys().value(0).id));
    }
}

// The list edit is tried in both forms because they sign different data: the pre-hashed form signs
// a hash of the list, the legacy form its bytes.
const SignatureCase kSignatureCases[] = {
    {"PreHashed", false, SignatureCase::None, Trust::Trusted},
    {"Legacy", true, SignatureCase::None, Trust::Trusted},
    {"PreHashedListEdited", false, SignatureCase::ListEdited, Trust::SignatureInvalid},
    {"LegacyListEdited", true, SignatureCase::ListEdited, Trust::SignatureInvalid},
    {"SignatureEdited", false, SignatureCase::SignatureLineEdited, Trust::SignatureInvalid},
    {"PreHashedCommentEdited", false, SignatureCase::CommentEdited, Trust::CommentAltered},
    {"LegacyCommentEdited", true, SignatureCase::CommentEdited, Trust::CommentAltered},
    {"GlobalSignatureEdited", false, SignatureCase::GlobalSignatureEdited, Trust::CommentAltered},
    {"SignedByAStranger", false, SignatureCase::SignedByStranger, Trust::UntrustedKey},
    {"NoSignature", false, SignatureCase::SignatureMissing, Trust::NoSignature},
    {"NoList", false, SignatureCase::ListMissing, Trust::NoSignature},
    {"SignatureNotMinisigns", false, SignatureCase::SignatureGarbage, Trust::SignatureInvalid},
};

INSTANTIATE_TEST_SUITE_P(Trust, FirmwareSignature, ::testing::ValuesIn(kSignatureCases),
                         [](const ::testing::TestParamInfo<SignatureCase> &p) {
                             // The first row, for example, runs as
                             // Trust/FirmwareSignature.CatalogueStateIsTheSignaturesVerdict/PreHashed.
                             return std::string(p.param.name);
                         });

TEST_F(FirmwareTrustTest, FileStatesUnderAGoodSignature)
{
    // Listed: the MCU image; the spihex listed under the MCU image's name in another folder
    // (its bytes, another path); a file left out.
    QDir().mkpath("cat/SLAVE_HEADSET/H1/MCU");
    write_bytes("cat/SLAVE_HEADSET/H1/MCU/app.bin", read(QStringLiteral("cat/") + kSpihex));
    write_bytes("cat/MASTER_HEADSET/H1/RTX/pre_loader.bin", pattern_bytes(300, 3));
    // The original spihex and pre_loader.bin are on disk but not in this list.
    ASSERT_TRUE(trusttest::write_sums("cat", {kMcu, "SLAVE_HEADSET/H1/MCU/app.bin"}));
    ASSERT_TRUE(trusttest::sign("keys/publisher.sec", "cat/SHA256SUMS"));
    FirmwareTrust trust;
    trust.load("cat", keys());
    // Checked first, since under a bad signature every file would only repeat the signature's
    // state.
    ASSERT_EQ(trust.signature().state, Trust::Trusted);

    QByteArray sum;
    EXPECT_EQ(trust.check_file(QStringLiteral("cat/") + kMcu, &sum), Trust::Trusted);
    EXPECT_EQ(sum, FirmwareTrust::file_sha256(QStringLiteral("cat/") + kMcu));
    // SHA-256 gives 32 bytes, written as 64 hex digits.
    EXPECT_EQ(sum.size(), 64);
    // The path as the catalogue lookup spells it ("./" and doubled separators).
    EXPECT_EQ(trust.check_file(QStringLiteral(".//cat/") + kMcu), Trust::Trusted);
    EXPECT_EQ(trust.check_file(QStringLiteral("cat/") + kSpihex), Trust::NotListed)
        << "the same bytes listed under another path do not count";
    EXPECT_EQ(trust.check_file("cat/MASTER_HEADSET/H1/RTX/pre_loader.bin"), Trust::NotListed);
    // The tail equals a listed path, but the folder is not the loaded one, so comparing path
    // endings would be wrong.
    EXPECT_EQ(trust.check_file("elsewhere/MASTER_HEADSET/H1/MCU/app.bin"), Trust::NotListed);

    // New content of the same length, and no second load(): the file is hashed when it is checked.
    write_bytes(QStringLiteral("cat/") + kMcu, pattern_bytes(5000, 9));
    EXPECT_EQ(trust.check_file(QStringLiteral("cat/") + kMcu), Trust::ChecksumDiffers);
    ASSERT_TRUE(QFile::remove(QStringLiteral("cat/") + kMcu));
    // A listed file that is gone counts as differing, not as NotListed, because its entry is still
    // in the list.
    EXPECT_EQ(trust.check_file(QStringLiteral("cat/") + kMcu), Trust::ChecksumDiffers);
}

TEST_F(FirmwareTrustTest, ListLinesAsSha256sumWritesThem)
{
    const QByteArray mcu = FirmwareTrust::file_sha256(QStringLiteral("cat/") + kMcu);
    // The right checksum for this file, so its path alone can make the entry fail.
    const QByteArray spihex = FirmwareTrust::file_sha256(QStringLiteral("cat/") + kSpihex);
    // Binary mode ('*'), upper-case digits, a "./" prefix, CR LF, a line that is no entry, and a
    // path that leaves the folder.
    const QByteArray list = "junk line\r\n" + mcu.toUpper() + " *./" + kMcu + "\r\n" + spihex +
                            "  ../cat/" + kSpihex + "\n";
    write_bytes("cat/SHA256SUMS", list);
    ASSERT_TRUE(trusttest::sign("keys/publisher.sec", "cat/SHA256SUMS", true));
    FirmwareTrust trust;
    trust.load("cat", keys());
    ASSERT_EQ(trust.signature().state, Trust::Trusted);
    // Passes only if all the variations of this entry are undone: the digits' case, the '*', the
    // "./" and the carriage return at the end.
    EXPECT_EQ(trust.check_file(QStringLiteral("cat/") + kMcu), Trust::Trusted);
    // "../cat/" would lead back to the very same file, yet an entry that climbs out of the folder
    // does not count.
    EXPECT_EQ(trust.check_file(QStringLiteral("cat/") + kSpihex), Trust::NotListed);
}

TEST_F(FirmwareTrustTest, PathListedTwiceWithTwoChecksumsIsNeverTrusted)
{
    const QByteArray mcu = FirmwareTrust::file_sha256(QStringLiteral("cat/") + kMcu);
    const QByteArray other = FirmwareTrust::file_sha256(QStringLiteral("cat/") + kSpihex);
    write_bytes("cat/SHA256SUMS", mcu + "  " + kMcu + "\n" + other + "  " + kMcu + "\n");
    ASSERT_TRUE(trusttest::sign("keys/publisher.sec", "cat/SHA256SUMS"));
    FirmwareTrust trust;
    trust.load("cat", keys());
    // The right checksum is listed first, so a check that stopped at the first entry would answer
    // Trusted.
    EXPECT_EQ(trust.check_file(QStringLiteral("cat/") + kMcu), Trust::ChecksumDiffers);
}

TEST_F(FirmwareTrustTest, NoKeyChecksNothing)
{
    FirmwareTrust trust;
    trust.load("cat", keys("nokeys"));
    EXPECT_FALSE(trust.in_force());
    QByteArray sum;
    EXPECT_EQ(trust.check_file(QStringLiteral("cat/") + kMcu, &sum), Trust::NotChecked);
    // The checksum is handed out even when there is nothing to compare it with.
    EXPECT_EQ(sum, FirmwareTrust::file_sha256(QStringLiteral("cat/") + kMcu));
}

TEST_F(FirmwareTrustTest, KeyFoldersComeFromTheVariableWhenItIsSet)
{
    const QByteArray old = qgetenv("K2918_FIRMWARE_KEYS");
    // Splitting at ':' gives "keys", "other" and two empty parts, and the empty ones are dropped.
    qputenv("K2918_FIRMWARE_KEYS", "keys:other::");
    EXPECT_EQ(FirmwareTrust::key_folders(), (QStringList{"keys", "other"}));
    EXPECT_EQ(FirmwareTrust::load_keys(FirmwareTrust::key_folders()).size(), 2);
    // Set but empty means no folders at all, unlike an unset variable, which brings the defaults
    // back.
    qputenv("K2918_FIRMWARE_KEYS", "");
    EXPECT_TRUE(FirmwareTrust::key_folders().isEmpty());
    qunsetenv("K2918_FIRMWARE_KEYS");
    const QStringList defaults = FirmwareTrust::key_folders();
    ASSERT_EQ(defaults.size(), 2);
    EXPECT_TRUE(defaults[0].endsWith("/firmware-keys"));
    EXPECT_EQ(defaults[1], "/etc/k2918/firmware-keys");
    qputenv("K2918_FIRMWARE_KEYS", old);
}

} // namespace

// The id as minisign writes it into the key's comment: little-endian, no leading zeros (a key
// whose id begins with a zero digit is one in sixteen).
TEST(FirmwareKeyId, SpelledAsMinisignSpellsIt)
{
    // The id's bytes are given in stored order and printed in reverse. 9BF8E4225E24AF05 turns into
    // 05AF245E22E4F89B and loses its leading zero; the second id has none to lose and keeps all 16
    // digits.
    const struct
    {
        QByteArray id;
        const char *text;
    } cases[] = {
        {QByteArray::fromHex("9BF8E4225E24AF05"), "5AF245E22E4F89B"},
        {QByteArray::fromHex("E99E3BF98856812D"), "2D815688F93B9EE9"},
        {QByteArray::fromHex("0100000000000000"), "1"},
        {QByteArray::fromHex("0000000000000000"), "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FirmwareTrust::key_id_text(c.id), QString::fromLatin1(c.text));
    }
}
