#pragma once

#include "EngineTestSupport.h"
#include "FakePrompts.h"

#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "localnet/LocalNode.h"
#include "rpc/Amount.h"
#include "rpc/FeeEstimator.h"
#include "rpc/VelmoraRpcClient.h"
#include "transfers/AmountSpinBox.h"
#include "transfers/SendWidget.h"
#include "wallet/WalletEngine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// A send tab's world: a local node, an engine on a fresh wallets file with one
// funded account (through the stand-in runtime), an activity database and a
// monitor whose timers never run passes on their own.
class SendRig
{
public:
    static constexpr quint64 Vlm = Amount::UnitsPerVlm;
    static constexpr qint64 BaseFee = 5; // the node's minimum gas price

    QTemporaryDir dir{TestEnvironment::tempDir() + QStringLiteral("/send-XXXXXX")};
    LocalNode node;
    VelmoraRpcClient client;
    WalletEngine engine{&client};
    std::unique_ptr<WalletDatabase> db;
    std::unique_ptr<TransactionMonitor> monitor;
    WalletAccount sender;

    // Returns false (with a test failure recorded) when the world cannot be built.
    bool build(int accounts = 1, quint64 balance = 10 * Vlm)
    {
        if (!dir.isValid() || !node.listen()) {
            qWarning("cannot build the rig");
            return false;
        }
        node.setMinGasPrice(BaseFee);
        client.setEndpoint(node.url());
        client.setRetryPolicy(0, 0);
        engine.setRpcEndpoint(node.url());
        QStringList labels;
        for (int i = 0; i < accounts; ++i)
            labels << QStringLiteral("Account %1").arg(i + 1);
        QList<WalletAccount> created;
        openWithAccounts(engine, QDir(dir.path()).filePath(QStringLiteral("wallets.json")), labels, &created);
        if (QTest::currentTestFailed() || created.size() != accounts)
            return false;
        for (const WalletAccount& account : std::as_const(created))
            node.setBalance(account.address, balance);
        if (!created.isEmpty())
            sender = created.first();
        db = std::make_unique<WalletDatabase>(QDir(dir.path()).filePath(QStringLiteral("wallet.db")));
        if (!db->initialize())
            return false;
        monitor = std::make_unique<TransactionMonitor>(&client, db.get());
        for (QTimer* timer : monitor->findChildren<QTimer*>())
            QObject::disconnect(timer, &QTimer::timeout, monitor.get(), nullptr);
        return true;
    }

    // The tab as a user meets it: built, then its first fee read from the
    // node once the event loop has run.
    std::unique_ptr<SendWidget> makeWidget(bool withDatabase = true, bool withMonitor = true)
    {
        auto widget = std::make_unique<SendWidget>(&engine, &client, withDatabase ? db.get() : nullptr,
                                                   withMonitor ? monitor.get() : nullptr, nullptr);
        auto* estimator = widget->findChild<FeeEstimator*>();
        QSignalSpy fetched(estimator, &FeeEstimator::baseFeeUpdated);
        QSignalSpy failed(estimator, &FeeEstimator::error);
        if (!QTest::qWaitFor([&] { return fetched.size() + failed.size() > 0; }, 10000))
            qWarning("the tab never read the fee from the node");
        return widget;
    }

    // Waits until the engine holds the node's balance of the sender.
    bool waitForBalance(quint64 amount)
    {
        engine.refreshBalances();
        return QTest::qWaitFor([&] { return engine.getBalance(sender.address).amount == amount; }, 10000);
    }
};

// The tab's parts, found by name.
struct SendForm
{
    explicit SendForm(SendWidget* w)
        : widget(w),
          account(w->findChild<QComboBox*>(QStringLiteral("accountCombo"))),
          recipient(w->findChild<QLineEdit*>(QStringLiteral("recipientEdit"))),
          amount(w->findChild<AmountSpinBox*>(QStringLiteral("amountSpin"))),
          tier(w->findChild<QComboBox*>(QStringLiteral("feeTierCombo"))),
          customCheck(w->findChild<QCheckBox*>(QStringLiteral("customFeeCheck"))),
          customFee(w->findChild<AmountSpinBox*>(QStringLiteral("customFeeSpin"))),
          feeLine(w->findChild<QLabel*>(QStringLiteral("feeLabel"))),
          note(w->findChild<QLineEdit*>(QStringLiteral("noteEdit"))),
          nonce(w->findChild<QLineEdit*>(QStringLiteral("nonceEdit"))),
          validAfter(w->findChild<QLineEdit*>(QStringLiteral("validAfterEdit"))),
          validUntil(w->findChild<QLineEdit*>(QStringLiteral("validUntilEdit"))),
          payload(w->findChild<QLineEdit*>(QStringLiteral("payloadEdit"))),
          max(w->findChild<QPushButton*>(QStringLiteral("maxButton"))),
          send(w->findChild<QPushButton*>(QStringLiteral("sendButton"))),
          balance(w->findChild<QLabel*>(QStringLiteral("balanceLabel"))),
          mark(w->findChild<QLabel*>(QStringLiteral("recipientMark"))),
          error(w->findChild<QLabel*>(QStringLiteral("errorLabel"))),
          feeWarning(w->findChild<QLabel*>(QStringLiteral("feeWarningLabel"))),
          status(w->findChild<QLabel*>(QStringLiteral("statusLabel")))
    {
    }

    bool complete() const
    {
        return account && recipient && amount && tier && customCheck && customFee && feeLine && note && nonce &&
               validAfter && validUntil && payload && max && send && balance && mark && error && feeWarning &&
               status;
    }

    // Sets the recipient and lets its runtime check run at once, as when
    // the text has settled.
    void setRecipient(const QString& text)
    {
        recipient->setText(text);
        QMetaObject::invokeMethod(widget, "validateSettledRecipient", Qt::DirectConnection);
    }

    // Replaces the amount field's text as typed keys, so the field's own
    // checks apply to every key.
    void typeAmount(const QString& text) { typeInto(amount, text); }
    void typeCustomFee(const QString& text) { typeInto(customFee, text); }

    static void typeInto(AmountSpinBox* box, const QString& text)
    {
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
    }

    SendWidget* widget;
    QComboBox* account;
    QLineEdit* recipient;
    AmountSpinBox* amount;
    QComboBox* tier;
    QCheckBox* customCheck;
    AmountSpinBox* customFee;
    QLabel* feeLine;
    QLineEdit* note;
    QLineEdit* nonce;
    QLineEdit* validAfter;
    QLineEdit* validUntil;
    QLineEdit* payload;
    QPushButton* max;
    QPushButton* send;
    QLabel* balance;
    QLabel* mark;
    QLabel* error;
    QLabel* feeWarning;
    QLabel* status;
};
