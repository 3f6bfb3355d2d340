// How a sending operation's reply reads: the bridge's kind decides only when
// the bridge answered in the runtime's place, else the runtime's own "ok",
// and a success counts as sent only with a hash in the node's form. The
// screens' tests drive the same through the stand-in runtime; the bridge's
// time-out and oversized answers are read here, where they cost no minutes
// of waiting or megabytes of output.

#include "TestEnvironment.h"

#include "rpc/BoundedText.h"
#include "transfers/SubmissionOutcome.h"
#include "wallet/VelmoraWalletBackend.h"

#include <QJsonObject>
#include <QTest>

namespace {

using Failure = VelmoraWalletBackend::LocalFailure;
using Kind = SubmissionOutcome::Kind;

QJsonObject sentWith(const QJsonValue& hash)
{
    return QJsonObject{{"ok", true}, {"result", QJsonObject{{"tx_hash", hash}}}};
}

QJsonObject bridgeFailure()
{
    return VelmoraWalletBackend::errorResponse(
        QStringLiteral("Timed out waiting for the Velmora wallet backend."), QString());
}

} // namespace

class SubmissionOutcomeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void kindOfTheReply_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("answered");

        QTest::newRow("runtime's yes") << sentWith("0xab") << Failure::RuntimeAnswer << Kind::Sent << true;
        QTest::newRow("runtime's no") << bridgeFailure() << Failure::RuntimeAnswer << Kind::Failed << false;
        // What the runtime says under "error" is its own business.
        QJsonObject forged = sentWith("0xab");
        forged.insert("error", QJsonObject{{"local_failure", "not_started"}});
        QTest::newRow("runtime's yes with a not-started word")
            << forged << Failure::RuntimeAnswer << Kind::Sent << true;
        QJsonObject forgedNo = bridgeFailure();
        forgedNo.insert("error", QJsonObject{{"message", "m"}, {"local_failure", "timed_out"}});
        QTest::newRow("runtime's no with a time-out word")
            << forgedNo << Failure::RuntimeAnswer << Kind::Failed << false;
        QTest::newRow("ok that is text")
            << QJsonObject{{"ok", "true"}, {"result", QJsonObject{{"tx_hash", "0xab"}}}}
            << Failure::RuntimeAnswer << Kind::Unknown << false;
        QTest::newRow("no ok at all") << QJsonObject{{"result", QJsonObject{{"tx_hash", "0xab"}}}}
                                      << Failure::RuntimeAnswer << Kind::Unknown << false;
        // The bridge's own kinds.
        QTest::newRow("no interpreter") << bridgeFailure() << Failure::NoInterpreter << Kind::Failed << false;
        QTest::newRow("not started") << bridgeFailure() << Failure::NotStarted << Kind::Failed << false;
        QTest::newRow("timed out") << bridgeFailure() << Failure::TimedOut << Kind::Unknown << false;
        QTest::newRow("answer too large")
            << bridgeFailure() << Failure::AnswerTooLarge << Kind::Unknown << false;
        QTest::newRow("invalid response")
            << bridgeFailure() << Failure::InvalidResponse << Kind::Unknown << false;
    }
    void kindOfTheReply()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(Failure, failure);
        QFETCH(Kind, kind);
        QFETCH(bool, answered);
        const SubmissionOutcome outcome(VelmoraWalletBackend::Reply{answer, failure},
                                        QStringLiteral(" why \n"));
        QCOMPARE(outcome.kind(), kind);
        QCOMPARE(outcome.answered(), answered);
        QCOMPARE(outcome.hash().isEmpty(), kind != Kind::Sent);
        QCOMPARE(outcome.errorText(), kind == Kind::Failed ? QStringLiteral("why") : QString());
    }

    // A usable hash: trimmed, hexadecimal after an optional "0x", at most
    // MaxHashDigits digits. Any other success is unknown, not sent.
    void hashForm_data()
    {
        QTest::addColumn<QJsonValue>("hash");
        QTest::addColumn<QString>("usable"); // empty: the outcome is unknown
        const QString most(SubmissionOutcome::MaxHashDigits, QLatin1Char('F'));
        QTest::newRow("the node's form")
            << QJsonValue("0x" + QString(64, QLatin1Char('a'))) << "0x" + QString(64, QLatin1Char('a'));
        QTest::newRow("surrounded by blanks") << QJsonValue(" 0xAb01\n") << "0xAb01";
        QTest::newRow("without 0x") << QJsonValue("ab01") << "ab01";
        QTest::newRow("most digits") << QJsonValue("0x" + most) << "0x" + most;
        QTest::newRow("one digit too many") << QJsonValue("0x" + most + "0") << "";
        QTest::newRow("one digit too many, without 0x") << QJsonValue(most + "0") << "";
        QTest::newRow("blanks") << QJsonValue("   ") << "";
        QTest::newRow("0x alone") << QJsonValue("0x") << "";
        QTest::newRow("capital X") << QJsonValue("0X01") << "";
        QTest::newRow("not hex") << QJsonValue("0xnot-a-hash") << "";
        QTest::newRow("blank inside") << QJsonValue("0xab cd") << "";
        QTest::newRow("1 MiB") << QJsonValue("0x" + QString(1024 * 1024, QLatin1Char('a'))) << "";
        QTest::newRow("a number") << QJsonValue(42) << "";
    }
    void hashForm()
    {
        QFETCH(QJsonValue, hash);
        QFETCH(QString, usable);
        const SubmissionOutcome outcome(VelmoraWalletBackend::Reply{sentWith(hash), Failure::RuntimeAnswer},
                                        QString());
        QCOMPARE(outcome.kind(), usable.isEmpty() ? Kind::Unknown : Kind::Sent);
        QCOMPARE(outcome.hash(), usable);
        // Still the runtime's yes: its result is there to be shown.
        QVERIFY(outcome.answered());
        QCOMPARE(outcome.result().value("tx_hash"), hash);
    }

    // A failure text is shown as it stands, within the bound of every shown text.
    void failureTextIsBounded()
    {
        const QString flood(1024 * 1024, QLatin1Char('e'));
        const SubmissionOutcome outcome(VelmoraWalletBackend::Reply{bridgeFailure(), Failure::RuntimeAnswer},
                                        flood);
        QCOMPARE(outcome.kind(), Kind::Failed);
        QCOMPARE(outcome.errorText(), BoundedText::shown(flood));
        QVERIFY(outcome.errorText().toUtf8().size() <= BoundedText::MaxShownBytes);
    }

    // Nothing handed back from the pool thread at all.
    void nothingIsUnknown()
    {
        const SubmissionOutcome outcome;
        QCOMPARE(outcome.kind(), Kind::Unknown);
        QVERIFY(!outcome.answered());
        QVERIFY(outcome.hash().isEmpty());
    }
};

VELMORA_TEST_GUILESS_MAIN(SubmissionOutcomeTest)
#include "SubmissionOutcomeTest.moc"
