/*
 * Builds the transaction history tab. The filters (wallet, direction, status, search text and an
 * optional date range) are gathered into a query, and a pool thread passes it to the engine's
 * fetchTransactionHistory. When that finishes, the returned "items" array is stored and drawn into
 * the table. Double-clicking a row fetches that row's details on a second pool thread and shows
 * them as indented JSON in a modal dialog. Both exports write the stored items, so they follow the
 * last completed fetch, not the filters now on screen. Each watcher runs one task at a time, and a
 * request made while its task runs is dropped.
 */
#include "transfers/TransactionHistoryWidget.h"

#include "rpc/BoundedText.h"
#include "ui/ColumnDelegate.h"
#include "ui/Prompts.h"
#include "wallet/WalletEngine.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTime>
#include <QVBoxLayout>
#include <QVariant>
#include <QtConcurrent>

namespace {

// Item keys in column order; also the CSV header.
const char* const kColumnKeys[] = {"time", "hash",   "direction",    "amount",
                                   "fee",  "status", "block_height", "counterparty"};
// Must equal the length of kColumnKeys and of the header labels, because cellText indexes
// kColumnKeys by column up to this count.
constexpr int kColumnCount = 8;
// Indexes into kColumnKeys: 0 is "time", 1 is "hash" and 7 is "counterparty".
constexpr int kTimeColumn = 0;
constexpr int kHashColumn = 1;
constexpr int kCounterpartyColumn = 7;

// Columns whose value may be a number: shown as the value's text.
bool isValueColumn(int column)
{
    // Columns 3, 4 and 6 are amount, fee and block_height. Every other column shows only string
    // values, so a number in one of them gives an empty cell.
    return column == 3 || column == 4 || column == 6;
}

// Numbers, booleans, null, arrays and objects all give empty text here, not their JSON form.
QString stringOrEmpty(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

// A number in plain decimal, a string as it is, empty when missing. A whole
// number the document holds exactly is written digit for digit; any other is
// the shortest decimal that reads back to the same double, in fixed notation,
// so 0.1 stays 0.1 and 1e20 is written out, never with an exponent.
QString valueText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        const QVariant held = value.toVariant();
        // A value held as a 64-bit integer is printed from that integer, so it never takes the
        // rounding trip through a double.
        if (held.typeId() == QMetaType::LongLong)
            return QString::number(held.toLongLong());
        const double number = value.toDouble();
        // Since -0.0 == 0.0 is true, a negative zero prints "0" and not "-0".
        if (number == 0.0)
            return QStringLiteral("0"); // also for -0
        // For example, 2.5 is written "2.5", with no trailing zeros and no exponent.
        return QString::number(number, 'f', QLocale::FloatingPointShortest);
    }
    // Arrays, objects, null and missing keys all give an empty cell.
    return QString();
}

QString cellText(const QJsonObject& item, int column)
{
    // The column must be below kColumnCount, or this reads past the key array.
    const QJsonValue value = item.value(QLatin1String(kColumnKeys[column]));
    return isValueColumn(column) ? valueText(value) : stringOrEmpty(value);
}

// A spreadsheet runs a cell that starts with one of these as a formula; the
// history's texts come from the runtime and the node (a counterparty, a
// status), so a hostile one must not become a formula in the user's sheet.
// A leading apostrophe makes the cell plain text there. Plain numbers such as
// "-1.5" are not formulas and stay as they are.
QString guardedCsvCell(const QString& text)
{
    // Compiled once. It matches "-1.5", "+3" and "42", but not "1e5", ".5" or "-1.", so those keep
    // the guard when they start with a sign.
    static const QRegularExpression plainNumber(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?$"));
    if (text.isEmpty())
        return text;
    const QChar first = text.at(0);
    // For example, "=SUM(A1)" becomes "'=SUM(A1)", "-x" becomes "'-x", and "-1.5" passes through
    // unchanged.
    const bool formulaStart = first == QLatin1Char('=') || first == QLatin1Char('+') ||
                              first == QLatin1Char('-') || first == QLatin1Char('@') ||
                              first == QLatin1Char('\t') || first == QLatin1Char('\r');
    if (!formulaStart || plainNumber.match(text).hasMatch())
        return text;
    return QLatin1Char('\'') + text;
}

QString quotedCsvCell(const QString& text)
{
    QString quoted = guardedCsvCell(text);
    // Quotes are doubled after the guard is added, so ab"c becomes "ab""c". Every cell is quoted,
    // so a comma or line break inside it stays within the one cell.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray jsonExport(const QJsonArray& items)
{
    // Writes the items exactly as fetched, including any non-object entries that the table skips.
    return QJsonDocument(items).toJson(QJsonDocument::Indented);
}

QByteArray csvExport(const QJsonArray& items)
{
    QStringList header;
    for (const char* key : kColumnKeys)
        header << QLatin1String(key);
    // The header uses the raw item keys, not the translated column labels.
    QString out = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    // Writes one row per element, even for a non-object, so the CSV can have more rows than the
    // table shows.
    for (const QJsonValue& element : items) {
        const QJsonObject item = element.toObject(); // a non-object gives empty values
        QStringList cells;
        for (int column = 0; column < kColumnCount; ++column)
            cells << quotedCsvCell(cellText(item, column));
        out += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

QString isoUtc(const QDate& date, const QTime& time)
{
    // The date and time are read as UTC whatever the local zone. The end bound of 23:59:59 takes
    // in the whole last day down to its final second.
    return QDateTime(date, time, Qt::UTC).toString(Qt::ISODate);
}

} // namespace

TransactionHistoryWidget::TransactionHistoryWidget(WalletEngine* engine, QWidget* parent)
    : QWidget(parent), engine(engine)
{
    // Filled by populateWalletFilter. Each item's data is an account id, and the "All Wallets"
    // item carries an empty one.
    walletFilter = new QComboBox(this);

    directionFilter = new QComboBox(this);
    // The item data goes into the query as "direction". Only the labels are translated, so the
    // query values stay fixed.
    directionFilter->addItem(tr("All"), QStringLiteral("all"));
    directionFilter->addItem(tr("Incoming"), QStringLiteral("incoming"));
    directionFilter->addItem(tr("Outgoing"), QStringLiteral("outgoing"));
    directionFilter->addItem(tr("Self"), QStringLiteral("self"));

    statusFilter = new QComboBox(this);
    statusFilter->addItem(tr("All"), QStringLiteral("all"));
    // Statuses are shown untranslated, with each label equal to the value sent in the query.
    for (const char* status : {"broadcast", "mempool_accepted", "pending", "confirmed", "SUCCESS", "FAILED"})
        statusFilter->addItem(QLatin1String(status), QLatin1String(status));

    searchEdit = new QLineEdit(this);
    searchEdit->setPlaceholderText(tr("Search by hash or address"));

    dateRangeCheck = new QCheckBox(tr("Use date range"), this);
    const QDate today = QDate::currentDate();
    // Starts one month before today. The date edits count only while dateRangeCheck is checked.
    startDateEdit = new QDateEdit(today.addMonths(-1), this);
    startDateEdit->setCalendarPopup(true);
    endDateEdit = new QDateEdit(today, this);
    endDateEdit->setCalendarPopup(true);

    refreshButton = new QPushButton(tr("Refresh"), this);
    exportJsonButton = new QPushButton(tr("Export JSON"), this);
    exportCsvButton = new QPushButton(tr("Export CSV"), this);

    // Starts with no rows, so the table stays empty until the first refresh completes.
    table = new QTableWidget(0, kColumnCount, this);
    table->setHorizontalHeaderLabels({tr("Time"), tr("Hash"), tr("Direction"), tr("Amount"), tr("Fee"),
                                      tr("Status"), tr("Block"), tr("Counterparty")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells are read-only, so a double-click opens the details instead of an editor.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    // An address too long for its column loses its middle, so both its
    // start and its end stay readable.
    table->setItemDelegateForColumn(kCounterpartyColumn, new ColumnDelegate(Qt::ElideMiddle, 0, table));

    // Each watcher's finished signal is delivered to this widget on the GUI thread, where the
    // handlers touch the table and open dialogs.
    historyWatcher = new QFutureWatcher<QJsonObject>(this);
    detailsWatcher = new QFutureWatcher<QJsonObject>(this);

    // Names for tests and style sheets.
    walletFilter->setObjectName(QStringLiteral("walletFilter"));
    directionFilter->setObjectName(QStringLiteral("directionFilter"));
    statusFilter->setObjectName(QStringLiteral("statusFilter"));
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    dateRangeCheck->setObjectName(QStringLiteral("dateRangeCheck"));
    startDateEdit->setObjectName(QStringLiteral("startDateEdit"));
    endDateEdit->setObjectName(QStringLiteral("endDateEdit"));
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    exportJsonButton->setObjectName(QStringLiteral("exportJsonButton"));
    exportCsvButton->setObjectName(QStringLiteral("exportCsvButton"));
    table->setObjectName(QStringLiteral("table"));

    auto* form = new QFormLayout;
    form->addRow(tr("Wallet:"), walletFilter);
    form->addRow(tr("Direction:"), directionFilter);
    form->addRow(tr("Status:"), statusFilter);
    form->addRow(tr("Search:"), searchEdit);

    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(dateRangeCheck);
    dateRow->addWidget(startDateEdit);
    dateRow->addWidget(endDateEdit);
    dateRow->addStretch();

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(refreshButton);
    buttonRow->addWidget(exportJsonButton);
    buttonRow->addWidget(exportCsvButton);
    buttonRow->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(dateRow);
    layout->addLayout(buttonRow);
    layout->addWidget(table);

    connect(refreshButton, &QPushButton::clicked, this, &TransactionHistoryWidget::refresh);
    connect(exportJsonButton, &QPushButton::clicked, this, &TransactionHistoryWidget::exportJson);
    connect(exportCsvButton, &QPushButton::clicked, this, &TransactionHistoryWidget::exportCsv);
    connect(historyWatcher, &QFutureWatcher<QJsonObject>::finished, this,
            &TransactionHistoryWidget::handleRefreshFinished);
    connect(detailsWatcher, &QFutureWatcher<QJsonObject>::finished, this,
            &TransactionHistoryWidget::handleDetailsFinished);
    connect(table, &QTableWidget::cellDoubleClicked, this, &TransactionHistoryWidget::onDetailsRequested);
    // The wallet list is rebuilt on every account change and keeps the current selection when it
    // still exists.
    connect(engine, &WalletEngine::accountAdded, this, &TransactionHistoryWidget::populateWalletFilter);
    connect(engine, &WalletEngine::accountRemoved, this, &TransactionHistoryWidget::populateWalletFilter);
    // A renamed account shows its new label.
    connect(engine, &WalletEngine::accountUpdated, this, &TransactionHistoryWidget::populateWalletFilter);

    // Only the wallet filter is filled here, and no history is fetched.
    populateWalletFilter();
}

TransactionHistoryWidget::~TransactionHistoryWidget()
{
    // The tasks use only the engine and their own copies, but the wallet
    // widget destroys the tabs before the engine: wait for them here.
    historyWatcher->waitForFinished();
    detailsWatcher->waitForFinished();
}

void TransactionHistoryWidget::refresh()
{
    // A refresh asked for while one runs is dropped, not queued, so filter changes made in the
    // meantime need another refresh.
    if (historyWatcher->isRunning())
        return;

    QJsonObject query;
    const QString walletId = walletFilter->currentData().toString();
    // "All Wallets" carries an empty id, so the wallet_id key is left out of the query rather than
    // sent empty.
    if (!walletId.isEmpty())
        query.insert(QStringLiteral("wallet_id"), walletId);
    query.insert(QStringLiteral("direction"), directionFilter->currentData().toString());
    query.insert(QStringLiteral("status"), statusFilter->currentData().toString());
    // The search text is sent trimmed, and even when empty.
    query.insert(QStringLiteral("search"), searchEdit->text().trimmed());
    if (dateRangeCheck->isChecked()) {
        query.insert(QStringLiteral("start_time"), isoUtc(startDateEdit->date(), QTime(0, 0, 0)));
        query.insert(QStringLiteral("end_time"), isoUtc(endDateEdit->date(), QTime(23, 59, 59)));
    }

    // Re-enabled by handleRefreshFinished.
    refreshButton->setEnabled(false);
    // The task captures only the engine pointer and a copy of the query, never this widget.
    WalletEngine* const walletEngine = engine;
    historyWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [walletEngine, query] {
        return walletEngine->fetchTransactionHistory(query);
    }));
}

void TransactionHistoryWidget::handleRefreshFinished()
{
    refreshButton->setEnabled(true);
    // A failed fetch shows an empty table and no box: the wallet widget
    // refreshes this tab on its own, and a box each time would bury the user.
    items = historyWatcher->future().result().value(QStringLiteral("items")).toArray();
    renderTable();
}

void TransactionHistoryWidget::renderTable()
{
    // All rows are cleared first, so each render shows only the latest items.
    table->setRowCount(0);
    for (const QJsonValue& element : std::as_const(items)) {
        // Non-object entries are skipped here but are still written by both exports.
        if (!element.isObject())
            continue;
        const QJsonObject item = element.toObject();
        const int row = table->rowCount();
        table->insertRow(row);
        for (int column = 0; column < kColumnCount; ++column) {
            auto* cell = new QTableWidgetItem(cellText(item, column));
            // Cut to fit their columns, so whole on hover.
            if (column == kTimeColumn || column == kCounterpartyColumn)
                cell->setToolTip(BoundedText::shown(cell->text()));
            if (column == kHashColumn)
                cell->setData(Qt::UserRole, stringOrEmpty(item.value(QStringLiteral("hash"))));
            table->setItem(row, column, cell);
        }
    }
}

void TransactionHistoryWidget::onDetailsRequested()
{
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    // A double-click while a details fetch runs is ignored. With whole-row selection the clicked
    // row is selected, so the first selected item gives its row.
    if (selected.isEmpty() || detailsWatcher->isRunning())
        return;
    const QTableWidgetItem* hashCell = table->item(selected.first()->row(), kHashColumn);
    // When the hash cell is missing, an empty hash is still passed to the engine.
    const QString hash = hashCell ? hashCell->data(Qt::UserRole).toString() : QString();

    WalletEngine* const walletEngine = engine;
    detailsWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [walletEngine, hash] {
        return walletEngine->transactionDetails(hash);
    }));
}

void TransactionHistoryWidget::handleDetailsFinished()
{
    // Whatever the engine returns is shown as is, including an empty object.
    const QJsonObject details = detailsWatcher->future().result();

    QDialog dialog(this);
    dialog.setWindowTitle(tr("Transaction Details"));
    dialog.resize(700, 500);
    auto* text = new QPlainTextEdit(&dialog);
    text->setReadOnly(true);
    text->setPlainText(QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Indented)));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(text);
    layout->addWidget(buttons);
    // Modal: this call runs a nested event loop until the dialog is closed.
    dialog.exec();
}

void TransactionHistoryWidget::exportJson()
{
    // Exports the items of the last completed refresh, which is nothing before the first one.
    writeExport(tr("Export History JSON"), QStringLiteral("wallet-history.json"), tr("JSON Files (*.json)"),
                jsonExport(items), tr("Unable to write the selected JSON file."));
}

void TransactionHistoryWidget::exportCsv()
{
    writeExport(tr("Export History CSV"), QStringLiteral("wallet-history.csv"), tr("CSV Files (*.csv)"),
                csvExport(items), tr("Unable to write the selected CSV file."));
}

void TransactionHistoryWidget::writeExport(const QString& title, const QString& fileName,
                                           const QString& filter, const QByteArray& bytes,
                                           const QString& failureText)
{
    const QString path =
        Prompts::instance().saveFileName(this, title, QDir::home().filePath(fileName), filter);
    // An empty path means the dialog was cancelled, so nothing is written and no warning is shown.
    if (path.isEmpty())
        return;

    // A write that fails after opening (a full disk) leaves a cut-off file;
    // it is reported like one that cannot be opened.
    QFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (written) {
        // A short write counts as a failure.
        written = file.write(bytes) == bytes.size();
        // The flush runs even after a short write, since it is evaluated before the earlier
        // result.
        written = file.flush() && written;
        file.close();
        // An error raised while closing also marks the export as failed.
        written = written && file.error() == QFileDevice::NoError;
    }
    if (!written)
        Prompts::warning(this, tr("Export Failed"), failureText);
}

void TransactionHistoryWidget::populateWalletFilter()
{
    // The selection is remembered by account id, because clear() discards the current index.
    const QString remembered = walletFilter->currentData().toString();
    walletFilter->clear();
    walletFilter->addItem(tr("All Wallets"), QString());
    const QList<WalletAccount> accounts = engine->listAccounts();
    for (const WalletAccount& account : accounts)
        walletFilter->addItem(account.label, account.accountId);
    // When the remembered id is empty or no longer present, the first item added after clear()
    // stays current, so the filter falls back to "All Wallets".
    const int index = remembered.isEmpty() ? -1 : walletFilter->findData(remembered);
    if (index >= 0)
        walletFilter->setCurrentIndex(index);
}
