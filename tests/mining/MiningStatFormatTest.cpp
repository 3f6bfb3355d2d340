// The cards' number formats and their easing towards a new value.

#include "mining/MiningStatFormat.h"

#include "TestEnvironment.h"

#include <QTest>

using namespace MiningStatFormat;

class MiningStatFormatTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formats_data()
    {
        QTest::addColumn<QString>("kind"); // compact, hashrate or vlm
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("compact 999.4") << "compact" << 999.4 << "999";
        QTest::newRow("compact 999.5") << "compact" << 999.5 << "1000";
        QTest::newRow("compact 999.6") << "compact" << 999.6 << "1000";
        QTest::newRow("compact -2.5") << "compact" << -2.5 << "-3";
        QTest::newRow("compact 1000") << "compact" << 1000.0 << "1.0k";
        QTest::newRow("compact 1500") << "compact" << 1500.0 << "1.5k";
        QTest::newRow("compact 1234567") << "compact" << 1234567.0 << "1.23M";
        QTest::newRow("compact 2500000") << "compact" << 2500000.0 << "2.50M";
        QTest::newRow("compact 3e9") << "compact" << 3e9 << "3.00B";
        QTest::newRow("compact -4500") << "compact" << -4500.0 << "-4.5k";
        QTest::newRow("hashrate 999") << "hashrate" << 999.0 << "999.00 H/s";
        QTest::newRow("hashrate 1000") << "hashrate" << 1000.0 << "1.00 kH/s";
        QTest::newRow("hashrate 2500000") << "hashrate" << 2500000.0 << "2.50 MH/s";
        QTest::newRow("hashrate negative") << "hashrate" << -5000.0 << "-5000.00 H/s";
        QTest::newRow("vlm 12.345") << "vlm" << 12.345 << "12.35 VLM";
        QTest::newRow("vlm 999.999") << "vlm" << 999.999 << "1000.00 VLM";
        QTest::newRow("vlm 1000") << "vlm" << 1000.0 << "1.0k VLM";
        QTest::newRow("vlm 1234.5") << "vlm" << 1234.5 << "1.2k VLM";
        QTest::newRow("vlm 0") << "vlm" << 0.0 << "0.00 VLM";
    }

    void formats()
    {
        QFETCH(QString, kind);
        QFETCH(double, value);
        QFETCH(QString, text);
        const QString got = kind == "compact" ? fmtCompact(value) : kind == "hashrate" ? fmtHashrate(value) : fmtVlm(value);
        QCOMPARE(got, text);
    }

    // From 0 to 100: 18 after the first tick, exactly 100 on the 27th and not before.
    void easesToTheTarget()
    {
        double shown = 0;
        shown = easeStep(shown, 100);
        QCOMPARE(shown, 18.0);
        for (int tick = 2; tick <= 26; ++tick) {
            shown = easeStep(shown, 100);
            QVERIFY2(shown < 100, qPrintable(QString::number(tick)));
        }
        QCOMPARE(easeStep(shown, 100), 100.0);
        // Large targets land once within 0.01 % of them; tiny gaps at once.
        QCOMPARE(easeStep(1e9 - 50000, 1e9), 1e9);
        QCOMPARE(easeStep(5.0005, 5), 5.0);
        QCOMPARE(easeStep(100, 0), 82.0);
    }
};

VELMORA_TEST_GUILESS_MAIN(MiningStatFormatTest)
#include "MiningStatFormatTest.moc"
