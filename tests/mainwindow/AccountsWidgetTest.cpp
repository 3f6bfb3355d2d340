// The accounts tab against a real engine on a temporary wallets.json, the
// stand-in runtime and an in-process node for the balances.

#include "ElideRecorder.h"
#include "EngineTestSupport.h"
#include "FakePrompts.h"
#include "KeyExportGate.h"

#include "localnet/LocalNode.h"
#include "mainwindow/AccountsWidget.h"
#include "rpc/VelmoraRpcClient.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Column indexes in table order; the DefaultColumn item shows the star and carries the account id
// under Qt::UserRole.
enum Column { DefaultColumn = 0, LabelColumn, AddressColumn, AlgorithmColumn, CreatedColumn, BalanceColumn };

// Closes the next popup menu the code under test opens with exec() and runs
// `act` on it afterwards, so a menu that should not open fails the test
// instead of blocking it.
class PopupCatcher : public QObject
{
public:
    explicit PopupCatcher(std::function<void(QMenu*)> act = {}) : act(std::move(act))
    {
        // A zero interval fires on every pass of an event loop, including the nested loop
        // QMenu::exec() runs, so the catcher sees the menu while exec() still waits.
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Until a visible popup menu exists the timer keeps polling; if none ever opens,
            // opened stays 0 and shownAt stays unset.
            if (!menu || !menu->isVisible())
                return;
            // Stopping after the first menu makes one catcher handle exactly one popup.
            timer.stop();
            shownAt = menu->pos();
            ++opened;
            // The menu is closed before act runs, so an action triggered there runs after the menu
            // has left its exec().
            menu->close();
            if (this->act)
                this->act(menu);
        });
        timer.start();
    }
    int opened = 0;
    QPoint shownAt;

private:
    std::function<void(QMenu*)> act;
    QTimer timer;
};

QAction* menuAction(AccountsWidget& widget, const QString& text)
{
    // Finds the widget's child menu by object name and returns the action whose text matches
    // exactly, or nullptr when the menu or the text is absent.
    const auto* menu = widget.findChild<QMenu*>(QStringLiteral("contextMenu"));
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

class AccountsWidgetTest : public QObject
{
    Q_OBJECT

private:
    // The fixture owns the temporary store files and the knobs that record runtime calls and
    // inject planned faults.
    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<LocalNode> node;
    std::unique_ptr<VelmoraRpcClient> client;
    std::unique_ptr<WalletEngine> engine;

    // An open, unlocked store holding accounts with the given labels, in order.
    void openStore(const QStringList& labels)
    {
        fixture->openWithAccounts(*engine, labels);
        // Clearing the recorded calls here leaves later callsOf and ops counts with only what the
        // widget did.
        fixture->knobs.clearCalls();
    }

    // A second store with accounts, to import from; returns its file.
    QString otherStore(const QStringList& labels)
    {
        // Built without an RPC client, it only writes the file. An empty path comes back when the
        // file cannot be opened, and the engine itself is discarded on return.
        WalletEngine other(nullptr);
        if (!other.openWallet(fixture->path(QStringLiteral("other/wallets.json"))))
            return QString();
        for (const QString& label : labels)
            other.createAccount(label, 4097);
        return other.walletFilePath;
    }

    static QTableWidget* table(AccountsWidget& widget)
    {
        return widget.findChild<QTableWidget*>(QStringLiteral("accountsTable"));
    }
    static QString title(AccountsWidget& widget)
    {
        return widget.findChild<QLabel*>(QStringLiteral("titleLabel"))->text();
    }
    static QPushButton* button(AccountsWidget& widget, const char* name)
    {
        return widget.findChild<QPushButton*>(QLatin1String(name));
    }
    static QString cell(AccountsWidget& widget, int row, int column)
    {
        const QTableWidgetItem* item = table(widget)->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    static QStringList rowIds(AccountsWidget& widget)
    {
        QStringList ids;
        for (int row = 0; row < table(widget)->rowCount(); ++row)
            ids << table(widget)->item(row, DefaultColumn)->data(Qt::UserRole).toString();
        return ids;
    }
    static int rowOfLabel(AccountsWidget& widget, const QString& label)
    {
        for (int row = 0; row < table(widget)->rowCount(); ++row) {
            if (cell(widget, row, LabelColumn) == label)
                return row;
        }
        // -1 when no row shows that label.
        return -1;
    }
    WalletAccount accountLabelled(const QString& label) const
    {
        for (const WalletAccount& account : engine->listAccounts()) {
            if (account.label == label)
                return account;
        }
        // A default-constructed account when no label matches.
        return WalletAccount();
    }
    static void select(AccountsWidget& widget, int row) { table(widget)->selectRow(row); }
    // The first of `columns` narrower than its widest cell needs, described;
    // empty when each is wide enough.
    static QString narrowColumn(QTableWidget* accounts, const QList<int>& columns)
    {
        const QAbstractItemView* view = accounts; // sizeHintForColumn is public on the base
        for (int column : columns) {
            const int width = accounts->horizontalHeader()->sectionSize(column);
            // sizeHintForColumn is the width the widest cell of the column asks for, so a smaller
            // section means some text would be cut.
            if (width < view->sizeHintForColumn(column))
                return QStringLiteral("column %1 is %2 wide, its texts need %3")
                    .arg(column)
                    .arg(width)
                    .arg(view->sizeHintForColumn(column));
        }
        return QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Registered so QSignalSpy and queued connections can carry these types as signal
        // arguments.
        qRegisterMetaType<Balance>();
        qRegisterMetaType<WalletAccount>();
    }

    void init()
    {
        fixture = std::make_unique<EngineFixture>();
        node = std::make_unique<LocalNode>();
        // Each test gets its own node on a free port and a client aimed at it; the engine reads
        // balances through that client.
        QVERIFY(node->listen());
        client = std::make_unique<VelmoraRpcClient>();
        client->setEndpoint(node->url());
        // The engine starts with no store opened; tests open one through openStore.
        engine = std::make_unique<WalletEngine>(client.get());
    }

    void cleanup()
    {
        // The engine holds the client by raw pointer and the client talks to the node, so teardown
        // runs in reverse order of creation.
        engine.reset();
        client.reset();
        node.reset();
        fixture.reset();
    }

    void listsAccountsWithBalances()
    {
        openStore({QStringLiteral("Main"), QStringLiteral("Savings")});
        const WalletAccount main = accountLabelled(QStringLiteral("Main"));
        const WalletAccount savings = accountLabelled(QStringLiteral("Savings"));
        node->setBalance(main.address, 1234567890ULL);
        node->setBalance(savings.address, 5000000000ULL);
        // The widget is built only after the engine holds both balances, so its first build
        // already shows them.
        QVERIFY(refreshBalancesUntil(*engine, [&] {
            return engine->getBalance(savings.address).amount == 5000000000ULL &&
                   engine->getBalance(main.address).amount == 1234567890ULL;
        }));

        AccountsWidget widget(engine.get(), nullptr);
        // Two accounts give "Accounts (2)"; rows follow the store's order, and the first account
        // is the default.
        QCOMPARE(title(widget), QStringLiteral("Accounts (2)"));
        QCOMPARE(rowIds(widget), (QStringList{main.accountId, savings.accountId}));
        QCOMPARE(table(widget)->columnCount(), 6);
        QStringList headers;
        for (int column = 0; column < 6; ++column)
            headers << table(widget)->horizontalHeaderItem(column)->text();
        QCOMPARE(headers, (QStringList{QString(), "Label", "Address", "Algorithm", "Created", "Balance"}));

        QCOMPARE(cell(widget, 0, DefaultColumn), QStringLiteral("★"));
        QCOMPARE(cell(widget, 1, DefaultColumn), QString());
        QCOMPARE(cell(widget, 0, LabelColumn), QStringLiteral("Main"));
        QVERIFY(main.address.size() > 16);
        // Addresses longer than 16 characters show their first 10 and last 6 around "...".
        QCOMPARE(cell(widget, 0, AddressColumn), main.address.left(10) + "..." + main.address.right(6));
        QCOMPARE(cell(widget, 0, AlgorithmColumn), QStringLiteral("ml_dsa_65"));
        QCOMPARE(cell(widget, 0, CreatedColumn), main.createdAt.toString(Qt::ISODate));
        QVERIFY(!cell(widget, 0, CreatedColumn).isEmpty());
        // Amounts in base units are divided by 10^9 and rounded to six decimals: 1234567890
        // becomes 1.234568, 5000000000 becomes 5.000000.
        QCOMPARE(cell(widget, 0, BalanceColumn), QStringLiteral("1.234568 VLM"));
        QCOMPARE(cell(widget, 1, BalanceColumn), QStringLiteral("5.000000 VLM"));
        QVERIFY(!(table(widget)->item(0, LabelColumn)->flags() & Qt::ItemIsEditable));

        QVERIFY(button(widget, "createButton")->isEnabled());
        QVERIFY(button(widget, "importButton")->isEnabled());
        // Export stays disabled until a row is selected.
        QVERIFY(!button(widget, "exportButton")->isEnabled());

        // A later poll patches the row in place.
        node->setBalance(savings.address, 250000ULL);
        // 250000 base units read as 0.000250, and the other row must be untouched.
        QVERIFY(refreshBalancesUntil(*engine, [&] { return cell(widget, 1, BalanceColumn) == QStringLiteral("0.000250 VLM"); }));
        QCOMPARE(cell(widget, 0, BalanceColumn), QStringLiteral("1.234568 VLM"));

        widget.resize(900, 320);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        select(widget, 1);
        // VELMORA_GRAB_DIR keeps the picture for a look after the run.
        const QPixmap picture = widget.grab();
        QCOMPARE(picture.size(), widget.size());
        // Without the variable the picture goes to the test temp folder; the save must succeed
        // either way.
        QVERIFY(picture.save(QDir(qEnvironmentVariable("VELMORA_GRAB_DIR", TestEnvironment::tempDir()))
                                 .filePath(QStringLiteral("accounts-tab.png"))));
    }

    // At the width the tab has in the smallest window, every cell reads whole
    // on one line; the balance takes no more than its share of what is left.
    void columnsFitTheirTexts()
    {
        // Three accounts so every column has several texts to fit.
        openStore({QStringLiteral("Main"), QStringLiteral("Savings"), QStringLiteral("Cold storage")});
        AccountsWidget widget(engine.get(), nullptr);
        widget.resize(940, 400);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        // Delivers pending layout requests so header sections have their final sizes before they
        // are measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTableWidget* accounts = table(widget);
        QCOMPARE(accounts->rowCount(), 3);

        QHeaderView* header = accounts->horizontalHeader();
        QVERIFY(header->stretchLastSection());
        QCOMPARE(header->sectionResizeMode(DefaultColumn), QHeaderView::Fixed);
        // Only the star column has a fixed width, 30 pixels; Label, Algorithm and Created follow
        // their content and Address takes the slack.
        QCOMPARE(header->sectionSize(DefaultColumn), 30);
        for (int column : {int(LabelColumn), int(AlgorithmColumn), int(CreatedColumn)})
            QCOMPARE(header->sectionResizeMode(column), QHeaderView::ResizeToContents);
        QCOMPARE(header->sectionResizeMode(AddressColumn), QHeaderView::Stretch);
        // No text wraps; how each column elides is longLabelIsCapped's.
        QVERIFY(!accounts->wordWrap());

        // An empty result means every listed column is at least as wide as its widest text.
        QCOMPARE(narrowColumn(accounts, {LabelColumn, AddressColumn, AlgorithmColumn, CreatedColumn, BalanceColumn}),
                 QString());
        // The sections add up to exactly the viewport width: nothing hangs past the edge and
        // nothing is left blank.
        QCOMPARE(header->length(), accounts->viewport()->width());
    }

    // A label of 120 characters at the width the tab has in the smallest
    // window: its column stops at a cap and the label ends in "…", whole in
    // its tooltip; the address keeps both ends, every other column its text,
    // and the table does not scroll sideways. Only the address is elided in
    // the middle, never the balance.
    void longLabelIsCapped()
    {
        // The 39-character phrase four times gives 156 characters, cut to 120.
        const QString label = QStringLiteral("Household savings for the years ahead, ").repeated(4).left(120);
        QCOMPARE(label.size(), 120);
        openStore({label, QStringLiteral("Main")});
        ElideRecorder recorder;
        AccountsWidget widget(engine.get(), nullptr);
        QTableWidget* accounts = table(widget);
        // The style must outlive the table using it; declared before the widget, the recorder is
        // destroyed after it.
        accounts->setStyle(&recorder);
        widget.resize(940, 400);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QHeaderView* header = accounts->horizontalHeader();

        const int row = rowOfLabel(widget, label);
        QVERIFY(row >= 0);
        // The tooltip holds the whole label while the cell is cut.
        QCOMPARE(accounts->item(row, LabelColumn)->toolTip(), label);
        const int labelWidth = header->sectionSize(LabelColumn);
        // The label column is capped below half the label's full width yet stays wide enough for
        // its first two words.
        QVERIFY2(labelWidth < accounts->fontMetrics().horizontalAdvance(label) / 2,
                 qPrintable(QString::number(labelWidth)));
        QVERIFY2(labelWidth >= accounts->fontMetrics().horizontalAdvance(QStringLiteral("Household savings")),
                 qPrintable(QString::number(labelWidth)));
        // Label is left out here: it is the one column allowed to be narrower than its text.
        QCOMPARE(narrowColumn(accounts, {AddressColumn, AlgorithmColumn, CreatedColumn, BalanceColumn}), QString());
        QCOMPARE(header->length(), accounts->viewport()->width());
        // A zero maximum means the table cannot scroll sideways.
        QCOMPARE(accounts->horizontalScrollBar()->maximum(), 0);

        // The grab repaints every cell after the clear, and the recorder's modes are then read by
        // column.
        recorder.modes.clear();
        widget.grab();
        QCOMPARE(recorder.modes.value(LabelColumn), Qt::ElideRight);
        QCOMPARE(recorder.modes.value(AddressColumn), Qt::ElideMiddle);
        // The balance must be painted, and not elided in the middle.
        QVERIFY(recorder.modes.contains(BalanceColumn));
        QVERIFY(recorder.modes.value(BalanceColumn) != Qt::ElideMiddle);
    }

    void storeStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("import");

        // "none" builds the widget without an engine; "new" leaves the engine with no store
        // opened; "encrypted" reopens the store with encryption on so it opens locked; "locked"
        // locks it after the widget is built. Import stays available while locked, create does
        // not.
        QTest::newRow("no engine") << "none" << "Accounts (Unavailable)" << false << false;
        QTest::newRow("no store opened") << "new" << "Accounts (Unavailable)" << false << false;
        QTest::newRow("locked at opening") << "encrypted" << "Accounts (Locked)" << false << true;
        QTest::newRow("locked later") << "locked" << "Accounts (Locked)" << false << true;
    }
    void storeStates()
    {
        QFETCH(QString, state);
        QFETCH(QString, title);
        QFETCH(bool, create);
        QFETCH(bool, import);

        if (state == QLatin1String("encrypted") || state == QLatin1String("locked"))
            openStore({QStringLiteral("Main")});
        if (state == QLatin1String("encrypted")) {
            // The store is reopened after encryption is turned on, so the engine comes up locked.
            setWalletEncryption(true);
            QVERIFY(engine->openWallet(fixture->storePath()));
            QVERIFY(engine->locked);
        }
        AccountsWidget widget(state == QLatin1String("none") ? nullptr : engine.get(), nullptr);
        if (state == QLatin1String("locked")) {
            QCOMPARE(table(widget)->rowCount(), 1);
            select(widget, 0);
            // Before locking, the row exists and a selection enables export; locking must clear
            // both.
            QVERIFY(button(widget, "exportButton")->isEnabled());
            engine->lockWallet();
        }

        // Qualified because the fetched title string hides the static helper of the same name.
        QCOMPARE(::AccountsWidgetTest::title(widget), title);
        QCOMPARE(table(widget)->rowCount(), 0);
        QCOMPARE(button(widget, "createButton")->isEnabled(), create);
        QCOMPARE(button(widget, "importButton")->isEnabled(), import);
        QVERIFY(!button(widget, "exportButton")->isEnabled());

        if (state == QLatin1String("encrypted") || state == QLatin1String("locked")) {
            // Unlocking rebuilds the rows from the engine.
            QVERIFY(engine->unlockWallet(QStringLiteral("correct horse")));
            QCOMPARE(::AccountsWidgetTest::title(widget), QStringLiteral("Accounts (1)"));
            QCOMPARE(rowIds(widget), QStringList{engine->listAccounts().first().accountId});
            QVERIFY(button(widget, "createButton")->isEnabled());
            QVERIFY(!button(widget, "exportButton")->isEnabled());
        }
    }

    void patchesRowsOnEngineSignals_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        // Shortening starts past 16 characters: the 17-character address keeps its first ten,
        // "velm1qpzry", and its last six, "x8gf2t".
        QTest::newRow("16 characters whole") << "velm1qpzry9x8gf2" << "velm1qpzry9x8gf2";
        QTest::newRow("17 characters shortened") << "velm1qpzry9x8gf2t" << "velm1qpzry...x8gf2t";
        QTest::newRow("short") << "velm1q" << "velm1q";
    }
    void patchesRowsOnEngineSignals()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);

        openStore({QStringLiteral("Main")});
        AccountsWidget widget(engine.get(), nullptr);
        const QString mainId = engine->listAccounts().first().accountId;

        WalletAccount extra;
        extra.accountId = QStringLiteral("w-extra");
        extra.label = QStringLiteral("Extra");
        extra.address = address;
        extra.algId = 4097;
        extra.algName = QStringLiteral("dilithium3");
        // createdAt left invalid
        Q_EMIT engine->accountAdded(extra);
        QCOMPARE(title(widget), QStringLiteral("Accounts (2)"));
        QCOMPARE(rowIds(widget), (QStringList{mainId, extra.accountId}));
        QCOMPARE(cell(widget, 1, AddressColumn), shown);
        QCOMPARE(cell(widget, 1, AlgorithmColumn), QStringLiteral("dilithium3"));
        // An invalid createdAt shows an empty cell, and an account with no balance yet reads as
        // zero.
        QCOMPARE(cell(widget, 1, CreatedColumn), QString());
        QCOMPARE(cell(widget, 1, BalanceColumn), QStringLiteral("0.000000 VLM"));

        extra.label = QStringLiteral("Renamed");
        extra.isDefault = true;
        // Updates match rows by account id, so the label and the star change in place in row 1.
        Q_EMIT engine->accountUpdated(extra);
        QCOMPARE(cell(widget, 1, LabelColumn), QStringLiteral("Renamed"));
        QCOMPARE(cell(widget, 1, DefaultColumn), QStringLiteral("★"));
        // The id stays on the row after the update.
        QCOMPARE(table(widget)->item(1, DefaultColumn)->data(Qt::UserRole).toString(), extra.accountId);

        // Updates and removals of ids without a row change nothing.
        WalletAccount stranger = extra;
        stranger.accountId = QStringLiteral("w-unknown");
        stranger.label = QStringLiteral("Stranger");
        Q_EMIT engine->accountUpdated(stranger);
        Q_EMIT engine->accountRemoved(QStringLiteral("w-unknown"));
        QCOMPARE(rowIds(widget), (QStringList{mainId, extra.accountId}));
        QCOMPARE(rowOfLabel(widget, QStringLiteral("Stranger")), -1);
        // The stranger adds no row and leaves the count unchanged.
        QCOMPARE(title(widget), QStringLiteral("Accounts (2)"));

        // A balance for an address no listed account has changes nothing.
        Balance balance;
        balance.address = QStringLiteral("velm1nobody");
        balance.amount = 9;
        Q_EMIT engine->balanceUpdated(balance.address, balance);
        // The listed account's balance stays at zero.
        QCOMPARE(cell(widget, 0, BalanceColumn), QStringLiteral("0.000000 VLM"));

        // Removing by id drops the row and recounts the title.
        Q_EMIT engine->accountRemoved(extra.accountId);
        QCOMPARE(rowIds(widget), QStringList{mainId});
        QCOMPARE(title(widget), QStringLiteral("Accounts (1)"));
    }

    void selectionAndCreateRequest()
    {
        openStore({QStringLiteral("Main"), QStringLiteral("Other")});
        AccountsWidget widget(engine.get(), nullptr);
        QSignalSpy selected(&widget, &AccountsWidget::accountSelected);
        QSignalSpy create(&widget, &AccountsWidget::createAccountRequested);

        select(widget, 1);
        // One selection gives one signal carrying that row's account id, and enables export.
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), rowIds(widget).at(1));
        QVERIFY(button(widget, "exportButton")->isEnabled());

        QTest::mouseClick(button(widget, "createButton"), Qt::LeftButton);
        QCOMPARE(create.size(), 1);
        // The create button only asks for a new account through its signal; no runtime operation
        // runs.
        QVERIFY(fixture->knobs.ops().isEmpty());

        // A rebuild drops the selection and disables the export again.
        widget.refreshAccounts();
        QVERIFY(table(widget)->selectedItems().isEmpty());
        QVERIFY(!button(widget, "exportButton")->isEnabled());
    }

    void contextMenu()
    {
        openStore({QStringLiteral("Main")});
        AccountsWidget widget(engine.get(), nullptr);
        widget.resize(800, 300);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));

        QStringList entries;
        for (const QAction* action : widget.findChild<QMenu*>(QStringLiteral("contextMenu"))->actions())
            entries << (action->isSeparator() ? QStringLiteral("|") : action->text());
        QCOMPARE(entries, (QStringList{"Rename", "Set as Default", "|", "Copy Address", "Export Public Info...",
                                       "Export Secret Backup...", "|", "Remove"}));

        {
            // No row selected: no menu.
            PopupCatcher catcher;
            Q_EMIT table(widget)->customContextMenuRequested(QPoint(5, 5));
            // The signal is handled synchronously; processEvents only lets the catcher's timer run
            // and see that no menu appeared.
            QCoreApplication::processEvents();
            QCOMPARE(catcher.opened, 0);
        }

        select(widget, 0);
        QApplication::clipboard()->clear();
        const QPoint pos(20, 10);
        // The action runs after the catcher closes the menu and copies the selected row's address.
        PopupCatcher catcher([&widget](QMenu*) { menuAction(widget, QStringLiteral("Copy Address"))->trigger(); });
        Q_EMIT table(widget)->customContextMenuRequested(pos);
        QCOMPARE(catcher.opened, 1);
        // The menu opens at the requested point, mapped from viewport to screen coordinates.
        QCOMPARE(catcher.shownAt, table(widget)->viewport()->mapToGlobal(pos));
        QCOMPARE(QApplication::clipboard()->text(), engine->listAccounts().first().address);
    }

    void rename_data()
    {
        QTest::addColumn<QVariant>("entry"); // a null QString: cancelled
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("called");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("warning");

        // The QVariant column keeps a null QString, the cancelled answer, apart from an empty one;
        // both leave the label alone without a runtime call, while blanks are passed on as typed.
        QTest::newRow("renamed") << QVariant(QStringLiteral("Spending")) << QJsonObject() << true << "Spending"
                                 << QString();
        QTest::newRow("blanks passed as typed") << QVariant(QStringLiteral("   ")) << QJsonObject() << true << "   "
                                                << QString();
        QTest::newRow("cancelled") << QVariant(QString()) << QJsonObject() << false << "Main" << QString();
        QTest::newRow("empty entry") << QVariant(QStringLiteral("")) << QJsonObject() << false << "Main" << QString();
        QTest::newRow("runtime fails") << QVariant(QStringLiteral("Spending")) << Fault::failure("store busy")
                                       << true << "Main" << "Failed to rename account";
    }
    void rename()
    {
        QFETCH(QVariant, entry);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, called);
        QFETCH(QString, label);
        QFETCH(QString, warning);

        openStore({QStringLiteral("Main")});
        AccountsWidget widget(engine.get(), nullptr);
        const QString id = rowIds(widget).first();
        select(widget, 0);
        // A planned fault makes the named runtime operation fail when the widget calls it.
        if (!fault.isEmpty())
            fixture->knobs.plan(QStringLiteral("rename_wallet"), fault);

        FakePrompts prompts;
        // Answers are consumed in the order prompts appear; pending() of 0 below means each
        // scripted answer was used.
        prompts.answer(PromptKind::Text, entry);
        if (!warning.isEmpty())
            prompts.answer(PromptKind::Warning);
        menuAction(widget, QStringLiteral("Rename"))->trigger();

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().first().title, QStringLiteral("Rename Account"));
        QCOMPARE(prompts.shown().first().text, QStringLiteral("Enter new label:"));
        QCOMPARE(fixture->knobs.callsOf(QStringLiteral("rename_wallet")).size(), called ? 1 : 0);
        if (called)
            QCOMPARE(argsOfCalls(fixture->knobs, QStringLiteral("rename_wallet"))
                         .first()
                         .value("label")
                         .toString(),
                     entry.toString());
        // On failure both the row and the engine's record keep "Main".
        QCOMPARE(cell(widget, 0, LabelColumn), label);
        QCOMPARE(engine->getAccount(id).label, label);
        if (!warning.isEmpty()) {
            // A runtime failure ends with a warning titled "Error".
            QCOMPARE(prompts.shown().last().kind, PromptKind::Warning);
            QCOMPARE(prompts.shown().last().title, QStringLiteral("Error"));
            QCOMPARE(prompts.shown().last().text, warning);
        }
    }

    void setDefaultMovesTheStar()
    {
        openStore({QStringLiteral("Main"), QStringLiteral("Other")});
        AccountsWidget widget(engine.get(), nullptr);
        QCOMPARE(cell(widget, 0, DefaultColumn), QStringLiteral("★"));
        FakePrompts prompts; // any box would fail the test: the action is silent

        select(widget, 1);
        menuAction(widget, QStringLiteral("Set as Default"))->trigger();
        QCOMPARE(cell(widget, 0, DefaultColumn), QString());
        QCOMPARE(cell(widget, 1, DefaultColumn), QStringLiteral("★"));

        // A failure is silent too and leaves the star where it is.
        fixture->knobs.plan(QStringLiteral("set_default"), Fault::failure("store busy"));
        select(widget, 0);
        menuAction(widget, QStringLiteral("Set as Default"))->trigger();
        // Both triggers reach the runtime: the first succeeds and the second fails; counting
        // starts from openStore's clear.
        QCOMPARE(fixture->knobs.callsOf(QStringLiteral("set_default")).size(), 2);
        QCOMPARE(cell(widget, 0, DefaultColumn), QString());
        QCOMPARE(cell(widget, 1, DefaultColumn), QStringLiteral("★"));
        QVERIFY(prompts.shown().isEmpty());
    }

    void remove_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("removed");
        // Only Yes leads to a runtime call; a failed removal keeps both rows and shows a warning.
        QTest::newRow("yes") << int(QMessageBox::Yes) << false << true;
        QTest::newRow("no") << int(QMessageBox::No) << false << false;
        QTest::newRow("runtime fails") << int(QMessageBox::Yes) << true << false;
    }
    void remove()
    {
        QFETCH(int, answer);
        QFETCH(bool, fails);
        QFETCH(bool, removed);

        openStore({QStringLiteral("Main"), QStringLiteral("Old")});
        AccountsWidget widget(engine.get(), nullptr);
        const QStringList before = rowIds(widget);
        select(widget, 1);
        if (fails)
            fixture->knobs.plan(QStringLiteral("remove_wallet"), Fault::failure("store busy"));

        FakePrompts prompts;
        prompts.answer(PromptKind::Question, answer);
        if (fails)
            prompts.answer(PromptKind::Warning);
        menuAction(widget, QStringLiteral("Remove"))->trigger();

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().first().title, QStringLiteral("Remove Account"));
        // The question names the account by its label.
        QCOMPARE(prompts.shown().first().text,
                 QStringLiteral("Remove account 'Old'?\n\nThis cannot be undone unless you have a backup."));
        // Enter must not remove an account that may hold funds.
        QCOMPARE(prompts.shown().first().defaultButton, QMessageBox::No);
        QCOMPARE(fixture->knobs.callsOf(QStringLiteral("remove_wallet")).size(),
                 answer == QMessageBox::Yes ? 1 : 0);
        if (removed) {
            QCOMPARE(rowIds(widget), QStringList{before.first()});
            QCOMPARE(title(widget), QStringLiteral("Accounts (1)"));
            // The removed account's id is gone from the store file, not only from the table.
            QVERIFY(!TestFiles::readBytes(engine->walletFilePath).contains(before.last().toUtf8()));
        } else {
            QCOMPARE(rowIds(widget), before);
        }
        if (fails)
            QCOMPARE(prompts.shown().last().text, QStringLiteral("Failed to remove account"));
    }

    void exportPublicInfo_data()
    {
        QTest::addColumn<QString>("target"); // relative to the work folder; empty: cancelled
        QTest::addColumn<bool>("engineFails");
        QTest::addColumn<QString>("warning"); // empty: none

        // "old.json" is filled with 4096 'x' bytes, so a written file that still parses as JSON
        // shows the old content was replaced; "blocker" is a regular file, so a path under it
        // cannot be opened; /dev/full opens but fails every write.
        QTest::newRow("written") << "public/info.json" << false << QString();
        QTest::newRow("replaces an older file") << "old.json" << false << QString();
        QTest::newRow("cancelled") << QString() << false << QString();
        QTest::newRow("engine fails") << "unused.json" << true << "Failed to export wallet public information.";
        QTest::newRow("folder is a regular file") << "blocker/info.json" << false
                                                  << "Failed to open the destination file.";
        QTest::newRow("write fails") << "/dev/full" << false << "Failed to write the destination file.";
    }
    void exportPublicInfo()
    {
        QFETCH(QString, target);
        QFETCH(bool, engineFails);
        QFETCH(QString, warning);

        openStore({QStringLiteral("Main")});
        const WalletAccount main = engine->listAccounts().first();
        AccountsWidget widget(engine.get(), nullptr);
        select(widget, 0);
        QVERIFY(QDir().mkpath(fixture->path(QStringLiteral("public"))));
        TestFiles::writeBytes(fixture->path(QStringLiteral("blocker")), "a file, not a folder");
        TestFiles::writeBytes(fixture->path(QStringLiteral("old.json")), QByteArray(4096, 'x'));
        if (engineFails)
            fixture->knobs.plan(QStringLiteral("export_public"), Fault::failure("store busy"));
        const QString file =
            target.isEmpty() || target.startsWith(QLatin1Char('/')) ? target : fixture->path(target);

        FakePrompts prompts;
        // With the engine failing no chooser is scripted: the engine's export runs before any file
        // is asked for.
        if (!engineFails)
            prompts.answer(PromptKind::SaveFile, file);
        if (!warning.isEmpty())
            prompts.answer(PromptKind::Warning);
        menuAction(widget, QStringLiteral("Export Public Info..."))->trigger();

        QCOMPARE(prompts.pending(), 0);
        if (!engineFails) {
            const FakePrompts::Shown chooser = prompts.shown().first();
            QCOMPARE(chooser.title, QStringLiteral("Export Wallet Public Info"));
            // For a file chooser the recorded text is the suggested path and the informative text
            // is the filter.
            QCOMPARE(chooser.text, QDir::home().filePath(QStringLiteral("wallet-public.json")));
            QCOMPARE(chooser.informativeText, QStringLiteral("JSON Files (*.json)"));
        }
        if (!warning.isEmpty()) {
            QCOMPARE(prompts.shown().last().kind, PromptKind::Warning);
            QCOMPARE(prompts.shown().last().title, QStringLiteral("Export Failed"));
            QCOMPARE(prompts.shown().last().text, warning);
            if (engineFails)
                QCOMPARE(prompts.shown().size(), 1); // no file was asked for
            // A failed export leaves no file behind; device paths are left out since they always
            // exist.
            if (!file.startsWith(QLatin1String("/dev/")))
                QVERIFY(!QFileInfo::exists(file));
            return;
        }
        if (file.isEmpty()) {
            QCOMPARE(prompts.shown().size(), 1);
            return;
        }
        const QByteArray bytes = TestFiles::readBytes(file);
        // Four spaces after a newline show the file is written in indented form.
        QVERIFY(bytes.contains("\n    \"")); // indented
        const QJsonObject written = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(written.value(QStringLiteral("address")).toString(), main.address);
        QCOMPARE(written.value(QStringLiteral("wallet_id")).toString(), main.accountId);
        // No secret material may appear in the public export.
        QVERIFY(!bytes.contains("secret"));
    }

    void exportSecretBackup_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("how");       // "menu" or "button"
        QTest::addColumn<int>("confirm");
        QTest::addColumn<QString>("target");    // relative to the work folder; empty: cancelled
        QTest::addColumn<bool>("engineFails");
        QTest::addColumn<QString>("suggested"); // file name in the home folder
        QTest::addColumn<bool>("warned");

        QTest::newRow("menu") << "Main" << "menu" << int(QMessageBox::Yes) << "backup/main.json" << false
                              << "Main-wallet.json" << false;
        QTest::newRow("button") << "Main" << "button" << int(QMessageBox::Yes) << "main.json" << false
                                << "Main-wallet.json" << false;
        // With No the chooser never appears, so no suggestion is checked; in the blocker row the
        // runtime is still called with the path and fails.
        QTest::newRow("not confirmed") << "Main" << "menu" << int(QMessageBox::No) << QString() << false
                                       << QString() << false;
        QTest::newRow("chooser cancelled") << "Main" << "menu" << int(QMessageBox::Yes) << QString() << false
                                           << "Main-wallet.json" << false;
        QTest::newRow("runtime fails") << "Main" << "menu" << int(QMessageBox::Yes) << "main.json" << true
                                       << "Main-wallet.json" << true;
        QTest::newRow("folder is a regular file") << "Main" << "button" << int(QMessageBox::Yes) << "blocker/x.json"
                                                  << false << "Main-wallet.json" << true;
        // '/' and '\\' in the label become '_': "../up/and\\away" gives ".._up_and_away", plus
        // "-wallet.json".
        QTest::newRow("separators in the label stay out of the path")
            << "../up/and\\away" << "menu" << int(QMessageBox::Yes) << QString() << false
            << ".._up_and_away-wallet.json" << false;
    }
    void exportSecretBackup()
    {
        QFETCH(QString, label);
        QFETCH(QString, how);
        QFETCH(int, confirm);
        QFETCH(QString, target);
        QFETCH(bool, engineFails);
        QFETCH(QString, suggested);
        QFETCH(bool, warned);

        openStore({label});
        const WalletAccount account = engine->listAccounts().first();
        AccountsWidget widget(engine.get(), nullptr);
        select(widget, 0);
        QVERIFY(QDir().mkpath(fixture->path(QStringLiteral("backup"))));
        TestFiles::writeBytes(fixture->path(QStringLiteral("blocker")), "a file, not a folder");
        if (engineFails)
            fixture->knobs.plan(QStringLiteral("export_secret"), Fault::failure("disk full"));
        const QString file = target.isEmpty() ? QString() : fixture->path(target);

        FakePrompts prompts;
        // The confirmation comes as a Warning-kind prompt answered Yes or No.
        prompts.answer(PromptKind::Warning, confirm);
        if (confirm == QMessageBox::Yes)
            prompts.answer(PromptKind::SaveFile, file);
        if (warned)
            prompts.answer(PromptKind::Warning);
        if (how == QLatin1String("button"))
            QTest::mouseClick(button(widget, "exportButton"), Qt::LeftButton);
        else
            menuAction(widget, QStringLiteral("Export Secret Backup..."))->trigger();

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().first().title, QStringLiteral("Export Secret Backup"));
        QCOMPARE(prompts.shown().first().text,
                 QStringLiteral("Export the secret material for '%1'?\n\nThis file grants control over the wallet "
                                "and must be stored securely.")
                     .arg(label));
        if (!suggested.isEmpty()) {
            // The second prompt is the file chooser, suggesting the label-based name in the home
            // folder.
            QCOMPARE(prompts.shown().at(1).title, QStringLiteral("Export Secret Wallet Backup"));
            QCOMPARE(prompts.shown().at(1).text, QDir::home().filePath(suggested));
            QCOMPARE(prompts.shown().at(1).informativeText, QStringLiteral("Wallet Files (*.json)"));
        }
        // The runtime export is called only when a file was chosen, with the account's id and the
        // chosen path.
        const bool exportAsked = !file.isEmpty();
        QCOMPARE(fixture->knobs.callsOf(QStringLiteral("export_secret")).size(), exportAsked ? 1 : 0);
        if (exportAsked) {
            const QJsonObject args = argsOfCalls(fixture->knobs, QStringLiteral("export_secret")).first();
            QCOMPARE(args.value("wallet_id").toString(), account.accountId);
            QCOMPARE(args.value("destination").toString(), file);
        }
        if (warned) {
            QCOMPARE(prompts.shown().last().title, QStringLiteral("Export Failed"));
            QCOMPARE(prompts.shown().last().text, QStringLiteral("Failed to export wallet secret material."));
            // A failure leaves no regular file at the target.
            QVERIFY(!QFileInfo(file).isFile());
        } else if (exportAsked) {
            // A written backup contains the account's address.
            QVERIFY(TestFiles::readBytes(file).contains(account.address.toUtf8()));
        }
    }

    // The secret backup is a key export: it needs the unlocked store, and the
    // transfer password when sends need it, before any file is chosen.
    void secretBackupNeedsAnUnlockedStoreAndTheTransferPassword_data()
    {
        // Locking empties the table, so a locked store offers no account to export.
        KeyExportGate::addRows({"Export Secret Backup"}, {"Export Secret Wallet Backup"}, {});
    }
    void secretBackupNeedsAnUnlockedStoreAndTheTransferPassword()
    {
        // Each row gives whether the store is locked, the password typed and the exact prompt
        // titles expected in order.
        const auto [locked, entry, titles] = KeyExportGate::begin();
        openStore({QStringLiteral("Main")});
        const WalletAccount account = engine->listAccounts().first();
        AccountsWidget widget(engine.get(), nullptr);
        select(widget, 0);
        // Locked after the widget is built and the row selected.
        if (locked)
            engine->lockWallet();
        const QString file = fixture->path(QStringLiteral("backup.json"));

        FakePrompts prompts;
        if (!titles.isEmpty())
            prompts.answer(PromptKind::Warning, QMessageBox::Yes);
        KeyExportGate::scriptPassword(prompts, titles, entry);
        // A file is chosen and written only when the expected prompts end at the backup chooser.
        const bool written = titles.endsWith(QStringLiteral("Export Secret Wallet Backup"));
        if (written)
            prompts.answer(PromptKind::SaveFile, file);
        // When locked, the export button is clicked as well as the menu action, and together they
        // may show no prompt beyond the expected titles.
        if (locked) // neither way in starts an export
            QTest::mouseClick(button(widget, "exportButton"), Qt::LeftButton);
        menuAction(widget, QStringLiteral("Export Secret Backup..."))->trigger();

        QCOMPARE(prompts.titles(), titles);
        QCOMPARE(prompts.pending(), 0);
        KeyExportGate::checkPrompts(prompts, titles,
                                    QStringLiteral("Enter transfer password to export the secret backup:"));
        QCOMPARE(fixture->knobs.callsOf(QStringLiteral("export_secret")).size(), written ? 1 : 0);
        if (written)
            QVERIFY(TestFiles::readBytes(file).contains(account.address.toUtf8()));
        else
            QVERIFY(!QFileInfo::exists(file));
    }

    void importWalletsFile_data()
    {
        QTest::addColumn<int>("choice"); // 0 Merge, 1 Replace, 2 Cancel, -1 closed
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("labels");

        // Merge keeps both accounts and replace only the imported one; cancel and a closed box
        // leave the store alone and make no runtime call.
        QTest::newRow("merge") << 0 << "merge" << QStringList{"Imported", "Main"};
        QTest::newRow("replace") << 1 << "replace" << QStringList{"Imported"};
        QTest::newRow("cancel") << 2 << QString() << QStringList{"Main"};
        QTest::newRow("closed") << -1 << QString() << QStringList{"Main"};
    }
    void importWalletsFile()
    {
        QFETCH(int, choice);
        QFETCH(QString, mode);
        QFETCH(QStringList, labels);

        const QString source = otherStore({QStringLiteral("Imported")});
        QVERIFY(!source.isEmpty());
        openStore({QStringLiteral("Main")});
        AccountsWidget widget(engine.get(), nullptr);

        FakePrompts prompts;
        // The chooser returns the other store's file, then the question box returns the button
        // index.
        prompts.answer(PromptKind::OpenFile, source).answer(PromptKind::Question, choice);
        QTest::mouseClick(button(widget, "importButton"), Qt::LeftButton);

        QCOMPARE(prompts.pending(), 0);
        const FakePrompts::Shown chooser = prompts.shown().at(0);
        QCOMPARE(chooser.title, QStringLiteral("Import wallets.json"));
        // The import chooser opens at the home folder with wallets.json first in its filter.
        QCOMPARE(chooser.text, QDir::homePath());
        QCOMPARE(chooser.informativeText, QStringLiteral("Wallet Files (wallets.json *.json);;All Files (*)"));
        const FakePrompts::Shown box = prompts.shown().at(1);
        QCOMPARE(box.title, QStringLiteral("Import Wallets"));
        QCOMPARE(box.text, QStringLiteral("Import the selected wallets.json into the current wallet store."));
        // Standard buttons are recorded as "<standard N>" with the button's enum value.
        QCOMPARE(box.buttons, (QStringList{"Merge", "Replace", QStringLiteral("<standard %1>").arg(int(QMessageBox::Cancel))}));

        const QList<QJsonObject> calls = argsOfCalls(fixture->knobs, QStringLiteral("import_wallets"));
        QCOMPARE(calls.size(), mode.isEmpty() ? 0 : 1);
        if (!mode.isEmpty()) {
            QCOMPARE(calls.first().value("mode").toString(), mode);
            QCOMPARE(calls.first().value("source_file").toString(), source);
        }
        QStringList shown;
        for (int row = 0; row < table(widget)->rowCount(); ++row)
            shown << cell(widget, row, LabelColumn);
        // Labels are sorted before comparing, so the order merge produces does not matter.
        shown.sort();
        QCOMPARE(shown, labels);
        QCOMPARE(title(widget), QStringLiteral("Accounts (%1)").arg(labels.size()));
    }

    void importFailures_data()
    {
        QTest::addColumn<QByteArray>("content"); // of the chosen file; empty: the runtime fails
        QTest::newRow("not a wallets file") << QByteArray("{ this is not json");
        QTest::newRow("runtime fails") << QByteArray();
    }
    void importFailures()
    {
        QFETCH(QByteArray, content);

        openStore({QStringLiteral("Main")});
        // Read before the attempt so the store file can be compared byte for byte afterwards.
        const QString before = QString::fromUtf8(TestFiles::readBytes(engine->walletFilePath));
        AccountsWidget widget(engine.get(), nullptr);
        const QString chosen = fixture->path(QStringLiteral("bad.json"));
        // The runtime-fails row picks a copy of the store's own file, valid content, so only the
        // planned fault makes it fail.
        TestFiles::writeBytes(chosen, content.isEmpty() ? TestFiles::readBytes(engine->walletFilePath) : content);
        if (content.isEmpty())
            fixture->knobs.plan(QStringLiteral("import_wallets"),
                                Fault::failure("cannot import", "details hidden"));

        FakePrompts prompts;
        prompts.answer(PromptKind::OpenFile, chosen).answer(PromptKind::Question, 0).answer(PromptKind::Warning);
        QTest::mouseClick(button(widget, "importButton"), Qt::LeftButton);

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().last().kind, PromptKind::Warning);
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Import Failed"));
        QCOMPARE(prompts.shown().last().text, QStringLiteral("Failed to import the selected wallets.json file."));
        // The runtime is called once even with the unparsable file; the store file stays the same
        // and the table keeps its row.
        QCOMPARE(fixture->knobs.callsOf(QStringLiteral("import_wallets")).size(), 1);
        QCOMPARE(QString::fromUtf8(TestFiles::readBytes(engine->walletFilePath)), before);
        QCOMPARE(table(widget)->rowCount(), 1);
    }

    void importWhileLocked()
    {
        const QString source = otherStore({QStringLiteral("Imported")});
        openStore({QStringLiteral("Main")});
        engine->lockWallet();
        AccountsWidget widget(engine.get(), nullptr);
        // Import stays enabled while locked.
        QVERIFY(button(widget, "importButton")->isEnabled());

        FakePrompts prompts;
        // 0 picks Merge.
        prompts.answer(PromptKind::OpenFile, source).answer(PromptKind::Question, 0);
        QTest::mouseClick(button(widget, "importButton"), Qt::LeftButton);
        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(title(widget), QStringLiteral("Accounts (Locked)"));
        // The merge goes through while locked, but the table stays empty until unlocking.
        QCOMPARE(table(widget)->rowCount(), 0);

        QVERIFY(engine->unlockWallet(QString()));
        // After unlocking, the old and the merged account both show.
        QCOMPARE(title(widget), QStringLiteral("Accounts (2)"));
    }

    void details_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << "Main";
        // A label holding %2 and %7 must come out verbatim, so no arg() substitution may run over
        // text that already holds the label.
        QTest::newRow("placeholders stay literal") << "Main %2 %7";
    }
    void details()
    {
        QFETCH(QString, label);

        openStore({label, QStringLiteral("Second")});
        const WalletAccount main = accountLabelled(label);
        node->setBalance(main.address, 2500000000ULL);
        // 2500000000 base units read as 2.500000 VLM in the details.
        QVERIFY(refreshBalancesUntil(*engine, [&] { return engine->getBalance(main.address).amount == 2500000000ULL; }));
        AccountsWidget widget(engine.get(), nullptr);

        FakePrompts prompts;
        prompts.answer(PromptKind::Information);
        // The column does not matter.
        QMetaObject::invokeMethod(&widget, "onTableDoubleClicked", Q_ARG(int, 0), Q_ARG(int, 4));
        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().first().kind, PromptKind::Information);
        QCOMPARE(prompts.shown().first().title, QStringLiteral("Wallet Details"));
        // The details show the algorithm name with its numeric id, and "Default: Yes" for the
        // first account.
        QCOMPARE(prompts.shown().first().text,
                 QStringLiteral("Label: ") + label + QStringLiteral("\nAddress: ") + main.address
                     + QStringLiteral("\nAlgorithm: ml_dsa_65 (4099)\nCreated: ") + main.createdAt.toString(Qt::ISODate)
                     + QStringLiteral("\nDefault: Yes\nBalance: 2.500000 VLM"));

        // A double click on the table itself shows the row it hit.
        widget.resize(800, 300);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        prompts.answer(PromptKind::Information);
        const QRect second = table(widget)->visualItemRect(table(widget)->item(1, LabelColumn));
        // The single click selects the row, then the double click on the second row's label cell
        // opens its details.
        QTest::mouseClick(table(widget)->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QTest::mouseDClick(table(widget)->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QCOMPARE(prompts.pending(), 0);
        QVERIFY(prompts.shown().last().text.startsWith(QStringLiteral("Label: Second\n")));
        QVERIFY(prompts.shown().last().text.contains(QStringLiteral("\nDefault: No\n")));

        // An account with an invalid creation time has an empty line.
        WalletAccount extra;
        extra.accountId = QStringLiteral("w-extra");
        extra.label = QStringLiteral("Extra");
        extra.address = QStringLiteral("velm1extra");
        Q_EMIT engine->accountAdded(extra);
        QCOMPARE(cell(widget, 2, CreatedColumn), QString());
        // Details read the engine's record, which has none for this id.
        QMetaObject::invokeMethod(&widget, "onTableDoubleClicked", Q_ARG(int, 2), Q_ARG(int, 0));
        // No new prompt appears: the count stays at the two shown so far.
        QCOMPARE(prompts.shown().size(), 2);
    }

    void actionsNeedASelection()
    {
        openStore({QStringLiteral("Main")});
        AccountsWidget widget(engine.get(), nullptr);
        FakePrompts prompts; // any prompt would fail the test
        // The slots behind the menu actions and the export button, invoked by name with no row
        // selected; invokeMethod returning true also checks that each slot exists.
        const char* names[] = {"onRenameAccount",  "onSetDefaultAccount", "onRemoveAccount",     "onCopyAddress",
                               "onExportPublicInfo", "onExportSecretBackup", "onExportClicked"};
        for (const char* slot : names)
            QVERIFY(QMetaObject::invokeMethod(&widget, slot));
        QVERIFY(prompts.shown().isEmpty());
        // No prompt and no runtime operation may result.
        QVERIFY(fixture->knobs.ops().isEmpty());
    }
};

VELMORA_TEST_MAIN(AccountsWidgetTest)
#include "AccountsWidgetTest.moc"
