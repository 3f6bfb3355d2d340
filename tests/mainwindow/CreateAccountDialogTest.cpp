// The account creation dialog against a wallet engine on the stand-in runtime.

#include "mainwindow/CreateAccountDialog.h"

#include "EngineTestSupport.h"
#include "FakePrompts.h"
#include "WidgetLookup.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

QPushButton* buttonNamed(QDialog& dialog, const QString& text)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

QList<int> comboIds(const QComboBox* combo)
{
    QList<int> out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemData(i).toInt();
    return out;
}

QStringList labelsOf(const WalletEngine& engine)
{
    QStringList out;
    for (const WalletAccount& account : engine.listAccounts())
        out << account.label;
    return out;
}

// The dialog's parts, found by their kind (the dialog has one of each).
struct Form
{
    explicit Form(CreateAccountDialog& dialog)
        : label(dialog.findChild<QLineEdit*>()), algorithm(dialog.findChild<QComboBox*>()),
          progress(dialog.findChild<QProgressBar*>()), create(buttonNamed(dialog, QStringLiteral("Create"))),
          cancel(buttonNamed(dialog, QStringLiteral("Cancel")))
    {
        for (QLabel* l : dialog.findChildren<QLabel*>()) {
            if (l->wordWrap())
                result = l;
            else if (l->text() == QLatin1String("Ready to create account"))
                status = l;
        }
    }
    QLineEdit* label;
    QComboBox* algorithm;
    QProgressBar* progress;
    QPushButton* create;
    QPushButton* cancel;
    QLabel* status = nullptr;
    QLabel* result = nullptr;

    bool editable() const { return label->isEnabled() && algorithm->isEnabled() && create->isEnabled(); }
};

} // namespace

class CreateAccountDialogTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineFixture> fixture;

    // What building the store asked of the runtime is none of these tests' concern.
    void openWithAccounts(WalletEngine& engine, const QStringList& labels)
    {
        fixture->openWithAccounts(engine, labels);
        fixture->knobs.clearCalls();
    }

private Q_SLOTS:
    void init() { fixture = std::make_unique<EngineFixture>(); }

    void cleanup() { fixture.reset(); }

    void formFromTheRuntime()
    {
        WalletEngine engine(nullptr);
        openWithAccounts(engine, {});
        CreateAccountDialog dialog(&engine, nullptr);
        Form form(dialog);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Create New Account"));
        QCOMPARE(dialog.minimumWidth(), 450);
        QCOMPARE(form.label->text(), QStringLiteral("Account 1"));
        QCOMPARE(form.label->placeholderText(), QStringLiteral("e.g., Main Account, Savings, ..."));
        QCOMPARE(comboTexts(form.algorithm),
                 (QStringList{"ML-DSA-65 (Recommended — FIPS 204)", "Dilithium3 (deprecated)",
                              "SPHINCS+ SHAKE-128s (deprecated)"}));
        QCOMPARE(comboIds(form.algorithm), (QList<int>{4099, 4097, 4098}));
        QCOMPARE(form.algorithm->currentIndex(), 0);
        QVERIFY(form.status);
        QVERIFY(form.progress->isHidden());
        QCOMPARE(form.progress->minimum(), 0);
        QCOMPARE(form.progress->maximum(), 0);
        QVERIFY(form.result && form.result->isHidden());
        QVERIFY(form.create && form.cancel);
        QVERIFY(dialog.createdAddress.isEmpty());
        QCOMPARE(fixture->knobs.ops(), QStringList{"supported_algorithms"});
    }

    void algorithmList_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("ids");
        const auto answer = [](const QJsonArray& algorithms) {
            return Fault::raw({{"ok", true}, {"result", QJsonObject{{"algorithms", algorithms}}}});
        };
        const QStringList fallback{"ml_dsa_65 (Recommended — FIPS 204)"};
        QTest::newRow("empty list") << answer({}) << fallback << QList<int>{4099};
        QTest::newRow("runtime failure") << Fault::failure(QStringLiteral("no runtime")) << fallback << QList<int>{4099};
        QTest::newRow("display names and suffixes")
            << answer({QJsonObject{{"name", "dilithium3"}, {"display_name", "Dilithium 3"}, {"alg_id", 4097}},
                       QJsonObject{{"name", "ml_dsa_65"}, {"display_name", 65}, {"alg_id", 4099}},
                       QJsonObject{{"name", "falcon_512"}, {"display_name", "Falcon"}}})
            << QStringList{"Dilithium 3 (deprecated)", "ml_dsa_65 (Recommended — FIPS 204)", "Falcon"}
            << QList<int>{4097, 4099, 0};
    }
    void algorithmList()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, ids);
        WalletEngine engine(nullptr);
        openWithAccounts(engine, {});
        fixture->knobs.plan(QStringLiteral("supported_algorithms"), fault);
        CreateAccountDialog dialog(&engine, nullptr);
        Form form(dialog);
        QCOMPARE(comboTexts(form.algorithm), texts);
        QCOMPARE(comboIds(form.algorithm), ids);
        QCOMPARE(form.algorithm->currentIndex(), 0);
        QCOMPARE(dialog.algorithmId(), ids.first());
    }

    void suggestion_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("lock");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("empty store") << QStringList{} << false << "Account 1";
        QTest::newRow("next number after the count") << QStringList{"Main"} << false << "Account 2";
        QTest::newRow("first free candidate") << QStringList{"Account 2", "Account 3"} << false << "Account 4";
        QTest::newRow("comparison keeps case") << QStringList{"account 2"} << false << "Account 2";
        QTest::newRow("locked store lists nothing") << QStringList{"Account 1"} << true << "Account 1";
    }
    void suggestion()
    {
        QFETCH(QStringList, labels);
        QFETCH(bool, lock);
        QFETCH(QString, suggested);
        WalletEngine engine(nullptr);
        openWithAccounts(engine, labels);
        if (lock)
            engine.lockWallet();
        CreateAccountDialog dialog(&engine, nullptr);
        QCOMPARE(dialog.suggestLabel(), suggested);
        QCOMPARE(Form(dialog).label->text(), suggested);
    }

    void suggestionWithoutEngine()
    {
        CreateAccountDialog dialog(nullptr, nullptr);
        QCOMPARE(dialog.suggestLabel(), QStringLiteral("Account 1"));
        QCOMPARE(comboIds(Form(dialog).algorithm), QList<int>{4099});
    }

    void labelChecks_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("warning"); // empty: the account is created
        QTest::addColumn<QString>("created");
        QTest::newRow("blank") << "   " << "Account label cannot be empty" << "";
        QTest::newRow("taken") << "Main" << "An account with this label already exists" << "";
        QTest::newRow("taken after trimming") << " Main " << "An account with this label already exists" << "";
        QTest::newRow("differs in case") << "main" << "" << "main";
        QTest::newRow("trailing space") << "Savings " << "" << "Savings";
    }
    void labelChecks()
    {
        QFETCH(QString, typed);
        QFETCH(QString, warning);
        QFETCH(QString, created);
        WalletEngine engine(nullptr);
        openWithAccounts(engine, {QStringLiteral("Main")});
        CreateAccountDialog dialog(&engine, nullptr);
        Form form(dialog);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        form.label->setText(typed);
        FakePrompts prompts;
        if (!warning.isEmpty())
            prompts.answer(PromptKind::Warning, QMessageBox::Ok);

        form.create->click();

        if (!warning.isEmpty()) {
            QCOMPARE(prompts.titles(), QStringList{"Error"});
            QCOMPARE(prompts.shown().at(0).text, warning);
            QVERIFY(prompts.shown().at(0).parent == &dialog);
            QVERIFY(form.editable());
            QVERIFY(form.progress->isHidden());
            QCOMPARE(form.status->text(), QStringLiteral("Ready to create account"));
            QVERIFY(fixture->knobs.callsOf(QStringLiteral("create_wallet")).isEmpty());
            QCOMPARE(labelsOf(engine), QStringList{"Main"});
            return;
        }

        // Busy until the deferred creation runs.
        QVERIFY(!form.editable());
        QVERIFY(!form.progress->isHidden());
        QCOMPARE(form.status->text(), QStringLiteral("Generating cryptographic keys..."));
        QVERIFY(fixture->knobs.callsOf(QStringLiteral("create_wallet")).isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(form.status->text(), QStringLiteral("Account created successfully!"), 20000);
        QVERIFY(prompts.shown().isEmpty());
        const QList<QJsonObject> calls = argsOfCalls(fixture->knobs, QStringLiteral("create_wallet"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).value(QStringLiteral("label")).toString(), created);
        QCOMPARE(calls.at(0).value(QStringLiteral("algorithm")).toString(), QStringLiteral("ml_dsa_65"));
        QCOMPARE(labelsOf(engine), (QStringList{"Main", created}));
        const QString address = engine.listAccounts().last().address;
        QVERIFY(!address.isEmpty());
        QCOMPARE(dialog.createdAddress, address);
        QVERIFY(form.progress->isHidden());
        QVERIFY(!form.result->isHidden());
        QCOMPARE(form.result->text(), QStringLiteral("<b>Address:</b><br>%1").arg(address));
        QVERIFY(form.create->isHidden());
        QCOMPARE(form.cancel->text(), QStringLiteral("Close"));
        QCOMPARE(accepted.count(), 0);
        QTRY_COMPARE(accepted.count(), 1); // the dialog closes itself shortly after
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void chosenAlgorithmReachesTheRuntime()
    {
        WalletEngine engine(nullptr);
        openWithAccounts(engine, {});
        CreateAccountDialog dialog(&engine, nullptr);
        Form form(dialog);
        form.algorithm->setCurrentIndex(2);
        QCOMPARE(dialog.algorithmId(), 4098);
        form.create->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.createdAddress.isEmpty(), 20000);
        const QList<QJsonObject> calls = argsOfCalls(fixture->knobs, QStringLiteral("create_wallet"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).value(QStringLiteral("algorithm")).toString(), QStringLiteral("sphincs_shake_128s"));
        QCOMPARE(engine.listAccounts().value(0).algId, 4098);
    }

    void failedCreationLeavesTheFormUsable()
    {
        WalletEngine engine(nullptr);
        openWithAccounts(engine, {});
        CreateAccountDialog dialog(&engine, nullptr);
        Form form(dialog);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        fixture->knobs.plan(QStringLiteral("create_wallet"),
                            Fault::failure(QStringLiteral("key generation failed"), {}, 1));
        FakePrompts prompts;
        prompts.answer(PromptKind::Critical, QMessageBox::Ok);

        form.create->click();
        QTRY_COMPARE_WITH_TIMEOUT(form.status->text(), QStringLiteral("Failed to create account"), 20000);
        QCOMPARE(prompts.titles(), QStringList{"Error"});
        QCOMPARE(prompts.shown().at(0).kind, PromptKind::Critical);
        QVERIFY(prompts.shown().at(0).text.startsWith(QStringLiteral("Failed to create account.\n\n")));
        QVERIFY(prompts.shown().at(0).text.contains(QStringLiteral("key generation failed")));
        QCOMPARE(prompts.shown().at(0).text,
                 QStringLiteral("Failed to create account.\n\n%1").arg(lastErrorOf(engine).trimmed()));
        QVERIFY(form.editable());
        QVERIFY(form.progress->isHidden());
        QVERIFY(form.result->isHidden());
        QVERIFY(dialog.createdAddress.isEmpty());
        QVERIFY(engine.listAccounts().isEmpty());

        // The fault was for one run only: the same form now creates the account.
        form.create->click();
        QTRY_COMPARE_WITH_TIMEOUT(form.status->text(), QStringLiteral("Account created successfully!"), 20000);
        QCOMPARE(labelsOf(engine), QStringList{"Account 1"});
        QTRY_COMPARE(accepted.count(), 1);
    }

    void lockedStore_data()
    {
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<QVariant>("entry"); // the password typed; invalid: no prompt expected
        QTest::addColumn<QJsonObject>("listFault");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("creates");
        const QVariant none;
        QTest::newRow("encryption off: no prompt") << false << none << QJsonObject() << QStringList{} << "" << true;
        QTest::newRow("right password") << true << QVariant(QStringLiteral("correct horse")) << QJsonObject()
                                        << QStringList{"Wallet Password"} << "" << true;
        QTest::newRow("cancelled prompt") << true << QVariant(QString()) << QJsonObject()
                                          << QStringList{"Wallet Password"} << "" << false;
        QTest::newRow("wrong password") << true << QVariant(QStringLiteral("battery staple")) << QJsonObject()
                                        << QStringList{"Wallet Password", "Unlock Failed"}
                                        << "Wallet password is incorrect." << false;
        QTest::newRow("empty password") << true << QVariant(QStringLiteral("")) << QJsonObject()
                                        << QStringList{"Wallet Password", "Unlock Failed"}
                                        << "Wallet password is incorrect." << false;
        QTest::newRow("store does not reload")
            << false << none << Fault::failure(QStringLiteral("store is busy"), {}, 1) << QStringList{"Unlock Failed"}
            << "The wallet store could not be unlocked.\n\n" << false;
    }
    void lockedStore()
    {
        QFETCH(bool, encryption);
        QFETCH(QVariant, entry);
        QFETCH(QJsonObject, listFault);
        QFETCH(QStringList, titles);
        QFETCH(QString, warning);
        QFETCH(bool, creates);
        setWalletEncryption(encryption);
        WalletEngine engine(nullptr);
        openWithAccounts(engine, {});
        engine.lockWallet();
        if (!listFault.isEmpty())
            fixture->knobs.plan(QStringLiteral("list_wallets"), listFault);
        CreateAccountDialog dialog(&engine, nullptr);
        Form form(dialog);
        form.label->setText(QStringLiteral("Cold"));
        FakePrompts prompts;
        if (entry.isValid())
            prompts.answer(PromptKind::Text, entry);
        if (!warning.isEmpty())
            prompts.answer(PromptKind::Warning, QMessageBox::Ok);

        form.create->click();

        QCOMPARE(prompts.titles(), titles);
        if (entry.isValid())
            QCOMPARE(prompts.shown().at(0).text, QStringLiteral("Enter wallet password to unlock:"));
        if (!warning.isEmpty())
            QVERIFY(prompts.shown().last().text.startsWith(warning));
        if (!listFault.isEmpty())
            QCOMPARE(prompts.shown().last().text,
                     QStringLiteral("The wallet store could not be unlocked.\n\n%1").arg(lastErrorOf(engine).trimmed()));
        QCOMPARE(engine.locked, !creates);
        if (!creates) {
            QVERIFY(form.editable());
            QCOMPARE(form.status->text(), QStringLiteral("Ready to create account"));
            QVERIFY(fixture->knobs.callsOf(QStringLiteral("create_wallet")).isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(form.status->text(), QStringLiteral("Account created successfully!"), 20000);
        QCOMPARE(labelsOf(engine), QStringList{"Cold"});
    }

    void unavailableStore_data()
    {
        QTest::addColumn<bool>("failedOpen");
        QTest::newRow("never opened") << false;
        QTest::newRow("open failed") << true;
    }
    void unavailableStore()
    {
        QFETCH(bool, failedOpen);
        WalletEngine engine(nullptr);
        // Built first: listing the algorithms is a success that clears the engine's last error.
        CreateAccountDialog dialog(&engine, nullptr);
        if (failedOpen) {
            const QString blocker = fixture->path(QStringLiteral("blocker"));
            TestFiles::writeBytes(blocker, "x");
            QVERIFY(!engine.openWallet(blocker + QStringLiteral("/wallets.json")));
            QVERIFY(!lastErrorOf(engine).trimmed().isEmpty());
        }
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Ok);
        Form(dialog).create->click();
        QCOMPARE(prompts.titles(), QStringList{"Wallet Unavailable"});
        QCOMPARE(prompts.shown().at(0).text,
                 failedOpen ? lastErrorOf(engine).trimmed()
                            : QStringLiteral("The wallet store is unavailable. The application could not open or "
                                             "create wallets.json."));
        QVERIFY(fixture->knobs.callsOf(QStringLiteral("create_wallet")).isEmpty());
    }

    void cancelRejects()
    {
        WalletEngine engine(nullptr);
        openWithAccounts(engine, {});
        CreateAccountDialog dialog(&engine, nullptr);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        Form(dialog).cancel->click();
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(engine.listAccounts().isEmpty());
    }
};

VELMORA_TEST_MAIN(CreateAccountDialogTest)
#include "CreateAccountDialogTest.moc"
