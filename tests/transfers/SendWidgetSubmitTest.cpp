// What the send tab's Send button does: the transfer-password gate, the
// confirmation, the request handed to the runtime on a pool thread, and the
// handling of the answer with the local record, the two reservations, the
// hand-over to the monitor, the recent recipients and every failure box.

#include "SendRig.h"

#include "ScopedGuards.h"
#include "TestFiles.h"

#include "ledger/LedgerEntry.h"
#include "ledger/WalletTx.h"
#include "rpc/BoundedText.h"
#include "rpc/FeeEstimator.h"
#include "wallet/WalletSecuritySettings.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStringListModel>

#include <algorithm>
#include <functional>

namespace {

// Every filled tab sends to this address. The recent-recipients rows compare it by exact text, so
// its upper-case form counts as a different entry.
const QString Recipient = QStringLiteral("velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l");
// The QSettings key where the tab keeps its list of recent recipients. Tests read it to check that
// a sent transfer adds the recipient and that a failed or unknown one leaves the list as it was.
const QString RecentKey = QStringLiteral("WalletQt/recentRecipients");
// The upper bound for every wait on a send in this file. A send that never finishes fails its
// qWaitFor after this long instead of hanging the run.
constexpr int SendTimeoutMs = 60000;

// A success answer of the runtime, printed in place of the real one.
QJsonObject answerWith(const QJsonObject& result)
{
    // Tests pass this to knobs->plan for "send_transaction", so that call gets this answer and
    // nothing reaches the node. For example, answerWith({{"tx_hash", "0x7e01"}}) makes the tab see
    // a transfer named 0x7e01.
    return Fault::raw(QJsonObject{{"ok", true}, {"result", result}});
}

// The runtime's own failure answer, carrying a word under "local_failure"
// as the bridge's answers once did.
QJsonObject withLocalFailureWord(const char* word, const char* message)
{
    // The failure rows expect the Send Failed box to show exactly `message`. This shows that an
    // "ok": false answer is handled the same way whichever word it carries.
    return Fault::raw(
        QJsonObject{{"ok", false}, {"error", QJsonObject{{"message", message}, {"local_failure", word}}}});
}

// Lists the boxes shown so far, in order, as "kind:title". A whole list can then be compared in
// one QCOMPARE, which catches both a missing box and an extra one.
QStringList kindsOf(const FakePrompts& prompts)
{
    QStringList out;
    for (const FakePrompts::Shown& s : prompts.shown())
        out << QStringLiteral("%1:%2").arg(int(s.kind)).arg(s.title);
    return out;
}

// Builds one expected entry in the same "kind:title" form that kindsOf uses, so the expected lists
// cannot drift from what kindsOf produces.
QString shownEntry(PromptKind kind, const QString& title)
{
    return QStringLiteral("%1:%2").arg(int(kind)).arg(title);
}

// Runs a step when the transfer password is asked for, then answers as scripted.
class HookedPrompts : public FakePrompts
{
public:
    // `onPassword` must be callable. It runs once for each text prompt, not once per test.
    explicit HookedPrompts(std::function<void()> onPassword) : onPassword(std::move(onPassword)) {}
    // Only text prompts are hooked, and in these tests the only text prompt is the transfer
    // password. The hook therefore runs after the click has started and before the confirmation
    // box.
    QString text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode mode,
                 const QString& initial, bool* ok) override
    {
        // The hook runs before the scripted answer is taken, so whatever it changes is already in
        // place when the tab gets the password back.
        onPassword();
        // The base class supplies the scripted answer and records the box, so kindsOf and
        // pending() still see it.
        return FakePrompts::text(parent, title, label, mode, initial, ok);
    }

private:
    std::function<void()> onPassword;
};

// Notes what a label says whenever a message box is up.
class LabelBehindBoxes : public FakePrompts
{
public:
    QLabel* label = nullptr;
    QStringList seen;
    // Reads the label when each message box appears, before its answer is returned. A test can
    // then see what the status line said while the box was up, not only after it closed.
    QMessageBox::StandardButton message(PromptKind kind, QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        // With no label set, an empty string is recorded, so `seen` still has one entry per box.
        seen << (label ? label->text() : QString());
        return FakePrompts::message(kind, parent, title, text, buttons, defaultButton);
    }
};

} // namespace

// A single SendRig is built once and shared by all tests, so its database rows, ledger entries and
// the monitor's tracked list build up across tests. For that reason tests compare a Recorded
// snapshot taken before and after, or call stopTracking on the hashes they add. Prompts and knobs
// are made fresh for each test.
class SendWidgetSubmitTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SendRig> rig;
    // Made again in init for each test. Tests that need a subclass reset it first and then assign
    // the new one, so two prompt objects never exist at the same time.
    std::unique_ptr<FakePrompts> prompts;
    // Records every runtime call with its args (callsOf, argsOfCalls) and holds the answers
    // planned per operation. A send with no plan goes through to the local node.
    std::unique_ptr<RuntimeKnobs> knobs;

    // A tab with a valid transfer of `amount` VLM to the recipient filled in.
    std::unique_ptr<SendWidget> filledTab(const QString& amount = QStringLiteral("1.5"), bool withDatabase = true,
                                          bool withMonitor = true)
    {
        // makeWidget returns only after the tab's first fee read has come back or failed. The
        // amount checks below therefore run against a known fee.
        auto widget = rig->makeWidget(withDatabase, withMonitor);
        SendForm form(widget.get());
        // The amount is typed before the recipient is set, and the recipient's check runs straight
        // away. After both, the tab has everything it needs to enable Send.
        form.typeAmount(amount);
        form.setRecipient(Recipient);
        // This only warns. Tests that depend on the button being enabled assert it themselves, so
        // the warning just points to why a later check fails.
        if (!form.send->isEnabled())
            qWarning() << "the filled tab refuses:" << form.error->text() << form.mark->text();
        return widget;
    }

    // Presses Send (without spinning the event loop first) and waits until
    // every scripted prompt has been used.
    bool sendAndWait(SendWidget* widget)
    {
        // A new SendForm is built around the widget just to reach the button. click() does not run
        // the event loop first, so the whole send path starts from inside this call.
        SendForm(widget).send->click();
        // The send is treated as finished once every scripted answer has been used. Each test must
        // therefore script exactly the boxes it expects, and cleanup checks that none are left
        // over.
        return QTest::qWaitFor([this] { return prompts->pending() == 0; }, SendTimeoutMs);
    }

    // "TYPE:delta" of the hash's entries, sorted.
    QStringList entriesOf(const QString& hash)
    {
        // Each entry is written as account, type and delta joined by colons. Sorting makes the
        // list independent of the order the entries were posted in: "acct:FEE_RESERVED:-105000"
        // always comes before "acct:PENDING_OUT:-2000000000".
        QStringList out;
        for (const LedgerEntry& e : rig->db->getLedgerEntries(hash))
            out << QStringLiteral("%1:%2:%3").arg(e.accountId, e.type).arg(e.delta);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Counts only the calls this test's knobs saw, because knobs is replaced in every init.
    int sendCalls() const { return int(knobs->callsOf(QStringLiteral("send_transaction")).size()); }

    // What a send leaves behind locally: its rows, its ledger entries and the
    // hashes the monitor follows.
    struct Recorded
    {
        // Rows of the sender's account only.
        int rows = 0;
        // Ledger entries across the whole database, not only the sender's.
        int entries = 0;
        // Compared in order, so a hash added and then removed compares equal, but a reordered list
        // does not.
        QList<QString> tracked;
        bool operator==(const Recorded& other) const
        {
            // All three parts must match. A failure that adds only a ledger entry, or only a
            // tracked hash, still shows up.
            return rows == other.rows && entries == other.entries && tracked == other.tracked;
        }
    };
    Recorded recorded() const
    {
        // Reads the shared database and monitor as they are now. Comparing a value from before a
        // send with one from after shows whether the send left anything behind.
        return {int(rig->db->listTransactions(rig->sender.accountId).size()), int(rig->db->listLedgerEntries().size()),
                rig->monitor->trackedTransactions()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Registering Balance lets values of it travel through queued signals and QVariant.
        qRegisterMetaType<Balance>();
        setWalletEncryption(false);
        rig = std::make_unique<SendRig>();
        // Enough for the largest amount below and its fee.
        QVERIFY(rig->build(1, 200000000ULL * SendRig::Vlm));
        // refreshBalances is started and the test waits until the engine reports exactly this
        // amount, so the tab's first balance check sees the funded account.
        QVERIFY(rig->waitForBalance(200000000ULL * SendRig::Vlm));
    }

    void init()
    {
        setWalletEncryption(false); // also forgets recent recipients and custom fees
        // Each test starts with no scripted answers and no record of boxes shown.
        prompts = std::make_unique<FakePrompts>();
        // With new knobs, sendCalls counts only this test's calls and no earlier plan is still in
        // force.
        knobs = std::make_unique<RuntimeKnobs>();
    }

    void cleanup()
    {
        // A test that scripted a box the tab never showed fails here, even if its own checks
        // passed.
        QCOMPARE(prompts->pending(), 0);
        // Prompts are reset before the next init builds new ones.
        prompts.reset();
        knobs.reset();
    }

    // The rig is destroyed only once, after the last test.
    void cleanupTestCase() { rig.reset(); }

    // Through the runtime to the local node and back.
    void successfulSendEndToEnd_data()
    {
        // The amount as typed into the field.
        QTest::addColumn<QString>("amount");
        // The amount in the nine-decimal text that the tab sends and shows in the confirmation.
        QTest::addColumn<QString>("amountText");
        // The same amount in base units. The rows show that 1.5 is 1500000000.
        QTest::addColumn<qint64>("amountBase");
        // In base units the row reads 1.5 → 1500000000, and the confirmation shows the text form
        // 1.500000000.
        QTest::newRow("one and a half") << "1.5" << "1.500000000" << qint64(1500000000);
        // Not representable in a double: every digit must reach the node.
        QTest::newRow("large with nine decimals") << "123456789.123456789" << "123456789.123456789"
                                                  << qint64(123456789123456789);
    }
    void successfulSendEndToEnd()
    {
        QFETCH(QString, amount);
        QFETCH(QString, amountText);
        QFETCH(qint64, amountBase);
        // Five per gas times the gas limit of 21000 gives 105000 base units. The confirmation
        // shows this as 0.000105000 VLM, and it is the size of the FEE_RESERVED entry.
        const qint64 reserve = SendRig::BaseFee * SendWidget::GasLimit;
        // No plan is set for this test, so the transfer goes through the runtime to the local
        // node.
        auto widget = filledTab(amount);
        SendForm form(widget.get());
        QVERIFY(form.send->isEnabled());
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        QSignalSpy errors(widget.get(), &SendWidget::error);
        // The node is shared across tests, so only the change in this count is checked.
        const int submittedBefore = rig->node.requestCount(QStringLiteral("tx.sendRawTransaction"));

        // Two boxes are scripted: Yes to the confirmation, then an acknowledgement of the
        // Transaction Sent box.
        prompts->answer(PromptKind::Question, QMessageBox::Yes).answer(PromptKind::Information);
        // The runtime call runs on a pool thread, so the click returns while the send is still
        // running. The checks below see the tab in that state.
        QTest::mouseClick(form.send, Qt::LeftButton);
        // Running: Send stays disabled and a second press does nothing.
        QCOMPARE(form.status->text(), QStringLiteral("Submitting transaction..."));
        QVERIFY(!form.send->isEnabled());
        // The slot is called directly, bypassing the disabled button. Only the confirmation has
        // been shown, so this second call opened no box and started no second send.
        QMetaObject::invokeMethod(widget.get(), "onSendClicked", Qt::DirectConnection);
        QCOMPARE(prompts->shown().size(), 1);
        QVERIFY(QTest::qWaitFor([this] { return prompts->pending() == 0; }, SendTimeoutMs));

        // For row one the total is 1500000000 + 105000 = 1500105000 base units, and formatVlm
        // renders the expected text.
        QCOMPARE(prompts->shown().at(0).text,
                 QStringLiteral("Send %1 VLM from\n%2\n\nto\n%3\n\nMax fee per gas: 0.000000005 VLM\n"
                                "Fee reserve (gasLimit × price): 0.000105000 VLM\nTotal required: %4 VLM")
                     .arg(amountText, rig->sender.address, Recipient,
                          AmountSpinBox::formatVlm(amountBase + reserve)));
        QCOMPARE(errors.size(), 0);
        QCOMPARE(sent.size(), 1);
        // The hash comes from the transactionSent signal, because the node made it.
        const QString hash = sent.at(0).at(0).toString();
        QVERIFY(hash.startsWith(QStringLiteral("0x")));
        QCOMPARE(kindsOf(*prompts), (QStringList{shownEntry(PromptKind::Question, "Confirm Transaction"),
                                                 shownEntry(PromptKind::Information, "Transaction Sent")}));
        // The Transaction Sent box shows the hash as its whole text.
        QCOMPARE(prompts->shown().at(1).text, hash);

        // The request, exactly.
        QCOMPARE(sendCalls(), 1);
        // The args of the one recorded call, including the keys the bridge adds.
        const QJsonObject args = argsOfCalls(*knobs, QStringLiteral("send_transaction")).first();
        QCOMPARE(args.value("from_address").toString(), rig->sender.address);
        QCOMPARE(args.value("to_address").toString(), Recipient);
        QCOMPARE(args.value("amount").toString(), amountText);
        QCOMPARE(args.value("gas_limit").toInteger(), qint64(21000));
        QCOMPARE(args.value("max_fee").toInteger(), SendRig::BaseFee);
        // The advanced fields were left empty, so none of these optional keys is sent.
        for (const char* key : {"nonce", "valid_after", "valid_until", "data_hex"})
            QVERIFY2(!args.contains(QLatin1String(key)), key);
        // Exactly one raw transaction reached the node.
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")), submittedBefore + 1);

        // The local record and its two reservations, posted once.
        const WalletTx row = rig->db->getTransaction(hash);
        QCOMPARE(row.txid, hash);
        QCOMPARE(row.direction, QStringLiteral("out"));
        QCOMPARE(row.fromAccountId, rig->sender.accountId);
        QCOMPARE(row.toAddress, Recipient);
        QCOMPARE(row.amount, amountBase);
        QCOMPARE(row.fee, reserve);
        QCOMPARE(row.state, QStringLiteral("MEMPOOL"));
        QCOMPARE(row.confirmations, 0);
        QCOMPARE(row.blockHeight, qint64(-1));
        QVERIFY(row.failureReason.isEmpty());
        // The SHA-256 of the stored raw bytes, in hex, equals the hash without "0x". The record
        // therefore keeps exactly the bytes the node took.
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(row.rawTx, QCryptographicHash::Sha256).toHex()),
                 hash.mid(2));
        const QJsonObject raw = QJsonDocument::fromJson(row.rawTx).object();
        QCOMPARE(raw.value("amount").toInteger(), amountBase);
        QCOMPARE(raw.value("to").toString(), Recipient);
        const QString account = rig->sender.accountId;
        // Both reservations are negative and there are exactly two of them. For row one that is
        // -105000 for the fee and -1500000000 for the amount.
        QCOMPARE(entriesOf(hash), (QStringList{QStringLiteral("%1:FEE_RESERVED:%2").arg(account).arg(-reserve),
                                               QStringLiteral("%1:PENDING_OUT:%2").arg(account).arg(-amountBase)}));
        const QList<LedgerEntry> entries = rig->db->getLedgerEntries(hash);
        // Returns -1 when an entry of that type is missing. If both were missing, -1 < -1 would be
        // false, so the check below would fail.
        const auto versionOf = [&](const QString& type) {
            for (const LedgerEntry& e : entries) {
                if (e.type == type)
                    return e.stateVersion;
            }
            return qint64(-1);
        };
        // PENDING_OUT has the lower state version, so the amount is reserved before the fee.
        QVERIFY(versionOf("PENDING_OUT") < versionOf("FEE_RESERVED"));

        // Followed by the monitor; a pass of it keeps the reservations as they are.
        QVERIFY(rig->monitor->trackedTransactions().contains(hash));
        // The rig cut the monitor's timers, so a pass is run by calling its poll slot directly.
        // Afterwards the two reservations are still there.
        QMetaObject::invokeMethod(rig->monitor.get(), "onPollTimer", Qt::DirectConnection);
        QCOMPARE(entriesOf(hash).size(), 2);

        // init cleared the list, so the only entry is this send's recipient.
        QCOMPARE(QSettings().value(RecentKey).toStringList(), QStringList{Recipient});

        // The form is reset; the status line was cleared after the box.
        QVERIFY(form.recipient->text().isEmpty());
        // The reset leaves a value of 1 in the same units that read 1500000000 for 1.5.
        QCOMPARE(form.amount->value(), qint64(1));
        QVERIFY(form.status->text().isEmpty());
        QVERIFY(form.mark->text().isEmpty());
        // The form was reset and the recipient is empty, so Send stays disabled.
        QVERIFY(!form.send->isEnabled());
    }

    void passwordGate_data()
    {
        // A null QString stands for a cancelled dialog. It is kept apart from the empty string
        // below, which was entered and is refused.
        QTest::addColumn<QVariant>("entered"); // null QString: cancelled
        // When true, a Critical box and an error signal are also expected.
        QTest::addColumn<bool>("refused");     // with the critical box
        QTest::newRow("cancelled") << QVariant(QString()) << false;
        QTest::newRow("wrong") << QVariant(QStringLiteral("battery staple")) << true;
        // An empty entry is judged wrong, not treated as a cancel.
        QTest::newRow("empty") << QVariant(QStringLiteral("")) << true;
        // The right password passes the gate, and the user then declines at the confirmation.
        QTest::newRow("right, then declined") << QVariant(QStringLiteral("correct horse")) << false;
    }
    void passwordGate()
    {
        QFETCH(QVariant, entered);
        QFETCH(bool, refused);
        // The stored password and the setting that requires it together turn the gate on for every
        // send in this test.
        QVERIFY(WalletSecuritySettings::setTransferPassword(QStringLiteral("correct horse")));
        QSettings().setValue(QStringLiteral("WalletQt/security/requireTransferPassword"), true);
        // Checks that the setting written above is the one the tab reads.
        QVERIFY(WalletSecuritySettings::requireTransferPasswordForSend());

        auto widget = filledTab();
        SendForm form(widget.get());
        QSignalSpy errors(widget.get(), &SendWidget::error);
        // Only the row with the right password reaches the confirmation box.
        const bool right = entered.toString() == QLatin1String("correct horse");
        // The password box is always asked first, so its answer is scripted in every row.
        prompts->answer(PromptKind::Text, entered);
        if (refused)
            prompts->answer(PromptKind::Critical);
        // A No at the confirmation ends the right-password row without a send.
        if (right)
            prompts->answer(PromptKind::Question, QMessageBox::No);
        QTest::mouseClick(form.send, Qt::LeftButton);

        // In every row the first box is the password prompt.
        QCOMPARE(prompts->shown().at(0).title, QStringLiteral("Transfer Password"));
        QCOMPARE(prompts->shown().at(0).text, QStringLiteral("Enter transfer password to send VLM:"));
        if (refused) {
            QCOMPARE(prompts->shown().at(1).kind, PromptKind::Critical);
            QCOMPARE(prompts->shown().at(1).title, QStringLiteral("Authorization Failed"));
            QCOMPARE(prompts->shown().at(1).text, QStringLiteral("Transfer password is incorrect."));
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Transfer password is incorrect."));
        } else {
            QCOMPARE(errors.size(), 0);
        }
        // The box count is one plus one for a refusal plus one for the confirmation. That gives 1
        // for cancelled, 2 for wrong, 2 for empty and 2 for the right password declined.
        QCOMPARE(prompts->shown().size(), 1 + int(refused) + int(right));
        // No row reaches the runtime.
        QCOMPARE(sendCalls(), 0);
        QCOMPARE(form.recipient->text(), Recipient);
        QVERIFY(form.status->text().isEmpty());
        // Nothing was sent, so the form stays filled and can be sent again.
        QVERIFY(form.send->isEnabled());
    }

    void declinedConfirmationSendsNothing()
    {
        auto widget = filledTab();
        SendForm form(widget.get());
        // A nonce is set so the check below can show that advanced fields also survive a declined
        // confirmation.
        form.nonce->setText(QStringLiteral("3"));
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        prompts->answer(PromptKind::Question, QMessageBox::No);
        QTest::mouseClick(form.send, Qt::LeftButton);
        // Lets anything the click queued run before the checks, so a send started later would
        // still be counted.
        QCoreApplication::processEvents();
        QCOMPARE(sendCalls(), 0);
        QCOMPARE(sent.size(), 0);
        QCOMPARE(form.recipient->text(), Recipient);
        QCOMPARE(form.amount->value(), qint64(1500000000));
        // The advanced nonce text survives as typed.
        QCOMPARE(form.nonce->text(), QStringLiteral("3"));
        QVERIFY(form.status->text().isEmpty());
        QVERIFY(form.send->isEnabled());
    }

    // Which optional keys the request carries, and the fee it names.
    void requestFields_data()
    {
        // Index into the fee tier box. With the node's base fee of 5, index 2 sends 25 per gas.
        QTest::addColumn<int>("tier");
        // A custom per-gas fee in VLM text, or empty to use the tier.
        QTest::addColumn<QString>("customFee");
        QTest::addColumn<QStringList>("advanced"); // nonce, valid after, valid until, payload
        QTest::addColumn<QJsonObject>("expected");  // optional keys and max_fee
        // Only max_fee is expected: 5 from the first tier.
        QTest::newRow("nothing optional") << 0 << QString() << QStringList{"", "", "", ""}
                                          << QJsonObject{{"max_fee", 5}};
        // Spaces around the nonce and the payload are trimmed before sending: " 4 " becomes 4 and
        // " 0xAB01 " becomes "0xAB01", and the case is kept.
        QTest::newRow("everything") << 0 << QString() << QStringList{" 4 ", "10", "20", " 0xAB01 "}
                                    << QJsonObject{{"max_fee", 5},
                                                   {"nonce", 4},
                                                   {"valid_after", 10},
                                                   {"valid_until", 20},
                                                   {"data_hex", "0xAB01"}};
        // The payload is sent as typed. No "0x" is added.
        QTest::newRow("payload without prefix") << 0 << QString() << QStringList{"", "", "", "c0ffee"}
                                                << QJsonObject{{"max_fee", 5}, {"data_hex", "c0ffee"}};
        // Zero is a real nonce and is sent. It is not treated as absent.
        QTest::newRow("nonce zero") << 0 << QString() << QStringList{"0", "", "", ""}
                                    << QJsonObject{{"max_fee", 5}, {"nonce", 0}};
        QTest::newRow("fast tier") << 2 << QString() << QStringList{"", "", "", ""} << QJsonObject{{"max_fee", 25}};
        // A custom fee of 0.000000007 VLM is 7 base units and takes the place of the tier's fee.
        QTest::newRow("custom fee") << 0 << "0.000000007" << QStringList{"", "", "", ""}
                                    << QJsonObject{{"max_fee", 7}};
    }
    void requestFields()
    {
        QFETCH(int, tier);
        QFETCH(QString, customFee);
        QFETCH(QStringList, advanced);
        QFETCH(QJsonObject, expected);
        // With a planned answer nothing reaches the node. The tab has no database or monitor, so
        // the shared records gain nothing.
        knobs->plan(QStringLiteral("send_transaction"), answerWith({{"tx_hash", "0x7e01"}}));
        auto widget = filledTab(QStringLiteral("1.5"), false, false);
        SendForm form(widget.get());
        form.tier->setCurrentIndex(tier);
        if (!customFee.isEmpty()) {
            // Ticking the box comes first so the custom fee field is in use when the text is
            // typed.
            form.customCheck->setChecked(true);
            SendForm::typeInto(form.customFee, customFee);
        }
        form.nonce->setText(advanced.at(0));
        form.validAfter->setText(advanced.at(1));
        form.validUntil->setText(advanced.at(2));
        form.payload->setText(advanced.at(3));
        QVERIFY(form.send->isEnabled());
        prompts->answer(PromptKind::Question, QMessageBox::Yes).answer(PromptKind::Information);
        QVERIFY(sendAndWait(widget.get()));

        QCOMPARE(sendCalls(), 1);
        const QJsonObject args = argsOfCalls(*knobs, QStringLiteral("send_transaction")).first();
        // Both presence and value are compared. A key that is absent on both sides gives an
        // undefined value on both, so an unexpected key fails either way.
        for (const char* key : {"nonce", "valid_after", "valid_until", "data_hex", "max_fee"}) {
            const QString k = QString::fromLatin1(key);
            QCOMPARE(args.contains(k), expected.contains(k));
            QCOMPARE(args.value(k), expected.value(k));
        }
        // The note and the account id stay local and never go into the runtime request.
        for (const char* key : {"note", "account_id", "accountId"})
            QVERIFY2(!args.contains(QLatin1String(key)), key);
    }

    // How the answer decides the record, without a monitor to move it on.
    void recordFromTheAnswer_data()
    {
        // The result object the planned answer carries.
        QTest::addColumn<QJsonObject>("result");
        // The state the local row must be saved with.
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("confirmations");
        // Whether the two reservations are expected to be posted.
        QTest::addColumn<bool>("reserved");
        // The raw bytes the row must keep. They are empty when the answer has no raw transaction.
        QTest::addColumn<QByteArray>("rawTx");
        // The row must keep the decoded bytes whether or not the answer's hex starts with "0x".
        const QByteArray bytes = QByteArray::fromHex("abcd01");
        // The status word is trimmed and compared without regard to case, so " Mined " counts as
        // confirmed. A confirmed row gets one confirmation and no reservations.
        QTest::newRow("confirmed word, other case and blanks")
            << QJsonObject{{"tx_hash", "0x7ec0"}, {"wallet_record_status", " Mined "}, {"raw_transaction", "0xabcd01"}}
            << "CONFIRMED" << 1 << false << bytes;
        // The status word wins over mempool_admitted, so the row is confirmed, not MEMPOOL.
        QTest::newRow("finalized, admitted too")
            << QJsonObject{{"tx_hash", "0x7ec1"}, {"wallet_record_status", "FINALIZED"}, {"mempool_admitted", true}}
            << "CONFIRMED" << 1 << false << QByteArray();
        // "accepted" is not a confirming word. Only the boolean admission makes this MEMPOOL with
        // reservations.
        QTest::newRow("admitted") << QJsonObject{{"tx_hash", "0x7ec2"}, {"wallet_record_status", "accepted"},
                                                 {"mempool_admitted", true}, {"raw_transaction", "abcd01"}}
                                  << "MEMPOOL" << 0 << true << bytes;
        // An answer with only a hash is saved as BROADCAST, and the funds are still reserved.
        QTest::newRow("neither") << QJsonObject{{"tx_hash", "0x7ec3"}} << "BROADCAST" << 0 << true
                                 << QByteArray();
        // Only a JSON boolean true counts as admission. The text "true" does not.
        QTest::newRow("admitted as text is not admitted")
            << QJsonObject{{"tx_hash", "0x7ec4"}, {"mempool_admitted", "true"}} << "BROADCAST" << 0 << true
            << QByteArray();
        // The word must stand alone. "mined" inside "not mined" does not confirm.
        QTest::newRow("status word inside another") << QJsonObject{{"tx_hash", "0x7ec5"},
                                                                   {"wallet_record_status", "not mined"}}
                                                    << "BROADCAST" << 0 << true << QByteArray();
        // The longest hash taken: 128 digits (129 are refused, as an
        // unknown outcome below).
        QTest::newRow("hash of 128 digits")
            << QJsonObject{{"tx_hash", QStringLiteral("0x") + QString(128, QLatin1Char('d'))}} << "BROADCAST"
            << 0 << true << QByteArray();
    }
    void recordFromTheAnswer()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QString, state);
        QFETCH(int, confirmations);
        QFETCH(bool, reserved);
        QFETCH(QByteArray, rawTx);
        knobs->plan(QStringLiteral("send_transaction"), answerWith(result));
        const QString hash = result.value("tx_hash").toString();
        // There is a database but no monitor, so the row is saved and nobody follows it.
        auto widget = filledTab(QStringLiteral("2"), true, false);
        prompts->answer(PromptKind::Question, QMessageBox::Yes).answer(PromptKind::Information);
        QVERIFY(sendAndWait(widget.get()));

        const WalletTx row = rig->db->getTransaction(hash);
        QCOMPARE(row.txid, hash);
        QCOMPARE(row.state, state);
        QCOMPARE(row.confirmations, confirmations);
        QCOMPARE(row.rawTx, rawTx);
        QCOMPARE(row.amount, qint64(2000000000));
        // The first-seen time is set when the row is created.
        QVERIFY(row.firstSeenAt > 0);
        // A new row has not been updated since it was created, so both times match.
        QCOMPARE(row.lastUpdateAt, row.firstSeenAt);
        const QString account = rig->sender.accountId;
        // The fee reservation of 5 × 21000 = 105000 and the amount of 2 VLM, 2000000000 base
        // units, are both negative.
        const QStringList expectedEntries =
            reserved ? QStringList{QStringLiteral("%1:FEE_RESERVED:-105000").arg(account),
                                   QStringLiteral("%1:PENDING_OUT:-2000000000").arg(account)}
                     : QStringList();
        QCOMPARE(entriesOf(hash), expectedEntries);
        // No monitor was given, so the hash is not followed.
        QVERIFY(!rig->monitor->trackedTransactions().contains(hash));
        QCOMPARE(QSettings().value(RecentKey).toStringList(), QStringList{Recipient});
    }

    void failuresRecordNothing_data()
    {
        // An empty object means no plan. The real send runs, and the node refuses it because its
        // balance is lowered below.
        QTest::addColumn<QJsonObject>("fault"); // empty: the node itself refuses
        QTest::addColumn<QString>("message");
        // The message and its details, which are trimmed of blanks, are joined with a blank line.
        QTest::newRow("runtime failure")
            << Fault::failure(QStringLiteral("signing failed"), QStringLiteral("  key store busy  "))
            << "signing failed\n\nDetails: key store busy";
        // What counts is the bridge's failure, not its words.
        QTest::newRow("runtime failure worded like a time-out")
            << Fault::failure(QStringLiteral("Timed out waiting for the Velmora wallet backend."))
            << "Timed out waiting for the Velmora wallet backend.";
        // The runtime's own "ok": false, whatever word it carries: only the
        // bridge says that it never started the runtime or had to stop it.
        QTest::newRow("runtime failure carrying a not-started word")
            << withLocalFailureWord("not_started", "Failed to start the Velmora wallet backend bridge.")
            << "Failed to start the Velmora wallet backend bridge.";
        QTest::newRow("runtime failure carrying a time-out word")
            << withLocalFailureWord("timed_out", "Timed out waiting for the Velmora wallet backend.")
            << "Timed out waiting for the Velmora wallet backend.";
        QTest::newRow("runtime failure carrying a too-large word")
            << withLocalFailureWord("answer_too_large", "Velmora runtime answer too large.")
            << "Velmora runtime answer too large.";
        // Only part of the node's refusal is checked, because the box wraps it in more text.
        QTest::newRow("node refuses the transfer") << QJsonObject() << "insufficient balance";
        // A failure with no message falls back to a fixed general text.
        QTest::newRow("runtime failure without a reason") << Fault::failure(QString(""))
                                                          << "Wallet backend operation failed.";
        // Shown as every text of others is: its first 4 KiB.
        const QString flood = QStringLiteral("refused: ") + QString(1024 * 1024, QLatin1Char('e'));
        // The expected text is whatever BoundedText::shown makes of the flood, so this row follows
        // any change to that bound.
        QTest::newRow("runtime failure of a megabyte") << Fault::failure(flood) << BoundedText::shown(flood);
    }
    void failuresRecordNothing()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, message);
        // The other rows have no plan, so the send goes to the node.
        if (!fault.isEmpty())
            knobs->plan(QStringLiteral("send_transaction"), fault);
        // Taken before the tab exists, so anything the tab itself writes would also count.
        const Recorded before = recorded();

        auto widget = filledTab();
        SendForm form(widget.get());
        QSignalSpy errors(widget.get(), &SendWidget::error);
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        // The tab has checked against the polled 200M VLM; the node now holds less.
        if (fault.isEmpty())
            rig->node.setBalance(rig->sender.address, SendRig::Vlm);
        // A Yes at the confirmation, then the Critical box the failure must show.
        prompts->answer(PromptKind::Question, QMessageBox::Yes).answer(PromptKind::Critical);
        // The result is kept and checked only after the balance is restored, so a failed wait
        // cannot leave the shared node underfunded for later tests.
        const bool done = sendAndWait(widget.get());
        rig->node.setBalance(rig->sender.address, 200000000ULL * SendRig::Vlm);
        QVERIFY(rig->waitForBalance(200000000ULL * SendRig::Vlm));
        QVERIFY(done);

        QCOMPARE(sendCalls(), 1);
        const FakePrompts::Shown& box = prompts->shown().last();
        QCOMPARE(box.kind, PromptKind::Critical);
        QCOMPARE(box.title, QStringLiteral("Send Failed"));
        // The node's text is checked only to be contained in the box. Every other row must match
        // exactly.
        if (fault.isEmpty())
            QVERIFY2(box.text.contains(message), qPrintable(box.text));
        else
            QCOMPARE(box.text, message);
        QCOMPARE(errors.size(), 1);
        // The error signal carries the same text as the box.
        QCOMPARE(errors.at(0).at(0).toString(), box.text);
        QCOMPARE(sent.size(), 0);
        QCOMPARE(form.status->text(), QStringLiteral("Transaction failed."));

        // No row, ledger entry or tracked hash was added.
        QVERIFY(recorded() == before);
        // init cleared the list, and a failed send does not add to it.
        QVERIFY(QSettings().value(RecentKey).toStringList().isEmpty());

        // Everything is kept for another try.
        QCOMPARE(form.recipient->text(), Recipient);
        QCOMPARE(form.amount->value(), qint64(1500000000));
        // A failed send is known not to have gone out, so the form stays ready to send again.
        QVERIFY(form.send->isEnabled());
    }

    // What the bridge knows of a send decides what the tab makes of it. A
    // runtime that never started sent nothing: the tab says so with the
    // bridge's text and keeps the form to be sent again. One stopped for
    // printing past the bound of an answer may have sent: the outcome is
    // unknown and the form is held back.
    void bridgeFailureKindDecidesTheOutcome_data()
    {
        // The script is written as the interpreter for the send. Its first line decides what
        // happens when it is run.
        QTest::addColumn<QByteArray>("interpreter"); // the script run in Python's place for the send
        QTest::addColumn<bool>("unknown");
        // The interpreter named on the first line does not exist, so the runtime cannot start at
        // all.
        QTest::newRow("runtime never started") << QByteArray("#!/nonexistent/velmora-python\n") << false;
        // Prints seventy million zero bytes, more than the bridge takes as an answer, so the
        // bridge stops the runtime while the outcome is still open.
        QTest::newRow("runtime prints past the bound")
            << QByteArray("#!/bin/sh\nexec head -c 70000000 /dev/zero\n") << true;
    }
    void bridgeFailureKindDecidesTheOutcome()
    {
        QFETCH(QByteArray, interpreter);
        QFETCH(bool, unknown);
        // Taken before the tab is built and the interpreter is swapped, for the final comparison.
        const Recorded before = recorded();
        auto widget = filledTab();
        SendForm form(widget.get());
        QVERIFY(form.send->isEnabled());
        QSignalSpy errors(widget.get(), &SendWidget::error);

        // Only the send runs in its place: the form was checked through the
        // stand-in runtime.
        QTemporaryDir bin(TestEnvironment::tempDir() + QStringLiteral("/interpreter-XXXXXX"));
        // The script is named python3 in a private directory, and the environment variable below
        // points at it.
        const QString script = bin.filePath(QStringLiteral("python3"));
        TestFiles::writeBytes(script, interpreter);
        // The owner must be able to run the script, or both rows would fail to start in the same
        // way.
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The variable is changed only here, after filledTab, so the form's earlier checks did not
        // use the script.
        EnvGuard python("VELMORA_WALLET_PYTHON");
        python.set(script);
        // The expected box depends on the row: a Warning when the outcome is unknown, and a
        // Critical box when nothing was sent.
        prompts->answer(PromptKind::Question, QMessageBox::Yes)
            .answer(unknown ? PromptKind::Warning : PromptKind::Critical);
        QVERIFY(sendAndWait(widget.get()));

        const FakePrompts::Shown& box = prompts->shown().last();
        // An unknown outcome emits no error signal and keeps Send disabled, so the same transfer
        // cannot go out twice by accident.
        if (unknown) {
            QCOMPARE(box.title, QStringLiteral("Transfer Status Unknown"));
            QCOMPARE(form.status->text(),
                     QStringLiteral("Transfer status unknown: check History before sending again."));
            QVERIFY(!form.send->isEnabled());
            QCOMPARE(errors.size(), 0);
        } else {
            QCOMPARE(box.title, QStringLiteral("Send Failed"));
            // The box starts with the bridge's own text and a blank line. Anything after that is
            // not checked.
            QVERIFY2(
                box.text.startsWith(QStringLiteral("Failed to start the Velmora wallet backend bridge.\n\n")),
                qPrintable(box.text));
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.at(0).at(0).toString(), box.text);
            QCOMPARE(form.status->text(), QStringLiteral("Transaction failed."));
            QVERIFY(form.send->isEnabled());
        }
        // In neither case does the tab record, reserve or track anything.
        QVERIFY(recorded() == before);
        // The form stays filled in both cases, sent-nothing and unknown alike.
        QCOMPARE(form.recipient->text(), Recipient);
    }

    // The runtime said yes and named its transfer: it is sent, whatever
    // word of the bridge's the answer also carries. Read as failed, it would
    // invite the user to pay again; read as unknown, it would go unrecorded.
    void successCarryingALocalFailureWordIsSent_data()
    {
        QTest::addColumn<QString>("word");
        // One row for each word the bridge can mark a failure with.
        for (const char* word :
             {"not_started", "no_interpreter", "timed_out", "answer_too_large", "invalid_response"})
            QTest::newRow(word) << QString::fromLatin1(word);
    }
    void successCarryingALocalFailureWordIsSent()
    {
        QFETCH(QString, word);
        // An error member that looks like a bridge failure of the given kind.
        const QJsonObject error{{"message", "Failed to start the Velmora wallet backend bridge."},
                                {"local_failure", word}};
        // The planned action lets the real send go through and adds the error member to its
        // answer, so the node holds a real transfer.
        knobs->plan(QStringLiteral("send_transaction"),
                    QJsonObject{{"action", "real_with"}, {"members", QJsonObject{{"error", error}}}});
        const int submittedBefore = rig->node.requestCount(QStringLiteral("tx.sendRawTransaction"));
        // The old prompts object is dropped first, so only one is ever installed.
        prompts.reset(); // before the next one installs itself
        auto* boxes = new LabelBehindBoxes;
        prompts.reset(boxes);
        auto widget = filledTab(QStringLiteral("1.25"));
        SendForm form(widget.get());
        // The status label is watched, so the test can read what it says while the Transaction
        // Sent box is up.
        boxes->label = form.status;
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        QSignalSpy errors(widget.get(), &SendWidget::error);
        prompts->answer(PromptKind::Question, QMessageBox::Yes).answer(PromptKind::Information);
        QVERIFY(sendAndWait(widget.get()));

        QCOMPARE(kindsOf(*prompts), (QStringList{shownEntry(PromptKind::Question, "Confirm Transaction"),
                                                 shownEntry(PromptKind::Information, "Transaction Sent")}));
        QCOMPARE(errors.size(), 0);
        QCOMPARE(sent.size(), 1);
        const QString hash = sent.at(0).at(0).toString();
        QCOMPARE(prompts->shown().last().text, hash);
        // While the box is up, the status line already names the hash it shows.
        QCOMPARE(boxes->seen.last(), QStringLiteral("Submitted: %1").arg(hash));
        // Exactly one transfer reached the node.
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")) - submittedBefore, 1);

        // The node's own transfer is what is recorded, reserved and followed.
        const WalletTx row = rig->db->getTransaction(hash);
        QCOMPARE(row.txid, hash);
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(row.rawTx, QCryptographicHash::Sha256).toHex()),
                 hash.mid(2));
        // Both reservations were posted for the node's hash.
        QCOMPARE(entriesOf(hash).size(), 2);
        QVERIFY(rig->monitor->trackedTransactions().contains(hash));
        // The hash is removed from the shared monitor, so later tests do not find it.
        rig->monitor->stopTracking(hash);
        QCOMPARE(QSettings().value(RecentKey).toStringList(), QStringList{Recipient});

        // The form is cleared for the next transfer: one more click sends nothing.
        QVERIFY(form.recipient->text().isEmpty());
        QVERIFY(!form.send->isEnabled());
        // Two tries follow: a click on the disabled button, then a direct call to the slot.
        // Neither may start a second send.
        form.send->click();
        QMetaObject::invokeMethod(widget.get(), "onSendClicked", Qt::DirectConnection);
        // The runtime count and the node count both stay at one.
        QCOMPARE(sendCalls(), 1);
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")) - submittedBefore, 1);
    }

    void withoutDatabaseOrMonitor_data()
    {
        QTest::addColumn<bool>("withDatabase");
        QTest::addColumn<bool>("withMonitor");
        QTest::newRow("no database") << false << true;
        QTest::newRow("no monitor") << true << false;
        QTest::newRow("neither") << false << false;
    }
    void withoutDatabaseOrMonitor()
    {
        QFETCH(bool, withDatabase);
        QFETCH(bool, withMonitor);
        // Each row gets its own hash: "0x0a" followed by the two flags. With the database and no
        // monitor that is "0x0a10". Rows therefore do not collide in the shared database.
        const QString hash = QStringLiteral("0x0a%1%2").arg(int(withDatabase)).arg(int(withMonitor));
        // The admitted answer makes the row MEMPOOL, so reservations are posted whenever a
        // database is present.
        knobs->plan(QStringLiteral("send_transaction"), answerWith({{"tx_hash", hash}, {"mempool_admitted", true}}));
        auto widget = filledTab(QStringLiteral("1.5"), withDatabase, withMonitor);
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        prompts->answer(PromptKind::Question, QMessageBox::Yes).answer(PromptKind::Information);
        QVERIFY(sendAndWait(widget.get()));

        QCOMPARE(sent.size(), 1);
        // A missing row reads back with an empty txid.
        QCOMPARE(rig->db->getTransaction(hash).txid.isEmpty(), !withDatabase);
        QCOMPARE(entriesOf(hash).size(), withDatabase ? 2 : 0);
        // The hash is tracked only when the tab was given the monitor.
        QCOMPARE(rig->monitor->trackedTransactions().contains(hash), withMonitor);
        if (withMonitor)
            rig->monitor->stopTracking(hash);
        // The recent recipients are saved even without a database or monitor.
        QCOMPARE(QSettings().value(RecentKey).toStringList(), QStringList{Recipient});
    }

    void recentRecipients_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // Ten distinct addresses that differ only in one letter, from a to j.
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << QStringLiteral("velm1old%1qqqqqqqqqq").arg(QChar(QLatin1Char('a' + i)));
        QTest::newRow("first") << QStringList() << QStringList{Recipient};
        // Duplicates are removed and the sent recipient moves to the front. The other entries keep
        // their order.
        QTest::newRow("already there moves to the front")
            << QStringList{ten.at(0), Recipient, ten.at(1), Recipient}
            << QStringList{Recipient, ten.at(0), ten.at(1)};
        // The list holds at most ten. The new recipient goes first and the tenth old entry is
        // dropped.
        QTest::newRow("eleventh drops the oldest") << ten << (QStringList{Recipient} + ten.mid(0, 9));
        // The comparison is exact, so the upper-case form stays as a separate entry behind the new
        // one.
        QTest::newRow("exact comparison") << QStringList{Recipient.toUpper()}
                                          << QStringList{Recipient, Recipient.toUpper()};
    }
    void recentRecipients()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        // Seeds the stored list before the tab is built, so the tab starts from it.
        QSettings().setValue(RecentKey, before);
        knobs->plan(QStringLiteral("send_transaction"), answerWith({{"tx_hash", "0x7ece"}}));
        // No database or monitor, so only the settings change.
        auto widget = filledTab(QStringLiteral("1"), false, false);
        prompts->answer(PromptKind::Question, QMessageBox::Yes).answer(PromptKind::Information);
        QVERIFY(sendAndWait(widget.get()));
        QCOMPARE(QSettings().value(RecentKey).toStringList(), after);
        // The completer offers them at once.
        SendForm form(widget.get());
        // The recipient's completer shows the list through a QStringListModel. A failed cast fails
        // the test.
        auto* model = qobject_cast<QStringListModel*>(form.recipient->completer()->model());
        QVERIFY(model);
        // The completer already has the new list without the tab being rebuilt.
        for (const QString& entry : after)
            QVERIFY2(model->stringList().contains(entry), qPrintable(entry));
    }

    // A click while the first one waits for the fee does nothing: one
    // transfer, recorded, reserved and tracked once. The fee is read before
    // the password box, so the cache expiring while that box is open costs
    // no wait and changes no fee.
    void clickDuringTheFeeWaitDoesNothing_data()
    {
        // When true, the cache expires from inside the password prompt. When false, it expires
        // before Send is pressed.
        QTest::addColumn<bool>("expireAtPasswordBox"); // else before the click
        // The per-gas fee the send must end up with.
        QTest::addColumn<qint64>("fee");
        // The wait is the fee read of the click.
        QTest::newRow("cache expired at the click") << false << qint64(7);
        // No read after the box; the wait is the form's reset as the outcome is handled.
        QTest::newRow("cache expiring at the password box") << true << qint64(SendRig::BaseFee);
    }
    void clickDuringTheFeeWaitDoesNothing()
    {
        QFETCH(bool, expireAtPasswordBox);
        QFETCH(qint64, fee);
        // The password gate gives the test a box that opens after the fee read and before the
        // confirmation.
        QVERIFY(WalletSecuritySettings::setTransferPassword(QStringLiteral("correct horse")));
        QSettings().setValue(QStringLiteral("WalletQt/security/requireTransferPassword"), true);

        auto widget = filledTab(QStringLiteral("1.25"));
        SendForm form(widget.get());
        QVERIFY(form.send->isEnabled());
        // The estimator created by the tab. Its cache is shortened and lengthened below.
        auto* estimator = widget->findChild<FeeEstimator*>();
        QVERIFY(estimator);
        // A zero cache forces the next fee read to go to the node. The node now asks 7 and holds
        // chain.getParams answers, so that read waits until it is released.
        const auto expire = [&] {
            estimator->setCacheDuration(0);
            rig->node.setMinGasPrice(7);
            rig->node.setHolding(QStringLiteral("chain.getParams"), true);
        };
        // In the first row the expiry happens before the click, so the click's own fee read is
        // held.
        if (!expireAtPasswordBox)
            expire();
        // This flag makes the password hook run expire at most once, and never in the row where it
        // has already run.
        bool expired = !expireAtPasswordBox;
        // The old prompts object is dropped first, so two are never installed at the same time.
        prompts.reset();
        prompts = std::make_unique<HookedPrompts>([&] {
            if (!expired) {
                expired = true;
                expire();
            }
        });
        const int submittedBefore = rig->node.requestCount(QStringLiteral("tx.sendRawTransaction"));
        // Kept so the end of the test can check that exactly one hash was added.
        const QList<QString> trackedBefore = rig->monitor->trackedTransactions();

        // Inside the wait: a click through the button (enabled by force, in
        // case it is not) and one straight into the slot, then the answer.
        int clicksDuringWait = 0;
        bool sendEnabledDuringWait = false;
        // Each held answer triggers this handler, queued to the widget's thread. The counter
        // therefore counts held answers, and the check of 1 later shows the send path held exactly
        // one.
        connect(
            &rig->node, &LocalNode::answerHeld, widget.get(),
            [&] {
                // Only the first held answer gets the extra clicks. Any later one would just be
                // released.
                if (clicksDuringWait++ == 0) {
                    // A long cache means the extra clicks cannot start a new fee read of their
                    // own.
                    estimator->setCacheDuration(60);
                    // Records whether the tab kept Send disabled during the wait, before the
                    // button is forced on.
                    sendEnabledDuringWait = form.send->isEnabled();
                    // Enabled by force so the click below really reaches the slot.
                    form.send->setEnabled(true);
                    QTest::mouseClick(form.send, Qt::LeftButton);
                    QMetaObject::invokeMethod(widget.get(), "onSendClicked", Qt::DirectConnection);
                }
                // Releasing here lets the first send continue with its fee.
                rig->node.setHolding(QStringLiteral("chain.getParams"), false);
                rig->node.releaseHeld();
            },
            Qt::QueuedConnection);

        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        // The three boxes of a single send. A second send would need answers that were not
        // scripted.
        prompts->answer(PromptKind::Text, QStringLiteral("correct horse"))
            .answer(PromptKind::Question, QMessageBox::Yes)
            .answer(PromptKind::Information);
        QTest::mouseClick(form.send, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([this] { return prompts->pending() == 0; }, SendTimeoutMs));
        QVERIFY(QTest::qWaitFor([&] { return !sent.isEmpty(); }, SendTimeoutMs));
        // Released again in case a held answer arrived after the handler last ran.
        rig->node.setHolding(QStringLiteral("chain.getParams"), false);
        rig->node.releaseHeld();
        // Restores the node's base price for the tests after this one.
        rig->node.setMinGasPrice(SendRig::BaseFee);

        QCOMPARE(clicksDuringWait, 1);
        // The tab had already disabled Send while it waited for the fee.
        QVERIFY(!sendEnabledDuringWait);
        QCOMPARE(kindsOf(*prompts), (QStringList{shownEntry(PromptKind::Text, "Transfer Password"),
                                                 shownEntry(PromptKind::Question, "Confirm Transaction"),
                                                 shownEntry(PromptKind::Information, "Transaction Sent")}));
        QCOMPARE(sent.size(), 1);
        const QString hash = sent.at(0).at(0).toString();
        QCOMPARE(sendCalls(), 1);
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")), submittedBefore + 1);
        // The confirmation shows the fee the send used: 0.000000007 VLM in the first row and
        // 0.000000005 VLM in the second.
        const QString feeText = AmountSpinBox::formatVlm(fee);
        QVERIFY2(prompts->shown().at(1).text.contains(QStringLiteral("Max fee per gas: %1 VLM").arg(feeText)),
                 qPrintable(prompts->shown().at(1).text));
        QCOMPARE(argsOfCalls(*knobs, QStringLiteral("send_transaction")).first().value("max_fee").toInteger(),
                 fee);
        QCOMPARE(rig->db->getTransaction(hash).txid, hash);
        const QString account = rig->sender.accountId;
        // The fee reservation is the fee times the gas limit, for example 7 × 21000 = 147000. The
        // amount reservation is 1.25 VLM, which is -1250000000.
        QCOMPARE(
            entriesOf(hash),
            (QStringList{QStringLiteral("%1:FEE_RESERVED:%2").arg(account).arg(-fee * SendWidget::GasLimit),
                         QStringLiteral("%1:PENDING_OUT:-1250000000").arg(account)}));
        // Hashes tracked before this test are removed from the list, so only this send's hash is
        // compared.
        QList<QString> tracked = rig->monitor->trackedTransactions();
        for (const QString& before : trackedBefore)
            tracked.removeOne(before);
        QCOMPARE(tracked, QList<QString>{hash});
        rig->monitor->stopTracking(hash);
    }

    // Log lines around the runtime's answer, in text or as objects without
    // "ok", do not turn a broadcast transfer into a failure.
    void answerAmongLogLinesIsASuccess_data()
    {
        // A line the runtime prints along with its answer.
        QTest::addColumn<QString>("logLine");
        QTest::newRow("text") << "INFO signing with the default key";
        // A JSON object without "ok", so it is not taken as the answer.
        QTest::newRow("structured") << R"({"level":"info","msg":"signing with the default key"})";
    }
    void answerAmongLogLinesIsASuccess()
    {
        QFETCH(QString, logLine);
        // The planned action adds this line to the runtime's output. The send itself still goes
        // through to the node.
        knobs->plan(QStringLiteral("send_transaction"), QJsonObject{{"action", "log_line"}, {"stdout", logLine}});
        auto widget = filledTab(QStringLiteral("1"));
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        prompts->answer(PromptKind::Question, QMessageBox::Yes).answer(PromptKind::Information);
        QVERIFY(sendAndWait(widget.get()));
        QCOMPARE(kindsOf(*prompts), (QStringList{shownEntry(PromptKind::Question, "Confirm Transaction"),
                                                 shownEntry(PromptKind::Information, "Transaction Sent")}));
        QCOMPARE(sent.size(), 1);
        const QString hash = sent.at(0).at(0).toString();
        QCOMPARE(rig->db->getTransaction(hash).txid, hash);
        // Treated as a normal send: recorded with both reservations and tracked.
        QCOMPARE(entriesOf(hash).size(), 2);
        QVERIFY(rig->monitor->trackedTransactions().contains(hash));
        rig->monitor->stopTracking(hash);
    }

    // The runtime ran but its answer cannot be read: the transfer may be at
    // the node. A warning, not a failure; the form stays and is held back.
    void unreadableAnswerIsAnUnknownOutcome_data()
    {
        // A planned runtime action that yields no usable answer.
        QTest::addColumn<QJsonObject>("fault");
        // How many transfers the node must have received for this row.
        QTest::addColumn<int>("broadcasts"); // transfers the node receives
        // In these first rows the runtime is replaced before it sends, so the node receives
        // nothing.
        QTest::newRow("not JSON") << QJsonObject{{"action", "garbage"}} << 0;
        QTest::newRow("a list") << QJsonObject{{"action", "array"}} << 0;
        QTest::newRow("nothing, a trace on standard error")
            << QJsonObject{{"action", "raw"}, {"stdout", ""}, {"stderr", "Traceback: connection reset"}} << 0;
        // Two answers: which one is meant cannot be told.
        QTest::newRow("two answers") << QJsonObject{
            {"action", "raw"},
            {"stdout", "{\"ok\":true,\"result\":{\"tx_hash\":\"0xabc\",\"status\":\"BROADCAST\"}}\n"
                       "{\"ok\":false}\n"}} << 0;
        // The runtime broadcasts and then prints no yes or no: only "ok":
        // false would say that nothing was sent.
        const auto broadcastThen = [](const char* printed) {
            return QJsonObject{{"action", "real_then_raw"}, {"stdout", printed}};
        };
        // Sends for real and then prints only this text. A log object is not an answer.
        QTest::newRow("broadcast, then a log object alone")
            << broadcastThen("{\"level\":\"info\",\"msg\":\"transaction submitted\"}\n") << 1;
        // A pretty-printed answer spread over several lines is not read as an answer.
        QTest::newRow("broadcast, then progress and a pretty-printed answer")
            << broadcastThen("{\"progress\":100}\n{\n  \"ok\": true,\n  \"result\": {\"tx_hash\": \"0xab\"}\n}\n")
            << 1;
        // "ok" must be the boolean true. The text "true" does not count.
        QTest::newRow("broadcast, then an answer whose ok is text")
            << broadcastThen("{\"ok\":\"true\",\"result\":{\"tx_hash\":\"0xab\"}}") << 1;
        // A success without a usable hash: the transfer went out, but
        // nothing names it to record, follow or look up.
        QTest::newRow("broadcast, then ok alone") << broadcastThen("{\"ok\":true}") << 1;
        QTest::newRow("broadcast, then ok with an empty result")
            << broadcastThen("{\"ok\":true,\"result\":{}}") << 1;
        QTest::newRow("broadcast, then ok with an empty hash")
            << broadcastThen("{\"ok\":true,\"result\":{\"tx_hash\":\"\",\"mempool_admitted\":true}}") << 1;
        // A hash must be text. The number 42 names nothing.
        QTest::newRow("broadcast, then ok with a hash that is no text")
            << broadcastThen("{\"ok\":true,\"result\":{\"tx_hash\":42}}") << 1;
        // A hash that is not in the node's form names nothing to record,
        // follow or look up either.
        const auto broadcastThenHash = [](const QString& hash) {
            // The JSON is printed compact, on one line, so the only thing wrong is the hash
            // itself.
            const QJsonObject answer{{"ok", true}, {"result", QJsonObject{{"tx_hash", hash}}}};
            return QJsonObject{
                {"action", "real_then_raw"},
                {"stdout", QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))}};
        };
        QTest::newRow("broadcast, then ok with a blank hash") << broadcastThenHash("   ") << 1;
        // A hash this long is refused, like the 129-digit row.
        QTest::newRow("broadcast, then ok with a 1 MiB hash")
            << broadcastThenHash(QStringLiteral("0x") + QString(1024 * 1024, QLatin1Char('a'))) << 1;
        QTest::newRow("broadcast, then ok with a hash that is not hex")
            << broadcastThenHash("0xnot-a-hash") << 1;
        QTest::newRow("broadcast, then ok with 0x alone") << broadcastThenHash("0x") << 1;
        // 129 hex digits is one more than the 128 the record test accepts.
        QTest::newRow("broadcast, then ok with one digit too many")
            << broadcastThenHash(QStringLiteral("0x") + QString(129, QLatin1Char('b'))) << 1;
    }
    void unreadableAnswerIsAnUnknownOutcome()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, broadcasts);
        knobs->plan(QStringLiteral("send_transaction"), fault);
        // Taken before the tab exists, for the final comparison.
        const Recorded before = recorded();
        // The change in this count is compared with the row's broadcasts column.
        const int submittedBefore = rig->node.requestCount(QStringLiteral("tx.sendRawTransaction"));
        // The old prompts object is dropped first, so only one is installed at a time.
        prompts.reset(); // before the next one installs itself
        auto* boxes = new LabelBehindBoxes;
        prompts.reset(boxes);
        auto widget = filledTab();
        SendForm form(widget.get());
        boxes->label = form.status;
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        // The unknown outcome shows a Warning, not a Critical box.
        prompts->answer(PromptKind::Question, QMessageBox::Yes).answer(PromptKind::Warning);
        QVERIFY(sendAndWait(widget.get()));
        // The status line already says it while the warning is up.
        QCOMPARE(boxes->seen.last(), QStringLiteral("Transfer status unknown: check History before sending again."));

        const FakePrompts::Shown& box = prompts->shown().last();
        QCOMPARE(box.kind, PromptKind::Warning);
        QCOMPARE(box.title, QStringLiteral("Transfer Status Unknown"));
        QCOMPARE(box.text,
                 QStringLiteral("The transfer may have been sent, but its outcome could not be read.\n\n"
                                "Check History before sending it again."));
        QCOMPARE(form.status->text(),
                 QStringLiteral("Transfer status unknown: check History before sending again."));
        // No transactionSent, because no hash is known.
        QCOMPARE(sent.size(), 0);
        // An unknown outcome records, reserves and tracks nothing.
        QVERIFY(recorded() == before);
        // The node received only the transfers the row's action let through.
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")) - submittedBefore, broadcasts);

        // The form is kept, and one more click does not send it again.
        QCOMPARE(form.recipient->text(), Recipient);
        QCOMPARE(form.amount->value(), qint64(1500000000));
        // The form is held back, so the same transfer cannot be sent twice by accident.
        QVERIFY(!form.send->isEnabled());
        form.send->click();
        // The slot is called directly as well, but the hold blocks it too and the counts stay the
        // same.
        QMetaObject::invokeMethod(widget.get(), "onSendClicked", Qt::DirectConnection);
        QCOMPARE(sendCalls(), 1);
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")) - submittedBefore, broadcasts);

        // Changing the transfer lifts the hold; changing it back keeps it lifted.
        form.typeAmount(QStringLiteral("1.6"));
        QVERIFY(form.send->isEnabled());
        // Going back to the held amount does not bring the hold back.
        form.typeAmount(QStringLiteral("1.5"));
        QVERIFY(form.send->isEnabled());
    }

    // Closing the tab waits for the running send; its outcome is not handled.
    void destroyedWhileSending()
    {
        // A planned answer, so the node receives nothing whatever happens to the tab.
        knobs->plan(QStringLiteral("send_transaction"), answerWith({{"tx_hash", "0xc105ed"}}));
        auto widget = filledTab(QStringLiteral("1"), true, true);
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        // Only the confirmation is scripted. The Transaction Sent box must never appear.
        prompts->answer(PromptKind::Question, QMessageBox::Yes);
        QTest::mouseClick(SendForm(widget.get()).send, Qt::LeftButton);
        // Still submitting, so the send is in flight when the tab is destroyed.
        QCOMPARE(SendForm(widget.get()).status->text(), QStringLiteral("Submitting transaction..."));
        widget.reset();
        // Gives any queued delivery of the outcome a chance to run, so the checks below would
        // catch one.
        QCoreApplication::processEvents();
        // The runtime was called once, so the send did run.
        QCOMPARE(sendCalls(), 1);
        // Only the confirmation was shown. No outcome box appeared after the tab was gone.
        QCOMPARE(prompts->shown().size(), 1);
        // The answer named 0xc105ed, but nothing was saved for it.
        QVERIFY(rig->db->getTransaction(QStringLiteral("0xc105ed")).txid.isEmpty());
        QVERIFY(!rig->monitor->trackedTransactions().contains(QStringLiteral("0xc105ed")));
    }
};

VELMORA_TEST_MAIN(SendWidgetSubmitTest)
#include "SendWidgetSubmitTest.moc"
