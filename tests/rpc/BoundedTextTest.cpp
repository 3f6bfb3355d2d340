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
};

VELMORA_TEST_GUILESS_MAIN(BoundedTextTest)
#include "BoundedTextTest.moc"
