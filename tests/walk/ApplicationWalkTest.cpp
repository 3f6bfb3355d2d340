// One user's day with the assembled application: the start-up routine that
// main() runs, offscreen, against the local node at the build's node endpoint
// and the stand-in runtime, every dialog answered through the prompt seam.
// Each step acts on the real screens; nothing is called behind their backs but
// the transaction monitor's poll slot, which stands for its timer.
#include "app/WalletStartup.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "localnet/LocalNode.h"
#include "mainwindow/WalletWidget.h"
#include "rpc/Amount.h"
#include "rpc/RpcSettings.h"

#include "FakePrompts.h"
#include "ModalDriver.h"
#include "TestEnvironment.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// The one password for every transfer-password prompt. It is set in protectWithTransferPassword
// and answered again at unlock, send, the wallets export and the unlock after import, so each
// scripted answer must match it.
const QString kPassword = QStringLiteral("walk transfer password");
// One whole unit in the node's smallest units. followToFinality uses it as the upper bound on the
// fee taken from the sender.
constexpr quint64 kUnits = Amount::UnitsPerVlm;
// The balance the node gives the first account just before sending. With kSent moved out, the
// Everyday row is expected to read "3.49…", that is 3.5 less a small fee.
constexpr quint64 kFunding = 5 * kUnits;
// Matches the "1.5" typed into amountSpin in send. followToFinality compares both the stored row
// amount and the recipient's node balance with it exactly.
constexpr quint64 kSent = 1500000000ULL; // 1.5 VLM

// Takes the first top-level QMainWindow, or null when none exists. whenRunning uses that to tell
// whether the steps already quit, and walk checks it is null after the second run.
QMainWindow* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<QMainWindow*>(w))
            return window;
    return nullptr;
}

// Null when there is no main window or its central widget is not a WalletWidget.
WalletWidget* walletWidget()
{
    QMainWindow* window = mainWindow();
    return window ? qobject_cast<WalletWidget*>(window->centralWidget()) : nullptr;
}

// The first QTabWidget that findChild meets beneath the wallet widget; the tab helpers below all
// go through it.
QTabWidget* tabSet()
{
    WalletWidget* widget = walletWidget();
    return widget ? widget->findChild<QTabWidget*>() : nullptr;
}

// Brings a tab to the front as a click on it would, and gives its page.
QWidget* showTab(const QString& title)
{
    // Titles must match exactly. An unknown title gives null, and callers pass that straight to
    // child(), which then yields null too.
    QTabWidget* tabs = tabSet();
    if (!tabs)
        return nullptr;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == title) {
            tabs->setCurrentIndex(i);
            return tabs->widget(i);
        }
    }
    return nullptr;
}

// The wallet widget's own status label (the tabs name some of theirs alike).
QString statusText()
{
    // Dereferences widget and tabs unchecked, so it needs the main window up. A label named
    // statusLabel counts only if no tab is its ancestor; if none qualifies the result is empty.
    WalletWidget* widget = walletWidget();
    QTabWidget* tabs = tabSet();
    for (QLabel* label : widget->findChildren<QLabel*>(QStringLiteral("statusLabel")))
        if (!tabs->isAncestorOf(label))
            return label->text();
    return QString();
}

// Searches only the first toolbar under the wallet widget. Callers trigger the result directly, so
// a renamed action ends the walk with a crash rather than a failed check.
QAction* toolbarAction(const QString& text)
{
    for (QAction* action : walletWidget()->findChild<QToolBar*>()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// findChildren is recursive, so actions of every menu under the bar count. Texts must include the
// & mnemonic, as in "E&xit".
QAction* menuAction(const QString& text)
{
    for (QAction* action : mainWindow()->menuBar()->findChildren<QAction*>())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Recursive search by object name. A null parent yields null instead of dereferencing it.
template <class T> T* child(QWidget* parent, const char* name)
{
    return parent ? parent->findChild<T*>(QLatin1String(name)) : nullptr;
}

// Exact text match; the first button in findChildren order wins.
QPushButton* buttonWithText(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Runs `steps` once the program's own event loop runs (the window is shown and
// no nested loop waits), then ends the loop unless the steps quit already.
void whenRunning(const std::function<void()>& steps)
{
    // The timer is parented to qApp so it outlives any window. The zero interval makes it check on
    // every pass of the event loop until the program is ready.
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, steps] {
        const QMainWindow* window = mainWindow();
        // Loop level 1 means only the program's own exec() is running. While a modal dialog's
        // nested loop is active the level is higher, and the steps keep waiting.
        if (!window || !window->isVisible() || QThread::currentThread()->loopLevel() != 1)
            return;
        // Stopping and deleting first makes the steps run exactly once, even though they spin
        // event loops that could fire this timer again.
        timer->stop();
        timer->deleteLater();
        steps();
        // If the steps already triggered Exit, the window is gone and the program ends itself.
        // Otherwise the loop ends here with 3 when a check failed and 0 otherwise, which
        // runProgram returns.
        if (mainWindow())
            QCoreApplication::exit(QTest::currentTestFailed() ? 3 : 0);
    });
    timer->start();
}

// The processes whose parent is this one, zombies included.
QStringList childProcesses()
{
    // Reads each /proc entry's stat file and compares its parent-pid field with getpid(). Entries
    // that cannot be opened, such as processes gone meanwhile, are skipped.
    QStringList children;
    const QString self = QString::number(::getpid());
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        QFile stat(dir + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QStringList rest = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        // After the last ')' plus its space come the state and then the ppid. For "1234 (a) b) S
        // 99 …", rest is ["S","99",…], so rest.at(1) is "99".
        if (rest.size() > 1 && rest.at(1) == self)
            children << line.left(line.lastIndexOf(QLatin1Char(')')) + 1);
    }
    return children;
}

// The defaults describe an empty picture, zero colours and one colour covering everything, which
// checkScreen rejects on both counts.
struct Picture
{
    int colours = 0;
    double commonest = 1.0; // share of the pixels taken by the most frequent colour
};

// RGB32 gives one 32-bit value per pixel, so each scanline reads as a QRgb array and counts
// tallies exact colours. For example, a 100×100 grab with 9,800 white pixels gives commonest 0.98.
Picture pictureOf(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[line[x]];
    }
    int most = 0;
    for (int n : std::as_const(counts))
        most = qMax(most, n);
    // qint64 keeps width times height from overflowing int. A zero-sized image falls back to 1.0
    // rather than dividing by zero.
    const qint64 total = qint64(rgb.width()) * rgb.height();
    return Picture{int(counts.size()), total ? double(most) / double(total) : 1.0};
}

// The payload of the QR code in a PNG, read by the runtime tests' reader.
QString qrPayload(const QString& pngPath, QString* problem)
{
    // A file that fails to load converts to a null image, which is reported as "not an image".
    const QImage image = QImage(pngPath).convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull()) {
        *problem = QStringLiteral("not an image");
        return QString();
    }
    QByteArray rows;
    for (int y = 0; y < image.height(); ++y)
        rows += QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), image.width()).toHex() + '\n';
    QProcess reader;
    reader.start(TestEnvironment::python(), {QStringLiteral(VELMORA_WALK_QR_READER)});
    reader.write(rows);
    reader.closeWriteChannel();
    // A run longer than 60 seconds or a non-zero exit reports the reader's stderr through problem.
    // The empty return is what the caller checks.
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0) {
        *problem = QString::fromUtf8(reader.readAllStandardError());
        return QString();
    }
    return QString::fromUtf8(reader.readAllStandardOutput());
}

QJsonDocument readJson(const QString& path)
{
    QFile file(path);
    // An unreadable file or bad JSON gives a null document whose object() is empty, so the
    // caller's wallet count comes out as zero.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();
}

} // namespace

// A failed check inside a step ends the step; this ends the walk with it.
#define STEP(call)                                                                                             \
    do {                                                                                                       \
        call;                                                                                                  \
        if (QTest::currentTestFailed())                                                                        \
            return;                                                                                            \
    } while (false)

// Its state spans both program runs. The node and the port lock live for the whole case, addresses
// fills in creation order (Everyday, then Savings), and txHash is set by send for followToFinality
// and exportHistory.
class ApplicationWalkTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QLockFile> portLock;
    std::unique_ptr<LocalNode> node;
    // Created under the test home in initTestCase; every SaveFile answer points here.
    QString files; // where the user keeps exported and saved files
    // Index 0 is the sending account and index 1 the receiving one.
    QStringList addresses;
    QString txHash;

    // The window is drawn, not blank: many colours, none covering nearly all of it.
    void checkScreen(const char* screen)
    {
        // Processing events first lets pending repaints land before the grab. The window passes
        // with at least 16 colours and no colour above 97% of its pixels.
        QMainWindow* window = mainWindow();
        QVERIFY(window);
        QCoreApplication::processEvents();
        const Picture picture = pictureOf(window->grab().toImage());
        QVERIFY2(picture.colours >= 16,
                 qPrintable(QStringLiteral("%1: %2 colours").arg(QLatin1String(screen)).arg(picture.colours)));
        QVERIFY2(picture.commonest <= 0.97, qPrintable(QStringLiteral("%1: one colour covers %2% of the window")
                                                           .arg(QLatin1String(screen))
                                                           .arg(picture.commonest * 100, 0, 'f', 1)));
    }

    void createAccount(FakePrompts& prompts, const QString& label)
    {
        // trigger() returns only once the modal dialog and the success box are done, so the dialog
        // handler and the Information answer are both set up first.
        prompts.answer(PromptKind::Information, QMessageBox::Ok);
        bool opened = false;
        onNextModal([&](QWidget* dialog) {
            opened = true;
            dialog->findChild<QLineEdit*>()->setText(label);
            buttonWithText(dialog, QStringLiteral("Create"))->click();
        });
        toolbarAction(QStringLiteral("Create Account"))->trigger();
        QVERIFY(opened);
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Success"));
        const QString text = prompts.shown().last().text;
        // The new address is the last line of the success message.
        const QString address = text.section(QLatin1Char('\n'), -1);
        QVERIFY2(address.startsWith(QLatin1String("velm1")), qPrintable(text));
        addresses << address;
        QTableWidget* table = child<QTableWidget>(showTab(QStringLiteral("Accounts")), "accountsTable");
        // The table grows by one row per account, so the first call waits for 1 row and the second
        // for 2.
        QTRY_COMPARE(table->rowCount(), int(addresses.size()));
        STEP(checkScreen("accounts"));
    }

    void protectWithTransferPassword(FakePrompts& prompts)
    {
        QWidget* settings = showTab(QStringLiteral("Settings"));
        // Answered in order: the new password, its confirmation, then the success box.
        prompts.answer(PromptKind::Text, kPassword)
            .answer(PromptKind::Text, kPassword)
            .answer(PromptKind::Information, QMessageBox::Ok);
        child<QPushButton>(settings, "setPasswordButton")->click();
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Password Saved"));
        child<QCheckBox>(settings, "requireTransferPasswordCheck")->setChecked(true);
        child<QCheckBox>(settings, "walletEncryptionCheck")->setChecked(true);
        child<QPushButton>(settings, "saveButton")->click();
        // Zero pending shows all three queued answers were consumed by the button.
        QCOMPARE(prompts.pending(), 0);
        // Saving with encryption on locks the open store at once.
        QTRY_COMPARE(statusText(), QStringLiteral("Wallet store locked"));
        STEP(checkScreen("settings"));
    }

    void unlock(FakePrompts& prompts)
    {
        QCOMPARE(statusText(), QStringLiteral("Wallet store locked")); // encryption on: locked at start-up
        // Answers the unlock password prompt; pending 0 below shows it was asked.
        prompts.answer(PromptKind::Text, kPassword);
        toolbarAction(QStringLiteral("Unlock Wallet"))->trigger();
        QCOMPARE(prompts.pending(), 0);
        QTRY_VERIFY(!statusText().contains(QLatin1String("locked")));
        STEP(checkScreen("unlocked"));
    }

    void send(FakePrompts& prompts)
    {
        // Funded before Refresh so that the fetched balance covers the 1.5 to be sent.
        node->setBalance(addresses.at(0), kFunding);
        QWidget* sendTab = showTab(QStringLiteral("Send"));
        auto* account = child<QComboBox>(sendTab, "accountCombo");
        QVERIFY(account);
        QTRY_VERIFY(account->count() >= 2);
        int from = -1;
        // Keeps the last entry matching the label or the first address.
        for (int i = 0; i < account->count(); ++i)
            if (account->itemText(i).contains(QLatin1String("Everyday")) || account->itemData(i).toString() == addresses.at(0))
                from = i;
        QVERIFY(from >= 0);
        account->setCurrentIndex(from);
        toolbarAction(QStringLiteral("Refresh"))->trigger();
        auto* recipient = child<QLineEdit>(sendTab, "recipientEdit");
        recipient->setText(addresses.at(1));
        auto* amount = child<QAbstractSpinBox>(sendTab, "amountSpin");
        // Cleared and typed as a user would, so the spin box's own text parsing produces the
        // amount.
        amount->clear();
        QTest::keyClicks(amount, QStringLiteral("1.5"));
        auto* sendButton = child<QPushButton>(sendTab, "sendButton");
        // The recipient is checked and the balance fetched in the background.
        QTRY_VERIFY_WITH_TIMEOUT(sendButton->isEnabled(), 30000);

        // Answers for the password, the confirmation and the success box, in that order. The
        // checks below read the titles by position after before.
        prompts.answer(PromptKind::Text, kPassword)
            .answer(PromptKind::Question, QMessageBox::Yes)
            .answer(PromptKind::Information, QMessageBox::Ok);
        const qsizetype before = prompts.shown().size();
        sendButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(prompts.shown().size() == before + 3, 60000);
        QCOMPARE(prompts.shown().at(before).title, QStringLiteral("Transfer Password"));
        QCOMPARE(prompts.shown().at(before + 1).title, QStringLiteral("Confirm Transaction"));
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Transaction Sent"));
        // The hash is the trimmed text of the success box.
        txHash = prompts.shown().last().text.trimmed();
        QVERIFY(!txHash.isEmpty());
        STEP(checkScreen("send"));
    }

    void followToFinality()
    {
        auto* database = mainWindow()->findChild<WalletDatabase*>();
        auto* monitor = mainWindow()->findChild<TransactionMonitor*>();
        QVERIFY(database && monitor);
        QVERIFY(monitor->trackedTransactions().contains(txHash));
        // Advances at most 15 blocks, each followed by a direct call of the poll slot, and stops
        // as soon as the stored state is FINAL.
        for (int block = 0; block < 15 && database->getTransaction(txHash).state != QLatin1String("FINAL"); ++block) {
            node->advanceBlocks(1);
            // invokeMethod by name returns false if the slot is missing, which fails the step.
            QVERIFY(QMetaObject::invokeMethod(monitor, "onPollTimer"));
        }
        const WalletTx row = database->getTransaction(txHash);
        QCOMPARE(row.state, QStringLiteral("FINAL"));
        QCOMPARE(row.direction, QStringLiteral("out"));
        QCOMPARE(row.toAddress, addresses.at(1));
        QCOMPARE(quint64(row.amount), kSent);
        QVERIFY(row.blockHeight > 0);
        QVERIFY(row.confirmations >= 10);

        QCOMPARE(node->balance(addresses.at(1)), kSent);
        const quint64 left = node->balance(addresses.at(0));
        // Worked case: with 5 units funded and 1.5 sent, the sender must hold less than 3.5 units
        // and more than 2.5, so the fee is above zero and below one unit.
        QVERIFY2(left < kFunding - kSent && left > kFunding - kSent - kUnits, qPrintable(QString::number(left)));

        // What the user sees: both balances in the accounts table once polled.
        toolbarAction(QStringLiteral("Refresh"))->trigger();
        QTableWidget* table = child<QTableWidget>(showTab(QStringLiteral("Accounts")), "accountsTable");
        // Column 1 holds the label and column 5 the balance text. An unknown label or a missing
        // cell gives empty text, which fails the startsWith checks.
        const auto shown = [table](const QString& label) {
            for (int row = 0; row < table->rowCount(); ++row)
                if (table->item(row, 1) && table->item(row, 1)->text() == label)
                    return table->item(row, 5) ? table->item(row, 5)->text() : QString();
            return QString();
        };
        QTRY_VERIFY2(shown(QStringLiteral("Savings")).startsWith(QLatin1String("1.5")),
                     qPrintable(shown(QStringLiteral("Savings"))));
        QTRY_VERIFY2(shown(QStringLiteral("Everyday")).startsWith(QLatin1String("3.49")),
                     qPrintable(shown(QStringLiteral("Everyday"))));
        STEP(checkScreen("balances"));
    }

    void paymentRequest(FakePrompts& prompts)
    {
        QWidget* receive = showTab(QStringLiteral("Receive"));
        auto* account = child<QComboBox>(receive, "receiveAccountCombo");
        QVERIFY(account);
        QTRY_VERIFY(account->count() >= 2);
        // Keeps the last entry matching Savings or the second address. The label wait below
        // confirms the choice took effect.
        for (int i = 0; i < account->count(); ++i)
            if (account->itemText(i).contains(QLatin1String("Savings")) || account->itemData(i).toString() == addresses.at(1))
                account->setCurrentIndex(i);
        QTRY_COMPARE(child<QLabel>(receive, "receiveAddressLabel")->text(), addresses.at(1));
        child<QLineEdit>(receive, "receiveAmountEdit")->setText(QStringLiteral("2.25"));
        child<QLineEdit>(receive, "receiveMessageEdit")->setText(QStringLiteral("walk"));
        auto* save = child<QPushButton>(receive, "receiveSaveQrButton");
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 30000);
        STEP(checkScreen("receive"));

        // The save path comes from a scripted SaveFile answer. The PNG is then decoded to check
        // the URI's scheme, its path (the Savings address), and the amount and memo typed above.
        const QString png = files + QStringLiteral("/request.png");
        prompts.answer(PromptKind::SaveFile, png);
        save->click();
        QCOMPARE(prompts.pending(), 0);
        QString problem;
        const QString payload = qrPayload(png, &problem);
        QVERIFY2(!payload.isEmpty(), qPrintable(problem));
        const QUrl uri(payload);
        QCOMPARE(uri.scheme(), QStringLiteral("velmora"));
        QCOMPARE(uri.path(), addresses.at(1));
        const QUrlQuery query(uri);
        QCOMPARE(query.queryItemValue(QStringLiteral("amount")), QStringLiteral("2.25"));
        QCOMPARE(query.queryItemValue(QStringLiteral("memo")), QStringLiteral("walk"));
    }

    void contacts(FakePrompts& prompts)
    {
        QWidget* book = showTab(QStringLiteral("Address Book"));
        QTableWidget* table = child<QTableWidget>(book, "contactsTable");
        bool filled = false;
        // The handler fills the dialog's fields and presses OK inside the dialog's own loop;
        // filled proves the dialog opened.
        onNextModal([&](QWidget* dialog) {
            filled = true;
            child<QLineEdit>(dialog, "labelEdit")->setText(QStringLiteral("Second account"));
            child<QLineEdit>(dialog, "addressEdit")->setText(addresses.at(1));
            // The comma and inner quotes test CSV quoting: the export must wrap the field in
            // quotes and double the inner ones.
            child<QPlainTextEdit>(dialog, "noteEdit")->setPlainText(QStringLiteral("savings, \"long\" term"));
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        child<QPushButton>(book, "addButton")->click();
        QVERIFY(filled);
        QTRY_COMPARE(table->rowCount(), 1);
        STEP(checkScreen("address book"));

        const QString exported = files + QStringLiteral("/contacts.csv");
        prompts.answer(PromptKind::SaveFile, exported).answer(PromptKind::Information, QMessageBox::Ok);
        child<QPushButton>(book, "exportButton")->click();
        QCOMPARE(prompts.shown().last().text, QStringLiteral("Exported 1 contact(s)."));
        QFile csv(exported);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(csv.readAll());
        QVERIFY2(text.contains(addresses.at(1)) && text.contains(QLatin1String("\"savings, \"\"long\"\" term\"")),
                 qPrintable(text));

        // Replace the book with the file: the same contact comes back.
        prompts.answer(PromptKind::OpenFile, exported)
            .answer(PromptKind::Question, 1)
            .answer(PromptKind::Information, QMessageBox::Ok);
        child<QPushButton>(book, "importButton")->click();
        QCOMPARE(prompts.shown().last().text, QStringLiteral("Imported 1 contact(s); skipped 0."));
        QTRY_COMPARE(table->rowCount(), 1);
        // The address stored under UserRole in column 0 identifies the row.
        QCOMPARE(table->item(0, 0)->data(Qt::UserRole).toString(), addresses.at(1)); // the row's key
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Second account"));
    }

    void exportHistory(FakePrompts& prompts)
    {
        QWidget* history = showTab(QStringLiteral("History"));
        QTableWidget* table = child<QTableWidget>(history, "table");
        child<QPushButton>(history, "refreshButton")->click();
        // Waits up to 30 seconds for any cell containing the hash after the refresh.
        QTRY_VERIFY_WITH_TIMEOUT(!table->findItems(txHash, Qt::MatchContains).isEmpty(), 30000);
        STEP(checkScreen("history"));
        const QString exported = files + QStringLiteral("/history.json");
        prompts.answer(PromptKind::SaveFile, exported);
        child<QPushButton>(history, "exportJsonButton")->click();
        QCOMPARE(prompts.pending(), 0);
        QFile file(exported);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonDocument exportedJson = QJsonDocument::fromJson(file.readAll());
        QVERIFY(!exportedJson.isNull());
        // Re-serialising and searching the text accepts the hash at any depth of the exported
        // document.
        QVERIFY(QString::fromUtf8(exportedJson.toJson()).contains(txHash));
    }

    void walletsFileRoundTrip(FakePrompts& prompts)
    {
        const QString exported = files + QStringLiteral("/wallets-export.json");
        // Sends need the transfer password here, and so does this key export.
        prompts.answer(PromptKind::Warning, QMessageBox::Yes)
            .answer(PromptKind::Text, kPassword)
            .answer(PromptKind::SaveFile, exported)
            .answer(PromptKind::Information, QMessageBox::Ok);
        const qsizetype before = prompts.shown().size();
        menuAction(QStringLiteral("&Export wallets.json..."))->trigger();
        QCOMPARE(prompts.shown().at(before + 1).title, QStringLiteral("Transfer Password"));
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Export Successful"));
        const QJsonArray wallets = readJson(exported).object().value(QStringLiteral("wallets")).toArray();
        // One exported wallet per created account.
        QCOMPARE(wallets.size(), 2);

        // Merging the same file back adds nothing and keeps both accounts.
        prompts.answer(PromptKind::Warning, QMessageBox::Yes)
            .answer(PromptKind::OpenFile, exported)
            .answer(PromptKind::Question, 1)
            .answer(PromptKind::Information, QMessageBox::Ok);
        menuAction(QStringLiteral("&Import wallets.json..."))->trigger();
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Import Successful"));
        // startsWith allows more text after the counts.
        QVERIFY2(prompts.shown().last().text.startsWith(
                     QLatin1String("Successfully imported 0 wallet(s).\n2 duplicate(s) skipped.")),
                 qPrintable(prompts.shown().last().text));
        // The reopened store is locked again (encryption is on); unlocked, it
        // shows both accounts.
        QTRY_COMPARE(statusText(), QStringLiteral("Wallet store locked"));
        prompts.answer(PromptKind::Text, kPassword);
        toolbarAction(QStringLiteral("Unlock Wallet"))->trigger();
        QCOMPARE(prompts.pending(), 0);
        QTableWidget* table = child<QTableWidget>(showTab(QStringLiteral("Accounts")), "accountsTable");
        QTRY_COMPARE(table->rowCount(), 2);
    }

    void lockAndQuit()
    {
        // Requires the store to be unlocked, as walletsFileRoundTrip leaves it.
        QVERIFY(statusText() != QLatin1String("Wallet store locked"));
        toolbarAction(QStringLiteral("Lock Wallet"))->trigger();
        QTRY_COMPARE(statusText(), QStringLiteral("Wallet store locked"));
        STEP(checkScreen("locked"));
        // Exit ends the program's loop, so whenRunning finds no main window and does not call exit
        // itself.
        menuAction(QStringLiteral("E&xit"))->trigger();
    }

    // One run of the program from start-up to its exit code.
    int runProgram(const std::function<void()>& steps)
    {
        // Queued before run(), so the steps start only once the program's own loop is running;
        // run's return value is the exit code.
        whenRunning(steps);
        return WalletStartup::run(*qApp);
    }

private Q_SLOTS:
    void initTestCase()
    {
        WalletStartup::applyIdentity(*qApp);
        const QUrl endpoint(RpcSettings::canonicalRpcUrl());
        // LocalNode can only serve a loopback endpoint, so any other host skips the whole case.
        if (endpoint.host() != QLatin1String("127.0.0.1") && endpoint.host() != QLatin1String("localhost"))
            QSKIP("this build's node endpoint is not on this machine");
        // The application reaches the node only at the build's endpoint, whose
        // port is fixed: walks of other checkouts on this machine wait their turn.
        portLock = std::make_unique<QLockFile>(
            QStringLiteral("/tmp/velmora-walk-node-%1.lock").arg(endpoint.port()));
        portLock->setStaleLockTime(0);
        // Waits up to ten minutes for another walk to release the port.
        QVERIFY2(portLock->tryLock(600000), "another walk holds the node port");
        node = std::make_unique<LocalNode>();
        QVERIFY2(node->listen(quint16(endpoint.port())), qPrintable(node->errorString()));
        // Accounts start with nothing; only send funds the first one.
        node->setStartingBalance(0);
        files = TestEnvironment::home() + QStringLiteral("/files");
        QVERIFY(QDir().mkpath(files));
    }

    void cleanupTestCase()
    {
        // The node is released before the lock, so the port is free by the time another walk can
        // take the lock.
        node.reset();
        portLock.reset();
    }

    void walk()
    {
        // One FakePrompts spans both runs, so answers and the record of shown prompts accumulate;
        // pending is checked to be zero after each run.
        FakePrompts prompts;

        // First run: two accounts, then a transfer password with encryption on.
        int code = runProgram([&] {
            STEP(checkScreen("start-up"));
            STEP(createAccount(prompts, QStringLiteral("Everyday")));
            STEP(createAccount(prompts, QStringLiteral("Savings")));
            STEP(protectWithTransferPassword(prompts));
            menuAction(QStringLiteral("E&xit"))->trigger();
        });
        QCOMPARE(code, 0);
        // No process started during the run may outlive it.
        QCOMPARE(childProcesses(), QStringList());
        QCOMPARE(prompts.pending(), 0);

        // Second run: the store opens locked; the rest of the day.
        code = runProgram([&] {
            STEP(unlock(prompts));
            STEP(send(prompts));
            STEP(followToFinality());
            STEP(paymentRequest(prompts));
            STEP(contacts(prompts));
            STEP(exportHistory(prompts));
            STEP(walletsFileRoundTrip(prompts));
            STEP(lockAndQuit());
        });
        QCOMPARE(code, 0);
        // After the second run's Exit, no main window remains.
        QVERIFY(!mainWindow());
        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(childProcesses(), QStringList());
    }
};

VELMORA_TEST_MAIN(ApplicationWalkTest)
#include "ApplicationWalkTest.moc"
