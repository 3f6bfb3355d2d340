// The bounds on texts from outside on their way to a screen and to the log.

#include "rpc/BoundedText.h"

#include "TestEnvironment.h"

#include <QTest>

namespace {

const QString kMarker = QStringLiteral("\n[cut at 4 KiB]");
// What is left of 4 KiB beside the marker.
constexpr int kKept = 4096 - 15;

QByteArray utf8Of(const char* sequence, int count)
{
    return QByteArray(sequence).repeated(count);
}

} // namespace

class BoundedTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString x(4096, QLatin1Char('x'));
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("4 KiB exactly") << x << x;
        QTest::newRow("one byte more") << x + QLatin1Char('y') << x.left(kKept) + kMarker;
        QTest::newRow("1 MiB") << QString(1024 * 1024, QLatin1Char('m')) << QString(kKept, QLatin1Char('m')) + kMarker;
        // 1365 three-byte characters are 4095 bytes: whole, though longer than a third of 4 KiB.
        QTest::newRow("three-byte characters that fit") << QString(1365, QChar(0x20ac)) << QString(1365, QChar(0x20ac));
        QTest::newRow("three-byte characters, one too many")
            << QString(1366, QChar(0x20ac)) + QChar(0x20ac) << QString(kKept / 3, QChar(0x20ac)) + kMarker;
        // Four bytes and two units each: a pair is never split, nor a character.
        const QString wide = QString::fromUtf8(utf8Of("\xf0\x9f\x98\x80", 2000));
        QTest::newRow("four-byte characters") << wide << QString::fromUtf8(utf8Of("\xf0\x9f\x98\x80", kKept / 4)) + kMarker;
        QTest::newRow("one byte, then four-byte characters")
            << QLatin1Char('a') + wide << QLatin1Char('a') + QString::fromUtf8(utf8Of("\xf0\x9f\x98\x80", (kKept - 1) / 4)) + kMarker;
        // A placeholder in the text is text.
        QTest::newRow("placeholders kept") << QStringLiteral("%1%2") + x << (QStringLiteral("%1%2") + x).left(kKept) + kMarker;
    }
    void shown()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        const QString result = BoundedText::shown(text);
        QCOMPARE(result, shown);
        QVERIFY(result.toUtf8().size() <= BoundedText::MaxShownBytes);
    }

    // Bytes are decoded before the cut is decided: a byte-order mark drops
    // out and invalid bytes grow into three-byte marks.
    void shownUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        const QByteArray bom("\xef\xbb\xbf");
        const QByteArray x(4096, 'x');
        QTest::newRow("4 KiB exactly") << x << QString::fromLatin1(x);
        QTest::newRow("one byte more") << x + 'y' << QString(kKept, QLatin1Char('x')) + kMarker;
        QTest::newRow("mark, then 4 KiB: whole") << bom + x << QString::fromLatin1(x);
        QTest::newRow("mark, then one byte more") << bom + x + 'y' << QString(kKept, QLatin1Char('x')) + kMarker;
        QTest::newRow("mark, then 4 KiB less 3, then more")
            << bom + QByteArray(4093, 'x') + QByteArray(5000, 'y')
            << QString(4093, QLatin1Char('x')).left(kKept) + kMarker;
        QTest::newRow("mark, then 1 MiB") << bom + QByteArray(1024 * 1024, 'm') << QString(kKept, QLatin1Char('m')) + kMarker;
        QTest::newRow("invalid bytes") << QByteArray(3000, '\xff') << QString(kKept / 3, QChar::ReplacementCharacter) + kMarker;
        QTest::newRow("a few invalid bytes") << QByteArray(10, '\xff') << QString(10, QChar::ReplacementCharacter);
        QTest::newRow("cut inside a character")
            << QByteArray("x") + utf8Of("\xe2\x82\xac", 3000)
            << QLatin1Char('x') + QString((kKept - 1) / 3, QChar(0x20ac)) + kMarker;
    }
    void shownUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QCOMPARE(BoundedText::shownUtf8(bytes), shown);
    }

    void logged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("logged");
        const QByteArray wide("\xf0\x9f\x98\x80");
        QTest::newRow("short") << QByteArray("INFO starting") << QStringLiteral("INFO starting");
        QTest::newRow("300 characters") << QByteArray(300, 'a') << QString(300, QLatin1Char('a'));
        QTest::newRow("301 characters") << QByteArray(301, 'a') << QString(300, QLatin1Char('a')) + " [... 301 bytes]";
        QTest::newRow("6 MiB") << QByteArray(6 * 1024 * 1024, 'a')
                               << QString(300, QLatin1Char('a')) + " [... 6291456 bytes]";
        QTest::newRow("300 two-byte characters") << utf8Of("\xc3\xa9", 300) << QString(300, QChar(0x00e9));
        QTest::newRow("pairs kept whole")
            << QByteArray("b") + wide.repeated(200) << "b" + QString::fromUtf8(wide.repeated(149)) + " [... 801 bytes]";
        QTest::newRow("placeholders kept")
            << QByteArray("%1 %2 ") + QByteArray(400, 'p') << "%1 %2 " + QString(294, QLatin1Char('p')) + " [... 406 bytes]";
        // The size is that of the text the bytes decode to: a leading mark
        // drops out, an invalid byte is a three-byte mark.
        const QByteArray bom("\xef\xbb\xbf");
        const QString a300(300, QLatin1Char('a'));
        const QString marks300(300, QChar::ReplacementCharacter);
        QTest::newRow("mark, then 301 characters") << bom + QByteArray(301, 'a') << a300 + " [... 301 bytes]";
        QTest::newRow("301 invalid bytes") << QByteArray(301, '\xff') << marks300 + " [... 903 bytes]";
        QTest::newRow("1 MiB of continuation bytes")
            << QByteArray(1024 * 1024, '\x80') << marks300 + " [... 3145728 bytes]";
        const QByteArray a64k(65535, 'a');
        QTest::newRow("a character 64 KiB in") << a64k + "\xe2\x82\xac" + "b" << a300 + " [... 65539 bytes]";
        QTest::newRow("an unfinished character 64 KiB in") << a64k + "\xe2\x82" + "b" << a300 + " [... 65542 bytes]";
        QTest::newRow("a mark 64 KiB in is a character") << a64k + "a" + bom + "b" << a300 + " [... 65540 bytes]";
    }
    // The same excerpt whether the line is text or raw output.
    void logged()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logged);
        QCOMPARE(BoundedText::loggedUtf8(bytes), logged);
        QCOMPARE(BoundedText::logged(QString::fromUtf8(bytes)), logged);
    }

    // The size of raw output is counted without decoding it, and must be the
    // size of what the decoder makes of it: each byte that starts no
    // character of well-formed UTF-8 is one three-byte mark, and the next
    // byte is looked at afresh. Each line is long enough to be cut.
    void loggedSizeIsThatOfTheDecodedText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray a(BoundedText::MaxLoggedChars + 1, 'a');
        const QByteArray bom("\xef\xbb\xbf");
        QTest::newRow("overlong two-byte forms") << a + "\xc0\x80 \xc1\xbf";
        QTest::newRow("overlong three-byte forms") << a + "\xe0\x80\x80 \xe0\x9f\xbf";
        QTest::newRow("overlong four-byte forms") << a + "\xf0\x80\x80\x80 \xf0\x8f\xbf\xbf";
        QTest::newRow("the lowest of each length") << a + "\xc2\x80 \xe0\xa0\x80 \xf0\x90\x80\x80";
        QTest::newRow("surrogates") << a + "\xed\xa0\x80 \xed\xbf\xbf";
        QTest::newRow("just below the surrogates") << a + "\xed\x9f\xbf";
        QTest::newRow("U+10FFFF and past it") << a + "\xf4\x8f\xbf\xbf \xf4\x90\x80\x80";
        QTest::newRow("bytes that never start a character") << a + "\xf5\x80\x80\x80 \xf8 \xfe\xff";
        QTest::newRow("lone continuation bytes") << a + "\x80 \xbf\xbf";
        QTest::newRow("non-characters") << a + "\xef\xbf\xbf \xef\xb7\x90 \xf4\x8f\xbf\xbe";
        QTest::newRow("unfinished, then text") << a + "\xe2\x82z \xf0\x9f\x98z";
        QTest::newRow("unfinished, then a character") << a + "\xe2\xe2\x82\xac \xf0\x9f\xf0\x9f\x98\x80";
        QTest::newRow("unfinished at the end") << a + "\xf0\x9f\x98";
        QTest::newRow("unfinished at the end, one byte") << a + "\xe2";
        QTest::newRow("a mark after the start is a character") << a + bom + "b";
        QTest::newRow("a mark at the start, then invalid bytes") << bom + a + "\xff\xfe";
        QTest::newRow("two marks at the start") << bom + bom + a;
        QTest::newRow("a mark cut short at the start") << "\xef\xbb" + a;
        QByteArray everyByte;
        for (int b = 0; b < 256; ++b)
            everyByte += char(b);
        QTest::newRow("every byte value") << a + everyByte;
        // Each lead byte before each second byte, alone and with two
        // continuation bytes after: every range a character may take.
        QByteArray pairs, quads;
        for (int lead = 0x80; lead < 0x100; ++lead) {
            for (int second = 0; second < 0x100; ++second) {
                pairs += char(lead);
                pairs += char(second);
                quads += char(lead);
                quads += char(second);
                quads += "\x80\xbf";
            }
        }
        QTest::newRow("every lead byte before every second byte") << a + pairs;
        QTest::newRow("every lead byte before every second byte, then two more") << a + quads;
        // Characters and invalid bytes at every offset in an eight-byte word.
        QByteArray mixed = a;
        for (int shift = 0; shift < 16; ++shift)
            mixed += QByteArray(shift, 'm') + "\xe2\x82\xac" + QByteArray(shift, 'n') + "\xff";
        QTest::newRow("at every offset of a word") << mixed;
    }
    void loggedSizeIsThatOfTheDecodedText()
    {
        QFETCH(QByteArray, bytes);
        const QString logged = BoundedText::logged(QString::fromUtf8(bytes));
        QVERIFY(logged.endsWith(QStringLiteral(" bytes]")));
        QCOMPARE(BoundedText::loggedUtf8(bytes), logged);
    }
};

VELMORA_TEST_GUILESS_MAIN(BoundedTextTest)
#include "BoundedTextTest.moc"
