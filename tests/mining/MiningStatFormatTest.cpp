// The cards' number formats and their easing towards a new value.

#include "mining/MiningStatFormat.h"

#include "TestEnvironment.h"

#include <QTest>

#include <cmath>
#include <limits>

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
        // Below 1000 the value becomes an integer; a NaN must not.
        QTest::newRow("compact nan") << "compact" << std::numeric_limits<double>::quiet_NaN() << "nan";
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

    // A card's value while the pool's figures swing: a few ticks towards one
    // figure, then towards the next until it lands. Every value on the way is
    // a finite number, and the card ends on the last figure. A swing more
    // than 10^30 times the landing tolerance lands at once; an ordinary one
    // eases 18 % a tick as before.
    void easesThroughSwings_data()
    {
        const double largest = std::numeric_limits<double>::max();
        const double lowest = std::numeric_limits<double>::lowest();
        const double smallest = std::numeric_limits<double>::denorm_min();
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("first");
        QTest::addColumn<int>("ticksOnFirst");
        QTest::addColumn<double>("last");
        QTest::addColumn<int>("ticksOnLast"); // until the card shows the last figure
        QTest::addColumn<QString>("hashrate"); // the last value as a hash rate card shows it
        QTest::newRow("-1e308 to 1e308, then 2,500,000") << -1e308 << 1e308 << 1 << 2500000.0 << 1 << "2.50 MH/s";
        QTest::newRow("-1e308 to 1e308 for a while, then 2,500,000")
            << -1e308 << 1e308 << 5 << 2500000.0 << 1 << "2.50 MH/s";
        QTest::newRow("1e308 to -1e308, then 2,500,000") << 1e308 << -1e308 << 2 << 2500000.0 << 1 << "2.50 MH/s";
        QTest::newRow("lowest to largest double, then 2,500,000")
            << lowest << largest << 2 << 2500000.0 << 1 << "2.50 MH/s";
        QTest::newRow("largest to lowest double, then 0") << largest << lowest << 2 << 0.0 << 1 << "0.00 H/s";
        QTest::newRow("0 to largest double, then 999") << 0.0 << largest << 3 << 999.0 << 1 << "999.00 H/s";
        QTest::newRow("smallest to lowest double, then 2,500,000")
            << smallest << lowest << 2 << 2500000.0 << 1 << "2.50 MH/s";
        // Towards the smallest double the swing lands at once; 0 to 1000 eases.
        QTest::newRow("largest to smallest double, then 1000")
            << largest << smallest << 2 << 1000.0 << 39 << "1.00 kH/s";
        QTest::newRow("0 to 100") << 0.0 << 0.0 << 0 << 100.0 << 27 << "100.00 H/s";
        QTest::newRow("2,500,000 to 0") << 2500000.0 << 2500000.0 << 0 << 0.0 << 78 << "0.00 H/s";
        QTest::newRow("1e9 to 0") << 1e9 << 1e9 << 0 << 0.0 << 108 << "0.00 H/s";
        // The tolerance towards 0 is 0.5: 4.9e29 is within 10^30 of it, 5.1e29 beyond.
        QTest::newRow("4.9e29 to 0 eases") << 4.9e29 << 4.9e29 << 0 << 0.0 << 348 << "0.00 H/s";
        QTest::newRow("5.1e29 to 0 lands at once") << 5.1e29 << 5.1e29 << 0 << 0.0 << 1 << "0.00 H/s";
    }

    void easesThroughSwings()
    {
        QFETCH(double, start);
        QFETCH(double, first);
        QFETCH(int, ticksOnFirst);
        QFETCH(double, last);
        QFETCH(int, ticksOnLast);
        QFETCH(QString, hashrate);
        double shown = start;
        for (int tick = 1; tick <= ticksOnFirst; ++tick) {
            shown = easeStep(shown, first);
            QVERIFY2(std::isfinite(shown), qPrintable(QStringLiteral("tick %1 towards the first").arg(tick)));
        }
        // A card that never lands runs into the bound.
        int ticks = 0;
        while (shown != last && ticks < 10000) {
            shown = easeStep(shown, last);
            ++ticks;
            QVERIFY2(std::isfinite(shown), qPrintable(QStringLiteral("tick %1 towards the last").arg(ticks)));
        }
        QCOMPARE(shown, last);
        QCOMPARE(ticks, ticksOnLast);
        QCOMPARE(fmtHashrate(shown), hashrate);
    }
};

VELMORA_TEST_GUILESS_MAIN(MiningStatFormatTest)
#include "MiningStatFormatTest.moc"
