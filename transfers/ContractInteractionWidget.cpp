/*
 * Builds a tab for reading and writing contracts: the form gathers an address, either an ABI with
 * a method and JSON arguments or a raw hex payload, a signing wallet, a chain id and an optional
 * max fee, and turns them into JSON requests for WalletEngine. Edits restart a single-shot timer
 * whose timeout asks the engine for a calldata preview. Reads and writes run on the global thread
 * pool, each behind its own future watcher. The finished handlers show the result and remember the
 * contract address. A write whose outcome is neither failed nor sent stores its request key in
 * heldWrite, which keeps the Write button disabled until an edit makes writeRequest build a
 * different key.
 */
#include "transfers/ContractInteractionWidget.h"

#include "rpc/BoundedText.h"
#include "rpc/RpcSettings.h"
#include "transfers/SubmissionOutcome.h"
#include "transfers/TransferPasswordGate.h"
#include "ui/Prompts.h"
#include "ui/ScrollingPage.h"
#include "wallet/WalletEngine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// Settings key for the recent contract addresses, newest first; the constructor fills savedCombo
// from it and rememberContract rewrites it.
const char* const kRecentContractsKey = "WalletQt/recentContracts";
// rememberContract drops the oldest addresses beyond this count.
constexpr int kRecentContractsLimit = 10;
// The address a request was started for, kept on its watcher.
const char* const kRequestAddressProperty = "contractAddress";
// The write request itself, as comparable text, kept on the write watcher.
const char* const kWriteRequestProperty = "writeRequest";

// Only text that is exactly empty becomes the empty list "[]", so a method without arguments needs
// no input; blanks are passed to the parser as they are.
QByteArray argsJsonInput(const QPlainTextEdit* edit)
{
    const QString text = edit->toPlainText();
    return text.isEmpty() ? QByteArrayLiteral("[]") : text.toUtf8();
}

// An object or a list, else false.
bool parseJson(const QByteArray& bytes, QJsonValue* out)
{
    // A parse error and a document that is neither object nor list both return false and leave
    // *out untouched.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || (!document.isObject() && !document.isArray()))
        return false;
    *out = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    return true;
}

// The entries of an ABI document: the list itself, or an object's "abi" list.
QJsonArray abiList(const QJsonValue& document)
{
    // Any other shape, such as an object without "abi" or whose "abi" is not a list, gives an
    // empty list, and so no methods.
    if (document.isArray())
        return document.toArray();
    return document.toObject().value(QStringLiteral("abi")).toArray();
}

QString trimmedText(const QLineEdit* edit)
{
    return edit->text().trimmed();
}

// A blank or non-decimal field gives 0 instead of refusing the request: "12a" and "" both send
// chain_id 0.
int chainIdOf(const QLineEdit* edit)
{
    bool ok = false;
    const int value = trimmedText(edit).toInt(&ok, 10);
    return ok ? value : 0;
}

// Adds "max_fee" only when the field holds text.
void insertMaxFee(QJsonObject& request, const QLineEdit* edit)
{
    // A blank field leaves the key out, but text that is not a decimal integer is sent as 0: "abc"
    // gives max_fee 0.
    const QString text = trimmedText(edit);
    if (text.isEmpty())
        return;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    request.insert(QStringLiteral("max_fee"), ok ? value : qint64(0));
}

// A runtime's result as the output shows it: indented, within the bound of
// every shown text.
QString indented(const QJsonObject& object)
{
    // Serialized as UTF-8 JSON before BoundedText limits what is shown.
    return BoundedText::shownUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

} // namespace

// The engine pointer is used from pool threads by the read and write tasks, so the destructor
// waits for them before the widget goes away.
ContractInteractionWidget::ContractInteractionWidget(WalletEngine* engine, QWidget* parent)
    : QWidget(parent), engine(engine)
{
    savedCombo = new QComboBox(this);
    // The header entry carries empty data, so selecting it leaves the address field alone.
    savedCombo->addItem(tr("Recent Contracts"), QString());
    const QStringList recent = QSettings().value(QLatin1String(kRecentContractsKey)).toStringList();
    for (const QString& address : recent)
        savedCombo->addItem(address, address);

    addressEdit = new QLineEdit(this);
    abiEdit = new QPlainTextEdit(this);
    abiEdit->setFixedHeight(140);
    abiEdit->setPlaceholderText(tr("{\"abi\": [...]} or [...]"));
    methodCombo = new QComboBox(this);
    argsEdit = new QPlainTextEdit(this);
    argsEdit->setFixedHeight(90);
    argsEdit->setPlaceholderText(tr("[] or {\"arg\": value}"));
    rawModeCheck = new QCheckBox(tr("Use raw payload mode"), this);
    rawPayloadEdit = new QLineEdit(this);
    rawPayloadEdit->setPlaceholderText(tr("0x..."));
    walletCombo = new QComboBox(this);
    // Starts at the canonical chain id; the user may overwrite it, and chainIdOf reads it back on
    // each request.
    chainIdEdit = new QLineEdit(QString::number(RpcSettings::canonicalChainId()), this);
    maxFeeEdit = new QLineEdit(this);
    maxFeeEdit->setPlaceholderText(tr("optional"));
    outputEdit = new QPlainTextEdit(this);
    outputEdit->setReadOnly(true);
    readButton = new QPushButton(tr("Read"), this);
    writeButton = new QPushButton(tr("Write"), this);
    // One watcher per kind of request; each click handler returns early while its own watcher is
    // running, so at most one read and one write are in flight.
    readWatcher = new QFutureWatcher<QJsonObject>(this);
    writeWatcher = new QFutureWatcher<SubmissionOutcome>(this);
    // Each edit restarts this timer, so runPreview fires only after the form has been still for
    // PreviewSettleMs.
    previewTimer = new QTimer(this);
    previewTimer->setSingleShot(true);
    previewTimer->setInterval(PreviewSettleMs);

    // Names for tests and style sheets.
    savedCombo->setObjectName(QStringLiteral("savedCombo"));
    addressEdit->setObjectName(QStringLiteral("addressEdit"));
    abiEdit->setObjectName(QStringLiteral("abiEdit"));
    methodCombo->setObjectName(QStringLiteral("methodCombo"));
    argsEdit->setObjectName(QStringLiteral("argsEdit"));
    rawModeCheck->setObjectName(QStringLiteral("rawModeCheck"));
    rawPayloadEdit->setObjectName(QStringLiteral("rawPayloadEdit"));
    walletCombo->setObjectName(QStringLiteral("walletCombo"));
    chainIdEdit->setObjectName(QStringLiteral("chainIdEdit"));
    maxFeeEdit->setObjectName(QStringLiteral("maxFeeEdit"));
    outputEdit->setObjectName(QStringLiteral("outputEdit"));
    readButton->setObjectName(QStringLiteral("readButton"));
    writeButton->setObjectName(QStringLiteral("writeButton"));

    auto* form = new QFormLayout;
    form->addRow(tr("Saved:"), savedCombo);
    form->addRow(tr("Contract Address:"), addressEdit);
    form->addRow(tr("ABI / Schema:"), abiEdit);
    form->addRow(tr("Method:"), methodCombo);
    form->addRow(tr("Arguments:"), argsEdit);
    form->addRow(rawModeCheck);
    form->addRow(tr("Raw Payload:"), rawPayloadEdit);
    form->addRow(tr("Signing Wallet:"), walletCombo);
    form->addRow(tr("Chain ID:"), chainIdEdit);
    form->addRow(tr("Max Fee:"), maxFeeEdit);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(readButton);
    buttonRow->addWidget(writeButton);
    buttonRow->addStretch();

    // Taller than the tab at the window's smallest size.
    auto* layout = new QVBoxLayout(ScrollingPage::install(this, QStringLiteral("contractsScrollArea")));
    layout->addLayout(form);
    layout->addLayout(buttonRow);
    layout->addWidget(outputEdit);

    // Only saved entries carry an address as data; choosing one copies it into the address field,
    // which in turn runs updateWriteHold.
    connect(savedCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        const QString address = savedCombo->itemData(index).toString();
        if (!address.isEmpty())
            addressEdit->setText(address);
    });
    // The ABI needs no direct preview connection: updateMethodList ends by calling updatePreview.
    connect(abiEdit, &QPlainTextEdit::textChanged, this, &ContractInteractionWidget::updateMethodList);
    connect(argsEdit, &QPlainTextEdit::textChanged, this, &ContractInteractionWidget::updatePreview);
    connect(methodCombo, &QComboBox::currentTextChanged, this, &ContractInteractionWidget::updatePreview);
    connect(rawPayloadEdit, &QLineEdit::textChanged, this, &ContractInteractionWidget::updatePreview);
    connect(rawModeCheck, &QCheckBox::toggled, this, &ContractInteractionWidget::updatePreview);
    connect(previewTimer, &QTimer::timeout, this, &ContractInteractionWidget::runPreview);
    connect(readButton, &QPushButton::clicked, this, &ContractInteractionWidget::onReadClicked);
    connect(writeButton, &QPushButton::clicked, this, &ContractInteractionWidget::onWriteClicked);
    connect(readWatcher, &QFutureWatcher<QJsonObject>::finished, this,
            &ContractInteractionWidget::handleReadFinished);
    connect(writeWatcher, &QFutureWatcher<SubmissionOutcome>::finished, this,
            &ContractInteractionWidget::handleWriteFinished);
    // A write whose outcome could not be read stays held back while the form
    // still describes it.
    for (QLineEdit* edit : {addressEdit, rawPayloadEdit, chainIdEdit, maxFeeEdit})
        connect(edit, &QLineEdit::textChanged, this, &ContractInteractionWidget::updateWriteHold);
    // Every field that goes into writeRequest is connected, so any edit can release a held write.
    for (QPlainTextEdit* edit : {abiEdit, argsEdit})
        connect(edit, &QPlainTextEdit::textChanged, this, &ContractInteractionWidget::updateWriteHold);
    connect(methodCombo, &QComboBox::currentTextChanged, this, &ContractInteractionWidget::updateWriteHold);
    connect(walletCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ContractInteractionWidget::updateWriteHold);
    connect(rawModeCheck, &QCheckBox::toggled, this, &ContractInteractionWidget::updateWriteHold);
    // Adding, removing or updating an account rebuilds the wallet list while keeping the chosen
    // address where it still exists.
    connect(engine, &WalletEngine::accountAdded, this, &ContractInteractionWidget::refreshWallets);
    connect(engine, &WalletEngine::accountRemoved, this, &ContractInteractionWidget::refreshWallets);
    // A renamed account shows its new label.
    connect(engine, &WalletEngine::accountUpdated, this, &ContractInteractionWidget::refreshWallets);

    // Fills the wallet list, then builds the method list, which also starts the first preview
    // timer.
    refreshWallets();
    updateMethodList();
}

// waitForFinished blocks the GUI thread until any running read or write returns; their results are
// then dropped.
ContractInteractionWidget::~ContractInteractionWidget()
{
    // The outcomes are no longer wanted, but the tasks must not outlive the
    // tab set that the engine outlives.
    readWatcher->waitForFinished();
    writeWatcher->waitForFinished();
}

// The selection is remembered by address, not index, so reordering or renaming accounts keeps the
// same wallet chosen.
void ContractInteractionWidget::refreshWallets()
{
    const QString remembered = walletCombo->currentData().toString();
    walletCombo->clear();
    const QList<WalletAccount> accounts = engine->listAccounts();
    for (const WalletAccount& account : accounts)
        walletCombo->addItem(account.label, account.address);
    // If the remembered wallet is gone, the first account stays selected; clear() and the
    // additions also emit currentIndexChanged, which runs updateWriteHold.
    const int index = walletCombo->findData(remembered);
    if (index >= 0)
        walletCombo->setCurrentIndex(index);
}

// Rebuilds the method list from the ABI text: entries without a string "type" count as functions,
// and any other type is skipped. For [{"name":"get"},{"type":"event","name":"E"}] only "get" is
// offered.
void ContractInteractionWidget::updateMethodList()
{
    methodCombo->clear();
    // Trimmed so that a blank ABI lists no methods without being parsed.
    const QByteArray text = abiEdit->toPlainText().toUtf8().trimmed();
    QJsonValue document;
    if (!text.isEmpty() && parseJson(text, &document)) {
        const QJsonArray entries = abiList(document);
        for (const QJsonValue& value : entries) {
            const QJsonObject entry = value.toObject();
            const QJsonValue type = entry.value(QStringLiteral("type"));
            const QString kind = type.isString() ? type.toString() : QStringLiteral("function");
            if (kind == QLatin1String("function"))
                methodCombo->addItem(entry.value(QStringLiteral("name")).toString());
        }
    }
    // clear() and addItem already emit currentTextChanged, but an ABI with no methods would emit
    // nothing, so the preview is restarted here as well.
    updatePreview();
}

// In raw mode the payload is shown as typed, with no engine call, and any pending runtime preview
// is cancelled.
void ContractInteractionWidget::updatePreview()
{
    // Every keystroke and every rebuild of the method list lands here; the
    // runtime previews only the form the user has stopped editing.
    previewTimer->stop();
    if (rawModeCheck->isChecked()) {
        outputEdit->setPlainText(tr("Raw payload preview:\n%1").arg(trimmedText(rawPayloadEdit)));
        return;
    }
    previewTimer->start();
}

// Runs on the GUI thread when the timer fires. Invalid ABI or arguments, or no method, return
// silently and leave the previous output in place.
void ContractInteractionWidget::runPreview()
{
    previewTimer->stop();
    if (rawModeCheck->isChecked())
        return;
    QJsonValue abi;
    QJsonValue args;
    const QString method = methodCombo->currentText();
    if (!parseJson(abiEdit->toPlainText().toUtf8(), &abi) || !parseJson(argsJsonInput(argsEdit), &args) ||
        method.isEmpty())
        return;

    const QJsonObject query{{QStringLiteral("contract_address"), trimmedText(addressEdit)},
                            {QStringLiteral("abi"), abiList(abi)},
                            {QStringLiteral("method"), method},
                            {QStringLiteral("args"), args}};
    const QJsonObject result = engine->previewContractCall(query);
    // An empty result also leaves the previous output.
    if (!result.isEmpty())
        outputEdit->setPlainText(BoundedText::shown(
            tr("Calldata preview:\n%1").arg(result.value(QStringLiteral("payload")).toString())));
}

void ContractInteractionWidget::onReadClicked()
{
    // A click while a read runs is ignored, so its result cannot be replaced by a second one.
    if (readWatcher->isRunning())
        return;
    const QString address = trimmedText(addressEdit);
    if (address.isEmpty()) {
        Prompts::warning(this, tr("Missing Address"), tr("Enter a contract address."));
        return;
    }
    // The chosen wallet's address, used as the sender; it is empty when there are no accounts.
    const QString sender = walletCombo->currentData().toString();
    // The task captures only the engine pointer and the request by value, so it reads no widget
    // from the pool thread.
    WalletEngine* const walletEngine = engine;

    if (rawModeCheck->isChecked()) {
        const QJsonObject request{{QStringLiteral("contract_address"), address},
                                  {QStringLiteral("data_hex"), trimmedText(rawPayloadEdit)},
                                  {QStringLiteral("sender"), sender}};
        // Kept on the watcher so that handleReadFinished remembers the address this read used.
        readWatcher->setProperty(kRequestAddressProperty, address);
        // A preview landing after the answer would hide it.
        previewTimer->stop();
        readWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [walletEngine, request] {
            return walletEngine->rawContractRead(request);
        }));
        return;
    }

    QJsonValue abi;
    QJsonValue args;
    const QString method = methodCombo->currentText();
    if (!parseJson(abiEdit->toPlainText().toUtf8(), &abi) || method.isEmpty()) {
        Prompts::warning(this, tr("Invalid ABI"), tr("Provide a valid ABI and select a method."));
        return;
    }
    if (!parseJson(argsJsonInput(argsEdit), &args)) {
        Prompts::warning(this, tr("Invalid Arguments"), tr("Arguments must be valid JSON."));
        return;
    }
    // Unlike the raw read, the ABI read also carries chain_id.
    const QJsonObject request{{QStringLiteral("chain_id"), chainIdOf(chainIdEdit)},
                              {QStringLiteral("contract_address"), address},
                              {QStringLiteral("abi"), abiList(abi)},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("args"), args},
                              {QStringLiteral("sender"), sender}};
    readWatcher->setProperty(kRequestAddressProperty, address);
    previewTimer->stop();
    readWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [walletEngine, request] {
        return walletEngine->contractRead(request);
    }));
}

// A contract write signs and spends from the chosen wallet like a send, so it
// asks for the transfer password whenever sends do.
bool ContractInteractionWidget::writeAuthorized()
{
    return TransferPasswordGate::ask(this, tr("Enter transfer password to send the contract transaction:")) ==
           TransferPasswordGate::Outcome::Allowed;
}

// Builds the write request or returns an empty object after filling the refusal texts, when the
// pointers are given. onWriteClicked shows the refusal; updateWriteHold passes nulls and only
// compares keys.
QJsonObject ContractInteractionWidget::writeRequest(QString* refusalTitle, QString* refusalText) const
{
    const auto refuse = [refusalTitle, refusalText](const QString& title, const QString& text) {
        if (refusalTitle)
            *refusalTitle = title;
        if (refusalText)
            *refusalText = text;
        return QJsonObject();
    };
    const QString address = trimmedText(addressEdit);
    if (address.isEmpty())
        return refuse(tr("Missing Address"), tr("Enter a contract address."));
    const QString from = walletCombo->currentData().toString();

    if (rawModeCheck->isChecked()) {
        // Raw mode sends a plain transaction of zero amount carrying the payload as data, with no
        // wallet_file, unlike the ABI write.
        QJsonObject request{{QStringLiteral("from_address"), from},
                            {QStringLiteral("to_address"), address},
                            {QStringLiteral("amount"), QStringLiteral("0.000000000")},
                            {QStringLiteral("chain_id"), chainIdOf(chainIdEdit)},
                            {QStringLiteral("data_hex"), trimmedText(rawPayloadEdit)}};
        insertMaxFee(request, maxFeeEdit);
        return request;
    }

    QJsonValue abi;
    QJsonValue args;
    const QString method = methodCombo->currentText();
    if (!parseJson(abiEdit->toPlainText().toUtf8(), &abi) || method.isEmpty())
        return refuse(tr("Invalid ABI"), tr("Provide a valid ABI and select a method."));
    if (!parseJson(argsJsonInput(argsEdit), &args))
        return refuse(tr("Invalid Arguments"), tr("Arguments must be valid JSON."));
    QJsonObject request{{QStringLiteral("wallet_file"), engine->walletFilePath},
                        {QStringLiteral("from_address"), from},
                        {QStringLiteral("contract_address"), address},
                        {QStringLiteral("chain_id"), chainIdOf(chainIdEdit)},
                        {QStringLiteral("abi"), abiList(abi)},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("args"), args}};
    insertMaxFee(request, maxFeeEdit);
    return request;
}

void ContractInteractionWidget::onWriteClicked()
{
    if (writeWatcher->isRunning())
        return;
    QString refusalTitle;
    QString refusalText;
    // Built before any prompt; an empty object always means a refusal with its texts set.
    const QJsonObject request = writeRequest(&refusalTitle, &refusalText);
    if (request.isEmpty()) {
        Prompts::warning(this, refusalTitle, refusalText);
        return;
    }
    // The write may already be at the node: not again as it stands.
    const QString key = SubmissionOutcome::requestKey(request);
    // A click on the held request is ignored even if the button were enabled.
    if (!heldWrite.isEmpty() && key == heldWrite)
        return;
    const bool raw = rawModeCheck->isChecked();
    const QString address = trimmedText(addressEdit);
    // A refused or cancelled password stores nothing on the watcher and leaves any hold as it is.
    if (!writeAuthorized())
        return;
    writeWatcher->setProperty(kRequestAddressProperty, address);
    // The request key travels with the task so that an unknown outcome holds back exactly this
    // request.
    writeWatcher->setProperty(kWriteRequestProperty, key);
    // A preview landing after the answer would hide it.
    previewTimer->stop();
    WalletEngine* const walletEngine = engine;
    // Raw mode submits an ordinary transaction, ABI mode a contract write; SubmissionOutcome::run
    // wraps either one in the outcome the handler reads.
    const SubmissionOutcome::Operation operation =
        raw ? &WalletEngine::submitTransaction : &WalletEngine::contractWrite;
    writeWatcher->setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [walletEngine, operation, request] {
            return SubmissionOutcome::run(walletEngine, operation, request);
        }));
}

// Runs on every form edit. The hold stays while the form still builds the held key. A different
// request, or one writeRequest refuses, clears the hold and enables Write again.
void ContractInteractionWidget::updateWriteHold()
{
    if (heldWrite.isEmpty())
        return;
    const QJsonObject request = writeRequest(nullptr, nullptr);
    if (!request.isEmpty() && SubmissionOutcome::requestKey(request) == heldWrite)
        return;
    // Another write now; going back to the held one does not hold it again.
    heldWrite.clear();
    writeButton->setEnabled(true);
}

void ContractInteractionWidget::handleReadFinished()
{
    // An empty object counts as a failed read; the address is remembered only after a read that
    // returned something.
    const QJsonObject result = readWatcher->future().result();
    if (result.isEmpty()) {
        Prompts::warning(this, tr("Read Failed"), tr("Contract read failed."));
        return;
    }
    // The address the read went to, not what the field holds now: the user
    // may have typed another one while it ran.
    rememberContract(readWatcher->property(kRequestAddressProperty).toString());
    outputEdit->setPlainText(indented(result));
}

void ContractInteractionWidget::handleWriteFinished()
{
    const QFuture<SubmissionOutcome> future = writeWatcher->future();
    // A future without a result gives a default SubmissionOutcome, so the checks below still run
    // instead of reading a missing result.
    const SubmissionOutcome outcome = future.resultCount() > 0 ? future.result() : SubmissionOutcome();
    if (outcome.kind() == SubmissionOutcome::Kind::Failed) {
        Prompts::warning(this, tr("Write Failed"), tr("Contract write failed."));
        return;
    }
    // An answered outcome remembers the address and shows any result even when it is not Sent.
    if (outcome.answered()) {
        rememberContract(writeWatcher->property(kRequestAddressProperty).toString());
        if (!outcome.result().isEmpty())
            outputEdit->setPlainText(indented(outcome.result()));
    }
    // Only a sent write ends here without a hold.
    if (outcome.kind() == SubmissionOutcome::Kind::Sent) {
        Prompts::information(this, tr("Contract Transaction Sent"), outcome.hash());
        return;
    }
    // The node may hold the write: held back until the form changes.
    heldWrite = writeWatcher->property(kWriteRequestProperty).toString();
    // Checked right away because the form may have been edited while the write ran. If it no
    // longer matches, the hold is dropped at once and Write stays enabled.
    updateWriteHold();
    writeButton->setEnabled(heldWrite.isEmpty());
    Prompts::warning(this, tr("Write Status Unknown"),
                     tr("The write may have been sent, but its outcome could not be read.\n\n"
                        "Check the contract before writing it again."));
}

// Moves the address to the front without duplicates and trims the list to kRecentContractsLimit.
// With a full list A through J, writing to B gives B, A, C through J; a new K gives K, A through
// I, dropping J.
void ContractInteractionWidget::rememberContract(const QString& address)
{
    if (address.isEmpty())
        return;
    QSettings settings;
    QStringList recent = settings.value(QLatin1String(kRecentContractsKey)).toStringList();
    recent.removeAll(address);
    recent.prepend(address);
    while (recent.size() > kRecentContractsLimit)
        recent.removeLast();
    settings.setValue(QLatin1String(kRecentContractsKey), recent);
}
