// The history tab against a real engine, the stand-in runtime and a local node:
// what reaches the runtime, what the table shows, details, exports, and how
// the tab behaves while its background work runs.

#include "ScreenEngineRig.h"

#include "ElideRecorder.h"
#include "ModalDriver.h"
#include "TestFiles.h"
#include "WidgetLookup.h"
#include "rpc/BoundedText.h"
#include "transfers/TransactionHistoryWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// An address that belongs to no opened account. It is the recipient of the real send, and the
// sender of the transfer the node holds back. The counterparty cell is compared against its exact
// text.
const QString kOutsider = QStringLiteral("velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l");

using Setup = std::function<void(TransactionHistoryWidget&, const ScreenEngineRig&)>;

// Selects the entry whose text matches exactly, case included, so "pending" and "SUCCESS" are
// separate entries. A missing entry fails the test, but QVERIFY2 returns only from this helper, so
// the caller goes on.
void choose(QComboBox* combo, const QString& text)
{
    const int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
}

QStringList rowTexts(QTableWidget* table, int row)
{
    QStringList out;
    for (int column = 0; column < table->columnCount(); ++column)
        out << (table->item(row, column) ? table->item(row, column)->text() : QStringLiteral("<none>"));
    return out;
}

// Wraps items in the success shape of a fetch answer: "ok" is true and "result" holds "items". The
// planned faults below return this as the runtime's output.
QJsonObject itemsAnswer(const QJsonArray& items)
{
    return QJsonObject{{"ok", true}, {"result", QJsonObject{{"items", items}}}};
}

} // namespace

// Lets the std::function setup be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Setup)

class TransactionHistoryWidgetTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenEngineRig> rig;
    // Records every prompt the widget shows and hands back queued answers in order. cleanup fails
    // the test if any queued answer was never used.
    std::unique_ptr<FakePrompts> prompts;

    // Looks up the widget's controls by object name. Renaming one in the widget breaks these
    // lookups.
    QPushButton* refreshButton(TransactionHistoryWidget& w)
    {
        return childNamed<QPushButton>(w, "refreshButton");
    }
    QTableWidget* table(TransactionHistoryWidget& w) { return childNamed<QTableWidget>(w, "table"); }

    // Refreshes and waits until the fetch has finished and been shown.
    void refreshAndWait(TransactionHistoryWidget& widget)
    {
        // Counts calls before the refresh, so the checks below measure only this refresh even
        // after earlier fetches in the same test.
        const int before = rig->knobs.callsOf(QStringLiteral("fetch_history")).size();
        // The unchanged count right after refresh() shows that the fetch goes to background work
        // rather than running inside the call.
        widget.refresh();
        QCOMPARE(rig->knobs.callsOf(QStringLiteral("fetch_history")).size(),
                 before); // not started synchronously
        // The button is disabled while a fetch runs, so its return to enabled marks the end of the
        // fetch and of the table update. The wait is long because the runtime runs as a real
        // process.
        QTRY_VERIFY_WITH_TIMEOUT(refreshButton(widget)->isEnabled(), 60000);
        // Exactly one runtime call per refresh. A second call here would mean a repeated or
        // doubled fetch.
        QCOMPARE(rig->knobs.callsOf(QStringLiteral("fetch_history")).size(), before + 1);
    }

    // Writes the current items through the export button, to `target`.
    void exportTo(TransactionHistoryWidget& widget, const char* button, const QString& target)
    {
        // The answer must be queued before the click, because the click opens the save prompt,
        // which takes the next queued SaveFile answer.
        prompts->answer(PromptKind::SaveFile, target);
        childNamed<QPushButton>(widget, button)->click();
    }

private Q_SLOTS:
    // Runs before every test function and every data row, so each row gets a fresh engine, node
    // and prompt queue.
    void init()
    {
        rig = std::make_unique<ScreenEngineRig>();
        prompts = std::make_unique<FakePrompts>();
    }

    void cleanup()
    {
        // A modal driver left by a failed test must not act in the next one.
        qDeleteAll(qApp->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly));
        // Released before checking: a failed check returns at once, and a
        // rig left alive would unset the next one's runtime knobs.
        const int unused = prompts ? prompts->pending() : 0;
        // prompts goes before rig. The rig is still alive for anything the prompts hold while they
        // are released.
        prompts.reset();
        rig.reset();
        // Checked last, so that a failure here leaves nothing alive for the next test.
        QCOMPARE(unused, 0);
    }

    // Building the tab must not fetch on its own. The first fetch comes only from refresh().
    void constructionFetchesNothing()
    {
        rig->open({QStringLiteral("Main"), QStringLiteral("Savings")});
        // Drops the calls that opening the accounts made, so the count below sees only what the
        // widget does.
        rig->knobs.clearCalls();
        TransactionHistoryWidget widget(&rig->engine, nullptr);

        QCOMPARE(rig->knobs.callsOf(QStringLiteral("fetch_history")).size(), 0);
        QComboBox* wallets = childNamed<QComboBox>(widget, "walletFilter");
        // Three entries: "All Wallets" followed by the two accounts in opening order. Entry 0
        // carries an empty id, which means no wallet filter.
        QCOMPARE(wallets->count(), 3);
        QCOMPARE(wallets->itemText(0), QStringLiteral("All Wallets"));
        QCOMPARE(wallets->itemData(0).toString(), QString());
        QCOMPARE(wallets->itemText(2), QStringLiteral("Savings"));
        QCOMPARE(wallets->itemData(2).toString(), rig->accounts.at(1).accountId);
        // Eight columns, in the order of the CSV header used below: time, hash, direction, amount,
        // fee, status, block height and counterparty.
        QCOMPARE(table(widget)->columnCount(), 8);
        QCOMPARE(table(widget)->rowCount(), 0);
        QVERIFY(!childNamed<QCheckBox>(widget, "dateRangeCheck")->isChecked());
        QCOMPARE(childNamed<QDateEdit>(widget, "endDateEdit")->date(), QDate::currentDate());
        // The default range runs from one month back to today. It is only applied once the check
        // box is ticked.
        QCOMPARE(childNamed<QDateEdit>(widget, "startDateEdit")->date(), QDate::currentDate().addMonths(-1));
    }

    // The filters as the runtime receives them.
    void filtersReachTheRuntime_data()
    {
        QTest::addColumn<Setup>("setup");
        // The setup lambda changes the filters on a fresh widget, and expected is the exact
        // request object that fetch_history must receive.
        QTest::addColumn<QJsonObject>("expected"); // "<Savings>" stands for that account's id

        // Without changes, no wallet_id and no time keys are sent, only the three plain filters.
        QTest::newRow("defaults: exactly three keys")
            << Setup([](TransactionHistoryWidget&, const ScreenEngineRig&) {})
            << QJsonObject{{"direction", "all"}, {"status", "all"}, {"search", ""}};
        // "<Savings>" is replaced by the real id in the test body, because ids exist only once the
        // rig has opened the accounts.
        QTest::newRow("one wallet") << Setup([](TransactionHistoryWidget& w, const ScreenEngineRig&) {
            choose(childNamed<QComboBox>(w, "walletFilter"), QStringLiteral("Savings"));
        })
                                    << QJsonObject{{"wallet_id", "<Savings>"},
                                                   {"direction", "all"},
                                                   {"status", "all"},
                                                   {"search", ""}};
        // The status text goes out as shown, while the direction label "Incoming" is sent in lower
        // case.
        QTest::newRow("status pending, direction incoming")
            << Setup([](TransactionHistoryWidget& w, const ScreenEngineRig&) {
                   choose(childNamed<QComboBox>(w, "statusFilter"), QStringLiteral("pending"));
                   choose(childNamed<QComboBox>(w, "directionFilter"), QStringLiteral("Incoming"));
               })
            << QJsonObject{{"direction", "incoming"}, {"status", "pending"}, {"search", ""}};
        // The status keeps its case, "SUCCESS" stays capitalised, and the "Self" label becomes
        // "self".
        QTest::newRow("status SUCCESS unchanged, direction self")
            << Setup([](TransactionHistoryWidget& w, const ScreenEngineRig&) {
                   choose(childNamed<QComboBox>(w, "statusFilter"), QStringLiteral("SUCCESS"));
                   choose(childNamed<QComboBox>(w, "directionFilter"), QStringLiteral("Self"));
               })
            << QJsonObject{{"direction", "self"}, {"status", "SUCCESS"}, {"search", ""}};
        // The search text is trimmed of blanks and tabs at both ends, but the space inside is
        // kept.
        QTest::newRow("search trimmed") << Setup([](TransactionHistoryWidget& w, const ScreenEngineRig&) {
            childNamed<QLineEdit>(w, "searchEdit")->setText(QStringLiteral("  0xabc velm1 \t"));
        }) << QJsonObject{{"direction", "all"}, {"status", "all"}, {"search", "0xabc velm1"}};
        // The same start and end date give a whole day: the start date at midnight UTC and the end
        // date at 23:59:59 UTC.
        QTest::newRow("one-day range") << Setup([](TransactionHistoryWidget& w, const ScreenEngineRig&) {
            childNamed<QCheckBox>(w, "dateRangeCheck")->setChecked(true);
            childNamed<QDateEdit>(w, "startDateEdit")->setDate(QDate(2026, 11, 14));
            childNamed<QDateEdit>(w, "endDateEdit")->setDate(QDate(2026, 11, 14));
        })
                                       << QJsonObject{{"direction", "all"},
                                                      {"status", "all"},
                                                      {"search", ""},
                                                      {"start_time", "2026-11-14T00:00:00Z"},
                                                      {"end_time", "2026-11-14T23:59:59Z"}};
        // The dates are neither reordered nor checked, so a start after the end reaches the
        // runtime unchanged.
        QTest::newRow("start after end is sent as it is")
            << Setup([](TransactionHistoryWidget& w, const ScreenEngineRig&) {
                   childNamed<QCheckBox>(w, "dateRangeCheck")->setChecked(true);
                   childNamed<QDateEdit>(w, "startDateEdit")->setDate(QDate(2026, 3, 2));
                   childNamed<QDateEdit>(w, "endDateEdit")->setDate(QDate(2026, 3, 1));
               })
            << QJsonObject{{"direction", "all"},
                           {"status", "all"},
                           {"search", ""},
                           {"start_time", "2026-03-02T00:00:00Z"},
                           {"end_time", "2026-03-01T23:59:59Z"}};
        // A changed date has no effect while the check box is off. No time keys are sent.
        QTest::newRow("dates without the check box are not sent")
            << Setup([](TransactionHistoryWidget& w, const ScreenEngineRig&) {
                   childNamed<QDateEdit>(w, "startDateEdit")->setDate(QDate(2026, 3, 2));
               })
            << QJsonObject{{"direction", "all"}, {"status", "all"}, {"search", ""}};
    }
    void filtersReachTheRuntime()
    {
        QFETCH(Setup, setup);
        QFETCH(QJsonObject, expected);

        rig->open({QStringLiteral("Main"), QStringLiteral("Savings")});
        TransactionHistoryWidget widget(&rig->engine, nullptr);
        // The setup runs on the real widget before refreshing, so the request reflects what the
        // controls hold at refresh time.
        setup(widget, *rig);
        if (expected.value("wallet_id") == QJsonValue("<Savings>"))
            expected.insert("wallet_id", rig->accounts.at(1).accountId);

        refreshAndWait(widget);

        // Exactly one request, equal in every key, so extra keys would also fail.
        const QList<QJsonObject> sent = rig->requestsOf(QStringLiteral("fetch_history"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first(), expected);
        // Each call also carries the node's URL as "rpc_url", which is a call argument and not
        // part of the request object.
        QCOMPARE(argsOfCalls(rig->knobs, QStringLiteral("fetch_history")).first().value("rpc_url").toString(),
                 rig->node.url());
    }

    // A real transfer, recorded by the runtime and seen by the node, as rows.
    void runtimeHistoryInTheTable()
    {
        // Opens the accounts with a balance of 10 * kVlm, enough for the send of 1.5 below.
        rig->open({QStringLiteral("Main"), QStringLiteral("Savings")}, 10 * kVlm);
        const QJsonObject sent = rig->send(rig->accounts.at(0), kOutsider, QStringLiteral("1.500000000"));
        const QString hash = sent.value("tx_hash").toString();
        // On failure, the engine's last error is printed in place of the missing hash.
        QVERIFY2(hash.startsWith("0x"), qPrintable(lastErrorOf(rig->engine)));
        // One more block, so the transfer reads as confirmed at the node's head height.
        rig->node.advanceBlocks(1);

        TransactionHistoryWidget widget(&rig->engine, nullptr);
        choose(childNamed<QComboBox>(widget, "walletFilter"), QStringLiteral("Main"));
        refreshAndWait(widget);

        QTableWidget* rows = table(widget);
        QCOMPARE(rows->rowCount(), 1);
        const QStringList cells = rowTexts(rows, 0);
        QVERIFY2(QDateTime::fromString(cells.at(0), Qt::ISODate).isValid(), qPrintable(cells.at(0)));
        QCOMPARE(cells.at(1), hash);
        // The hash is also kept under Qt::UserRole on the hash cell. That is the value the details
        // lookup reads, so it must match the shown text.
        QCOMPARE(rows->item(0, 1)->data(Qt::UserRole).toString(), hash);
        QCOMPARE(cells.at(2), QStringLiteral("outgoing"));
        QCOMPARE(cells.at(3), QStringLiteral("1.500000000"));
        QCOMPARE(cells.at(5), QStringLiteral("confirmed"));
        // The block height is the head height after advancing one block, shown as plain decimal
        // text.
        QCOMPARE(cells.at(6), QString::number(rig->node.headHeight()));
        QCOMPARE(cells.at(7), kOutsider);

        // The runtime applies the direction filter: nothing came in.
        choose(childNamed<QComboBox>(widget, "directionFilter"), QStringLiteral("Incoming"));
        refreshAndWait(widget);
        QCOMPARE(rows->rowCount(), 0);
        // An empty result is shown as an empty table, with no message box.
        QVERIFY(prompts->shown().isEmpty());

        // A fixed size and the full direction filter give a repeatable screenshot. It is saved
        // under the temp dir, and also under VELMORA_SCREEN_DIR when that is set.
        widget.resize(900, 520);
        choose(childNamed<QComboBox>(widget, "directionFilter"), QStringLiteral("All"));
        refreshAndWait(widget);
        QVERIFY(widget.grab().save(QDir(TestEnvironment::tempDir()).filePath("history-tab.png")));
        if (qEnvironmentVariableIsSet("VELMORA_SCREEN_DIR"))
            widget.grab().save(qEnvironmentVariable("VELMORA_SCREEN_DIR") + "/history-tab.png");
    }

    // How item values become cells; a non-object element gives no row.
    void cellsFromItems()
    {
        rig->open({QStringLiteral("Main")});
        // Three elements: a bare number that must give no row, an item with string fields and a
        // null block height, and an item whose text fields hold numbers or a boolean.
        const QJsonArray items{
            12,
            QJsonObject{{"time", "2026-11-14T10:00:00Z"},
                        {"hash", "0xa1"},
                        {"direction", "incoming"},
                        {"amount", "12"},
                        {"fee", 12},
                        {"status", "pending"},
                        {"block_height", QJsonValue()},
                        {"counterparty", "velm1source"}},
            QJsonObject{{"time", 1700000000},
                        {"hash", 77},
                        {"amount", 12},
                        {"fee", 0.5},
                        {"block_height", 41},
                        {"status", true}},
        };
        // The runtime returns this answer as it stands, without going to the node.
        rig->knobs.plan(QStringLiteral("fetch_history"), Fault::raw(itemsAnswer(items)));
        TransactionHistoryWidget widget(&rig->engine, nullptr);
        refreshAndWait(widget);

        QTableWidget* rows = table(widget);
        // Two rows from three elements, since the number 12 is skipped.
        QCOMPARE(rows->rowCount(), 2);
        QCOMPARE(rowTexts(rows, 0), (QStringList{"2026-11-14T10:00:00Z", "0xa1", "incoming", "12", "12",
                                                 "pending", "", "velm1source"}));
        // Fields that should be text but hold a number or a boolean (time 1700000000, hash 77,
        // status true) show empty. Amount, fee and block height show numbers as text, and the null
        // height in row 0 shows empty.
        QCOMPARE(rowTexts(rows, 1), (QStringList{"", "", "", "12", "0.5", "", "41", ""}));
        // A hash that is not a string stores an empty UserRole, so a lookup has no hash for that
        // row.
        QVERIFY(rows->item(1, 1)->data(Qt::UserRole).toString().isEmpty());
        QVERIFY(prompts->shown().isEmpty());
    }

    // A counterparty too long for its column keeps both ends, as addresses
    // do in the accounts table; the time and the counterparty read whole in
    // their tooltips. The other columns are cut at the end as before.
    void longTextsReadWholeOnHover_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("counterparty");
        // A counterparty of 127 characters, built to be wider than its column at the tab's
        // smallest width, so it must be elided.
        QTest::newRow("long counterparty")
            << "2026-11-14T10:00:00Z"
            << QStringLiteral("velm1") + QString(120, QLatin1Char('q')) + QStringLiteral("7l");
        // A time with fractional seconds and an offset, which must be shown exactly as given and
        // not reformatted.
        QTest::newRow("short counterparty") << "2026-11-14T10:00:00.123456+00:00"
                                            << "velm1source";
        QTest::newRow("no counterparty") << "2026-11-14T10:00:00Z"
                                         << "";
        // Its tooltip is cut to the bound of every shown text.
        QTest::newRow("counterparty past the shown bound")
            << "2026-11-14T10:00:00Z" << QStringLiteral("velm1") + QString(5000, QLatin1Char('q'));
    }
    void longTextsReadWholeOnHover()
    {
        QFETCH(QString, time);
        QFETCH(QString, counterparty);
        rig->open({QStringLiteral("Main")});
        const QJsonArray items{QJsonObject{{"time", time},
                                           {"hash", "0x" + QString(64, QLatin1Char('a'))},
                                           {"direction", "outgoing"},
                                           {"amount", "1.5"},
                                           {"status", "confirmed"},
                                           {"block_height", 7},
                                           {"counterparty", counterparty}}};
        rig->knobs.plan(QStringLiteral("fetch_history"), Fault::raw(itemsAnswer(items)));
        ElideRecorder recorder;
        TransactionHistoryWidget widget(&rig->engine, nullptr);
        QTableWidget* rows = table(widget);
        // ElideRecorder becomes the table's style and records the elide mode used for each column
        // while painting.
        rows->setStyle(&recorder);
        widget.resize(940, 600); // the width the tab has in the smallest window
        widget.show();
        // The widget must be exposed, so that grab() below paints the cells through the recorder.
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        refreshAndWait(widget);
        QCOMPARE(rows->rowCount(), 1);

        QCOMPARE(rows->item(0, 0)->text(), time);
        QCOMPARE(rows->item(0, 0)->toolTip(), time);
        QCOMPARE(rows->item(0, 7)->text(), counterparty);
        const QString tip = rows->item(0, 7)->toolTip();
        // Within the bound, the tooltip is the whole counterparty. Past it, the tooltip stays
        // within the byte bound and still begins with the counterparty's first 4000 characters.
        if (counterparty.toUtf8().size() <= BoundedText::MaxShownBytes) {
            QCOMPARE(tip, counterparty);
        } else {
            QVERIFY2(tip.toUtf8().size() <= BoundedText::MaxShownBytes,
                     qPrintable(QString::number(tip.size())));
            QVERIFY(tip.startsWith(counterparty.left(4000)));
        }
        // Forgets the modes from earlier paints, so only the grab below is checked.
        recorder.modes.clear();
        widget.grab();
        // Only the counterparty column keeps both ends. The loop below also requires every other
        // column to have been painted with right-side eliding.
        QCOMPARE(recorder.modes.value(7), Qt::ElideMiddle);
        for (int column = 0; column < 7; ++column) {
            QVERIFY(recorder.modes.contains(column));
            QCOMPARE(recorder.modes.value(column), Qt::ElideRight);
        }
        QVERIFY(prompts->shown().isEmpty());
    }

    // Numbers as the runtime wrote them: the table and the CSV show the
    // shortest decimal that reads back to the same value, never an exponent.
    void numbersAsDecimal_data()
    {
        // Raw JSON text, so the number keeps the form in which it was written instead of passing
        // through a double first.
        QTest::addColumn<QByteArray>("json"); // the "amount" value as written in the answer
        QTest::addColumn<QString>("shown");
        QTest::newRow("0.1") << QByteArray("0.1") << "0.1";
        // An exponent is written out in full: 1e-7 reads "0.0000001" and 1e20 is 1 followed by 20
        // zeros.
        QTest::newRow("1e-7") << QByteArray("1e-7") << "0.0000001";
        QTest::newRow("1e20") << QByteArray("1e20") << "100000000000000000000";
        QTest::newRow("5") << QByteArray("5") << "5";
        // A whole number with a ".0" fraction is shown without it.
        QTest::newRow("5.0") << QByteArray("5.0") << "5";
        QTest::newRow("2^53") << QByteArray("9007199254740992") << "9007199254740992";
        // 2^53 + 1 has no exact double. The expected "…993" rather than "…992" requires the digits
        // as written to survive up to the cell.
        QTest::newRow("whole number past 2^53") << QByteArray("9007199254740993") << "9007199254740993";
        // -2.5e-3 is -0.0025, with the sign kept and no exponent.
        QTest::newRow("negative fraction") << QByteArray("-2.5e-3") << "-0.0025";
    }
    void numbersAsDecimal()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, shown);
        rig->open({QStringLiteral("Main")});
        // Built by hand so that the number text in the answer is exactly the data row's text. The
        // same number fills both "amount" and "fee".
        const QByteArray answer =
            R"({"ok": true, "result": {"items": [{"hash": "0x1", "amount": )" + json + R"(, "fee": )" + json + "}]}}";
        // The "raw" action puts this text on the runtime's standard output as it stands.
        rig->knobs.plan(QStringLiteral("fetch_history"),
                        QJsonObject{{"action", "raw"}, {"stdout", QString::fromLatin1(answer)}});
        TransactionHistoryWidget widget(&rig->engine, nullptr);
        refreshAndWait(widget);

        QCOMPARE(table(widget)->rowCount(), 1);
        // Columns 3 and 4 are amount and fee, and both must read the same decimal.
        QCOMPARE(table(widget)->item(0, 3)->text(), shown);
        QCOMPARE(table(widget)->item(0, 4)->text(), shown);

        exportTo(widget, "exportCsvButton", rig->path("numbers.csv"));
        // Every CSV field is quoted, so the number appears inside double quotes.
        const QByteArray cell = "\"" + shown.toLatin1() + "\"";
        // The header line, then one row with the hash "0x1", amount and fee set, and every other
        // field an empty quoted string.
        QCOMPARE(TestFiles::readBytes(rig->path("numbers.csv")),
                 "time,hash,direction,amount,fee,status,block_height,counterparty\n\"\",\"0x1\",\"\"," + cell + "," +
                     cell + ",\"\",\"\",\"\"\n");
    }

    // A failed fetch empties the table (and what the exports write), with no box.
    void failedFetchEmptiesTheTable_data()
    {
        QTest::addColumn<QJsonObject>("fault");

        // Three ways a fetch fails: a runtime failure carrying details, an answer that is not
        // JSON, and an ok answer whose result has no "items".
        QTest::newRow("runtime failure with details")
            << Fault::failure("history store unreadable", "bad record at line 3");
        QTest::newRow("answer that is not JSON") << QJsonObject{{"action", "garbage"}};
        QTest::newRow("success without items")
            << Fault::raw(QJsonObject{{"ok", true}, {"result", QJsonObject{{"node_error", "offline"}}}});
    }
    void failedFetchEmptiesTheTable()
    {
        QFETCH(QJsonObject, fault);

        rig->open({QStringLiteral("Main")});
        TransactionHistoryWidget widget(&rig->engine, nullptr);
        // A first fetch fills two rows, so that the emptying after the failure can be seen.
        rig->knobs.plan(
            QStringLiteral("fetch_history"),
            Fault::raw(itemsAnswer({QJsonObject{{"hash", "0x01"}}, QJsonObject{{"hash", "0x02"}}}), 1));
        refreshAndWait(widget);
        QCOMPARE(table(widget)->rowCount(), 2);

        // The next fetch meets the fault row.
        rig->knobs.plan(QStringLiteral("fetch_history"), fault);
        refreshAndWait(widget);

        // The previous rows do not survive a failed fetch.
        QCOMPARE(table(widget)->rowCount(), 0);
        QVERIFY(prompts->shown().isEmpty());

        // The exports now hold nothing either.
        exportTo(widget, "exportJsonButton", rig->path("after-failure.json"));
        QCOMPARE(QJsonDocument::fromJson(TestFiles::readBytes(rig->path("after-failure.json"))).array(),
                 QJsonArray());
    }

    // A refresh while one runs is dropped; the earlier query's answer is shown.
    void refreshWhileFetching()
    {
        rig->open({QStringLiteral("Main")});
        const QString mine = rig->accounts.at(0).address;
        // A transfer from kOutsider to the account's own address, so it reads as incoming. Its
        // amount of 2 * kVlm is shown as "2.000000000".
        rig->node.setResult(QStringLiteral("localnet.getTransfers"),
                            QJsonArray{QJsonObject{{"hash", "0xfeed"},
                                                   {"from", kOutsider},
                                                   {"to", mine},
                                                   {"amount", 2 * qint64(kVlm)},
                                                   {"fee", 21000},
                                                   {"status", "pending"},
                                                   {"block_height", -1},
                                                   {"timestamp", 1763114400}}});
        // The node keeps this request open until it is released, so the first fetch stays running.
        rig->node.setHolding(QStringLiteral("localnet.getTransfers"), true);

        TransactionHistoryWidget widget(&rig->engine, nullptr);
        choose(childNamed<QComboBox>(widget, "statusFilter"), QStringLiteral("pending"));
        widget.refresh();
        // Waits until the node holds the one request, which proves the fetch is running.
        QTRY_COMPARE_WITH_TIMEOUT(rig->node.heldCount(), 1, 30000);
        QVERIFY(!refreshButton(widget)->isEnabled());

        // Changing the filter and asking again while the fetch runs: both the refresh() call and
        // the click on the disabled button must be ignored.
        choose(childNamed<QComboBox>(widget, "statusFilter"), QStringLiteral("confirmed"));
        widget.refresh();
        refreshButton(widget)->click(); // disabled: no effect either
        // Releases the held answer and stops holding, so later requests are answered at once.
        rig->node.releaseHeld();
        rig->node.setHolding(QStringLiteral("localnet.getTransfers"), false);
        QTRY_VERIFY_WITH_TIMEOUT(refreshButton(widget)->isEnabled(), 30000);

        // Only the first request reached the runtime, with the "pending" filter in force when it
        // started.
        QCOMPARE(rig->requestsOf(QStringLiteral("fetch_history")).size(), 1);
        QCOMPARE(rig->requestsOf(QStringLiteral("fetch_history")).first().value("status").toString(),
                 QStringLiteral("pending"));
        QCOMPARE(table(widget)->rowCount(), 1);
        // Columns 1 to 3 (hash, direction and amount) show the released transfer.
        QCOMPARE(rowTexts(table(widget), 0).mid(1, 3), (QStringList{"0xfeed", "incoming", "2.000000000"}));

        // Once idle, the next refresh runs with the filters as they stand.
        refreshAndWait(widget);
        // The next refresh uses the "confirmed" filter chosen during the wait. The pending
        // transfer no longer matches, so the table empties.
        QCOMPARE(rig->requestsOf(QStringLiteral("fetch_history")).last().value("status").toString(),
                 QStringLiteral("confirmed"));
        QCOMPARE(table(widget)->rowCount(), 0);
    }

    void detailsOfTheClickedRow_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("shown");

        const QJsonObject record{{"hash", "0xb2"}, {"status", "SUCCESS"}, {"confirmations", 12}};
        // The details text is the result object in indented JSON, as QJsonDocument writes it.
        const QString recordText = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Indented));
        // Any cell of a row opens that row's details: the status cell of the second row and the
        // last cell of the first row.
        QTest::newRow("second row, status cell")
            << 1 << 5 << Fault::raw(QJsonObject{{"ok", true}, {"result", record}}) << recordText;
        QTest::newRow("first row, last cell")
            << 0 << 7 << Fault::raw(QJsonObject{{"ok", true}, {"result", record}}) << recordText;
        // A failed lookup still opens the dialog, showing an empty object written indented as
        // "{\n}\n".
        QTest::newRow("failed lookup shows an empty object")
            << 1 << 0 << Fault::failure("transaction not found: 0xb2") << QStringLiteral("{\n}\n");
    }
    void detailsOfTheClickedRow()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, shown);

        rig->open({QStringLiteral("Main")});
        rig->knobs.plan(
            QStringLiteral("fetch_history"),
            Fault::raw(itemsAnswer({QJsonObject{{"hash", "0xa1"}}, QJsonObject{{"hash", "0xb2"}}})));
        // The lookup answer is planned before the double-click, so the runtime answers without
        // going to the node.
        rig->knobs.plan(QStringLiteral("transaction_details"), fault);
        TransactionHistoryWidget widget(&rig->engine, nullptr);
        // Shown at a fixed size so the cell's rectangle is on screen and the mouse events reach
        // the viewport.
        widget.resize(900, 500);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        refreshAndWait(widget);

        QString title;
        QString text;
        QSize size;
        bool closed = false;
        // The handler runs once the details dialog appears. It records the dialog's title, size
        // and text, then closes it with its only button.
        onNextDialog<QDialog>([&](QDialog* dialog) {
            title = dialog->windowTitle();
            size = dialog->size();
            text = dialog->findChild<QPlainTextEdit*>()->toPlainText();
            QVERIFY(dialog->findChild<QPlainTextEdit*>()->isReadOnly());
            dialog->grab().save(QDir(TestEnvironment::tempDir()).filePath("history-details.png"));
            if (qEnvironmentVariableIsSet("VELMORA_SCREEN_DIR"))
                dialog->grab().save(qEnvironmentVariable("VELMORA_SCREEN_DIR") + "/history-details.png");
            QDialogButtonBox* box = dialog->findChild<QDialogButtonBox*>();
            // A single Close button and no others.
            QCOMPARE(box->buttons().size(), 1);
            box->button(QDialogButtonBox::Close)->click();
            closed = true;
        });
        QTableWidget* rows = table(widget);
        // The centre of the chosen cell in viewport coordinates, the target for both presses.
        const QRect cell = rows->visualItemRect(rows->item(row, column));
        // A real double-click: a click, then the second press as a double-click.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, cell.center());

        // The lookup runs in the background, so the dialog may appear well after the double-click.
        QTRY_VERIFY_WITH_TIMEOUT(closed, 30000);
        QCOMPARE(title, QStringLiteral("Transaction Details"));
        // The dialog opens at 700 by 500.
        QCOMPARE(size, QSize(700, 500));
        QCOMPARE(text, shown);
        const QList<QJsonObject> asked = rig->requestsOf(QStringLiteral("transaction_details"));
        QCOMPARE(asked.size(), 1);
        // The lookup request carries only the clicked row's hash.
        QCOMPARE(asked.first(), (QJsonObject{{"tx_hash", row == 0 ? "0xa1" : "0xb2"}}));
        // The closed dialog is deleted and no longer a child of the tab.
        QVERIFY(widget.findChildren<QDialog*>().isEmpty()); // gone once closed
    }

    // A second double-click while a lookup runs is dropped.
    void detailsWhileLooking()
    {
        rig->open({QStringLiteral("Main")});
        rig->knobs.plan(
            QStringLiteral("fetch_history"),
            Fault::raw(itemsAnswer({QJsonObject{{"hash", "0xa1"}}, QJsonObject{{"hash", "0xb2"}}})));
        // Holding the node's status request keeps the first lookup running.
        rig->node.setHolding(QStringLiteral("tx.getStatus"), true);
        TransactionHistoryWidget widget(&rig->engine, nullptr);
        refreshAndWait(widget);
        QTableWidget* rows = table(widget);

        rows->selectRow(0);
        // The signal is emitted directly, so the row comes from the selection made just before and
        // not from a mouse position.
        Q_EMIT rows->cellDoubleClicked(0, 0);
        // The first lookup is running once the node holds its request.
        QTRY_COMPARE_WITH_TIMEOUT(rig->node.heldCount(), 1, 30000);
        rows->selectRow(1);
        // A second double-click on another selected row while the first lookup runs. It must start
        // no second lookup.
        Q_EMIT rows->cellDoubleClicked(1, 3);

        bool closed = false;
        // Expects one dialog, for the first lookup, and dismisses it.
        onNextDialog<QDialog>([&](QDialog* dialog) {
            dialog->reject();
            closed = true;
        });
        rig->node.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(closed, 30000);
        const QList<QJsonObject> asked = rig->requestsOf(QStringLiteral("transaction_details"));
        // One lookup, for the first row's hash.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().value("tx_hash").toString(), QStringLiteral("0xa1"));

        // Nothing selected: nothing asked.
        rows->clearSelection();
        // The lookup follows the selection: with no row selected, even a double-click signal asks
        // nothing.
        Q_EMIT rows->cellDoubleClicked(0, 0);
        QCOMPARE(rig->requestsOf(QStringLiteral("transaction_details")).size(), 1);
    }

    void exportFiles_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("expected");

        // The leading 7 is not an object. The JSON export keeps the array as fetched, 7 included.
        // The CSV writes an all-empty row for it, although the table shows no row.
        QJsonArray items{7, QJsonObject{{"time", "2026-11-14T10:00:00Z"},
                                        {"hash", "0xa1"},
                                        {"direction", "incoming"},
                                        {"amount", "12"},
                                        {"fee", 12},
                                        {"status", "pending"},
                                        {"block_height", QJsonValue()},
                                        {"counterparty", "velm1 \"quoted\" one"}}};
        QTest::newRow("json") << "exportJsonButton" << QJsonDocument(items).toJson(QJsonDocument::Indented);
        // Every CSV field is quoted, and a quote inside a value is doubled.
        QTest::newRow("csv") << "exportCsvButton"
                             << QByteArray("time,hash,direction,amount,fee,status,block_height,counterparty\n"
                                           "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
                                           "\"2026-11-14T10:00:00Z\",\"0xa1\",\"incoming\",\"12\",\"12\","
                                           "\"pending\",\"\",\"velm1 \"\"quoted\"\" one\"\n");
    }
    void exportFiles()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, expected);

        rig->open({QStringLiteral("Main")});
        QJsonArray items{7, QJsonObject{{"time", "2026-11-14T10:00:00Z"},
                                        {"hash", "0xa1"},
                                        {"direction", "incoming"},
                                        {"amount", "12"},
                                        {"fee", 12},
                                        {"status", "pending"},
                                        {"block_height", QJsonValue()},
                                        {"counterparty", "velm1 \"quoted\" one"}}};
        rig->knobs.plan(QStringLiteral("fetch_history"), Fault::raw(itemsAnswer(items)));
        TransactionHistoryWidget widget(&rig->engine, nullptr);

        // Before any fetch: an empty list.
        const QString early = rig->path("early.out");
        // Before any fetch, the export writes an empty list: "[\n]\n" for JSON, and only the
        // header line for CSV.
        exportTo(widget, qPrintable(button), early);
        QCOMPARE(TestFiles::readBytes(early),
                 button.contains("Json") ? QByteArray("[\n]\n")
                                         : QByteArray("time,hash,direction,amount,fee,status,block_height,"
                                                      "counterparty\n"));

        refreshAndWait(widget);
        // The export uses what was fetched even after the filters changed.
        choose(childNamed<QComboBox>(widget, "statusFilter"), QStringLiteral("FAILED"));

        const QString target = rig->path("history.out");
        // A longer file already at the target must be truncated. Leftover 'x' bytes would fail the
        // comparison.
        TestFiles::writeBytes(target, QByteArray(5000, 'x')); // replaced, not appended to
        exportTo(widget, qPrintable(button), target);
        QCOMPARE(TestFiles::readBytes(target), expected);

        const PromptKind kind = prompts->shown().last().kind;
        QCOMPARE(kind, PromptKind::SaveFile);
        const bool json = button.contains("Json");
        // The save prompt's title, its default path in the home folder and its file filter. Here
        // FakePrompts records the default path as text and the filter as informativeText.
        QCOMPARE(prompts->shown().last().title,
                 json ? QStringLiteral("Export History JSON") : QStringLiteral("Export History CSV"));
        QCOMPARE(prompts->shown().last().text,
                 QDir::home().filePath(json ? "wallet-history.json" : "wallet-history.csv"));
        QCOMPARE(prompts->shown().last().informativeText,
                 json ? QStringLiteral("JSON Files (*.json)") : QStringLiteral("CSV Files (*.csv)"));

        // Cancelled: nothing written, nothing said.
        const int shown = prompts->shown().size();
        prompts->answer(PromptKind::SaveFile, QString());
        childNamed<QPushButton>(widget, qPrintable(button))->click();
        QCOMPARE(prompts->shown().size(), shown + 1);
    }

    // Cells a spreadsheet would run as formulas are written as plain text;
    // plain numbers, even negative ones, stay numbers.
    void csvFormulaCells_data()
    {
        QTest::addColumn<QJsonValue>("counterparty");
        QTest::addColumn<QJsonValue>("amount");
        QTest::addColumn<QByteArray>("amountField");
        QTest::addColumn<QByteArray>("counterpartyField");

        // A leading '=' gets an apostrophe before it inside the quotes, and the quotes in the
        // value are doubled.
        QTest::newRow("equals") << QJsonValue("=HYPERLINK(\"http://x\",\"y\")") << QJsonValue("1.000000000")
                                << QByteArray("\"1.000000000\"")
                                << QByteArray("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
        QTest::newRow("plus") << QJsonValue("+1+cmd") << QJsonValue(3) << QByteArray("\"3\"")
                              << QByteArray("\"'+1+cmd\"");
        // "-2+3" is not a plain number, so a leading minus is guarded in both columns.
        QTest::newRow("minus formula")
            << QJsonValue("-2+3") << QJsonValue("-2+3") << QByteArray("\"'-2+3\"") << QByteArray("\"'-2+3\"");
        // A negative number such as -4 stays as it is, while a leading '@' in the counterparty is
        // guarded.
        QTest::newRow("at, negative number") << QJsonValue("@SUM(A1)") << QJsonValue(-4)
                                             << QByteArray("\"-4\"") << QByteArray("\"'@SUM(A1)\"");
        // A leading tab is guarded too. A negative decimal amount is left as it is.
        QTest::newRow("tab, negative decimal") << QJsonValue("\t=1") << QJsonValue("-1.500000000")
                                               << QByteArray("\"-1.500000000\"") << QByteArray("\"'\t=1\"");
        // A leading carriage return is guarded. "+0" counts as a plain number and stays unchanged.
        QTest::newRow("carriage return")
            << QJsonValue("\r=1") << QJsonValue("+0") << QByteArray("\"+0\"") << QByteArray("\"'\r=1\"");
        // An '=' that is not the first character leaves the value unchanged.
        QTest::newRow("ordinary address") << QJsonValue("velm1abc=d") << QJsonValue("2")
                                          << QByteArray("\"2\"") << QByteArray("\"velm1abc=d\"");
    }
    void csvFormulaCells()
    {
        QFETCH(QJsonValue, counterparty);
        QFETCH(QJsonValue, amount);
        QFETCH(QByteArray, amountField);
        QFETCH(QByteArray, counterpartyField);

        rig->open({QStringLiteral("Main")});
        const QJsonObject item{{"hash", "0x1"}, {"amount", amount}, {"counterparty", counterparty}};
        rig->knobs.plan(QStringLiteral("fetch_history"), Fault::raw(itemsAnswer({item})));
        TransactionHistoryWidget widget(&rig->engine, nullptr);
        refreshAndWait(widget);
        // The table shows the values as they came.
        QCOMPARE(table(widget)->item(0, 7)->text(), counterparty.toString());

        exportTo(widget, "exportCsvButton", rig->path("formula.csv"));
        const QByteArray written = TestFiles::readBytes(rig->path("formula.csv"));
        // Only the amount and counterparty fields vary. The other fields are empty or the hash.
        QCOMPARE(written,
                 "time,hash,direction,amount,fee,status,block_height,counterparty\n\"\",\"0x1\",\"\"," +
                     amountField + ",\"\",\"\",\"\"," + counterpartyField + "\n");
    }

    // A file that cannot be opened, or whose writing fails after opening.
    void exportFailures_data()
    {
        QTest::addColumn<QString>("button");
        // "under-file" targets a path beneath a regular file, so opening it fails. "full-device"
        // opens a device that refuses writes for lack of space, so writing fails after opening.
        QTest::addColumn<QString>("where"); // "under-file" or "full-device"
        QTest::addColumn<QString>("text");

        const QString jsonText = QStringLiteral("Unable to write the selected JSON file.");
        const QString csvText = QStringLiteral("Unable to write the selected CSV file.");
        QTest::newRow("json under a regular file") << "exportJsonButton"
                                                   << "under-file" << jsonText;
        QTest::newRow("csv under a regular file") << "exportCsvButton"
                                                  << "under-file" << csvText;
        QTest::newRow("json onto a full device") << "exportJsonButton"
                                                 << "full-device" << jsonText;
        QTest::newRow("csv onto a full device") << "exportCsvButton"
                                                << "full-device" << csvText;
    }
    void exportFailures()
    {
        QFETCH(QString, button);
        QFETCH(QString, where);
        QFETCH(QString, text);

        QString target = QStringLiteral("/dev/full");
        if (where == QLatin1String("under-file")) {
            TestFiles::writeBytes(rig->path("blocker"), "not a folder");
            target = rig->path("blocker/history.out");
        } else if (!QFileInfo::exists(target)) {
            QSKIP("no /dev/full here");
        }
        rig->open({QStringLiteral("Main")});
        rig->knobs.plan(QStringLiteral("fetch_history"),
                        Fault::raw(itemsAnswer(
                            {QJsonObject{{"hash", "0xa1"}, {"counterparty", "velm1qpzry9x8gf2tvdw0"}}})));
        TransactionHistoryWidget widget(&rig->engine, nullptr);
        refreshAndWait(widget);

        // The save prompt takes the target, then the warning that follows takes Ok.
        prompts->answer(PromptKind::SaveFile, target).answer(PromptKind::Warning, QMessageBox::Ok);
        childNamed<QPushButton>(widget, qPrintable(button))->click();

        // Exactly two prompts: the save prompt and then the failure warning.
        QCOMPARE(prompts->shown().size(), 2);
        QCOMPARE(prompts->shown().last().kind, PromptKind::Warning);
        QCOMPARE(prompts->shown().last().title, QStringLiteral("Export Failed"));
        QCOMPARE(prompts->shown().last().text, text);
        // The failed export leaves the blocking file's content untouched.
        if (where == QLatin1String("under-file"))
            QCOMPARE(TestFiles::readBytes(rig->path("blocker")), QByteArray("not a folder"));
    }

    void walletFilterFollowsAccounts()
    {
        rig->open({QStringLiteral("Main"), QStringLiteral("Savings")});
        TransactionHistoryWidget widget(&rig->engine, nullptr);
        QComboBox* wallets = childNamed<QComboBox>(widget, "walletFilter");
        choose(wallets, QStringLiteral("Savings"));

        // The new account is added to the filter at once, without building the tab again.
        const WalletAccount added = rig->engine.createAccount(QStringLiteral("Spare"), 4099);
        QVERIFY(!added.accountId.isEmpty());
        // The new account is appended after the existing entries, at index 3, and the selection
        // made earlier stays on Savings.
        QCOMPARE(wallets->count(), 4);
        QCOMPARE(wallets->itemData(3).toString(), added.accountId);
        QCOMPARE(wallets->currentData().toString(), rig->accounts.at(1).accountId);

        // A rename shows the new label and keeps the chosen account.
        QVERIFY(rig->engine.renameAccount(rig->accounts.at(0).accountId, QStringLiteral("Renamed")));
        // The renamed account keeps its position with the new label, and the chosen account is
        // unchanged.
        QCOMPARE(wallets->itemText(1), QStringLiteral("Renamed"));
        QCOMPARE(wallets->currentData().toString(), rig->accounts.at(1).accountId);

        // Removing the chosen account drops its entry, and the selection falls back to index 0,
        // "All Wallets".
        QVERIFY(rig->engine.removeAccount(rig->accounts.at(1).accountId));
        QCOMPARE(wallets->count(), 3);
        QCOMPARE(wallets->currentIndex(), 0);
        QCOMPARE(wallets->itemText(1), QStringLiteral("Renamed"));
    }

    // Destroying the tab waits for a running fetch and a running lookup.
    void destructionWaitsForRunningWork_data()
    {
        QTest::addColumn<bool>("fetch");
        QTest::addColumn<bool>("details");
        QTest::newRow("fetch") << true << false;
        QTest::newRow("details") << false << true;
        QTest::newRow("both") << true << true;
    }
    void destructionWaitsForRunningWork()
    {
        QFETCH(bool, fetch);
        QFETCH(bool, details);

        // The node runs on its own thread, so it can still answer while the main thread is blocked
        // in the widget's destructor.
        NodeOnThread remote;
        QVERIFY(remote.listening);
        QString url;
        // url is read right after this call, so the lambda has finished on the node's thread
        // before run returns.
        remote.run([&] {
            url = remote.node->url();
            remote.node->setHolding(QStringLiteral("localnet.getTransfers"), true);
            remote.node->setHolding(QStringLiteral("tx.getStatus"), true);
        });
        // The engine points at this threaded node instead of the rig's own node.
        rig->engine.setRpcEndpoint(url);
        rig->open({QStringLiteral("Main")});

        // Created on the heap, so the deletion below happens exactly while both requests are held.
        auto* widget = new TransactionHistoryWidget(&rig->engine, nullptr);
        QTableWidget* rows = table(*widget);
        // A hand-made row whose hash cell carries "0xab" under UserRole, selected so that a
        // double-click has a hash to look up without any fetch.
        rows->setRowCount(1);
        rows->setItem(0, 1, new QTableWidgetItem);
        rows->item(0, 1)->setData(Qt::UserRole, QStringLiteral("0xab"));
        rows->selectRow(0);

        if (fetch)
            widget->refresh();
        if (details)
            Q_EMIT rows->cellDoubleClicked(0, 1);
        // One held request per task started: 1 for "fetch" or "details", and 2 for "both".
        QTRY_COMPARE_WITH_TIMEOUT(remote.heldCount(), int(fetch) + int(details), 30000);

        // Both tasks hand back a JSON object; the ones started are the ones running.
        QList<QFuture<void>> futures;
        // The tasks are found through the widget's own watcher children. Only running ones are
        // kept, which excludes watchers that were never started.
        for (auto* watcher : widget->findChildren<QFutureWatcher<QJsonObject>*>()) {
            if (watcher->isRunning())
                futures << QFuture<void>(watcher->future());
        }
        // The running futures match the tasks started, so the destructor has work in flight.
        QCOMPARE(futures.size(), int(fetch) + int(details));
        for (const QFuture<void>& future : futures)
            QVERIFY(future.isRunning());

        // The held answers go out from the node's own thread while this one
        // is blocked in the destructor.
        remote.post([&remote] { remote.node->releaseHeld(); });
        // Returns only once the running tasks have finished. Deleting first and then waiting could
        // leave a task handing results to a destroyed widget.
        delete widget;

        // Every task had finished by the time the destructor returned.
        for (const QFuture<void>& future : futures)
            QVERIFY(future.isFinished());
        // Each started task reached the runtime exactly once, and nothing ran that was not
        // started.
        QCOMPARE(rig->knobs.callsOf(QStringLiteral("fetch_history")).size(), int(fetch));
        QCOMPARE(rig->knobs.callsOf(QStringLiteral("transaction_details")).size(), int(details));
        // Destroying the tab shows no message, even though results came back during destruction.
        QVERIFY(prompts->shown().isEmpty());
    }
};

VELMORA_TEST_MAIN(TransactionHistoryWidgetTest)
#include "TransactionHistoryWidgetTest.moc"
