// The contracts tab against a real engine, the stand-in runtime and a local
// node: the method list, refusals, the requests of reads and writes, their
// outcomes, the recent-contracts list and destruction with work running.

#include "BackgroundWait.h"
#include "ScreenEngineRig.h"
#include "WidgetLookup.h"

#include "rpc/BoundedText.h"
#include "transfers/ContractInteractionWidget.h"
#include "transfers/SubmissionOutcome.h"
#include "wallet/WalletSecuritySettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <tuple>

namespace {

// Two fixed addresses. kOtherContract serves as a second saved contract and as the raw-mode target
// in readsThroughTheRuntime.
const QString kContract = QStringLiteral("velm1qpzry9x8gf2tvdw0");
const QString kOtherContract = QStringLiteral("velm1s3jn54khce6mua7l");

// The ABI has four entries: a typed function, an event, an entry with no type and another typed
// function. The method list keeps the three that are not of another type, so "total" sits at index
// 1, which readRequests picks by index.
const QByteArray kAbi = R"([
  {"type": "function", "name": "balanceOf", "inputs": [{"name": "who", "type": "address"}],
   "outputs": [{"type": "uint256"}]},
  {"type": "event", "name": "Transfer"},
  {"name": "total", "inputs": [], "outputs": [{"type": "uint64"}, {"type": "bool"}]},
  {"type": "function", "name": "setLabel", "inputs": [{"name": "text", "type": "string"}]}
])";

// Shaped as the runtime's success envelope. When it is planned as printed output, the widget shows
// only the inner result, pretty-printed.
QJsonObject okAnswer(const QJsonObject& result)
{
    return QJsonObject{{"ok", true}, {"result", result}};
}

// Reads the key the widget writes, in the private config folder, through the application names set
// up in main.
QStringList recentContracts()
{
    return QSettings().value(QStringLiteral("WalletQt/recentContracts")).toStringList();
}

// A distinct valid address per number.
QString contractNumber(int n)
{
    // Character i of the tail has index (7n + i(n+3)) mod 32 in the 32-character alphabet. For n =
    // 0 the indices run 0, 3, 6, … and for n = 1 they run 7, 11, 15, …, so each n gives its own
    // tail. recentList checks that the ten tails differ.
    static const QString alphabet = QStringLiteral("qpzry9x8gf2tvdw0s3jn54khce6mua7l");
    QString tail;
    for (int i = 0; i < 12; ++i)
        tail += alphabet.at((n * 7 + i * (n + 3)) % alphabet.size());
    return QStringLiteral("velm1") + tail;
}

using Setup = std::function<void(ContractInteractionWidget&)>;

} // namespace

// Registers the setup callable so that data rows can carry a form-filling step as a QTest column.
Q_DECLARE_METATYPE(Setup)

class ContractInteractionWidgetTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenEngineRig> rig;
    // Scripted answers for the boxes and dialogs the widget opens. cleanup fails the test when any
    // queued answer was not used.
    std::unique_ptr<FakePrompts> prompts;

    // Gives the request each logged call of op carried, taken from the rig's knobs. writeRequests
    // strips endpoint fields from these before comparing.
    const QList<QJsonObject> callsOf(const QString& op) const { return argsOfCalls(rig->knobs, op); }

    void fillAbiForm(ContractInteractionWidget& widget, const QString& address, const QByteArray& abi,
                     const QString& method, const QString& args)
    {
        childNamed<QLineEdit>(widget, "addressEdit")->setText(address);
        childNamed<QPlainTextEdit>(widget, "abiEdit")->setPlainText(QString::fromUtf8(abi));
        QComboBox* methods = childNamed<QComboBox>(widget, "methodCombo");
        // Setting the ABI text refills the method combo, so the method is looked up only after
        // that. An empty method keeps whatever the combo selected on its own.
        if (!method.isEmpty()) {
            const int index = methods->findText(method);
            // A method missing from the parsed list fails here, instead of letting the test go on
            // with another method selected.
            QVERIFY2(index >= 0, qPrintable(method));
            methods->setCurrentIndex(index);
        }
        childNamed<QPlainTextEdit>(widget, "argsEdit")->setPlainText(args);
    }

    void fillRawForm(ContractInteractionWidget& widget, const QString& address, const QString& payload)
    {
        // The address field is the one ABI mode uses too; only the payload has a raw-mode field of
        // its own.
        childNamed<QCheckBox>(widget, "rawModeCheck")->setChecked(true);
        childNamed<QLineEdit>(widget, "addressEdit")->setText(address);
        childNamed<QLineEdit>(widget, "rawPayloadEdit")->setText(payload);
    }

    // One write that reaches the node, in either form.
    void fillLabelWrite(ContractInteractionWidget& widget, bool raw)
    {
        // Both forms target kContract, so tests can run the same write in ABI and raw form and
        // compare how each is handled.
        if (raw)
            fillRawForm(widget, kContract, QStringLiteral("0x0102"));
        else
            fillAbiForm(widget, kContract, kAbi, QStringLiteral("setLabel"), QStringLiteral("{\"text\": \"hi\"}"));
    }

    // Clicks a button and waits until that kind of request has finished and been handled.
    void clickAndWait(ContractInteractionWidget& widget, const char* button)
    {
        // Only the exact name "readButton" selects the read watcher; any other button waits on the
        // write watcher.
        const bool read = QByteArray(button) == "readButton";
        // The watcher is taken before the click, so the checks below follow the run this click
        // starts.
        QFutureWatcherBase* watcher = watcherOf(widget, read);
        childNamed<QPushButton>(widget, button)->click();
        // A click refused before any work starts leaves the watcher idle, and this check fails
        // instead of waiting for the full timeout.
        QVERIFY(watcher->isRunning());
        // 60 seconds leaves room for a runtime child process and the local node to answer.
        QVERIFY(awaitFinished(*watcher, 60000));
    }

    // The read watcher, then the write watcher, in the order they were made.
    QFutureWatcherBase* watcherOf(ContractInteractionWidget& widget, bool read)
    {
        // Relies on the widget having exactly two watchers, the read one created first.
        // findChildren returns them in creation order.
        const QList<QFutureWatcherBase*> watchers = widget.findChildren<QFutureWatcherBase*>();
        // Any other count ends the program, since a wrongly picked watcher would make every wait
        // meaningless.
        if (watchers.size() != 2)
            qFatal("expected two watchers");
        return read ? watchers.at(0) : watchers.at(1);
    }

    QFutureWatcher<SubmissionOutcome>* writeWatcherOf(ContractInteractionWidget& widget)
    {
        // The cast proves the write watcher yields a SubmissionOutcome, which
        // destructionWaitsForRunningWrite reads from its future.
        auto* watcher = dynamic_cast<QFutureWatcher<SubmissionOutcome>*>(watcherOf(widget, false));
        if (!watcher)
            qFatal("the write watcher carries no outcome");
        return watcher;
    }

    QString output(ContractInteractionWidget& widget)
    {
        return childNamed<QPlainTextEdit>(widget, "outputEdit")->toPlainText();
    }

    // What the settle timer does once the user stops editing.
    static void settlePreview(ContractInteractionWidget& widget)
    {
        // Calls the widget's slot by name through the meta-object. The direct connection runs it
        // before this returns, so tests need not wait for the settle timer.
        QMetaObject::invokeMethod(&widget, "runPreview", Qt::DirectConnection);
    }

private Q_SLOTS:
    void init()
    {
        // Each test function gets a fresh rig and prompt script. The accounts are opened as Main
        // then Ops, so accounts.at(1) is Ops everywhere below.
        rig = std::make_unique<ScreenEngineRig>();
        prompts = std::make_unique<FakePrompts>();
        rig->open({QStringLiteral("Main"), QStringLiteral("Ops")}, 50 * kVlm);
    }

    void cleanup()
    {
        // Timers owned directly by the application object are deleted first, so none can fire
        // after the rig they would use is gone.
        qDeleteAll(qApp->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly));
        // The count of unused answers is taken first and compared last, so the rig is torn down
        // even when that comparison fails.
        const int unused = prompts ? prompts->pending() : 0;
        prompts.reset();
        rig.reset();
        QCOMPARE(unused, 0);
    }

    void form()
    {
        // Seeded before the widget is built, because the saved combo is filled once at
        // construction, as recentList shows.
        QSettings().setValue(QStringLiteral("WalletQt/recentContracts"),
                             QStringList{kOtherContract, kContract});
        ContractInteractionWidget widget(&rig->engine, nullptr);

        QComboBox* saved = childNamed<QComboBox>(widget, "savedCombo");
        // The heading item comes first and carries empty data, as the next line checks.
        QCOMPARE(comboTexts(saved), (QStringList{"Recent Contracts", kOtherContract, kContract}));
        QCOMPARE(saved->itemData(0).toString(), QString());
        QComboBox* wallets = childNamed<QComboBox>(widget, "walletCombo");
        QCOMPARE(comboTexts(wallets), (QStringList{"Main", "Ops"}));
        // Each wallet item carries its account's address as data, and the requests below take
        // their sender from it.
        QCOMPARE(wallets->itemData(1).toString(), rig->accounts.at(1).address);
        QCOMPARE(childNamed<QLineEdit>(widget, "chainIdEdit")->text(), QStringLiteral("1"));
        QVERIFY(childNamed<QPlainTextEdit>(widget, "outputEdit")->isReadOnly());
        QCOMPARE(childNamed<QPlainTextEdit>(widget, "abiEdit")->height(), 140);
        QCOMPARE(childNamed<QPlainTextEdit>(widget, "argsEdit")->height(), 90);
        QCOMPARE(childNamed<QPlainTextEdit>(widget, "abiEdit")->placeholderText(),
                 QStringLiteral("{\"abi\": [...]} or [...]"));
        QCOMPARE(childNamed<QPlainTextEdit>(widget, "argsEdit")->placeholderText(),
                 QStringLiteral("[] or {\"arg\": value}"));

        // Picking a saved contract fills the address; the heading item leaves it.
        QLineEdit* address = childNamed<QLineEdit>(widget, "addressEdit");
        saved->setCurrentIndex(2);
        QCOMPARE(address->text(), kContract);
        // Choosing index 0, the heading with empty data, leaves the address as it was.
        saved->setCurrentIndex(0);
        QCOMPARE(address->text(), kContract);

        // Signing wallets follow the accounts and keep the chosen one.
        wallets->setCurrentIndex(1);
        const WalletAccount added = rig->engine.createAccount(QStringLiteral("Third"), 4099);
        QVERIFY(!added.accountId.isEmpty());
        QCOMPARE(comboTexts(wallets), (QStringList{"Main", "Ops", "Third"}));
        // The selection is kept by the chosen item's address, so adding Third leaves Ops selected.
        QCOMPARE(wallets->currentData().toString(), rig->accounts.at(1).address);
        QVERIFY(rig->engine.removeAccount(rig->accounts.at(1).accountId));
        QCOMPARE(comboTexts(wallets), (QStringList{"Main", "Third"}));
        // Removing the chosen account drops its item, and the selection falls back to index 0.
        QCOMPARE(wallets->currentIndex(), 0);
    }

    void methodList_data()
    {
        QTest::addColumn<QByteArray>("abi");
        QTest::addColumn<QStringList>("methods");

        QTest::newRow("list: functions only, untyped entry included")
            << kAbi << QStringList{"balanceOf", "total", "setLabel"};
        QTest::newRow("object holding the list")
            << QByteArray(R"({"abi": [{"type": "function", "name": "f"}]})") << QStringList{"f"};
        QTest::newRow("object without abi") << QByteArray(R"({"name": "f"})") << QStringList{};
        QTest::newRow("abi that is not a list") << QByteArray(R"({"abi": {"name": "f"}})") << QStringList{};
        // The type must be exactly "function". "Function" with a capital is dropped, while a
        // non-string type such as 5 is kept like a missing one. Each duplicate name gets its own
        // item.
        QTest::newRow("capital Function skipped, repeats kept")
            << QByteArray(
                   R"([{"type": "Function", "name": "a"}, {"name": "b"}, {"name": "b"}, {"type": 5, "name": "c"}])")
            << QStringList{"b", "b", "c"};
        // A non-object entry yields an item with an empty name, while a typed non-function entry,
        // the constructor, yields none.
        QTest::newRow("non-object entry is an unnamed function")
            << QByteArray(R"([7, {"type": "constructor"}])") << QStringList{""};
        // Unparsable, blank or scalar ABI text leaves the combo empty.
        QTest::newRow("not JSON") << QByteArray("[{") << QStringList{};
        QTest::newRow("blank") << QByteArray("  \n ") << QStringList{};
        QTest::newRow("scalar") << QByteArray("42") << QStringList{};
    }
    void methodList()
    {
        QFETCH(QByteArray, abi);
        QFETCH(QStringList, methods);

        ContractInteractionWidget widget(&rig->engine, nullptr);
        childNamed<QPlainTextEdit>(widget, "abiEdit")->setPlainText(QString::fromUtf8(abi));
        QCOMPARE(comboTexts(childNamed<QComboBox>(widget, "methodCombo")), methods);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("abi");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        const QString missing = QStringLiteral("Missing Address");
        const QString missingText = QStringLiteral("Enter a contract address.");
        const QString badAbi = QStringLiteral("Invalid ABI");
        const QString badAbiText = QStringLiteral("Provide a valid ABI and select a method.");
        const QString badArgs = QStringLiteral("Invalid Arguments");
        const QString badArgsText = QStringLiteral("Arguments must be valid JSON.");
        // Every refusal is tried for both buttons, giving 12 rows.
        for (const QString& button : {QStringLiteral("readButton"), QStringLiteral("writeButton")}) {
            const QByteArray b = button.toUtf8();
            // An address of only blanks counts as missing, so the address is trimmed before it is
            // checked.
            QTest::newRow(b + ": blank address, ABI mode")
                << button << false << "   " << kAbi << "[]" << missing << missingText;
            // In raw mode the ABI and arguments are not looked at; only the address is refused.
            QTest::newRow(b + ": empty address, raw mode")
                << button << true << "" << QByteArray() << "" << missing << missingText;
            QTest::newRow(b + ": ABI object without abi")
                << button << false << kContract << QByteArray(R"({"x": 1})") << "[]" << badAbi << badAbiText;
            QTest::newRow(b + ": ABI not JSON")
                << button << false << kContract << QByteArray("[{") << "[]" << badAbi << badAbiText;
            // Blank arguments are refused as invalid JSON. Empty arguments, by contrast, become an
            // empty list, as readRequests shows.
            QTest::newRow(b + ": arguments of blanks")
                << button << false << kContract << kAbi << "   " << badArgs << badArgsText;
            QTest::newRow(b + ": arguments not JSON")
                << button << false << kContract << kAbi << "[1," << badArgs << badArgsText;
        }
    }
    void refusals()
    {
        QFETCH(QString, button);
        QFETCH(bool, raw);
        QFETCH(QString, address);
        QFETCH(QByteArray, abi);
        QFETCH(QString, args);
        QFETCH(QString, title);
        QFETCH(QString, text);

        ContractInteractionWidget widget(&rig->engine, nullptr);
        // In the ABI case no method is named, so the first listed method stays selected.
        if (raw)
            fillRawForm(widget, address, QStringLiteral("0xab"));
        else
            fillAbiForm(widget, address, abi, QString(), args);
        // Calls made while building and filling the widget are cleared, so the check below sees
        // only what the click started.
        rig->knobs.clearCalls();

        // One Ok answer is queued for the expected warning. cleanup fails the test if the warning
        // never came and the answer went unused.
        prompts->answer(PromptKind::Warning, QMessageBox::Ok);
        childNamed<QPushButton>(widget, qPrintable(button))->click();

        QCOMPARE(prompts->shown().size(), 1);
        QCOMPARE(prompts->shown().first().kind, PromptKind::Warning);
        QCOMPARE(prompts->shown().first().title, title);
        QCOMPARE(prompts->shown().first().text, text);
        // The refusal comes before any work starts: neither watcher runs, no runtime operation is
        // logged and no contract is remembered.
        QVERIFY(!watcherOf(widget, true)->isRunning());
        QVERIFY(!watcherOf(widget, false)->isRunning());
        QVERIFY2(rig->knobs.ops().isEmpty(), qPrintable(rig->knobs.ops().join(',')));
        QVERIFY(recentContracts().isEmpty());
    }

    // The read requests as the runtime receives them.
    void readRequests_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("expected"); // "<Ops>" stands for that account's address

        const QJsonArray abi = QJsonDocument::fromJson(kAbi).array();
        // Fills an ABI-mode form with a blank-padded address, method index 1 ("total" in kAbi),
        // the given arguments and chain text, and the Ops wallet.
        auto abiRead = [](const QString& chain, const QString& args) {
            return Setup([chain, args](ContractInteractionWidget& w) {
                childNamed<QLineEdit>(w, "addressEdit")
                    ->setText(QStringLiteral("  ") + kContract + QStringLiteral(" "));
                childNamed<QPlainTextEdit>(w, "abiEdit")->setPlainText(QString::fromUtf8(kAbi));
                childNamed<QComboBox>(w, "methodCombo")->setCurrentIndex(1);
                childNamed<QPlainTextEdit>(w, "argsEdit")->setPlainText(args);
                childNamed<QLineEdit>(w, "chainIdEdit")->setText(chain);
                childNamed<QComboBox>(w, "walletCombo")->setCurrentIndex(1);
            });
        };
        // The request expected for that form. The "<Ops>" sender is replaced by the real address
        // in readRequests, since addresses are known only from the rig.
        auto expectedRead = [abi](int chain, const QJsonValue& args) {
            return QJsonObject{{"chain_id", chain}, {"contract_address", kContract},
                               {"abi", abi},        {"method", "total"},
                               {"args", args},      {"sender", "<Ops>"}};
        };
        QTest::newRow("empty arguments are an empty list")
            << abiRead("1", "") << "contract_read" << expectedRead(1, QJsonArray());
        QTest::newRow("arguments object, chain id trimmed")
            << abiRead(" 7 ", R"({"n": 2})") << "contract_read" << expectedRead(7, QJsonObject{{"n", 2}});
        // The chain text is read as a trimmed decimal. Hexadecimal, letters and values beyond a
        // signed 32-bit integer give 0, and a minus sign is kept. For example, 3000000000 exceeds
        // 2147483647 and becomes 0.
        QTest::newRow("hexadecimal chain id is 0")
            << abiRead("0x1A", "[]") << "contract_read" << expectedRead(0, QJsonArray());
        QTest::newRow("letters are 0")
            << abiRead("one", "[]") << "contract_read" << expectedRead(0, QJsonArray());
        QTest::newRow("beyond 32 bits is 0")
            << abiRead("3000000000", "[]") << "contract_read" << expectedRead(0, QJsonArray());
        QTest::newRow("negative as it is")
            << abiRead("-5", "[]") << "contract_read" << expectedRead(-5, QJsonArray());
        // From an object-form ABI only its abi list is sent; other keys such as version are
        // dropped. With a single method the combo picks f, and the empty arguments become an empty
        // list.
        QTest::newRow("ABI given as an object") << Setup([](ContractInteractionWidget& w) {
            childNamed<QLineEdit>(w, "addressEdit")->setText(kContract);
            childNamed<QPlainTextEdit>(w, "abiEdit")
                ->setPlainText(R"({"abi": [{"name": "f"}], "version": 2})");
            childNamed<QComboBox>(w, "walletCombo")->setCurrentIndex(1);
        }) << "contract_read" << QJsonObject{{"chain_id", 1},
                                             {"contract_address", kContract},
                                             {"abi", QJsonArray{QJsonObject{{"name", "f"}}}},
                                             {"method", "f"},
                                             {"args", QJsonArray()},
                                             {"sender", "<Ops>"}};
        // A raw read sends only the address, the payload trimmed at both ends and the sender.
        // Inner blanks and letter case of the payload are kept.
        QTest::newRow("raw, payload trimmed")
            << Setup([](ContractInteractionWidget& w) {
                   childNamed<QCheckBox>(w, "rawModeCheck")->setChecked(true);
                   childNamed<QLineEdit>(w, "addressEdit")->setText(kContract);
                   childNamed<QLineEdit>(w, "rawPayloadEdit")->setText(QStringLiteral(" 0xDEAD beef "));
                   childNamed<QComboBox>(w, "walletCombo")->setCurrentIndex(1);
               })
            << "raw_contract_read"
            << QJsonObject{{"contract_address", kContract}, {"data_hex", "0xDEAD beef"}, {"sender", "<Ops>"}};
        // With no wallet chosen, the first account, Main, is the sender, and an empty payload is
        // sent as an empty string.
        QTest::newRow("raw, empty payload")
            << Setup([](ContractInteractionWidget& w) {
                   childNamed<QCheckBox>(w, "rawModeCheck")->setChecked(true);
                   childNamed<QLineEdit>(w, "addressEdit")->setText(kContract);
               })
            << "raw_contract_read"
            << QJsonObject{{"contract_address", kContract}, {"data_hex", ""}, {"sender", "<Main>"}};
    }
    void readRequests()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, op);
        QFETCH(QJsonObject, expected);

        const QJsonObject answer{{"value", 99}};
        // The answer is planned as printed output, so the runtime returns it without doing the
        // read.
        rig->knobs.plan(op, Fault::raw(okAnswer(answer)));
        ContractInteractionWidget widget(&rig->engine, nullptr);
        setup(widget);
        // The placeholder is turned into a real account address here, because the data rows are
        // built without the rig's accounts.
        expected.insert("sender", expected.value("sender") == QJsonValue("<Ops>")
                                      ? rig->accounts.at(1).address
                                      : rig->accounts.at(0).address);
        // Clearing after setup leaves only what the click sends, so the check below can show that
        // no preview or other operation ran.
        rig->knobs.clearCalls();

        clickAndWait(widget, "readButton");

        const QList<QJsonObject> sent = rig->requestsOf(op);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first(), expected);
        QCOMPARE(rig->knobs.ops(), QStringList{op}); // no preview, no other operation
        // The output is the result object in QJsonDocument's indented form.
        QCOMPARE(output(widget), QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Indented)));
        QCOMPARE(recentContracts(), QStringList{kContract});
        QVERIFY(prompts->shown().isEmpty());
    }

    // The runtime's own reads, and the preview that runs while editing.
    void readsThroughTheRuntime()
    {
        ContractInteractionWidget widget(&rig->engine, nullptr);
        // The size matters only for the screenshot grabbed below.
        widget.resize(760, 720);
        fillAbiForm(widget, kContract, kAbi, QStringLiteral("balanceOf"),
                    QStringLiteral("[\"%1\"]").arg(rig->accounts.at(0).address));

        QJsonObject previewQuery{{"contract_address", kContract},
                                 {"abi", QJsonDocument::fromJson(kAbi).array()},
                                 {"method", "balanceOf"},
                                 {"args", QJsonArray{rig->accounts.at(0).address}}};
        // The engine computes the payload directly, giving the value the widget's preview has to
        // show.
        const QString payload = rig->engine.previewContractCall(previewQuery).value("payload").toString();
        QVERIFY(payload.startsWith("0x"));
        settlePreview(widget);
        // A preview is shown as a heading line followed by the payload.
        QCOMPARE(output(widget), QStringLiteral("Calldata preview:\n") + payload);

        clickAndWait(widget, "readButton");
        // A read's output is the runtime's JSON. Here it carries the method, the payload and a
        // result of one number.
        const QJsonObject shown = QJsonDocument::fromJson(output(widget).toUtf8()).object();
        QCOMPARE(shown.value("method").toString(), QStringLiteral("balanceOf"));
        QCOMPARE(shown.value("payload").toString(), payload);
        QCOMPARE(shown.value("result").toArray().size(), 1);
        QVERIFY(shown.value("result").toArray().first().isDouble());
        // The screenshot always goes to the private temporary folder, and also to the folder
        // VELMORA_SCREEN_DIR names when that variable is set.
        QVERIFY(widget.grab().save(QDir(TestEnvironment::tempDir()).filePath("contracts-tab.png")));
        if (qEnvironmentVariableIsSet("VELMORA_SCREEN_DIR"))
            widget.grab().save(qEnvironmentVariable("VELMORA_SCREEN_DIR") + "/contracts-tab.png");

        // Raw mode previews the payload itself and reads the digest.
        fillRawForm(widget, kOtherContract, QStringLiteral(" 0xabcd "));
        // The raw preview appears without settlePreview and shows the payload trimmed.
        QCOMPARE(output(widget), QStringLiteral("Raw payload preview:\n0xabcd"));
        clickAndWait(widget, "readButton");
        const QJsonObject raw = QJsonDocument::fromJson(output(widget).toUtf8()).object();
        QCOMPARE(raw.value("data_hex").toString(), QStringLiteral("0xabcd"));
        QVERIFY(raw.value("result").toString().startsWith("0x"));
        // The newest address goes to the front of the recent list.
        QCOMPARE(recentContracts(), (QStringList{kOtherContract, kContract}));

        // Invalid arguments leave the last preview standing; no preview runs.
        childNamed<QCheckBox>(widget, "rawModeCheck")->setChecked(false);
        const QString before = output(widget);
        // Calls are cleared after leaving raw mode, so a preview attempted because of the bad
        // arguments would show in the log.
        rig->knobs.clearCalls();
        childNamed<QPlainTextEdit>(widget, "argsEdit")->setPlainText(QStringLiteral("[oops"));
        settlePreview(widget);
        QCOMPARE(output(widget), before);
        QVERIFY(rig->knobs.callsOf("preview_contract_call").isEmpty());
    }

    // Typing an ABI and its arguments key by key starts no runtime; the
    // settled form is previewed once, and a read cancels a pending preview.
    void previewRunsOncePerSettledEdit()
    {
        ContractInteractionWidget widget(&rig->engine, nullptr);
        childNamed<QLineEdit>(widget, "addressEdit")->setText(kContract);
        QPlainTextEdit* abi = childNamed<QPlainTextEdit>(widget, "abiEdit");
        QPlainTextEdit* args = childNamed<QPlainTextEdit>(widget, "argsEdit");
        rig->knobs.clearCalls();

        // simplified() turns kAbi into one line, so keyClicks types it as plain characters. Every
        // key edits the ABI text, and the method list is refilled from the finished text.
        QTest::keyClicks(abi, QString::fromUtf8(kAbi).simplified());
        QCOMPARE(comboTexts(childNamed<QComboBox>(widget, "methodCombo")),
                 (QStringList{"balanceOf", "total", "setLabel"}));
        args->clear();
        QTest::keyClicks(args, QStringLiteral("[\"%1\"]").arg(rig->accounts.at(0).address));
        // No keystroke has started a runtime child: edits only restart the settle timer.
        QVERIFY(rig->knobs.calls().isEmpty());

        settlePreview(widget);
        QCOMPARE(callsOf("preview_contract_call").size(), 1);
        QCOMPARE(callsOf("preview_contract_call").first().value("method").toString(),
                 QStringLiteral("balanceOf"));
        QVERIFY(output(widget).startsWith(QStringLiteral("Calldata preview:\n0x")));

        // The timer itself, left to fire: one more preview for one more edit.
        childNamed<QComboBox>(widget, "methodCombo")->setCurrentIndex(1);
        args->setPlainText(QStringLiteral("[]"));
        // QTRY_COMPARE polls with its default 5 second timeout, leaving the real settle timer time
        // to fire.
        QTRY_COMPARE(callsOf("preview_contract_call").size(), 2);
        QCOMPARE(callsOf("preview_contract_call").last().value("method").toString(), QStringLiteral("total"));

        // An edit followed at once by Read: the answer is not overwritten.
        args->setPlainText(QStringLiteral(" []"));
        // The read is planned to answer with value 7, so its output can be told apart from a
        // preview's.
        rig->knobs.plan(QStringLiteral("contract_read"), Fault::raw(okAnswer(QJsonObject{{"value", 7}})));
        // The edit just made has left a settle timer pending among the widget's direct children.
        const QList<QTimer*> timers = widget.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(std::any_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); }));
        clickAndWait(widget, "readButton");
        QVERIFY(std::none_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); }));
        // There are still only two previews: Read stopped the pending one, which therefore never
        // overwrote the read's answer.
        QCOMPARE(callsOf("preview_contract_call").size(), 2);
        QCOMPARE(QJsonDocument::fromJson(output(widget).toUtf8()).object().value("value").toInt(), 7);
    }

    // A runtime can answer megabytes: the output shows their start, cut at
    // the bound of every shown text.
    void runtimeTextsAreShownWithinTheBound_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("start"); // what the output begins with
        QTest::newRow("raw read") << "raw_contract_read"
                                  << "{\n    \"result\": \"0xaaaa";
        QTest::newRow("ABI read") << "contract_read"
                                  << "{\n    \"result\": \"0xaaaa";
        QTest::newRow("preview") << "preview_contract_call"
                                 << "Calldata preview:\n0xaaaa";
    }
    void runtimeTextsAreShownWithinTheBound()
    {
        QFETCH(QString, op);
        QFETCH(QString, start);
        // A payload of 2 + 1048576 characters, far beyond the bound on shown text.
        const QString flood = QStringLiteral("0x") + QString(1024 * 1024, QLatin1Char('a'));
        // A preview shows its payload key, while a read shows its result key.
        const QString key = op == QLatin1String("preview_contract_call") ? QStringLiteral("payload")
                                                                         : QStringLiteral("result");
        rig->knobs.plan(op, Fault::raw(okAnswer(QJsonObject{{key, flood}})));
        ContractInteractionWidget widget(&rig->engine, nullptr);
        // The "total" method takes no arguments, so the empty arguments in the ABI case are
        // enough.
        if (op == QLatin1String("raw_contract_read"))
            fillRawForm(widget, kContract, QStringLiteral("0x01"));
        else
            fillAbiForm(widget, kContract, kAbi, QStringLiteral("total"), QString());
        if (op == QLatin1String("preview_contract_call"))
            settlePreview(widget);
        else
            clickAndWait(widget, "readButton");

        const QString shown = output(widget);
        QVERIFY2(shown.startsWith(start), qPrintable(shown.left(80)));
        QVERIFY(shown.endsWith(QStringLiteral("[cut at 4 KiB]")));
        // The bound counts UTF-8 bytes of the whole shown text, the cut mark included.
        QVERIFY(shown.toUtf8().size() <= BoundedText::MaxShownBytes);
    }

    void readFailure()
    {
        ContractInteractionWidget widget(&rig->engine, nullptr);
        fillRawForm(widget, kContract, QStringLiteral("0x01"));
        // The output before the read; a failed read must leave it unchanged.
        const QString before = output(widget);
        // The planned message does not reach the box, whose text is fixed, as the checks below
        // show.
        rig->knobs.plan(QStringLiteral("raw_contract_read"), Fault::failure("contract not deployed"));
        prompts->answer(PromptKind::Warning, QMessageBox::Ok);

        clickAndWait(widget, "readButton");

        QCOMPARE(prompts->shown().size(), 1);
        QCOMPARE(prompts->shown().first().title, QStringLiteral("Read Failed"));
        QCOMPARE(prompts->shown().first().text, QStringLiteral("Contract read failed."));
        QCOMPARE(output(widget), before);
        // A failed read remembers nothing.
        QVERIFY(recentContracts().isEmpty());
    }

    // The address remembered is the one the request went to, even when the
    // field was edited while it ran.
    void rememberedAddressIsTheRequested()
    {
        ContractInteractionWidget widget(&rig->engine, nullptr);
        fillRawForm(widget, kContract, QStringLiteral("0x01"));
        QLineEdit* address = childNamed<QLineEdit>(widget, "addressEdit");
        QFutureWatcherBase* watcher = watcherOf(widget, true);
        childNamed<QPushButton>(widget, "readButton")->click();
        QVERIFY(watcher->isRunning());
        // The field is changed while the read runs; the contract remembered is still the one the
        // request was sent to.
        address->setText(QStringLiteral("not an address at all"));
        // Polls for up to 60 seconds until the finished read's handler has stored the list.
        QTRY_VERIFY_WITH_TIMEOUT(!recentContracts().isEmpty(), 60000);
        QCOMPARE(recentContracts(), QStringList{kContract});
    }

    void recentList()
    {
        QStringList seeded;
        // Ten generated addresses fill the recent list to the ten entries it keeps.
        for (int n = 0; n < 10; ++n)
            seeded << contractNumber(n);
        // Checks that the generator gave ten different addresses.
        QCOMPARE(QSet<QString>(seeded.begin(), seeded.end()).size(), 10);
        QSettings().setValue(QStringLiteral("WalletQt/recentContracts"), seeded);
        rig->knobs.plan(QStringLiteral("raw_contract_read"), Fault::raw(okAnswer({{"result", "0x00"}})));

        {
            ContractInteractionWidget widget(&rig->engine, nullptr);
            // One heading item plus the ten saved entries.
            QCOMPARE(childNamed<QComboBox>(widget, "savedCombo")->count(), 11);

            // An eleventh distinct address drops the oldest.
            fillRawForm(widget, kContract, QString());
            clickAndWait(widget, "readButton");
            // The new address comes first, followed by the first nine seeded ones; the tenth, the
            // oldest, is dropped.
            QStringList expected = QStringList{kContract} + seeded.mid(0, 9);
            QCOMPARE(recentContracts(), expected);

            // One already listed moves to the front, once.
            childNamed<QLineEdit>(widget, "addressEdit")->setText(seeded.at(5));
            clickAndWait(widget, "readButton");
            expected.removeAll(seeded.at(5));
            // A repeat is removed from its old place and put in front, so the list stays at ten
            // entries with no duplicates.
            expected.prepend(seeded.at(5));
            QCOMPARE(recentContracts(), expected);
            QCOMPARE(recentContracts().size(), 10);

            // The saved list of a built tab does not change.
            QCOMPARE(childNamed<QComboBox>(widget, "savedCombo")->itemText(1), seeded.at(0));
        }
        // A tab built after the reads loads the stored order: seeded.at(5) first, then kContract.
        ContractInteractionWidget rebuilt(&rig->engine, nullptr);
        QCOMPARE(childNamed<QComboBox>(rebuilt, "savedCombo")->itemText(1), seeded.at(5));
        QCOMPARE(childNamed<QComboBox>(rebuilt, "savedCombo")->itemText(2), kContract);
    }

    // The write requests as the runtime receives them, and what is shown after.
    void writeRequests_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("maxFee");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QJsonValue>("expectedMaxFee"); // undefined: no key

        const QJsonObject sent{{"tx_hash", "0xc0ffee"}, {"payload", "0x12"}};
        QTest::newRow("ABI, no max fee") << false << "" << sent << QJsonValue(QJsonValue::Undefined);
        // The max-fee text is trimmed. Blank text leaves the key out, and text that is not a
        // number is sent as 0.
        QTest::newRow("ABI, max fee") << false << " 250 " << sent << QJsonValue(250);
        QTest::newRow("ABI, max fee not a number") << false << "lots" << sent << QJsonValue(0);
        QTest::newRow("raw, no max fee") << true << "   " << sent << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("raw, max fee") << true << "9" << sent << QJsonValue(9);
        // Answers without a usable hash still show the output and remember the contract, but bring
        // a warning instead of the sent box.
        QTest::newRow("answer without tx_hash")
            << false << "" << QJsonObject{{"queued", true}} << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("answer with an empty tx_hash")
            << true << "" << QJsonObject{{"tx_hash", ""}} << QJsonValue(QJsonValue::Undefined);
    }
    void writeRequests()
    {
        QFETCH(bool, raw);
        QFETCH(QString, maxFee);
        QFETCH(QJsonObject, answer);
        QFETCH(QJsonValue, expectedMaxFee);

        // Raw writes go out as send_transaction and ABI writes as contract_write.
        const QString op = raw ? QStringLiteral("send_transaction") : QStringLiteral("contract_write");
        rig->knobs.plan(op, Fault::raw(okAnswer(answer)));
        ContractInteractionWidget widget(&rig->engine, nullptr);
        if (raw)
            fillRawForm(widget, kContract, QStringLiteral(" 0xAB "));
        else
            fillAbiForm(widget, kContract, kAbi, QStringLiteral("setLabel"), QStringLiteral("[\"x\"]"));
        childNamed<QComboBox>(widget, "walletCombo")->setCurrentIndex(1);
        childNamed<QLineEdit>(widget, "maxFeeEdit")->setText(maxFee);
        rig->knobs.clearCalls();
        const QString hash = answer.value("tx_hash").toString();
        // The answer queued matches the box expected: Warning when the planned answer has no hash,
        // Information when it has one.
        prompts->answer(hash.isEmpty() ? PromptKind::Warning : PromptKind::Information, QMessageBox::Ok);

        clickAndWait(widget, "writeButton");

        QJsonObject expected;
        if (raw) {
            // A raw write is a zero-amount transfer with the trimmed payload as data_hex. The
            // amount is sent as text with nine decimals.
            expected = QJsonObject{{"from_address", rig->accounts.at(1).address},
                                   {"to_address", kContract},
                                   {"amount", "0.000000000"},
                                   {"chain_id", 1},
                                   {"data_hex", "0xAB"}};
        } else {
            // An ABI write names the wallet file and carries the parsed ABI list and arguments.
            // The sender comes from the Ops item chosen above.
            expected = QJsonObject{{"wallet_file", rig->engine.walletFilePath},
                                   {"from_address", rig->accounts.at(1).address},
                                   {"contract_address", kContract},
                                   {"chain_id", 1},
                                   {"abi", QJsonDocument::fromJson(kAbi).array()},
                                   {"method", "setLabel"},
                                   {"args", QJsonArray{"x"}}};
        }
        if (!expectedMaxFee.isUndefined())
            expected.insert("max_fee", expectedMaxFee);
        const QList<QJsonObject> calls = callsOf(op);
        QCOMPARE(calls.size(), 1);
        QJsonObject got = calls.first();
        // Endpoint fields are dropped before comparing, since they depend on the rig's node.
        got.remove("rpc_url");
        got.remove("explorer_url");
        if (raw)
            got.remove("wallet_file"); // added by the bridge
        QCOMPARE(got, expected);
        // Only the one write operation was logged: no preview and no read ran.
        QCOMPARE(rig->knobs.ops(), QStringList{op});

        QCOMPARE(output(widget), QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Indented)));
        QCOMPARE(recentContracts(), QStringList{kContract});
        if (hash.isEmpty()) {
            // Taken by the runtime, but without a hash to look it up by.
            QCOMPARE(prompts->shown().size(), 1);
            QCOMPARE(prompts->shown().first().kind, PromptKind::Warning);
            QCOMPARE(prompts->shown().first().title, QStringLiteral("Write Status Unknown"));
        } else {
            QCOMPARE(prompts->shown().size(), 1);
            QCOMPARE(prompts->shown().first().kind, PromptKind::Information);
            QCOMPARE(prompts->shown().first().title, QStringLiteral("Contract Transaction Sent"));
            QCOMPARE(prompts->shown().first().text, hash);
        }
    }

    // Both write forms through the runtime reach the node as signed transfers.
    void writesThroughTheRuntime_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::newRow("ABI") << false;
        QTest::newRow("raw") << true;
    }
    void writesThroughTheRuntime()
    {
        QFETCH(bool, raw);

        ContractInteractionWidget widget(&rig->engine, nullptr);
        fillLabelWrite(widget, raw);
        childNamed<QLineEdit>(widget, "maxFeeEdit")->setText(QStringLiteral("3"));
        prompts->answer(PromptKind::Information, QMessageBox::Ok);

        clickAndWait(widget, "writeButton");

        QCOMPARE(prompts->shown().size(), 1);
        const QString hash = prompts->shown().first().text;
        QVERIFY2(hash.startsWith("0x"), qPrintable(output(widget)));
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")), 1);
        const QJsonObject shown = QJsonDocument::fromJson(output(widget).toUtf8()).object();
        QCOMPARE(shown.value("tx_hash").toString(), hash);
        // No wallet was chosen here, so account 0 is the sender.
        QCOMPARE(shown.value("from_address").toString(), rig->accounts.at(0).address);
        QCOMPARE(shown.value("to_address").toString(), kContract);
        // The fee shown is 21000 times the max fee entered: 21000 × 3 = 63000.
        QCOMPARE(shown.value("fee").toInteger(), qint64(21000 * 3));
        QCOMPARE(recentContracts(), QStringList{kContract});
    }

    // With the transfer password required for sends, a write asks for it too.
    void writeAsksForTheTransferPassword_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("entry"); // null: the dialog is cancelled
        QTest::addColumn<bool>("sent");
        QTest::newRow("ABI, right password") << false << QStringLiteral("correct horse") << true;
        QTest::newRow("raw, right password") << true << QStringLiteral("correct horse") << true;
        QTest::newRow("ABI, wrong password") << false << QStringLiteral("wrong horse") << false;
        QTest::newRow("raw, empty password") << true << QStringLiteral("") << false;
        // A null QString makes the prompt script cancel the dialog, unlike the empty string in the
        // row above.
        QTest::newRow("raw, cancelled") << true << QString() << false;
    }
    void writeAsksForTheTransferPassword()
    {
        QFETCH(bool, raw);
        QFETCH(QString, entry);
        QFETCH(bool, sent);

        // The password is set and its requirement switched on before the widget is built.
        QVERIFY(WalletSecuritySettings::setTransferPassword(QStringLiteral("correct horse")));
        QSettings().setValue(QStringLiteral("WalletQt/security/requireTransferPassword"), true);
        QVERIFY(WalletSecuritySettings::requireTransferPasswordForSend());
        const QString op = raw ? QStringLiteral("send_transaction") : QStringLiteral("contract_write");
        rig->knobs.plan(op, Fault::raw(okAnswer(QJsonObject{{"tx_hash", "0xc0ffee"}})));
        ContractInteractionWidget widget(&rig->engine, nullptr);
        if (raw)
            fillRawForm(widget, kContract, QStringLiteral("0x01"));
        else
            fillAbiForm(widget, kContract, kAbi, QStringLiteral("setLabel"), QStringLiteral("[\"x\"]"));
        rig->knobs.clearCalls();

        // The text answer is queued first, because the password dialog comes before any result
        // box.
        prompts->answer(PromptKind::Text, entry);
        if (sent) {
            prompts->answer(PromptKind::Information, QMessageBox::Ok);
            clickAndWait(widget, "writeButton");
            QCOMPARE(callsOf(op).size(), 1);
        } else {
            // A wrong or empty password is answered by a Critical box; a cancel brings no box.
            if (!entry.isNull())
                prompts->answer(PromptKind::Critical, QMessageBox::Ok);
            childNamed<QPushButton>(widget, "writeButton")->click();
            // A refused password stops the write before any runtime call is made.
            QVERIFY(!watcherOf(widget, false)->isRunning());
            QVERIFY(rig->knobs.ops().isEmpty());
        }
        QCOMPARE(prompts->shown().first().kind, PromptKind::Text);
        QCOMPARE(prompts->shown().first().title, QStringLiteral("Transfer Password"));
        if (!sent && !entry.isNull()) {
            QCOMPARE(prompts->shown().last().title, QStringLiteral("Authorization Failed"));
            QCOMPARE(prompts->shown().last().text, QStringLiteral("Transfer password is incorrect."));
        }
        // The password is cleared so that the next row starts without one.
        QVERIFY(WalletSecuritySettings::clearTransferPassword(QStringLiteral("correct horse")));
    }

    void writeFailure_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("chainId");
        // Chain id 0 is refused by the runtime for the ABI write, and 77 names another network for
        // the raw one. Neither write reaches sendRawTransaction.
        QTest::newRow("ABI, chain id refused by the runtime") << false << "0";
        QTest::newRow("raw, chain id of another network") << true << "77";
    }
    void writeFailure()
    {
        QFETCH(bool, raw);
        QFETCH(QString, chainId);

        ContractInteractionWidget widget(&rig->engine, nullptr);
        if (raw)
            fillRawForm(widget, kContract, QStringLiteral("0x01"));
        else
            fillAbiForm(widget, kContract, kAbi, QStringLiteral("total"), QString());
        childNamed<QLineEdit>(widget, "chainIdEdit")->setText(chainId);
        const QString before = output(widget);
        prompts->answer(PromptKind::Warning, QMessageBox::Ok);

        clickAndWait(widget, "writeButton");

        QCOMPARE(prompts->shown().size(), 1);
        QCOMPARE(prompts->shown().first().title, QStringLiteral("Write Failed"));
        QCOMPARE(prompts->shown().first().text, QStringLiteral("Contract write failed."));
        // A failed write leaves the output as it was.
        QCOMPARE(output(widget), before);
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")), 0);
        QVERIFY(recentContracts().isEmpty());
    }

    // The runtime's answer is read for its own "ok", whatever word of the
    // bridge's it carries: a yes with a hash is a sent write, a no is a
    // failed one that may be tried again, neither is held back as unknown.
    void answerCarryingALocalFailureWord_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("word");
        for (const bool raw : {false, true}) {
            for (const bool ok : {true, false}) {
                for (const char* word : {"not_started", "timed_out"})
                    QTest::addRow("%s, %s with %s", raw ? "raw" : "ABI", ok ? "yes" : "no", word)
                        << raw << ok << QString::fromLatin1(word);
            }
        }
    }
    void answerCarryingALocalFailureWord()
    {
        QFETCH(bool, raw);
        QFETCH(bool, ok);
        QFETCH(QString, word);

        const QString op = raw ? QStringLiteral("send_transaction") : QStringLiteral("contract_write");
        // The error carries a local_failure word; the rows show that the outcome follows only the
        // answer's ok.
        const QJsonObject error{{"message", "Timed out waiting for the Velmora wallet backend."},
                                {"local_failure", word}};
        // A yes is the runtime's real answer with the word put in, after the
        // write reached the node; a no is printed in place of any work.
        rig->knobs.plan(op,
                        ok ? QJsonObject{{"action", "real_with"}, {"members", QJsonObject{{"error", error}}}}
                           : Fault::raw(QJsonObject{{"ok", false}, {"error", error}}));
        ContractInteractionWidget widget(&rig->engine, nullptr);
        fillLabelWrite(widget, raw);
        QPushButton* write = childNamed<QPushButton>(widget, "writeButton");
        const QString before = output(widget);
        prompts->answer(ok ? PromptKind::Information : PromptKind::Warning, QMessageBox::Ok);

        clickAndWait(widget, "writeButton");

        QCOMPARE(prompts->shown().size(), 1);
        const FakePrompts::Shown box = prompts->shown().first();
        // A yes reached the node once; a no never did.
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")), ok ? 1 : 0);
        if (ok) {
            QCOMPARE(box.kind, PromptKind::Information);
            QCOMPARE(box.title, QStringLiteral("Contract Transaction Sent"));
            QVERIFY2(box.text.startsWith("0x"), qPrintable(box.text));
            const QJsonObject shown = QJsonDocument::fromJson(output(widget).toUtf8()).object();
            QCOMPARE(shown.value("tx_hash").toString(), box.text);
            QCOMPARE(recentContracts(), QStringList{kContract});
        } else {
            QCOMPARE(box.kind, PromptKind::Warning);
            QCOMPARE(box.title, QStringLiteral("Write Failed"));
            QCOMPARE(box.text, QStringLiteral("Contract write failed."));
            QCOMPARE(output(widget), before);
            QVERIFY(recentContracts().isEmpty());
        }

        // Not held back: the same write can be made again.
        QVERIFY(write->isEnabled());
        prompts->answer(ok ? PromptKind::Information : PromptKind::Warning, QMessageBox::Ok);
        clickAndWait(widget, "writeButton");
        // Two clicks made two write calls, so no hold was placed after either outcome.
        QCOMPARE(callsOf(op).size(), 2);
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")), ok ? 2 : 0);
    }

    // The runtime broadcasts the write, then its outcome cannot be read. Only
    // its "ok": false says nothing was sent, so this is a warning, and the
    // same write is held back until the form changes.
    void lostWriteIsAnUnknownOutcome_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("printed"); // after the broadcast, in place of the answer
        QTest::addColumn<bool>("answered");   // the runtime said "ok": true

        // A success whose hash is not in the node's form names nothing to
        // look the write up by.
        const auto okWithHash = [](const QString& hash) {
            const QJsonObject answer{{"ok", true}, {"result", QJsonObject{{"tx_hash", hash}}}};
            return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        };
        // Eight printed outcomes. The first three carry no boolean ok true, so nothing is
        // remembered. The last five say ok true but give no usable hash. The 1 MiB hash also tests
        // the output bound.
        const std::tuple<const char*, QString, bool> outcomes[] = {
            {"nothing printed", QStringLiteral(""), false},
            {"dies mid-answer", QStringLiteral("{\"ok\": tr"), false},
            {"ok is text", QStringLiteral("{\"ok\":\"true\",\"result\":{\"tx_hash\":\"0xab\"}}"), false},
            {"ok alone", QStringLiteral("{\"ok\":true}"), true},
            {"ok with an empty hash", okWithHash(""), true},
            {"ok with a blank hash", okWithHash("   "), true},
            {"ok with a hash that is not hex", okWithHash("0xnot-a-hash"), true},
            {"ok with a 1 MiB hash",
             okWithHash(QStringLiteral("0x") + QString(1024 * 1024, QLatin1Char('c'))), true},
        };
        for (const bool raw : {false, true}) {
            for (const auto& [name, printed, answered] : outcomes)
                QTest::addRow("%s, %s", raw ? "raw" : "ABI", name) << raw << printed << answered;
        }
    }
    void lostWriteIsAnUnknownOutcome()
    {
        QFETCH(bool, raw);
        QFETCH(QString, printed);
        QFETCH(bool, answered);

        const QString op = raw ? QStringLiteral("send_transaction") : QStringLiteral("contract_write");
        // real_then_raw lets the runtime's real write reach the node, then prints the given text
        // in place of its answer.
        rig->knobs.plan(op, QJsonObject{{"action", "real_then_raw"}, {"stdout", printed}});
        ContractInteractionWidget widget(&rig->engine, nullptr);
        fillLabelWrite(widget, raw);
        QLineEdit* maxFee = childNamed<QLineEdit>(widget, "maxFeeEdit");
        maxFee->setText(QStringLiteral("3"));
        QPushButton* write = childNamed<QPushButton>(widget, "writeButton");
        prompts->answer(PromptKind::Warning, QMessageBox::Ok);

        clickAndWait(widget, "writeButton");

        QCOMPARE(prompts->shown().size(), 1);
        QCOMPARE(prompts->shown().first().kind, PromptKind::Warning);
        QCOMPARE(prompts->shown().first().title, QStringLiteral("Write Status Unknown"));
        QCOMPARE(prompts->shown().first().text,
                 QStringLiteral("The write may have been sent, but its outcome could not be read.\n\n"
                                "Check the contract before writing it again."));
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")), 1);
        // Only a contract the runtime answered for is remembered.
        QCOMPARE(recentContracts(), answered ? QStringList{kContract} : QStringList());
        // What the runtime answered is shown within the bound of every shown text.
        QVERIFY(output(widget).toUtf8().size() <= BoundedText::MaxShownBytes);

        // A second click on the same form writes nothing.
        QVERIFY(!write->isEnabled());
        // Both a click on the disabled button and a direct call of the slot are tried. The slot
        // refuses the held write too, so one call and one node send remain.
        write->click();
        QMetaObject::invokeMethod(&widget, "onWriteClicked", Qt::DirectConnection);
        QVERIFY(!watcherOf(widget, false)->isRunning());
        QCOMPARE(callsOf(op).size(), 1);
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")), 1);

        // Changing the write lifts the hold; changing it back keeps it lifted.
        maxFee->setText(QStringLiteral("4"));
        QVERIFY(write->isEnabled());
        maxFee->setText(QStringLiteral("3"));
        QVERIFY(write->isEnabled());
    }

    // The longest hash a write is taken as sent with is 128 hexadecimal
    // digits; with 129 the runtime's yes names nothing to look the write up
    // by, and the outcome is unknown.
    void hashOfAtMost128DigitsIsSent_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<bool>("sent");
        for (const bool raw : {false, true}) {
            const char* form = raw ? "raw" : "ABI";
            // 128 digits are taken with or without the 0x prefix; 129 are refused either way.
            QTest::addRow("%s, 128 digits", form)
                << raw << QStringLiteral("0x") + QString(128, QLatin1Char('e')) << true;
            QTest::addRow("%s, 128 digits without 0x", form) << raw << QString(128, QLatin1Char('e')) << true;
            QTest::addRow("%s, 129 digits", form)
                << raw << QStringLiteral("0x") + QString(129, QLatin1Char('e')) << false;
            QTest::addRow("%s, 129 digits without 0x", form)
                << raw << QString(129, QLatin1Char('e')) << false;
        }
    }
    void hashOfAtMost128DigitsIsSent()
    {
        QFETCH(bool, raw);
        QFETCH(QString, hash);
        QFETCH(bool, sent);
        const QString op = raw ? QStringLiteral("send_transaction") : QStringLiteral("contract_write");
        // The printed answer is ok with only this hash, and it comes after the real broadcast.
        const QJsonObject answer{{"ok", true}, {"result", QJsonObject{{"tx_hash", hash}}}};
        rig->knobs.plan(
            op,
            QJsonObject{{"action", "real_then_raw"},
                        {"stdout", QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))}});
        ContractInteractionWidget widget(&rig->engine, nullptr);
        fillLabelWrite(widget, raw);
        prompts->answer(sent ? PromptKind::Information : PromptKind::Warning, QMessageBox::Ok);

        clickAndWait(widget, "writeButton");

        QCOMPARE(prompts->shown().size(), 1);
        const FakePrompts::Shown box = prompts->shown().first();
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")), 1);
        if (sent) {
            QCOMPARE(box.title, QStringLiteral("Contract Transaction Sent"));
            QCOMPARE(box.text, hash);
            QVERIFY(childNamed<QPushButton>(widget, "writeButton")->isEnabled());
        } else {
            QCOMPARE(box.title, QStringLiteral("Write Status Unknown"));
            // Held back: the same write is not made again.
            QVERIFY(!childNamed<QPushButton>(widget, "writeButton")->isEnabled());
        }
    }

    // A form that only looks different is the same write: the hold stays.
    void heldWriteIgnoresBlanks()
    {
        rig->knobs.plan(QStringLiteral("contract_write"), QJsonObject{{"action", "real_then_raw"}, {"stdout", ""}});
        ContractInteractionWidget widget(&rig->engine, nullptr);
        fillAbiForm(widget, kContract, kAbi, QStringLiteral("setLabel"), QStringLiteral("{\"text\": \"hi\"}"));
        childNamed<QLineEdit>(widget, "maxFeeEdit")->setText(QStringLiteral("3"));
        prompts->answer(PromptKind::Warning, QMessageBox::Ok);
        clickAndWait(widget, "writeButton");
        QPushButton* write = childNamed<QPushButton>(widget, "writeButton");
        QVERIFY(!write->isEnabled());

        // An address and a chain id that differ only by blanks compare equal after trimming, so
        // the hold stays.
        childNamed<QLineEdit>(widget, "addressEdit")->setText(QStringLiteral("  ") + kContract + QStringLiteral(" "));
        childNamed<QLineEdit>(widget, "chainIdEdit")->setText(QStringLiteral(" 1"));
        QVERIFY(!write->isEnabled());
        // A different signer is a different write and lifts the hold.
        childNamed<QComboBox>(widget, "walletCombo")->setCurrentIndex(1);
        QVERIFY(write->isEnabled());
    }

    // A second write while one runs is dropped; a read runs beside it.
    void writeWhileWriting()
    {
        // The node leaves each sendRawTransaction unanswered until releaseHeld, so the write keeps
        // running.
        rig->node.setHolding(QStringLiteral("tx.sendRawTransaction"), true);
        rig->knobs.plan(QStringLiteral("raw_contract_read"), Fault::raw(okAnswer({{"result", "0x00"}})));
        ContractInteractionWidget widget(&rig->engine, nullptr);
        fillRawForm(widget, kContract, QStringLiteral("0x01"));
        QPushButton* write = childNamed<QPushButton>(widget, "writeButton");

        write->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig->node.heldCount(), 1, 60000);
        // The second click is dropped while the button stays enabled; the single send_transaction
        // call checked below proves it.
        write->click();
        QVERIFY(write->isEnabled());

        // A read finishes while the write watcher is still running.
        clickAndWait(widget, "readButton");
        QVERIFY(watcherOf(widget, false)->isRunning());
        QCOMPARE(recentContracts(), QStringList{kContract});

        // The Information answer is queued before the release so the sent box has an answer
        // waiting.
        prompts->answer(PromptKind::Information, QMessageBox::Ok);
        rig->node.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(prompts->shown().size(), 1, 60000);
        QCOMPARE(prompts->shown().first().title, QStringLiteral("Contract Transaction Sent"));
        QCOMPARE(callsOf(QStringLiteral("send_transaction")).size(), 1);
        QCOMPARE(rig->node.requestCount(QStringLiteral("tx.sendRawTransaction")), 1);
    }

    // Destroying the tab waits for a running write; its outcome is not shown.
    void destructionWaitsForRunningWrite()
    {
        // A node on its own thread, so it can answer while this thread is blocked in the widget's
        // destructor.
        NodeOnThread remote;
        QVERIFY(remote.listening);
        QString url;
        const QString from = rig->accounts.at(0).address;
        // The node's URL, the sender's balance and the hold are all set by code run on the node's
        // thread.
        remote.run([&] {
            url = remote.node->url();
            remote.node->setBalance(from, 50 * kVlm);
            remote.node->setHolding(QStringLiteral("tx.sendRawTransaction"), true);
        });
        // The engine is pointed at that node, so the write goes there.
        rig->engine.setRpcEndpoint(url);

        auto* widget = new ContractInteractionWidget(&rig->engine, nullptr);
        fillRawForm(*widget, kContract, QStringLiteral("0x01"));
        QFutureWatcher<SubmissionOutcome>* watcher = writeWatcherOf(*widget);
        childNamed<QPushButton>(*widget, "writeButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(remote.heldCount(), 1, 60000);
        // The future is copied so its result can still be read after the widget and its watcher
        // are deleted.
        QFuture<SubmissionOutcome> future = watcher->future();
        QVERIFY(future.isRunning());

        // The release is posted to the node's thread before the delete, so the write can finish
        // while the destructor waits for it.
        remote.post([&remote] { remote.node->releaseHeld(); });
        delete widget;

        // The destructor returned only after the write had finished with a hash.
        QVERIFY(future.isFinished());
        QVERIFY(future.result().hash().startsWith("0x"));
        // Pending events are processed so that any queued finish handling would run. None shows a
        // box or remembers the contract.
        QCoreApplication::processEvents();
        QVERIFY(prompts->shown().isEmpty());
        QVERIFY(recentContracts().isEmpty());
    }
};

// Prepares the private environment and runs the tests under a QApplication with the wallet's
// application names.
VELMORA_TEST_MAIN(ContractInteractionWidgetTest)
#include "ContractInteractionWidgetTest.moc"
