/*
 * Tests Amount, which converts between text and counts of base units with nine decimals, 10^9
 * units to one VLM. The parse table checks accepted and refused texts against two calls: parse,
 * which also refuses anything past the largest qint64, and isWellFormed, which judges only the
 * shape, so out-of-range texts are well-formed yet refused. The format tables pin the exact,
 * rounded (six decimals) and trimmed forms, signed and unsigned. Two loops over a fixed set of
 * generated amounts compare those forms with double arithmetic and read the exact form back. The
 * last tests cover the conversions that go through a double.
 */
#include "rpc/Amount.h"

#include "TestEnvironment.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <random>

namespace {
constexpr qint64 MaxI64 = std::numeric_limits<qint64>::max();
constexpr qint64 MinI64 = std::numeric_limits<qint64>::min();
constexpr quint64 MaxU64 = std::numeric_limits<quint64>::max();
// Marks table rows where parse or fromVlm must give no value. No row expects a negative amount
// from either call, so the mark cannot be confused with an expected amount.
constexpr qint64 Refused = -1;

// Amounts below 2^53 base units, where a double holds the amount exactly and
// its quotient by 10^9 is off by far less than half of the last decimal shown,
// except at exact halves. Fixed seed: the same amounts on every run.
QList<quint64> amountsADoubleHolds()
{
    std::mt19937_64 random(20261216);
    QList<quint64> amounts;
    // 20000 rounds with two amounts each give 40000 amounts. Taking the remainder by 2^53 keeps
    // each amount in the range where a double holds it exactly.
    for (int i = 0; i < 20000; ++i) {
        const quint64 amount = random() % (quint64(1) << 53);
        // Below 10^11 too, so that small balances are well represented.
        amounts << amount << amount % 100000000000ULL;
    }
    return amounts;
}

// What a conversion gave, as text that a failing comparison shows.
QString outcome(const std::optional<qint64>& units)
{
    // Comparing text rather than optionals makes a failing QCOMPARE print the number or "refused"
    // on both sides.
    return units ? QString::number(*units) : QStringLiteral("refused");
}
QString outcome(qint64 expectedUnits)
{
    // Turns the Refused mark into an empty optional, so an expectation prints the same way as a
    // refused conversion.
    return outcome(expectedUnits == Refused ? std::nullopt : std::optional<qint64>(expectedUnits));
}
} // namespace

class AmountTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("units");
        QTest::addColumn<bool>("wellFormed");
        // The whole-number rows multiply by UnitsPerVlm, and the decimal rows give units directly:
        // "1.5" is 1500000000.
        QTest::newRow("whole") << "12" << 12 * Amount::UnitsPerVlm << true;
        QTest::newRow("decimals") << "1.5" << qint64(1500000000) << true;
        QTest::newRow("trailing dot") << "7." << 7 * Amount::UnitsPerVlm << true;
        QTest::newRow("leading zeros") << "007.500" << qint64(7500000000) << true;
        QTest::newRow("zero") << "0" << qint64(0) << true;
        QTest::newRow("zero with dot") << "0." << qint64(0) << true;
        QTest::newRow("smallest unit") << "0.000000001" << qint64(1) << true;
        QTest::newRow("nine decimals") << "1.000000001" << qint64(1000000001) << true;
        QTest::newRow("nine zero decimals") << "3.000000000" << 3 * Amount::UnitsPerVlm << true;
        // 9007199254740993 is 2^53 + 1, which no double holds, so getting it exactly shows the
        // text is not read through a double.
        QTest::newRow("beyond 2^53") << "9007199.254740993" << qint64(9007199254740993) << true;
        QTest::newRow("largest whole VLM") << "9223372036" << 9223372036 * Amount::UnitsPerVlm << true;
        // 9223372036 × 10^9 + 854775807 is the largest qint64. One more base unit, in the next
        // row, overflows.
        QTest::newRow("largest amount") << "9223372036.854775807" << MaxI64 << true;
        QTest::newRow("blanks around") << "  2.25 " << qint64(2250000000) << true;
        QTest::newRow("tab and newline around") << "\t4\n" << 4 * Amount::UnitsPerVlm << true;
        QTest::newRow("no-break space around")
            << QString::fromUtf8("\u00a01\u00a0") << Amount::UnitsPerVlm << true;

        // Out-of-range rows are well-formed but refused. Ten decimals are refused as malformed
        // even when they are all zeros.
        QTest::newRow("one past the largest") << "9223372036.854775808" << Refused << true;
        QTest::newRow("whole part past the range") << "9223372037" << Refused << true;
        QTest::newRow("whole part past 64 bits") << "99999999999999999999" << Refused << true;
        QTest::newRow("ten decimals") << "1.0000000001" << Refused << false;
        QTest::newRow("ten zero decimals") << "1.0000000000" << Refused << false;
        QTest::newRow("empty") << "" << Refused << false;
        QTest::newRow("blank") << "   " << Refused << false;
        QTest::newRow("lone dot") << "." << Refused << false;
        // Digits must come before the dot, as payment requests have them.
        QTest::newRow("leading dot") << ".5" << Refused << false;
        QTest::newRow("minus") << "-1" << Refused << false;
        QTest::newRow("minus zero") << "-0" << Refused << false;
        QTest::newRow("plus") << "+1" << Refused << false;
        QTest::newRow("exponent") << "1e3" << Refused << false;
        QTest::newRow("hexadecimal") << "0x10" << Refused << false;
        QTest::newRow("decimal comma") << "1,5" << Refused << false;
        QTest::newRow("group separator") << "1,000" << Refused << false;
        QTest::newRow("two dots") << "1.2.3" << Refused << false;
        QTest::newRow("inner blank") << "1 000" << Refused << false;
        QTest::newRow("blank after the dot") << "1. 5" << Refused << false;
        QTest::newRow("trailing junk") << "1.5x" << Refused << false;
        QTest::newRow("unit written out") << "1.5 VLM" << Refused << false;
        QTest::newRow("infinity") << "inf" << Refused << false;
        QTest::newRow("not a number") << "nan" << Refused << false;
        // Only ASCII digits count. Digits from other scripts are refused even though Unicode
        // classes them as digits.
        QTest::newRow("arabic-indic digit") << QString::fromUtf8("\u0661") << Refused << false;
        QTest::newRow("full-width digit") << QString::fromUtf8("\uff11") << Refused << false;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(qint64, units);
        QFETCH(bool, wellFormed);
        // The same text goes to both calls, so each row pins the value and the shape verdict
        // together.
        QCOMPARE(outcome(Amount::parse(text)), outcome(units));
        QCOMPARE(Amount::isWellFormed(text), wellFormed);
    }

    // Each amount in the three forms of base units (only the exact form is
    // signed); the exact form reads back to the same amount.
    void formats_data()
    {
        QTest::addColumn<qint64>("units");
        QTest::addColumn<QString>("exact");
        QTest::addColumn<QString>("rounded");
        QTest::addColumn<QString>("trimmed");
        // Rounded always shows six decimals, rounding halves away from zero. Trimmed shows six
        // decimals from one VLM up and eight below, then drops trailing zeros and a bare dot. Zero
        // alone prints as "0.0". For example, 1234567 units is 0.001234567, which rounds to
        // 0.001235 at six decimals and to 0.00123457 at eight. 9999999500 carries to 10.000000,
        // which trims to "10".
        QTest::newRow("zero") << qint64(0) << "0.000000000" << "0.000000" << "0.0";
        QTest::newRow("one base unit") << qint64(1) << "0.000000001" << "0.000000" << "0";
        QTest::newRow("one VLM") << Amount::UnitsPerVlm << "1.000000000" << "1.000000" << "1";
        QTest::newRow("one and a half") << qint64(1500000000) << "1.500000000" << "1.500000" << "1.5";
        QTest::newRow("six decimals from one VLM") << qint64(123456789012) << "123.456789012" << "123.456789"
                                                   << "123.456789";
        QTest::newRow("eight decimals below") << qint64(1234567) << "0.001234567" << "0.001235" << "0.00123457";
        QTest::newRow("below one VLM rounds up to it") << qint64(999999999) << "0.999999999" << "1.000000" << "1";
        QTest::newRow("half rounds away from zero") << qint64(500) << "0.000000500" << "0.000001" << "0.0000005";
        QTest::newRow("just below half") << qint64(1000000499) << "1.000000499" << "1.000000" << "1";
        QTest::newRow("carry into the whole part") << qint64(9999999500) << "9.999999500" << "10.000000" << "10";
        QTest::newRow("eighth decimal half") << qint64(5) << "0.000000005" << "0.000000" << "0.00000001";
        QTest::newRow("largest") << MaxI64 << "9223372036.854775807" << "9223372036.854776" << "9223372036.854776";
        // Negative rows leave rounded and trimmed null, because those forms take quint64 and are
        // only called for non-negative units.
        QTest::newRow("minus one base unit") << qint64(-1) << "-0.000000001" << QString() << QString();
        QTest::newRow("minus two VLM")
            << -2 * Amount::UnitsPerVlm << "-2.000000000" << QString() << QString();
        QTest::newRow("smallest") << MinI64 << "-9223372036.854775808" << QString() << QString();
    }
    void formats()
    {
        QFETCH(qint64, units);
        QFETCH(QString, exact);
        QFETCH(QString, rounded);
        QFETCH(QString, trimmed);
        QCOMPARE(Amount::exact(units), exact);
        // Only non-negative rows reach the unsigned forms, and only they check that the exact text
        // reads back to the same units through parse.
        if (units >= 0) {
            QCOMPARE(Amount::rounded(quint64(units)), rounded);
            QCOMPARE(Amount::trimmed(quint64(units)), trimmed);
            QCOMPARE(outcome(Amount::parse(exact)), outcome(units));
        }
    }

    void unsignedFormsTakeTheWholeRange()
    {
        // 2^64 − 1 units is 18446744073.709551615, which is beyond what the signed exact form can
        // take. Rounded and trimmed give 18446744073.709552 for it.
        QCOMPARE(Amount::exactUnsigned(MaxU64), QStringLiteral("18446744073.709551615"));
        QCOMPARE(Amount::exactUnsigned(quint64(MaxI64) + 1), QStringLiteral("9223372036.854775808"));
        QCOMPARE(Amount::exactUnsigned(0), QStringLiteral("0.000000000"));
        QCOMPARE(Amount::rounded(MaxU64), QStringLiteral("18446744073.709552"));
        QCOMPARE(Amount::rounded(quint64(MaxI64) + 1), QStringLiteral("9223372036.854776"));
        QCOMPARE(Amount::trimmed(MaxU64), QStringLiteral("18446744073.709552"));
        QCOMPARE(Amount::trimmed(quint64(MaxI64) + 1), QStringLiteral("9223372036.854776"));
        // 10^19 units is exactly 10^10 VLM, so the trimmed form has no dot at all.
        QCOMPARE(Amount::trimmed(10000000000000000000ULL), QStringLiteral("10000000000"));
    }

    // The exact forms print what fixed notation of the double quotient prints
    // wherever that double is close enough: only exact halves may differ.
    void formsAgreeWithTheDoubleWhereItIsExact()
    {
        for (const quint64 amount : amountsADoubleHolds()) {
            const double vlm = double(amount) / double(Amount::UnitsPerVlm);
            // An amount ending in 500 sits on an exact half at six decimals. Amount rounds it away
            // from zero, which the double quotient need not match, so such amounts are skipped.
            if (amount % 1000 != 500)
                QCOMPARE(Amount::rounded(amount), QString::number(vlm, 'f', 6));
            // The decimal count in the trimmed form decides where the halves fall. From one VLM up
            // it uses six decimals, so the half is at 500 in the last three digits. Below one VLM
            // it uses eight decimals, so the half is at 5 in the last digit.
            const bool trimmedHalf = amount >= quint64(Amount::UnitsPerVlm) ? amount % 1000 == 500 : amount % 10 == 5;
            // Zero is skipped because trimmed gives "0.0", while stripping the double's
            // "0.00000000" ends as "0".
            if (amount == 0 || trimmedHalf)
                continue;
            // Builds the trimmed form from the double: fixed notation, then trailing zeros and a
            // bare dot removed. For 1500000000 units that is "1.500000", which becomes "1.5".
            QString viaDouble = QString::number(vlm, 'f', vlm >= 1.0 ? 6 : 8);
            while (viaDouble.endsWith(QLatin1Char('0')))
                viaDouble.chop(1);
            if (viaDouble.endsWith(QLatin1Char('.')))
                viaDouble.chop(1);
            QCOMPARE(Amount::trimmed(amount), viaDouble);
        }
    }

    void exactRoundTrips()
    {
        // Every generated amount is printed in the exact form and parsed back, and the result must
        // be the same count of units.
        for (const quint64 amount : amountsADoubleHolds()) {
            const qint64 units = qint64(amount);
            QCOMPARE(outcome(Amount::parse(Amount::exact(units))), outcome(units));
        }
    }

    void fromVlm_data()
    {
        QTest::addColumn<double>("vlm");
        QTest::addColumn<qint64>("units");
        // 0.001 has no exact double, yet the result is expected to be exactly 10^6 units. 1e-10 is
        // under one base unit and gives 0.
        QTest::newRow("a thousandth reads as its decimal") << 0.001 << qint64(1000000);
        QTest::newRow("one and a half") << 1.5 << qint64(1500000000);
        QTest::newRow("below one base unit") << 1e-10 << qint64(0);
        QTest::newRow("nine decimals") << 0.000000002 << qint64(2);
        QTest::newRow("large") << 9e9 << qint64(9000000000000000000);
        QTest::newRow("zero") << 0.0 << qint64(0);
        // 1e10 VLM is 10^19 units, past the largest qint64 of about 9.22 × 10^18. 9e9 VLM, at 9 ×
        // 10^18 units, still fits.
        QTest::newRow("past the range") << 1e10 << Refused;
        QTest::newRow("negative") << -1.0 << Refused;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << Refused;
        QTest::newRow("not a number") << std::nan("") << Refused;
    }
    void fromVlm()
    {
        QFETCH(double, vlm);
        QFETCH(qint64, units);
        QCOMPARE(outcome(Amount::fromVlm(vlm)), outcome(units));
    }

    void doubleForms()
    {
        // toVlm divides by 10^9. approximate prints two decimals, carries 999.999 up to "1000.00"
        // and keeps the sign. roundedInexact takes units as a double and prints VLM with six
        // decimals: 2500000 units is 0.002500.
        QCOMPARE(Amount::toVlm(1500000000.0), 1.5);
        QCOMPARE(Amount::toVlm(1.0), 1e-9);
        QCOMPARE(Amount::approximate(12.345), QStringLiteral("12.35"));
        QCOMPARE(Amount::approximate(999.999), QStringLiteral("1000.00"));
        QCOMPARE(Amount::approximate(-0.5), QStringLiteral("-0.50"));
        QCOMPARE(Amount::roundedInexact(2500000.0), QStringLiteral("0.002500"));
        // Past 64 bits only a double holds the amount, with its rounding.
        const double twiceTheLargest = double(MaxU64) + double(MaxU64);
        // The expected text is the double quotient in fixed notation, so it follows the double's
        // rounding rather than an exact integer result.
        QCOMPARE(Amount::roundedInexact(twiceTheLargest), QString::number(twiceTheLargest / 1e9, 'f', 6));
        QCOMPARE(Amount::withUnit(QStringLiteral("1.5")), QStringLiteral("1.5 VLM"));
    }
};

// The .moc include after this supplies the meta-object code for the Q_OBJECT class declared in
// this .cpp file.
VELMORA_TEST_GUILESS_MAIN(AmountTest)
#include "AmountTest.moc"
