// The wallet engine's account, contact, balance, transaction and contract
// operations, run through the stand-in runtime (and the local node for the
// balance tracker).

#include "EngineTestSupport.h"

#include "localnet/LocalNode.h"
#include "rpc/RpcReply.h"
#include "rpc/RpcSettings.h"
#include "rpc/VelmoraRpcClient.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <functional>

namespace {

// Addresses the book's and the stand-in's checks both accept.
const QString kAddressA = QStringLiteral("velm1qpzry9x8gf2tvdw0");
const QString kAddressB = QStringLiteral("velm1s3jn54khce6mua7l");

// Counts the RpcReply objects under the client (findChildren searches recursively). balances()
// compares this count before and after a refresh to see how many requests the refresh started.
int replyCount(VelmoraRpcClient& client)
{
    return client.findChildren<RpcReply*>().size();
}

using Operation = std::function<void(WalletEngine&)>;

} // namespace

// Declared so that a std::function can be a column of a data-driven test and be fetched with
// QFETCH.
Q_DECLARE_METATYPE(Operation)

class WalletEngineOperationsTest : public QObject
{
    Q_OBJECT

private:
    // Recreated by init before each test function and each data row, and destroyed by cleanup, so
    // planned answers and recorded calls never carry over between rows.
    std::unique_ptr<EngineFixture> fixture;

    // Returns the arguments of the first recorded call to op, or an empty object when op was never
    // called, so a comparison fails cleanly instead of indexing an empty list.
    QJsonObject firstArgsOf(const QString& op) const
    {
        const QList<QJsonObject> calls = argsOfCalls(fixture->knobs, op);
        return calls.isEmpty() ? QJsonObject() : calls.first();
    }

private Q_SLOTS:
    // Registers Balance as a metatype before any test creates a spy or connection on the balance
    // signals.
    void initTestCase() { qRegisterMetaType<Balance>(); }

    void init() { fixture = std::make_unique<EngineFixture>(); }

    void cleanup() { fixture.reset(); }

    void guardsStartNoProcess_data()
    {
        // Each row names the engine state to prepare, an operation that asserts its own failed
        // result, and the exact error text it must leave behind.
        QTest::addColumn<QString>("state"); // "new", "locked" or "unlocked"
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("error");

        const QString notLoaded = QStringLiteral("No wallet store is loaded.");
        const QString isLocked = QStringLiteral("Wallet store is locked.");
        const Operation create = [](WalletEngine& e) { QVERIFY(e.createAccount(QStringLiteral("x"), 4099).accountId.isEmpty()); };
        const Operation remove = [](WalletEngine& e) { QVERIFY(!e.removeAccount(QStringLiteral("w"))); };
        const Operation rename = [](WalletEngine& e) { QVERIFY(!e.renameAccount(QStringLiteral("w"), QStringLiteral("l"))); };
        const Operation makeDefault = [](WalletEngine& e) { QVERIFY(e.setDefaultAccount(QStringLiteral("w")).accountId.isEmpty()); };
        // Besides returning false, the refused export must not create the destination file.
        const Operation exportSecret = [this](WalletEngine& e) {
            QVERIFY(
                !e.exportSecretMaterial(QStringLiteral("w"), fixture->path(QStringLiteral("secret.json"))));
            QVERIFY(!QFileInfo::exists(fixture->path(QStringLiteral("secret.json"))));
        };
        const Operation unlock = [](WalletEngine& e) { QVERIFY(!e.unlockWallet(QStringLiteral("pw"))); };

        QTest::newRow("create on a new engine") << "new" << create << notLoaded;
        QTest::newRow("create on a locked store") << "locked" << create << isLocked;
        // On a new engine, create and unlock report that no store is loaded, while remove and
        // secret export report a locked store; the rows pin each wording separately.
        QTest::newRow("remove on a new engine") << "new" << remove << isLocked;
        QTest::newRow("remove on a locked store") << "locked" << remove << isLocked;
        QTest::newRow("rename on a locked store") << "locked" << rename << isLocked;
        QTest::newRow("set default on a locked store") << "locked" << makeDefault << isLocked;
        QTest::newRow("secret export on a locked store") << "locked" << exportSecret << isLocked;
        QTest::newRow("secret export on a new engine") << "new" << exportSecret << isLocked;
        QTest::newRow("unlock on a new engine") << "new" << unlock << notLoaded;
        // Both refusals hold even on an unlocked store with one account loaded.
        QTest::newRow("single-account import")
            << "unlocked" << Operation([](WalletEngine& e) { QVERIFY(e.importAccount(QJsonObject{{"address", "velm1x"}}).accountId.isEmpty()); })
            << QStringLiteral("Single-account import is not supported; import a canonical wallets.json file instead.");
        QTest::newRow("direct signing")
            << "unlocked" << Operation([](WalletEngine& e) { QVERIFY(e.signTransaction(QJsonObject(), QStringLiteral("w")).isEmpty()); })
            << QStringLiteral("Direct transaction signing is not exposed; use the canonical send flow.");
    }
    void guardsStartNoProcess()
    {
        QFETCH(QString, state);
        QFETCH(Operation, operation);
        QFETCH(QString, error);

        // A null client gives the engine no RPC endpoint; every guard here must fire before any
        // runtime call is made.
        WalletEngine engine(nullptr);
        // "locked" and "unlocked" both start from a store holding account A, and "locked" then
        // locks it.
        if (state != QLatin1String("new"))
            fixture->openWithAccounts(engine, {QStringLiteral("A")});
        if (state == QLatin1String("locked"))
            engine.lockWallet();
        // Taken before the operation, so the final check can show that the account list did not
        // change.
        const int accounts = engine.listAccounts().size();
        // Calls made while opening the store are discarded, so any recorded op below came from the
        // guarded operation.
        fixture->knobs.clearCalls();
        EngineSignals seen(&engine);

        operation(engine);

        // An empty ops list proves that no runtime call was started; on failure the message lists
        // the ops that were.
        QVERIFY2(fixture->knobs.ops().isEmpty(), qPrintable(fixture->knobs.ops().join(QLatin1Char(','))));
        QCOMPARE(lastErrorOf(engine), error);
        // Exactly one error signal, carrying the same text as lastError, and no account events.
        QCOMPARE(seen.errors, QStringList{error});
        QVERIFY(seen.events.isEmpty());
        QCOMPARE(engine.listAccounts().size(), accounts);
    }

    void argumentMapping_data()
    {
        // Each row pairs an engine call with the runtime op it must issue and that op's arguments,
        // except wallet_file, which argumentMapping adds from the engine's own path.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("args"); // besides "wallet_file"

        const QString source = QStringLiteral("/nowhere/import.json");
        // An unknown algorithm id (17) is sent as ml_dsa_65, and labels are passed untrimmed,
        // spaces included.
        QTest::newRow("create, unknown id") << Operation([](WalletEngine& e) { e.createAccount(QStringLiteral(" Main "), 17); })
                                            << "create_wallet"
                                            << QJsonObject{{"label", " Main "}, {"algorithm", "ml_dsa_65"}};
        QTest::newRow("create, 4097") << Operation([](WalletEngine& e) { e.createAccount(QStringLiteral("D"), 4097); })
                                      << "create_wallet" << QJsonObject{{"label", "D"}, {"algorithm", "dilithium3"}};
        QTest::newRow("create, 4098") << Operation([](WalletEngine& e) { e.createAccount(QStringLiteral("S"), 4098); })
                                      << "create_wallet" << QJsonObject{{"label", "S"}, {"algorithm", "sphincs_shake_128s"}};
        // The merge flag becomes the mode text: false gives "replace" and true gives "merge".
        QTest::newRow("import, merge false") << Operation([source](WalletEngine& e) { e.importWalletsFile(source, false); })
                                             << "import_wallets" << QJsonObject{{"source_file", source}, {"mode", "replace"}};
        QTest::newRow("import, merge true") << Operation([source](WalletEngine& e) { e.importWalletsFile(source, true); })
                                            << "import_wallets" << QJsonObject{{"source_file", source}, {"mode", "merge"}};
        // The address goes to the runtime exactly as typed, spaces and tab kept.
        QTest::newRow("validate, untrimmed") << Operation([](WalletEngine& e) { e.validateAddress(QStringLiteral("  velm1qqqqq \t")); })
                                             << "validate_address" << QJsonObject{{"address", "  velm1qqqqq \t"}};
        QTest::newRow("remove") << Operation([](WalletEngine& e) { e.removeAccount(QStringLiteral("w-x")); }) << "remove_wallet"
                                << QJsonObject{{"wallet_id", "w-x"}};
        QTest::newRow("rename") << Operation([](WalletEngine& e) { e.renameAccount(QStringLiteral("w-x"), QStringLiteral(" L ")); })
                                << "rename_wallet" << QJsonObject{{"wallet_id", "w-x"}, {"label", " L "}};
        QTest::newRow("set default") << Operation([](WalletEngine& e) { e.setDefaultAccount(QStringLiteral("w-x")); })
                                     << "set_default" << QJsonObject{{"wallet_id", "w-x"}};
        QTest::newRow("export public") << Operation([](WalletEngine& e) { e.exportPublicInfo(QStringLiteral("w-x")); })
                                       << "export_public" << QJsonObject{{"wallet_id", "w-x"}};
        QTest::newRow("export secret")
            << Operation([](WalletEngine& e) { e.exportSecretMaterial(QStringLiteral("w-x"), QStringLiteral("/tmp/x.json")); })
            << "export_secret" << QJsonObject{{"wallet_id", "w-x"}, {"destination", "/tmp/x.json"}};
        QTest::newRow("supported algorithms") << Operation([](WalletEngine& e) { e.supportedAlgorithms(); })
                                              << "supported_algorithms" << QJsonObject();
        QTest::newRow("transaction details") << Operation([](WalletEngine& e) { e.transactionDetails(QStringLiteral("0xab")); })
                                             << "transaction_details" << QJsonObject{{"tx_hash", "0xab"}};
        QTest::newRow("transaction status") << Operation([](WalletEngine& e) { e.transactionStatus(QStringLiteral("0xcd")); })
                                            << "transaction_status" << QJsonObject{{"tx_hash", "0xcd"}};
        // The query-taking operations forward their object unchanged; one shared query proves that
        // no key is added, dropped or renamed.
        const QJsonObject query{{"wallet_id", "w-x"}, {"direction", "all"}, {"limit", 5}};
        QTest::newRow("history passes the query unchanged")
            << Operation([query](WalletEngine& e) { e.fetchTransactionHistory(query); }) << "fetch_history" << query;
        QTest::newRow("contract read") << Operation([query](WalletEngine& e) { e.contractRead(query); }) << "contract_read" << query;
        QTest::newRow("raw contract read") << Operation([query](WalletEngine& e) { e.rawContractRead(query); })
                                           << "raw_contract_read" << query;
        QTest::newRow("preview") << Operation([query](WalletEngine& e) { e.previewContractCall(query); })
                                 << "preview_contract_call" << query;
        QTest::newRow("contract write") << Operation([query](WalletEngine& e) { e.contractWrite(query); }) << "contract_write"
                                        << query;
        QTest::newRow("send") << Operation([query](WalletEngine& e) { e.submitTransaction(query); }) << "send_transaction"
                              << query;
    }
    void argumentMapping()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, op);
        QFETCH(QJsonObject, args);

        WalletEngine engine(nullptr);
        // An opened empty store gives the engine the walletFilePath that the expected arguments
        // include.
        fixture->openWithAccounts(engine, {});
        fixture->knobs.clearCalls();
        // Every operation answers a plain success, so nothing on disk changes.
        planAll(fixture->knobs, {{op, Fault::raw({{"ok", true}, {"result", QJsonObject()}})}});

        operation(engine);

        // The mapped op must be the first runtime call made after clearing, not just one of them.
        QCOMPARE(fixture->knobs.ops().value(0), op);
        QJsonObject expected = args;
        // wallet_file is added to the expected arguments of every row, including
        // supported_algorithms, which otherwise takes none.
        expected.insert(QStringLiteral("wallet_file"), engine.walletFilePath);
        QCOMPARE(firstArgsOf(op), expected);
    }

    void endpointSettingsReachTheRuntime()
    {
        // The node only has to listen so that its URL is a live one; no request to it is checked
        // here.
        LocalNode node;
        QVERIFY(node.listen());
        {
            // Without a client no node URL is set at all.
            WalletEngine engine(nullptr);
            fixture->openWithAccounts(engine, {});
            QVERIFY(!lastArgs(fixture->knobs).contains(QStringLiteral("rpc_url")));
            QVERIFY(!lastArgs(fixture->knobs).contains(QStringLiteral("explorer_url")));
        }
        {
            // A client without an endpoint is pointed at the canonical one.
            VelmoraRpcClient client;
            WalletEngine engine(&client);
            // Constructing the engine with an endpoint-less client writes the canonical URL into
            // the client itself, not only into the runtime arguments.
            QCOMPARE(client.endpoint.toString(), RpcSettings::canonicalRpcUrl());
            engine.validateAddress(kAddressA);
            QCOMPARE(lastArgs(fixture->knobs).value(QStringLiteral("rpc_url")).toString(),
                     RpcSettings::canonicalRpcUrl());
        }
        VelmoraRpcClient client;
        client.setEndpoint(node.url());
        WalletEngine engine(&client);
        // The explorer URL reaches the runtime as given, trailing slash kept.
        engine.setExplorerUrl(QStringLiteral("https://explorer.invalid/tx/"));
        engine.validateAddress(kAddressA);
        QCOMPARE(lastArgs(fixture->knobs).value(QStringLiteral("rpc_url")).toString(), node.url());
        QCOMPARE(lastArgs(fixture->knobs).value(QStringLiteral("explorer_url")).toString(),
                 QStringLiteral("https://explorer.invalid/tx/"));

        const QString other = QStringLiteral("http://127.0.0.1:1/other");
        // setRpcEndpoint updates the shared client, and the next runtime call carries the new URL.
        engine.setRpcEndpoint(other);
        QCOMPARE(client.endpoint.toString(), other);
        engine.validateAddress(kAddressA);
        QCOMPARE(lastArgs(fixture->knobs).value(QStringLiteral("rpc_url")).toString(), other);
    }

    void backendFailureWording_data()
    {
        // Each row gives a failed runtime answer and the exact text the engine must turn it into.
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("error");

        // Wraps an error object in the failed-answer envelope {"ok": false, "error": ...}.
        auto failed = [](const QJsonObject& error) { return QJsonObject{{"ok", false}, {"error", error}}; };
        QTest::newRow("message only") << failed({{"message", "Store busy."}}) << QStringLiteral("Store busy.");
        // Details are trimmed and appended after a blank line with a "Details: " prefix, so "
        // lock held by 42\n" becomes "lock held by 42".
        QTest::newRow("details added") << failed({{"message", "Store busy."}, {"details", "  lock held by 42\n"}})
                                       << QStringLiteral("Store busy.\n\nDetails: lock held by 42");
        // Details already contained in the message are not repeated.
        QTest::newRow("details already in the message")
            << failed({{"message", "Store busy: lock held by 42"}, {"details", "lock held by 42"}})
            << QStringLiteral("Store busy: lock held by 42");
        // The containment test is case-sensitive: "lock" is not found in "Store busy: LOCK", so
        // the details are appended.
        QTest::newRow("details differ in case")
            << failed({{"message", "Store busy: LOCK"}, {"details", "lock"}}) << QStringLiteral("Store busy: LOCK\n\nDetails: lock");
        QTest::newRow("blank details") << failed({{"message", "Store busy."}, {"details", "  \n"}}) << QStringLiteral("Store busy.");
        // The texts are not passed through QString::arg, so %1 and %2 survive literally.
        QTest::newRow("placeholders in the texts stay as they are")
            << failed({{"message", "bad %1 %2"}, {"details", "see %1"}}) << QStringLiteral("bad %1 %2\n\nDetails: see %1");
        // A failure always says something, also when the runtime's own text is empty.
        QTest::newRow("empty message") << failed({{"message", ""}}) << QStringLiteral("Wallet backend operation failed.");
        // Whitespace-only counts as empty and gets the fixed wording.
        QTest::newRow("blank message") << failed({{"message", " \n\t"}})
                                       << QStringLiteral("Wallet backend operation failed.");
        // The fallback message still takes the details, just as a real message would.
        QTest::newRow("empty message with details") << failed({{"message", ""}, {"details", "code 5"}})
                                                    << QStringLiteral("Wallet backend operation failed.\n\nDetails: code 5");
        // A message that is not a string is treated as absent.
        QTest::newRow("message not a string") << failed({{"message", 5}, {"details", "code 5"}})
                                              << QStringLiteral("Wallet backend operation failed.\n\nDetails: code 5");
        // Details that are not a string are dropped entirely.
        QTest::newRow("details not a string") << failed({{"message", "Store busy."}, {"details", 7}}) << QStringLiteral("Store busy.");
        QTest::newRow("no error object") << QJsonObject{{"ok", false}} << QStringLiteral("Wallet backend operation failed.");
        // Only a JSON true in "ok" means success; a missing ok or the string "true" gives the
        // generic failure even with a valid-looking result.
        QTest::newRow("no ok counts as failure") << QJsonObject{{"result", QJsonObject{{"valid", true}}}}
                                                 << QStringLiteral("Wallet backend operation failed.");
        QTest::newRow("ok as text counts as failure")
            << QJsonObject{{"ok", "true"}, {"result", QJsonObject{{"valid", true}}}} << QStringLiteral("Wallet backend operation failed.");
    }
    void backendFailureWording()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, error);

        WalletEngine engine(nullptr);
        EngineSignals seen(&engine);
        // Planned for one call, so the validateAddress call below gets the default successful
        // answer.
        planAll(fixture->knobs, {{"validate_address", Fault::raw(answer, 1)}});
        // backendResult hands back the runtime's answer untouched, failure or not; the derived
        // text goes only to lastError and the error signal.
        const QJsonObject returned = engine.backendResult(QStringLiteral("validate_address"),
                                                          QJsonObject{{"address", kAddressA}}, 60000);
        QCOMPARE(returned, answer);
        QCOMPARE(lastErrorOf(engine), error);
        QCOMPARE(seen.errors, QStringList{error});

        // The next success clears it.
        QVERIFY(engine.validateAddress(kAddressA));
        QVERIFY(lastErrorOf(engine).isEmpty());
        // A success clears lastError without emitting error, so the count stays at the one
        // failure.
        QCOMPARE(seen.errors.size(), 1);
    }

    // The whole text of one failure, marker and all, fits in 4 KiB of
    // UTF-8, whether the details come from the bridge or from the runtime,
    // and it is cut between characters.
    void failureTextFitsFourKiB_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("full"); // the text before the cut
        const QString invalid = QStringLiteral("The Velmora wallet backend returned an invalid response.");
        // All four texts are far over 4 KiB in UTF-8: 1048576 ASCII bytes, 300000×2 = 600000,
        // 300000×3 = 900000 and 200000×4 = 800000 bytes. Each must be cut, and the cut can land
        // inside a multi-byte character.
        const std::pair<const char*, QString> contents[] = {
            {"ASCII", QString(1024 * 1024, QLatin1Char('e'))},
            {"two-byte characters", QString(300000, QChar(0x00e9))},
            {"three-byte characters", QString(300000, QChar(0x20ac))},
            {"four-byte characters", QString::fromUtf8(QByteArray("\xf0\x9f\x98\x80").repeated(200000))},
        };
        for (const auto& [name, text] : contents) {
            // Stderr output with an empty stdout is not an answer, so the text is the
            // invalid-response sentence with the stderr text as its details.
            QTest::addRow("1 MiB on standard error, %s", name)
                << QJsonObject{{"action", "raw"}, {"stdout", ""}, {"stderr", text}}
                << invalid + QStringLiteral("\n\nDetails: ") + text;
            QTest::addRow("runtime failure with long details, %s", name)
                << Fault::failure(QStringLiteral("Store busy."), text)
                << QStringLiteral("Store busy.\n\nDetails: ") + text;
        }
        // A 5000-byte message without details is cut the same way.
        QTest::newRow("runtime failure with a long message")
            << Fault::failure(QString(5000, QLatin1Char('m'))) << QString(5000, QLatin1Char('m'));
    }
    void failureTextFitsFourKiB()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, full);
        // A newline plus "[cut at 4 KiB]" makes 15 ASCII characters, so it takes 15 of the 4096
        // bytes.
        const QString marker = QStringLiteral("\n[cut at 4 KiB]");
        WalletEngine engine(nullptr);
        fixture->knobs.plan(QStringLiteral("fetch_history"), fault);
        QString errorText;
        // The out-parameter must carry the same text that lastError holds.
        QVERIFY(engine.fetchTransactionHistory(QJsonObject(), &errorText).isEmpty());
        QCOMPARE(lastErrorOf(engine), errorText);

        const QByteArray shown = errorText.toUtf8();
        QVERIFY2(shown.size() <= 4096, qPrintable(QString::number(shown.size())));
        // No more is left out than the marker's room and one character.
        QVERIFY2(shown.size() > 4096 - 4, qPrintable(QString::number(shown.size())));
        QVERIFY(errorText.endsWith(marker));
        const QString kept = errorText.chopped(marker.size());
        // A character split in the middle of its encoding would decode to U+FFFD, so the absence
        // of that character shows the cut fell on a boundary.
        QVERIFY(!kept.contains(QChar::ReplacementCharacter));
        // The kept text must be an exact prefix of the full text, so nothing was rewritten before
        // the cut.
        QVERIFY(full.startsWith(kept));
    }

    void reloadFailureAfterASuccessfulChange()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A"), QStringLiteral("B")});
        const WalletAccount gone = engine.listAccounts().first();

        // Only the listing after the change fails once; remove_wallet itself still gets its
        // default answer.
        planAll(fixture->knobs, {{"list_wallets", Fault::failure("listing failed", QString(), 1)}});
        EngineSignals seen(&engine);
        // The false result comes from the failed reload, not from the removal, which went through.
        QVERIFY(!engine.removeAccount(gone.accountId));
        QCOMPARE(lastErrorOf(engine), QStringLiteral("listing failed"));
        QCOMPARE(seen.errors, QStringList{QStringLiteral("listing failed")});
        QVERIFY(seen.events.isEmpty());
        // The runtime removed it; the list keeps it until the next reload.
        QCOMPARE(engine.getAccount(gone.accountId).accountId, gone.accountId);
        // The wallet file no longer holds the id, which proves the runtime did remove the account.
        QVERIFY(!TestFiles::readBytes(engine.walletFilePath).contains(gone.accountId.toUtf8()));

        // reloadAccounts(true) picks up the change and emits the "removed:" event that the failed
        // reload withheld.
        QVERIFY(engine.reloadAccounts(true));
        QVERIFY(engine.getAccount(gone.accountId).accountId.isEmpty());
        QVERIFY(seen.events.contains(QStringLiteral("removed:") + gone.accountId));

        // A created account is returned even when the reload after it fails.
        planAll(fixture->knobs, {{"list_wallets", Fault::failure("listing failed", QString(), 1)}});
        const WalletAccount created = engine.createAccount(QStringLiteral("C"), 4097);
        QVERIFY(!created.accountId.isEmpty());
        QCOMPARE(created.label, QStringLiteral("C"));
        QCOMPARE(created.algId, 4097);
        // The new account is not in the list yet because the reload failed, even though the create
        // result carries its id, label and algorithm.
        QVERIFY(engine.getAccount(created.accountId).accountId.isEmpty());
        QCOMPARE(lastErrorOf(engine), QStringLiteral("listing failed"));
    }

    void accountOperationResults()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A"), QStringLiteral("B")});
        const QList<WalletAccount> accounts = engine.listAccounts();

        // Names come from each entry's "name" field, and ml_dsa_65 must be among them.
        const QJsonArray algorithms = engine.supportedAlgorithms();
        QStringList names;
        for (const QJsonValue& value : algorithms)
            names << value.toObject().value(QStringLiteral("name")).toString();
        QVERIFY2(names.contains(QStringLiteral("ml_dsa_65")), qPrintable(names.join(QLatin1Char(','))));

        // The default moves to the second account, and the first one loses the flag.
        const WalletAccount made = engine.setDefaultAccount(accounts.at(1).accountId);
        QCOMPARE(made.accountId, accounts.at(1).accountId);
        QVERIFY(made.isDefault);
        QVERIFY(engine.getAccount(accounts.at(1).accountId).isDefault);
        QVERIFY(!engine.getAccount(accounts.at(0).accountId).isDefault);

        // Public export works on a locked store; the secret one needs it unlocked.
        engine.lockWallet();
        // Works on a locked store, and the result has no secret_key_hex field.
        const QJsonObject info = engine.exportPublicInfo(accounts.at(0).accountId);
        QCOMPARE(info.value(QStringLiteral("address")).toString(), accounts.at(0).address);
        QVERIFY(!info.contains(QStringLiteral("secret_key_hex")));
        QVERIFY(!engine.exportSecretMaterial(accounts.at(0).accountId,
                                             fixture->path(QStringLiteral("secret.json"))));
        // An empty password unlocks the store opened by openWithAccounts.
        QVERIFY(engine.unlockWallet(QString()));
        QVERIFY2(engine.exportSecretMaterial(accounts.at(0).accountId,
                                             fixture->path(QStringLiteral("secret.json"))),
                 qPrintable(lastErrorOf(engine)));
        // After a successful secret export, the file exists and is not empty.
        QVERIFY(QFileInfo(fixture->path(QStringLiteral("secret.json"))).size() > 0);

        // Failures give empty values: no list, no object, false.
        planAll(fixture->knobs, {{"*", Fault::failure("runtime down")}});
        // The "*" plan makes every op fail with "runtime down", so each call below takes its
        // failure value.
        QVERIFY(engine.supportedAlgorithms().isEmpty());
        QVERIFY(engine.exportPublicInfo(accounts.at(0).accountId).isEmpty());
        QVERIFY(engine.setDefaultAccount(accounts.at(0).accountId).accountId.isEmpty());
        QVERIFY(!engine.importWalletsFile(fixture->path(QStringLiteral("secret.json")), true));
        QVERIFY(!engine.validateAddress(kAddressA));
        QVERIFY(engine.fetchTransactionHistory(QJsonObject()).isEmpty());
        // The failures leave the loaded accounts as they were; nothing reloads and drops them.
        QCOMPARE(engine.listAccounts().size(), 2);
    }

    void importOnALockedStoreKeepsItLocked()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        // A second store with one account, to import from.
        QString source;
        {
            // A second engine creates the source store in its own directory and is destroyed
            // before the import, so only its file links the two.
            WalletEngine other(nullptr);
            QVERIFY(other.openWallet(fixture->path(QStringLiteral("other/wallets.json"))));
            QVERIFY(!other.createAccount(QStringLiteral("Imported"), 4099).accountId.isEmpty());
            source = other.walletFilePath;
        }
        engine.lockWallet();
        EngineSignals seen(&engine);

        // Importing into a locked store is allowed and reports success.
        QVERIFY2(engine.importWalletsFile(source, true), qPrintable(lastErrorOf(engine)));
        // The store stays locked, the account list stays empty and no account events fire until
        // unlock.
        QVERIFY(engine.locked);
        QVERIFY(engine.listAccounts().isEmpty());
        QVERIFY(seen.events.isEmpty());
        // Recorded now so it can be checked later that the imported address was not among the
        // tracked balances while the store was locked.
        const QStringList trackedWhileLocked = engine.getBalances().keys();

        QVERIFY(engine.unlockWallet(QString()));
        QStringList labels;
        QString importedAddress;
        for (const WalletAccount& account : engine.listAccounts()) {
            labels << account.label;
            if (account.label == QLatin1String("Imported"))
                importedAddress = account.address;
        }
        labels.sort();
        // After unlock, both the original account and the imported one are listed; sorting makes
        // their order irrelevant.
        QCOMPARE(labels, (QStringList{QStringLiteral("A"), QStringLiteral("Imported")}));
        // Its balance was not polled while the store was locked, and is now.
        QVERIFY(!trackedWhileLocked.contains(importedAddress));
        QVERIFY(engine.getBalances().contains(importedAddress));
    }

    void poolOperationsHandBackTheirOwnError_data()
    {
        // Each row pairs two operations run at the same time on pool threads, each failing with
        // its own text.
        QTest::addColumn<QString>("firstOp");
        QTest::addColumn<QString>("secondOp");
        QTest::newRow("history and contract read") << "fetch_history" << "contract_read";
        QTest::newRow("send and contract write") << "send_transaction" << "contract_write";
        QTest::newRow("details and raw read") << "transaction_details" << "raw_contract_read";
    }
    void poolOperationsHandBackTheirOwnError()
    {
        QFETCH(QString, firstOp);
        QFETCH(QString, secondOp);

        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {});
        // Only the second op's failure has details, so the two expected texts differ in form as
        // well as in name.
        planAll(fixture->knobs, {{firstOp, Fault::failure(firstOp + QStringLiteral(" failed"))},
                                 {secondOp, Fault::failure(secondOp + QStringLiteral(" failed"),
                                                           QStringLiteral("its details"))}});

        // Calls the engine method matching op with an out-text primed to "stale text", so a text
        // that was left unset would show; returns the result and the text.
        auto run = [&engine](const QString& op) {
            QString text = QStringLiteral("stale text");
            QJsonObject result;
            const QJsonObject request{{"tx_hash", "0x01"}};
            if (op == QLatin1String("fetch_history"))
                result = engine.fetchTransactionHistory(request, &text);
            else if (op == QLatin1String("contract_read"))
                result = engine.contractRead(request, &text);
            else if (op == QLatin1String("send_transaction"))
                result = engine.submitTransaction(request, &text);
            else if (op == QLatin1String("contract_write"))
                result = engine.contractWrite(request, &text);
            else if (op == QLatin1String("transaction_details"))
                result = engine.transactionDetails(QStringLiteral("0x01"), &text);
            else
                result = engine.rawContractRead(request, &text);
            return qMakePair(result, text);
        };

        // Errors from pool threads arrive here queued, on this thread.
        QObject receiver;
        QStringList emitted;
        connect(&engine, &WalletEngine::error, &receiver, [&emitted](const QString& text) { emitted << text; });

        // Three rounds of two concurrent calls: if one call's text leaked into the other's
        // out-parameter, the comparisons below would fail.
        for (int round = 0; round < 3; ++round) {
            QFuture<QPair<QJsonObject, QString>> first = QtConcurrent::run(run, firstOp);
            QFuture<QPair<QJsonObject, QString>> second = QtConcurrent::run(run, secondOp);
            first.waitForFinished();
            second.waitForFinished();
            QVERIFY(first.result().first.isEmpty());
            QVERIFY(second.result().first.isEmpty());
            QCOMPARE(first.result().second, firstOp + QStringLiteral(" failed"));
            QCOMPARE(second.result().second, secondOp + QStringLiteral(" failed\n\nDetails: its details"));
        }
        // 3 rounds × 2 ops = 6 signals, three of them with the first op's text.
        QTRY_COMPARE(emitted.size(), 6);
        QCOMPARE(emitted.count(firstOp + QStringLiteral(" failed")), 3);

        // A success hands back an empty text.
        planAll(fixture->knobs,
                {{firstOp, Fault::raw({{"ok", true}, {"result", QJsonObject{{"answer", 42}}}})}});
        // Run on this thread; a success must set the text to empty rather than leave "stale text".
        const auto ok = run(firstOp);
        QCOMPARE(ok.first, (QJsonObject{{"answer", 42}}));
        QVERIFY(ok.second.isEmpty());
        QVERIFY(lastErrorOf(engine).isEmpty());
    }

    // "Invalid Velmora address." is the runtime's verdict and nothing else; a
    // check that gave none refuses the contact with its reason.
    void contactCheckWithoutVerdict_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("refusal");
        const QString unchecked = QStringLiteral("The address could not be checked: %1");
        // Both are planned for one call: noVerdict is ok but has no "valid" key, while invalid has
        // valid set to false.
        const QJsonObject noVerdict = Fault::raw({{"ok", true}, {"result", QJsonObject()}}, 1);
        const QJsonObject invalid = Fault::raw({{"ok", true}, {"result", QJsonObject{{"valid", false}}}}, 1);
        for (const bool update : {false, true}) {
            const char* form = update ? "update" : "add";
            // Only an explicit false verdict gives the fixed "Invalid Velmora address." text.
            QTest::addRow("%s, invalid verdict", form) << update << invalid << QStringLiteral("Invalid Velmora address.");
            QTest::addRow("%s, runtime failure", form)
                << update << Fault::failure(QStringLiteral("store busy"), QStringLiteral("lock held"), 1)
                << unchecked.arg(QStringLiteral("store busy\n\nDetails: lock held"));
            // An empty runtime message is replaced by the generic failure text before it goes into
            // the refusal.
            QTest::addRow("%s, failure with an empty reason", form)
                << update << Fault::failure(QString(""), QString(), 1)
                << unchecked.arg(QStringLiteral("Wallet backend operation failed."));
            QTest::addRow("%s, success without a verdict", form)
                << update << noVerdict
                << unchecked.arg(QStringLiteral("The Velmora wallet backend returned an invalid response."));
            // The "garbage" action gives an answer that does not parse, and the details say so.
            QTest::addRow("%s, no answer", form)
                << update << QJsonObject{{"action", "garbage"}, {"times", 1}}
                << unchecked.arg(QStringLiteral("The Velmora wallet backend returned an invalid response.\n\n"
                                                "Details: this is not a JSON answer"));
            // The runtime's text arrives cut to 4 KiB; the sentence around it
            // is cut again, to 4 KiB in all.
            QTest::addRow("%s, failure with a megabyte of reason", form)
                << update << Fault::failure(QString(1024 * 1024, QLatin1Char('m')), QString(), 1)
                << unchecked.arg(QString(4096 - 15 - unchecked.arg(QString()).size(), QLatin1Char('m'))) +
                       QStringLiteral("\n[cut at 4 KiB]");
        }
    }
    void contactCheckWithoutVerdict()
    {
        QFETCH(bool, update);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, refusal);

        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {});
        // For an update, the contact is first added with a passing check, so the refused update
        // has an existing entry to leave alone.
        if (update)
            QVERIFY(engine.addContact(QStringLiteral("Alice"), kAddressA, QStringLiteral("kept")));
        EngineSignals seen(&engine);
        // Planned after the add, so only the checked add or update meets the fault.
        fixture->knobs.plan(QStringLiteral("validate_address"), fault);

        const bool done = update ? engine.updateContact(kAddressA, QStringLiteral("Changed"), QString())
                                 : engine.addContact(QStringLiteral("Alice"), kAddressA, QString());
        QVERIFY(!done);
        // For the megabyte row, the prefix "The address could not be checked: " is 34 characters,
        // so 4096 − 15 − 34 = 4047 m's are kept; with the 15-character marker the text is exactly
        // 4096 ASCII bytes.
        QCOMPARE(lastErrorOf(engine), refusal);
        // last() is used because a runtime failure emits its own text first and the refusal after
        // it.
        QCOMPARE(seen.errors.last(), refusal);
        const QList<Contact> book = engine.listContacts(QString());
        // A refused add leaves the book empty, and a refused update keeps the old label.
        QCOMPARE(book.size(), update ? 1 : 0);
        if (update)
            QCOMPARE(book.first().label, QStringLiteral("Alice"));
    }

    void contacts()
    {
        WalletEngine engine(nullptr);
        fixture->openWithAccounts(engine, {});
        QSignalSpy added(&engine, &WalletEngine::contactAdded);
        QSignalSpy updated(&engine, &WalletEngine::contactUpdated);
        QSignalSpy removed(&engine, &WalletEngine::contactRemoved);
        EngineSignals seen(&engine);

        // The runtime rejects it: only the fixed text.
        QVERIFY(!engine.addContact(QStringLiteral("Bad"), QStringLiteral("velm1BAD"), QString()));
        QCOMPARE(lastErrorOf(engine), QStringLiteral("Invalid Velmora address."));
        // A verdict refusal emits only one error, unlike the runtime failure below.
        QCOMPARE(seen.errors, QStringList{QStringLiteral("Invalid Velmora address.")});

        // The runtime fails: its text first, then the refusal with that reason.
        seen.clear();
        planAll(fixture->knobs, {{"validate_address", Fault::failure("runtime exploded", QString(), 1)}});
        QVERIFY(!engine.addContact(QStringLiteral("Alice"), kAddressA, QString()));
        // Two errors: the runtime's own text, then the refusal quoting it.
        QCOMPARE(seen.errors, (QStringList{QStringLiteral("runtime exploded"),
                                           QStringLiteral("The address could not be checked: runtime exploded")}));
        QCOMPARE(added.size(), 0);

        // A note with a newline is accepted; the end of this test checks that it survives export
        // and import.
        QVERIFY(engine.addContact(QStringLiteral("Alice"), kAddressA, QStringLiteral("two\nlines")));
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().first().value<Contact>().address, kAddressA);
        // The book is saved as address_book.json in the directory of the wallet file.
        QVERIFY(TestFiles::readBytes(QFileInfo(engine.walletFilePath).dir().filePath(QStringLiteral("address_book.json"))).contains(kAddressA.toUtf8()));

        QVERIFY(engine.updateContact(kAddressA, QStringLiteral("Alice B"), QStringLiteral("two\nlines")));
        QCOMPARE(updated.size(), 1);
        // The search "alice b" finds "Alice B", so matching ignores case here.
        QCOMPARE(engine.listContacts(QStringLiteral("alice b")).size(), 1);
        planAll(fixture->knobs, {{"validate_address",
                                  Fault::raw({{"ok", true}, {"result", QJsonObject{{"valid", "yes"}}}}, 1)}});
        QVERIFY(!engine.updateContact(kAddressA, QStringLiteral("Nope"), QString()));
        QCOMPARE(updated.size(), 1);
        QCOMPARE(lastErrorOf(engine), QStringLiteral("The address could not be checked: The Velmora wallet backend "
                                                     "returned an invalid response."));

        // Export, then import into an emptied book with the runtime as validator.
        const QString exported = fixture->path(QStringLiteral("contacts.csv"));
        const AddressBook::ExportResult out = engine.exportContactsFile(exported);
        QVERIFY2(out.success, qPrintable(out.error));
        QCOMPARE(out.count, 1);
        QVERIFY(engine.removeContact(kAddressA));
        QCOMPARE(removed.size(), 1);
        // Removing an address that is no longer in the book returns false.
        QVERIFY(!engine.removeContact(kAddressA));

        // Four entries: A and A2 share kAddressA, B has kAddressB, and C has an address the
        // runtime will be told to reject.
        TestFiles::writeBytes(
            fixture->path(QStringLiteral("import.json")),
            QStringLiteral(
                "[{\"label\":\"A\",\"address\":\"%1\"},{\"label\":\"A2\",\"address\":\"%1\"},"
                "{\"label\":\"B\",\"address\":\"%2\"},{\"label\":\"C\",\"address\":\"velm1ccccc\"}]")
                .arg(kAddressA, kAddressB)
                .toUtf8());
        fixture->knobs.clearCalls();
        // One planned answer per validation call, in order: pass, pass, then valid false.
        planAll(fixture->knobs,
                {{"validate_address",
                  QJsonArray{QJsonObject{{"action", "pass"}}, QJsonObject{{"action", "pass"}},
                             Fault::raw({{"ok", true}, {"result", QJsonObject{{"valid", false}}}})}}});
        const AddressBook::ImportResult in =
            engine.importContactsFile(fixture->path(QStringLiteral("import.json")), true);
        QVERIFY2(in.success, qPrintable(in.error));
        // A and B are imported; A2 is skipped as a duplicate address and C as invalid, giving 2
        // and 2.
        QCOMPARE(in.imported, 2);
        QCOMPARE(in.skipped, 2);
        // One runtime check per distinct address, in file order.
        QCOMPARE(fixture->knobs.ops(), QStringList(3, QStringLiteral("validate_address")));
        QStringList asked;
        for (const QJsonObject& args : argsOfCalls(fixture->knobs))
            asked << args.value(QStringLiteral("address")).toString();
        QCOMPARE(asked, (QStringList{kAddressA, kAddressB, QStringLiteral("velm1ccccc")}));
        QCOMPARE(engine.listContacts(QString()).size(), 2);

        // The exported file reads back whole, multi-line note included.
        fixture->knobs.clearPlan();
        const AddressBook::ImportResult back = engine.importContactsFile(exported, true);
        QVERIFY2(back.success, qPrintable(back.error));
        // With the same true flag, the book ends with only the file's single contact, so A and B
        // from the earlier import are gone.
        QCOMPARE(engine.listContacts(QString()).size(), 1);
        QCOMPARE(engine.listContacts(QString()).first().label, QStringLiteral("Alice B"));
        QCOMPARE(engine.listContacts(QString()).first().note, QStringLiteral("two\nlines"));
    }

    void balances()
    {
        LocalNode node;
        QVERIFY(node.listen());
        VelmoraRpcClient client;
        client.setEndpoint(node.url());
        WalletEngine engine(&client);
        fixture->openWithAccounts(engine, {QStringLiteral("A")});
        const QString address = engine.listAccounts().first().address;
        // Opening the store with a client already tracks each account's address.
        QVERIFY(engine.getBalances().contains(address));

        // The tracker's updates come out of the engine.
        QSignalSpy updates(&engine, &WalletEngine::balanceUpdated);
        // 7000000000 exceeds 32 bits, so the amount checks also cover the full quint64 width.
        node.setBalance(address, 7000000000ULL);
        engine.refreshBalances();
        // Updates arrive asynchronously; QTRY_VERIFY runs the event loop until one does.
        QTRY_VERIFY(!updates.isEmpty());
        QCOMPARE(updates.last().at(0).toString(), address);
        QCOMPARE(engine.getBalance(address).amount, quint64(7000000000ULL));
        QCOMPARE(engine.getBalances().value(address).amount, quint64(7000000000ULL));
        // An untracked address gives a zero balance rather than failing.
        QCOMPARE(engine.getBalance(QStringLiteral("velm1unknown")).amount, quint64(0));

        // Unlocked, a refresh asks the node at once, before it returns: the
        // tracker is started again (one poll) and refreshed (a second poll);
        // the second finds the first's requests (the sync status and one per
        // address) still out and asks nothing again.
        const int before = replyCount(client);
        engine.refreshBalances();
        QCOMPARE(replyCount(client), before + 2);

        // Locked, it asks nothing, not even through the tracker.
        engine.lockWallet();
        const int whileLocked = replyCount(client);
        // While locked, refreshBalances starts no request, so the reply count stays the same.
        engine.refreshBalances();
        QCOMPARE(replyCount(client), whileLocked);
    }
};

VELMORA_TEST_GUILESS_MAIN(WalletEngineOperationsTest)
#include "WalletEngineOperationsTest.moc"
