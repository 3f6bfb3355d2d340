// The receive tab: the account list and its placeholders, balances, copying,
// the QR cycle (debounce, one run at a time, stale results dropped, hidden
// tab) with a scripted service, and the real renderer end to end with saving.

#include "EngineTestSupport.h"
#include "FakePrompts.h"
#include "ScopedGuards.h"
#include "TestFiles.h"
#include "WidgetLookup.h"

#include "localnet/LocalNode.h"
#include "rpc/VelmoraRpcClient.h"
#include "transfers/ReceiveQrService.h"
#include "transfers/ReceiveWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcherBase>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Answers at once (or when the test opens the gate) with a plain image, and
// records what it was asked.
class ScriptedQrService : public ReceiveQrService
{
public:
    // Records the request under the lock, then counts it in entered before any wait and in
    // returned only after the answer is built, so a test can tell a run that has started but not
    // finished (entered ahead of returned). A blank or all-whitespace address goes to the base
    // service, so the tab shows that service's missing-address texts. Any other address gets
    // Success, the base service's payload and a plain black 512x512 image, with no real encoding.
    ReceiveQrResult generate(const ReceiveQrRequest& request) const override
    {
        {
            // generate may run on the tab's worker thread while lastRequest reads the list on the
            // test thread, so both take this lock.
            QMutexLocker locker(&lock);
            requests.append(request);
        }
        ++entered;
        // gated is read once per call, so clearing it later does not free a run already waiting.
        // Each gate.release() from the test lets exactly one waiting run through, because a
        // semaphore counts its releases.
        if (gated)
            gate.acquire();
        ReceiveQrResult result;
        if (request.address.trimmed().isEmpty()) {
            result = ReceiveQrService::generate(request);
        } else {
            result.status = ReceiveQrResult::Success;
            result.payload = buildPayload(request);
            // 512 is the pixelSize the tab asks for. The tests check that the tab shows this image
            // scaled to 220x220 but saves it at full size.
            result.image = QImage(512, 512, QImage::Format_RGB32);
            result.image.fill(Qt::black);
        }
        ++returned;
        return result;
    }

    // Gives a default-constructed request when generate has not been called yet, instead of
    // reading past an empty list.
    ReceiveQrRequest lastRequest() const
    {
        QMutexLocker locker(&lock);
        return requests.isEmpty() ? ReceiveQrRequest() : requests.last();
    }

    // Atomic because the test thread sets it while a worker thread may be reading it inside
    // generate.
    std::atomic<bool> gated{false};
    // Mutable, along with the counters and the request list, because generate is const but still
    // has to record calls and block.
    mutable QSemaphore gate;
    mutable std::atomic<int> entered{0};
    mutable std::atomic<int> returned{0};
    mutable QMutex lock;
    mutable QList<ReceiveQrRequest> requests;
};

// Takes the first QTimer that is a direct child of the tab. FindDirectChildrenOnly keeps out
// timers owned by nested widgets, so the tests rely on the debounce timer being the tab's own
// direct child.
QTimer* debounceTimer(QWidget& tab)
{
    return tab.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
}

// The tab's direct QFutureWatcherBase child tracks the generation that is running, and isRunning()
// tells whether a run is still under way.
QFutureWatcherBase* watcher(QWidget& tab)
{
    return tab.findChild<QFutureWatcherBase*>(QString(), Qt::FindDirectChildrenOnly);
}

// Idle: nothing running, nothing waiting on the timer.
bool settled(QWidget& tab)
{
    return !watcher(tab)->isRunning() && !debounceTimer(tab)->isActive();
}

// Start of the copy button's normal stylesheet, including its double space. copyAddress checks
// that the button begins with this text and returns to it exactly after the "Copied!" state.
const char* const normalCopyStyle = "QPushButton {  background-color: #1976D2;";

} // namespace

// init gives each test function a fresh EngineFixture and cleanup drops it, so no wallet state
// carries over from one test to the next.
class ReceiveWidgetTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<EngineFixture> fixture;

    // These helpers find the tab's widgets by object name through childNamed, so the tests depend
    // on those names and not on the layout.
    QComboBox* combo(QWidget& tab) { return childNamed<QComboBox>(tab, "receiveAccountCombo"); }
    QLabel* address(QWidget& tab) { return childNamed<QLabel>(tab, "receiveAddressLabel"); }
    QLabel* balance(QWidget& tab) { return childNamed<QLabel>(tab, "receiveBalanceLabel"); }
    QLabel* qr(QWidget& tab) { return childNamed<QLabel>(tab, "receiveQrCodeLabel"); }
    QLabel* status(QWidget& tab) { return childNamed<QLabel>(tab, "receiveQrStatusLabel"); }
    QPushButton* saveButton(QWidget& tab) { return childNamed<QPushButton>(tab, "receiveSaveQrButton"); }
    QPushButton* copyButton(QWidget& tab) { return childNamed<QPushButton>(tab, "receiveCopyButton"); }
    QLineEdit* amount(QWidget& tab) { return childNamed<QLineEdit>(tab, "receiveAmountEdit"); }
    QLineEdit* memo(QWidget& tab) { return childNamed<QLineEdit>(tab, "receiveMessageEdit"); }

private Q_SLOTS:
    // Registers Balance so it can be carried by queued signals, such as the tracker's
    // balanceUpdated.
    void initTestCase() { qRegisterMetaType<Balance>(); }

    void init() { fixture = std::make_unique<EngineFixture>(); }

    void cleanup() { fixture.reset(); }

    void placeholders_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("item");
        // "new" opens no store. "locked" opens a store with one account and then locks it, so its
        // placeholder comes from the lock and not from an empty list. "empty" opens a store with
        // no accounts.
        QTest::newRow("no store") << "new" << "(Wallet Unavailable)";
        QTest::newRow("locked") << "locked" << "(Wallet Locked)";
        QTest::newRow("no accounts") << "empty" << "(No Accounts)";
    }
    void placeholders()
    {
        QFETCH(QString, state);
        QFETCH(QString, item);

        WalletEngine engine(nullptr);
        if (state != QLatin1String("new"))
            fixture->openWithAccounts(
                engine, state == QLatin1String("locked") ? QStringList{QStringLiteral("A")} : QStringList{});
        if (state == QLatin1String("locked"))
            engine.lockWallet();

        ReceiveWidget tab(&engine, nullptr, nullptr); // the tab makes its own service
        QCOMPARE(combo(tab)->count(), 1);
        QCOMPARE(combo(tab)->itemText(0), item);
        // The placeholder is the only item and carries no account id, so the current data is
        // invalid and the combo stays disabled.
        QVERIFY(!combo(tab)->currentData().isValid());
        QVERIFY(!combo(tab)->isEnabled());
        QVERIFY(address(tab)->text().isEmpty());
        QVERIFY(balance(tab)->text().isEmpty());

        // Hidden, nothing is generated; shown, the service's missing-address texts appear.
        QVERIFY(!debounceTimer(tab)->isActive());
        QVERIFY(qr(tab)->text().isEmpty());
        tab.show();
        // QTRY because the text only appears after the debounce and a run on the tab's own
        // service. Before show() the label is still empty.
        QTRY_COMPARE(qr(tab)->text(), QStringLiteral("Select a wallet to generate a receive QR."));
        QCOMPARE(status(tab)->text(), QStringLiteral("The receive screen does not have an address to encode yet."));
        QVERIFY(!saveButton(tab)->isEnabled());
        // No wallet_qr call is recorded, because a blank address stops at the service's
        // missing-address result.
        QVERIFY(fixture->knobs.callsOf(QStringLiteral("wallet_qr")).isEmpty());
    }

    void accountList()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(
            engine, {QStringLiteral("Main"), QStringLiteral("Savings"), QStringLiteral("Spare")});
        const QList<WalletAccount> accounts = engine.listAccounts();
        QCOMPARE(accounts.size(), 3);
        // Makes the second account the default, so the check below shows the suffix follows the
        // default flag and not the list position. An empty returned id means the call failed, and
        // lastErrorOf gives the reason.
        QVERIFY2(!engine.setDefaultAccount(accounts.at(1).accountId).accountId.isEmpty(), qPrintable(lastErrorOf(engine)));

        auto service = std::make_shared<ScriptedQrService>();
        ReceiveWidget tab(&engine, nullptr, service);
        // Listed again after the default changed, so that each entry's isDefault flag is current.
        const QList<WalletAccount> listed = engine.listAccounts();
        QCOMPARE(combo(tab)->count(), listed.size());
        for (int i = 0; i < listed.size(); ++i) {
            const WalletAccount& a = listed.at(i);
            QCOMPARE(combo(tab)->itemText(i), a.isDefault ? a.label + QStringLiteral(" (Default)") : a.label);
            QCOMPARE(combo(tab)->itemData(i).toString(), a.accountId);
        }
        QVERIFY(combo(tab)->itemText(1).endsWith(QStringLiteral(" (Default)")));
        QVERIFY(combo(tab)->isEnabled());
        QCOMPARE(combo(tab)->currentIndex(), 0);
        QCOMPARE(address(tab)->text(), listed.at(0).address);
        // With no RPC client nothing has been polled. A zero amount shows as "0.0 VLM", while one
        // base unit shows as "0 VLM" (see balances_data).
        QCOMPARE(balance(tab)->text(), QStringLiteral("Balance: 0.0 VLM")); // not yet polled

        // The user picks an account.
        combo(tab)->setCurrentIndex(2);
        QCOMPARE(address(tab)->text(), listed.at(2).address);

        // A refresh keeps it, without a change signal of the combo.
        QSignalSpy changes(combo(tab), &QComboBox::currentIndexChanged);
        tab.refresh();
        QCOMPARE(combo(tab)->currentIndex(), 2);
        QCOMPARE(address(tab)->text(), listed.at(2).address);
        QVERIFY(changes.isEmpty());

        // Removing it (the engine's signal refreshes) falls back to the first.
        QVERIFY2(engine.removeAccount(listed.at(2).accountId), qPrintable(lastErrorOf(engine)));
        QCOMPARE(combo(tab)->count(), 2);
        QCOMPARE(combo(tab)->currentIndex(), 0);
        QCOMPARE(address(tab)->text(), listed.at(0).address);
        QVERIFY(changes.isEmpty());

        // Locking empties the tab at once.
        engine.lockWallet();
        QCOMPARE(combo(tab)->itemText(0), QStringLiteral("(Wallet Locked)"));
        QVERIFY(address(tab)->text().isEmpty());
        QVERIFY(balance(tab)->text().isEmpty());
    }

    // An account with an empty label shows as an empty item, or as the bare " (Default)" suffix if
    // it is the default.
    void accountWithoutLabel()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QString()});
        const QList<WalletAccount> listed = engine.listAccounts();
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed.first().label.isEmpty());
        ReceiveWidget tab(&engine, nullptr, std::make_shared<ScriptedQrService>());
        QCOMPARE(combo(tab)->itemText(0), listed.first().isDefault ? QStringLiteral(" (Default)") : QString());
    }

    void balances_data()
    {
        QTest::addColumn<quint64>("baseUnits");
        QTest::addColumn<QString>("text");
        // One VLM is 1e9 base units, so 1500000000 is 1.5. Trailing zeros are trimmed, so
        // 2000000000 shows as "2".
        QTest::newRow("1.5 VLM") << quint64(1500000000ULL) << "Balance: 1.5 VLM";
        QTest::newRow("exactly 2 VLM") << quint64(2000000000ULL) << "Balance: 2 VLM";
        // At or above 1 VLM six decimals are kept: 123.456789012 becomes 123.456789. Below 1 VLM
        // eight are kept: 0.001234567 becomes 0.00123457.
        QTest::newRow("six decimals from 1 VLM") << quint64(123456789012ULL) << "Balance: 123.456789 VLM";
        QTest::newRow("eight decimals below") << quint64(1234567ULL) << "Balance: 0.00123457 VLM";
        // 0.999999999 rounded to eight decimals is 1.00000000, which trims to "1". One base unit,
        // 0.000000001, rounds to 0.00000000 and trims to "0".
        QTest::newRow("rounds up to 1") << quint64(999999999ULL) << "Balance: 1 VLM";
        QTest::newRow("one base unit") << quint64(1ULL) << "Balance: 0 VLM";
        // Beyond the signed range the amount is still the one the node holds.
        QTest::newRow("2^63 base units")
            << quint64(9223372036854775808ULL) << "Balance: 9223372036.854776 VLM";
        QTest::newRow("the largest amount")
            << quint64(18446744073709551615ULL) << "Balance: 18446744073.709552 VLM";
    }
    void balances()
    {
        QFETCH(quint64, baseUnits);
        QFETCH(QString, text);

        // A local node answers the client's RPC calls, so refreshBalances reads the amount the
        // test set with setBalance.
        LocalNode node;
        QVERIFY(node.listen());
        VelmoraRpcClient client;
        client.setEndpoint(node.url());
        WalletEngine engine(&client);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        const QString addr = engine.listAccounts().first().address;

        ReceiveWidget tab(&engine, nullptr, std::make_shared<ScriptedQrService>());
        QTRY_COMPARE(engine.getBalance(addr).amount, quint64(0));
        QCOMPARE(balance(tab)->text(), QStringLiteral("Balance: 0.0 VLM"));

        node.setBalance(addr, baseUnits);
        engine.refreshBalances();
        // The new text reaches the tab through the tracker's update signal after the poll, so the
        // test waits with QTRY.
        QTRY_COMPARE(balance(tab)->text(), text);
    }

    void balanceOfAnotherAccountIgnored()
    {
        LocalNode node;
        QVERIFY(node.listen());
        VelmoraRpcClient client;
        client.setEndpoint(node.url());
        WalletEngine engine(&client);
        fixture->openWithAccounts(engine, {QStringLiteral("A"), QStringLiteral("B")});
        const QList<WalletAccount> listed = engine.listAccounts();
        ReceiveWidget tab(&engine, nullptr, std::make_shared<ScriptedQrService>());
        QCOMPARE(address(tab)->text(), listed.at(0).address);

        // The tracker learns a new amount without telling anyone.
        node.setBalance(listed.at(0).address, 5000000000ULL);
        {
            // Blocks the tracker's signals while it polls. The tab must then keep its old text,
            // which shows it updates only on a signal and never polls by itself.
            const QSignalBlocker quiet(engine.balanceTracker);
            engine.refreshBalances();
            QTRY_COMPARE(engine.getBalance(listed.at(0).address).amount, quint64(5000000000ULL));
        }
        QCOMPARE(balance(tab)->text(), QStringLiteral("Balance: 0.0 VLM"));

        Balance other;
        other.address = listed.at(1).address;
        other.amount = 9;
        // An update for the account that is not selected leaves the text unchanged.
        Q_EMIT engine.balanceTracker->balanceUpdated(other.address, other);
        QCOMPARE(balance(tab)->text(), QStringLiteral("Balance: 0.0 VLM"));

        // The chosen account's signal reads the tracker again (not the signal's value).
        Balance mine;
        mine.address = listed.at(0).address;
        mine.amount = 1;
        // The signal carries 1 base unit, but the tab shows 5 VLM. It reads the tracker's stored
        // 5000000000 for the selected address rather than the value in the signal.
        Q_EMIT engine.balanceTracker->balanceUpdated(mine.address, mine);
        QCOMPARE(balance(tab)->text(), QStringLiteral("Balance: 5 VLM"));

        // Locked, updates are ignored.
        engine.lockWallet();
        // After the lock the text stays empty even when an update arrives for the address that was
        // selected.
        Q_EMIT engine.balanceTracker->balanceUpdated(mine.address, mine);
        QVERIFY(balance(tab)->text().isEmpty());
    }

    void noBalanceTracker()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        BalanceTracker* tracker = engine.balanceTracker;
        // With no tracker the tab shows "N/A". The tab is destroyed inside the inner scope before
        // the tracker is put back, so the engine and the fixture tear down with their own tracker
        // again.
        engine.balanceTracker = nullptr;
        {
            ReceiveWidget tab(&engine, nullptr, std::make_shared<ScriptedQrService>());
            QCOMPARE(balance(tab)->text(), QStringLiteral("Balance: N/A"));
        }
        engine.balanceTracker = tracker;
    }

    void copyAddress()
    {
        WalletEngine engine(nullptr);
        ReceiveWidget empty(&engine, nullptr, std::make_shared<ScriptedQrService>());
        // The clipboard is seeded first, so a click on the tab with no accounts can be shown to
        // write nothing.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        copyButton(empty)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(copyButton(empty)->text(), QStringLiteral("Copy to Clipboard"));

        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        ReceiveWidget tab(&engine, nullptr, std::make_shared<ScriptedQrService>());
        const QString normalStyle = copyButton(tab)->styleSheet();
        QVERIFY(normalStyle.startsWith(QLatin1String(normalCopyStyle)));
        copyButton(tab)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), engine.listAccounts().first().address);
        QCOMPARE(copyButton(tab)->text(), QString::fromUtf8("\u2713 Copied!"));
        // The copied state switches the button to a different stylesheet. After a timed delay,
        // waited for here for up to 10 s, the label returns and the stylesheet is restored
        // exactly.
        QVERIFY(copyButton(tab)->styleSheet().contains(QLatin1String("#2E7D32")));
        QTRY_COMPARE_WITH_TIMEOUT(copyButton(tab)->text(), QStringLiteral("Copy to Clipboard"), 10000);
        QCOMPARE(copyButton(tab)->styleSheet(), normalStyle);
    }

    void editsAreDebounced()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        auto service = std::make_shared<ScriptedQrService>();
        ReceiveWidget tab(&engine, nullptr, service);
        // A hidden tab starts no generation at construction. The first run comes only after
        // show().
        QCOMPARE(service->entered.load(), 0); // hidden: nothing yet
        tab.show();
        QTRY_COMPARE(service->returned.load(), 1);
        QTRY_VERIFY(saveButton(tab)->isEnabled());
        QTRY_VERIFY(settled(tab));

        // Three edits in a row make one generation, of the last state.
        amount(tab)->setText(QStringLiteral("1"));
        // Save is turned off synchronously on the edit, so the button never offers the image of
        // the earlier state.
        QVERIFY(!saveButton(tab)->isEnabled()); // at once, before any new image
        amount(tab)->setText(QStringLiteral("12"));
        memo(tab)->setText(QStringLiteral("rent"));
        // The edits only restart the timer. entered stays at 1 until the timer fires, and then
        // exactly one more run is made with the last amount and memo.
        QVERIFY(debounceTimer(tab)->isActive());
        QCOMPARE(service->entered.load(), 1);
        QTRY_COMPARE(service->returned.load(), 2);
        QTRY_VERIFY(settled(tab));
        QCOMPARE(service->entered.load(), 2);
        const ReceiveQrRequest sent = service->lastRequest();
        QCOMPARE(sent.address, engine.listAccounts().first().address);
        QCOMPARE(sent.amount, QStringLiteral("12"));
        QCOMPARE(sent.memo, QStringLiteral("rent"));
        QCOMPARE(sent.pixelSize, 512);
        QTRY_VERIFY(saveButton(tab)->isEnabled());
        // The payload comes from the base service's buildPayload: "velmora:", then the address,
        // then the amount and memo as query parameters. It is shown as the tooltip of both the QR
        // label and the status label.
        const QString payload = "velmora:" + sent.address + "?amount=12&memo=rent";
        QCOMPARE(qr(tab)->toolTip(), payload);
        QCOMPARE(status(tab)->toolTip(), payload);
        QCOMPARE(status(tab)->text(), QStringLiteral("QR ready. Scan it or save it as a PNG from this screen."));
        QVERIFY(qr(tab)->text().isEmpty());
        // The 512x512 image from the service is shown scaled down to 220x220.
        QCOMPARE(qr(tab)->pixmap().size(), QSize(220, 220));
    }

    // Typed key by key, the amount stays as typed; the edit takes what the
    // QR service takes, and what it refuses is shown with the service's reason.
    void typedAmountStaysAsTyped_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("decimal comma") << "1,5" << false;
        QTest::newRow("group separator") << "1,000" << false;
        QTest::newRow("exponent") << "1e3" << false;
        QTest::newRow("leading dot") << ".5" << false;
        // Ten fractional digits are more than the nine the service takes (see the reason text in
        // invalidAmountShowsTheServiceText).
        QTest::newRow("tenth decimal") << "1.1234567891" << false;
        QTest::newRow("trailing dot") << "7." << true;
        // This is 18446744073709551615 base units, the largest quint64, and both the service and
        // the edit accept it.
        QTest::newRow("beyond 64 bits of base units") << "18446744073.709551615" << true;
    }
    void typedAmountStaysAsTyped()
    {
        QFETCH(QString, keys);
        QFETCH(bool, accepted);
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        ReceiveWidget tab(&engine, nullptr, nullptr);
        tab.show();
        // keyClicks types key by key, so the edit's checking runs on every key. The text still
        // matches the keys exactly, so no key was refused even for values the service rejects.
        QTest::keyClicks(amount(tab), keys);
        QCOMPARE(amount(tab)->text(), keys);
        bool serviceTakesIt = false;
        ReceiveQrService::normalizeAmount(keys, &serviceTakesIt);
        QCOMPARE(serviceTakesIt, accepted);
        // The edit's acceptable-input state must agree with normalizeAmount's ok flag on every
        // row. The normalized value itself is not used.
        QCOMPARE(amount(tab)->hasAcceptableInput(), accepted);
        if (!accepted) {
            QTRY_COMPARE(qr(tab)->text(), QStringLiteral("Enter a valid amount to include it in the QR."));
            QCOMPARE(amount(tab)->text(), keys);
        }
        QTRY_VERIFY(settled(tab));
    }

    void staleResultIsDropped()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        auto service = std::make_shared<ScriptedQrService>();
        // The first run blocks in generate until the test releases the gate, so the running state
        // can be inspected.
        service->gated = true;
        ReceiveWidget tab(&engine, nullptr, service);
        tab.show();
        QTRY_COMPARE(service->entered.load(), 1);
        QCOMPARE(qr(tab)->text(), QStringLiteral("Generating QR..."));
        QCOMPARE(status(tab)->text(), QStringLiteral("Rendering an velmora payment QR for the selected wallet."));

        // An edit while it runs: no timer, the result of the run is not shown.
        amount(tab)->setText(QStringLiteral("6"));
        QVERIFY(!debounceTimer(tab)->isActive());
        service->gate.release();
        // Releasing the gate ends the first run. Its result, made for the old amount, is dropped,
        // and a second run with amount 6 starts with no further edit.
        QTRY_COMPARE(service->entered.load(), 2); // the next run follows by itself
        QCOMPARE(service->lastRequest().amount, QStringLiteral("6"));
        QCOMPARE(qr(tab)->text(), QStringLiteral("Generating QR..."));
        // Still "Generating QR..." with no tooltip and Save off, which shows the result of the
        // first run was never displayed.
        QVERIFY(qr(tab)->toolTip().isEmpty());
        QVERIFY(!saveButton(tab)->isEnabled());

        service->gate.release();
        QTRY_VERIFY(saveButton(tab)->isEnabled());
        QVERIFY(qr(tab)->toolTip().endsWith(QStringLiteral("?amount=6")));
        QTRY_VERIFY(settled(tab));
        // Only two runs in all. The run that followed the edit did not start a third one.
        QCOMPARE(service->entered.load(), 2);
    }

    void hiddenTabWaitsUntilShown()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        auto service = std::make_shared<ScriptedQrService>();
        service->gated = true;
        ReceiveWidget tab(&engine, nullptr, service);
        tab.show();
        QTRY_COMPARE(service->entered.load(), 1);

        // Hidden while a run is blocked, then edited. The edit starts no timer because a run is
        // still under way.
        tab.hide();
        memo(tab)->setText(QStringLiteral("later"));
        QVERIFY(!debounceTimer(tab)->isActive());
        service->gate.release();
        QTRY_COMPARE(service->returned.load(), 1);
        // The stale result is dropped; the timer that follows finds the tab hidden.
        QTRY_VERIFY(settled(tab));
        // The first run returned, but no second run started, because the tab is hidden. The old
        // result is not shown either.
        QCOMPARE(service->entered.load(), 1);
        QCOMPARE(qr(tab)->text(), QStringLiteral("Generating QR..."));
        QVERIFY(!saveButton(tab)->isEnabled());

        // Cleared before show(), so the next run goes straight through without waiting on the
        // gate.
        service->gated = false;
        tab.show();
        // Showing the tab starts the debounce timer synchronously for the edit that was held back
        // while hidden.
        QVERIFY(debounceTimer(tab)->isActive());
        QTRY_COMPARE(service->returned.load(), 2);
        QCOMPARE(service->lastRequest().memo, QStringLiteral("later"));
        QTRY_VERIFY(saveButton(tab)->isEnabled());
    }

    void destroyedWhileRunning()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        auto service = std::make_shared<ScriptedQrService>();
        service->gated = true;
        auto* tab = new ReceiveWidget(&engine, nullptr, service);
        tab->show();
        QTRY_COMPARE(service->entered.load(), 1);

        // The gate opens from another thread once the destructor is under way.
        std::thread opener([service] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            service->gate.release();
        });
        delete tab;
        // When delete returns the run has already finished, so the destructor waited for it
        // instead of leaving it to finish after the tab is gone.
        QCOMPARE(service->returned.load(), 1); // the destructor waited for the run
        opener.join();
        QCoreApplication::processEvents(); // nothing is delivered to the gone tab
    }

    void invalidAmountShowsTheServiceText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("leading dot") << ".5"
                                     << "Amounts must have a digit before the dot, such as 0.5.";
        QTest::newRow("decimal comma")
            << "1,5"
            << "Amounts must be decimal VLM values with up to 9 fractional digits.";
    }
    void invalidAmountShowsTheServiceText()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        ReceiveWidget tab(&engine, nullptr, nullptr);
        tab.show();
        // setText here, not typed keys, so the refused text reaches the service and its reason is
        // shown as the status text.
        amount(tab)->setText(text);
        QTRY_COMPARE(qr(tab)->text(), QStringLiteral("Enter a valid amount to include it in the QR."));
        QCOMPARE(status(tab)->text(), reason);
        QVERIFY(!saveButton(tab)->isEnabled());
        QVERIFY(qr(tab)->toolTip().isEmpty());
    }

    // A null service makes the tab use its own renderer, so the image is a real code. The
    // fixture's wallet_qr record shows one call.
    void realCodeShownAndSaved()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("Main")});
        const QString addr = engine.listAccounts().first().address;
        // FakePrompts answers the tab's dialogs from a queue set with answer() and records each
        // one shown, in order.
        FakePrompts prompts;
        ReceiveWidget tab(&engine, nullptr, nullptr);
        tab.resize(640, 760);
        tab.show();
        amount(tab)->setText(QStringLiteral("2.5"));
        memo(tab)->setText(QStringLiteral("coffee & cake"));
        // The timeout is long because the real renderer works on the worker thread. The two edits
        // are coalesced, so one wallet_qr call is recorded.
        QTRY_VERIFY_WITH_TIMEOUT(saveButton(tab)->isEnabled(), 30000);
        // In the memo a space becomes %20 and "&" becomes %26, so the memo cannot break the query.
        QCOMPARE(qr(tab)->toolTip(), "velmora:" + addr + "?amount=2.5&memo=coffee%20%26%20cake");
        QCOMPARE(fixture->knobs.callsOf(QStringLiteral("wallet_qr")).size(), 1);

        // The shown code: dark finder corners, light quiet zone.
        const QImage shown = qr(tab)->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(220, 220));
        // The corner pixel is white, which is the light quiet zone around the code.
        QCOMPARE(qGray(shown.pixel(2, 2)), 255);
        int firstDark = -1;
        // Walks the diagonal from the top-left corner, within the first half of the 220 pixels, to
        // find where the top-left finder pattern starts.
        for (int i = 0; i < 110 && firstDark < 0; ++i) {
            if (qGray(shown.pixel(i, i)) < 128)
                firstDark = i;
        }
        QVERIFY(firstDark > 0);
        // The positions mirrored from firstDark, 219 - firstDark, must also be dark, where the
        // top-right and bottom-left finder patterns start.
        QVERIFY(qGray(shown.pixel(219 - firstDark, firstDark)) < 128);  // top-right finder
        QVERIFY(qGray(shown.pixel(firstDark, 219 - firstDark)) < 128);  // bottom-left finder
        // If the environment variable is set, a grab of the whole tab is saved to that path for a
        // visual check.
        const QString grabPath = qEnvironmentVariable("VELMORA_RECEIVE_GRAB");
        if (!grabPath.isEmpty())
            tab.grab().save(grabPath);

        // Cancelled: nothing written, nothing else asked.
        prompts.answer(PromptKind::SaveFile, QString());
        saveButton(tab)->click();
        QCOMPARE(prompts.shown().size(), 1);
        const FakePrompts::Shown asked = prompts.shown().first();
        QCOMPARE(asked.title, QStringLiteral("Save Receive QR"));
        // The suggested file is velmora-<first 12 characters of the address>.png in the home
        // folder. The filter arrives as informativeText.
        QCOMPARE(asked.text, QDir(QDir::homePath()).filePath("velmora-" + addr.left(12) + ".png"));
        QCOMPARE(asked.informativeText, QStringLiteral("PNG Images (*.png)"));
        QCOMPARE(saveButton(tab)->text(), QStringLiteral("Save QR as PNG"));

        // A regular file where the folder should be: a warning, Save stays on.
        TestFiles::writeBytes(fixture->path(QStringLiteral("blocker")), "x");
        prompts.answer(PromptKind::SaveFile, fixture->path(QStringLiteral("blocker/qr.png")));
        prompts.answer(PromptKind::Warning);
        saveButton(tab)->click();
        QCOMPARE(prompts.shown().size(), 3);
        QCOMPARE(prompts.shown().at(2).kind, PromptKind::Warning);
        QCOMPARE(prompts.shown().at(2).title, QStringLiteral("Save QR Failed"));
        QVERIFY(!prompts.shown().at(2).text.isEmpty());
        QVERIFY(saveButton(tab)->isEnabled());
        QCOMPARE(saveButton(tab)->text(), QStringLiteral("Save QR as PNG"));

        // Saved: the full-size image.
        const QString target = fixture->path(QStringLiteral("out/qr.png"));
        QVERIFY(QDir().mkpath(fixture->path(QStringLiteral("out"))));
        prompts.answer(PromptKind::SaveFile, target);
        saveButton(tab)->click();
        // Every queued answer was used, so this save asked exactly one question and showed no
        // warning.
        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(saveButton(tab)->text(), QString::fromUtf8("\u2713 Saved!"));
        QImage saved;
        QVERIFY(saved.load(target, "PNG"));
        // The file holds the full 512x512 image, not the 220x220 one shown on screen.
        QCOMPARE(saved.size(), QSize(512, 512));
        QTRY_COMPARE_WITH_TIMEOUT(saveButton(tab)->text(), QStringLiteral("Save QR as PNG"), 10000);
    }

    void saveDoesNothingWithoutImage()
    {
        // Once the address is gone the image is too: Save is off and its slot asks nothing.
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        FakePrompts prompts;
        auto service = std::make_shared<ScriptedQrService>();
        ReceiveWidget tab(&engine, nullptr, service);
        tab.show();
        QTRY_VERIFY(saveButton(tab)->isEnabled());
        engine.lockWallet();
        // Locking empties the address and turns Save off at once, before the new missing-address
        // result arrives.
        QVERIFY(!saveButton(tab)->isEnabled());
        QTRY_VERIFY(settled(tab));
        QTRY_COMPARE(qr(tab)->text(), QStringLiteral("Select a wallet to generate a receive QR."));
        // Calling the slot directly, past the disabled button, shows that with no image it returns
        // without opening any dialog.
        QVERIFY(QMetaObject::invokeMethod(&tab, "onSaveQrClicked"));
        QVERIFY(prompts.shown().isEmpty());
    }
};

VELMORA_TEST_MAIN(ReceiveWidgetTest)
#include "ReceiveWidgetTest.moc"
