/*
 * Simulates a small blockchain in memory and answers named request methods against it. Blocks sit
 * in a list whose index equals their height, starting from a genesis block. Transactions are
 * stored by lowercase hash, indexed per address, and queued in a FIFO mempool.
 * submitRawTransaction checks a hex-encoded JSON transaction and admits it as pending.
 * advanceBlocks mines the queue in order, and replaceBlock stages a reorganisation of one block.
 * dispatch maps each method name onto these operations and returns an Outcome with either a result
 * or an error code and message.
 */
#include "localnet/LocalChain.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>

#include <limits>

namespace {

// -32602 is the JSON-RPC 2.0 code for invalid params and is used for malformed arguments. -32000
// lies in the range JSON-RPC leaves to servers; here it marks a well-formed transaction the chain
// refuses.
constexpr int kInvalidParams = -32602;
constexpr int kRejected = -32000;

LocalChain::Outcome resultOf(const QJsonValue& value)
{
    LocalChain::Outcome outcome;
    outcome.result = value;
    return outcome;
}

LocalChain::Outcome errorOf(int code, const QString& message)
{
    LocalChain::Outcome outcome;
    outcome.errorCode = code;
    outcome.errorMessage = message;
    return outcome;
}

// Returns true for empty text, so every caller that needs digits checks emptiness itself, as
// submitRawTransaction and readHeight do.
bool isHexText(const QString& text)
{
    for (const QChar c : text) {
        const bool digit = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit)
            return false;
    }
    return true;
}

// Strips at most one prefix: "0x0x12" leaves "0x12", which isHexText then rejects.
QString withoutHexPrefix(const QString& text)
{
    return text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X")) ? text.mid(2) : text;
}

// A non-negative integer given as a JSON number without fraction.
bool readCount(const QJsonValue& value, qint64* out)
{
    // Every JSON number passes isDouble. toInteger(-1) gives -1 for fractional or out-of-range
    // values, so 2.5 is refused on the same path as -3.
    if (!value.isDouble())
        return false;
    const qint64 n = value.toInteger(-1);
    if (n < 0)
        return false;
    *out = n;
    return true;
}

// A non-negative amount given as an integral JSON number or decimal text.
bool readAmount(const QJsonValue& value, quint64* out)
{
    // Text can carry the full quint64 range, which a JSON number cannot hold exactly. "+5" is
    // refused explicitly, and "5" gives 5.
    if (value.isString()) {
        bool ok = false;
        const QString text = value.toString().trimmed();
        const quint64 n = text.toULongLong(&ok, 10);
        if (!ok || text.startsWith(QLatin1Char('+')))
            return false;
        *out = n;
        return true;
    }
    qint64 n = 0;
    if (!readCount(value, &n))
        return false;
    *out = quint64(n);
    return true;
}

// A block number: "latest", "earliest", "pending", decimal or "0x" text, or a JSON integer.
bool readHeight(const QJsonValue& value, qint64 head, qint64* out)
{
    // "pending" resolves to the head, the same as "latest". Only a lowercase "0x" selects hex:
    // "0x1f" gives 31, while "0x" alone fails the emptiness check.
    if (value.isDouble())
        return readCount(value, out);
    if (!value.isString())
        return false;
    const QString text = value.toString().trimmed();
    if (text == QLatin1String("latest") || text == QLatin1String("pending")) {
        *out = head;
        return true;
    }
    if (text == QLatin1String("earliest")) {
        *out = 0;
        return true;
    }
    bool ok = false;
    qint64 n = -1;
    if (text.startsWith(QLatin1String("0x"))) {
        const QString digits = text.mid(2);
        if (!digits.isEmpty() && isHexText(digits))
            n = digits.toLongLong(&ok, 16);
    } else {
        n = text.toLongLong(&ok, 10);
    }
    if (!ok || n < 0)
        return false;
    *out = n;
    return true;
}

// A missing index reads as an undefined value and a non-string converts to empty text, so callers
// test the result for emptiness rather than checking params.size().
QString stringParam(const QJsonArray& params, int index)
{
    return params.at(index).toString().trimmed();
}

} // namespace

// The chain is never empty after construction, so blocks.last() and blocks[h - 1] for h >= 1 are
// always valid.
LocalChain::LocalChain()
{
    Block genesis;
    genesis.height = 0;
    genesis.parentHash = QStringLiteral("0x") + QString(64, QLatin1Char('0'));
    genesis.timestamp = QDateTime::currentSecsSinceEpoch();
    genesis.hash = blockHash(genesis);
    blocks.append(genesis);
}

// Gives "0x" and 64 lowercase hex digits. Transaction hashes come from here as well, which is why
// transaction() lowercases its key before the lookup.
QString LocalChain::hashOf(const QByteArray& bytes)
{
    return QStringLiteral("0x") +
           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Fields are joined with '|' and transaction hashes with ','. A change to any field, including the
// salt, gives a different hash even when the contents are otherwise identical.
QString LocalChain::blockHash(const Block& block) const
{
    const QByteArray seed = QByteArray::number(block.height) + '|' + block.parentHash.toLatin1() + '|' +
                            QByteArray::number(block.timestamp) + '|' + QByteArray::number(block.salt) + '|' +
                            block.transactions.join(QLatin1Char(',')).toLatin1();
    return hashOf(seed);
}

// A clock that goes backwards cannot give a block an earlier time than its parent. Blocks mined in
// the same second share a timestamp.
qint64 LocalChain::nextTimestamp() const
{
    return qMax(QDateTime::currentSecsSinceEpoch(), blocks.last().timestamp);
}

// Addresses never written read as startingBalance without being stored. account() stores that
// value on first write, so later reads agree with it.
quint64 LocalChain::balance(const QString& address) const
{
    return balances.value(address, startingBalance);
}

quint64& LocalChain::account(const QString& address)
{
    auto it = balances.find(address);
    if (it == balances.end())
        it = balances.insert(address, startingBalance);
    return it.value();
}

void LocalChain::setBalance(const QString& address, quint64 amount)
{
    account(address) = amount;
}

// The result is one above the highest counted nonce, and gaps are not filled: included nonces 0
// and 2 give 3. Dropped, evicted and failed transactions never count.
qint64 LocalChain::nonce(const QString& address, bool includePending) const
{
    qint64 next = 0;
    for (const QString& hash : byAddress.value(address)) {
        const Transaction& tx = transactions[hash];
        if (tx.from != address)
            continue;
        const bool counts = tx.status == Transaction::Status::Included ||
                            (includePending && tx.status == Transaction::Status::Pending);
        if (counts)
            next = qMax(next, tx.nonce + 1);
    }
    return next;
}

// The amount and fee that admission has reserved for this address's queued sends.
quint64 LocalChain::pendingSpend(const QString& address) const
{
    quint64 total = 0;
    for (const QString& hash : byAddress.value(address)) {
        const Transaction& tx = transactions[hash];
        if (tx.from == address && tx.status == Transaction::Status::Pending)
            total +=
                tx.amount + tx.fee; // each at most INT64_MAX, and admission keeps the sum within the balance
    }
    return total;
}

const LocalChain::Block* LocalChain::blockAt(qint64 height) const
{
    if (height < 0 || height >= blocks.size())
        return nullptr;
    return &blocks[height];
}

// A linear scan, compared without regard to case.
const LocalChain::Block* LocalChain::blockByHash(const QString& hash) const
{
    for (const Block& block : blocks) {
        if (block.hash.compare(hash, Qt::CaseInsensitive) == 0)
            return &block;
    }
    return nullptr;
}

const LocalChain::Transaction* LocalChain::transaction(const QString& hash) const
{
    auto it = transactions.constFind(hash.toLower());
    return it == transactions.constEnd() ? nullptr : &it.value();
}

// The text must be hex of a JSON object. The id is the hash of those decoded bytes, so
// resubmitting the same bytes is refused as already known, even after a drop. The same fields with
// other spacing get a new id.
LocalChain::Outcome LocalChain::submitRawTransaction(const QString& rawHex)
{
    const QString hex = withoutHexPrefix(rawHex.trimmed());
    if (hex.isEmpty() || hex.size() % 2 != 0 || !isHexText(hex))
        return errorOf(kInvalidParams, QStringLiteral("invalid raw transaction: not hex"));
    const QByteArray raw = QByteArray::fromHex(hex.toLatin1());
    const QJsonDocument document = QJsonDocument::fromJson(raw);
    if (!document.isObject())
        return errorOf(kInvalidParams, QStringLiteral("invalid raw transaction: not a JSON object"));
    const QJsonObject object = document.object();

    Transaction tx;
    tx.from = object.value(QStringLiteral("from")).toString().trimmed();
    tx.to = object.value(QStringLiteral("to")).toString().trimmed();
    if (tx.from.isEmpty() || tx.to.isEmpty())
        return errorOf(kInvalidParams, QStringLiteral("invalid raw transaction: from and to are required"));
    qint64 amount = 0;
    qint64 fee = 0;
    if (!readCount(object.value(QStringLiteral("amount")), &amount))
        return errorOf(kInvalidParams,
                       QStringLiteral("invalid raw transaction: amount must be a non-negative integer"));
    if (!readCount(object.value(QStringLiteral("fee")), &fee))
        return errorOf(kInvalidParams,
                       QStringLiteral("invalid raw transaction: fee must be a non-negative integer"));
    if (!readCount(object.value(QStringLiteral("nonce")), &tx.nonce))
        return errorOf(kInvalidParams,
                       QStringLiteral("invalid raw transaction: nonce must be a non-negative integer"));
    tx.amount = quint64(amount);
    tx.fee = quint64(fee);
    // The field is optional. When present it must be a string of even-length hex; it is stored
    // lowercase without a prefix, and an empty string is accepted.
    if (object.contains(QStringLiteral("data"))) {
        const QJsonValue data = object.value(QStringLiteral("data"));
        const QString digits = withoutHexPrefix(data.toString());
        if (!data.isString() || digits.size() % 2 != 0 || !isHexText(digits))
            return errorOf(kInvalidParams, QStringLiteral("invalid raw transaction: data must be hex"));
        tx.dataHex = digits.toLower();
    }

    tx.hash = hashOf(raw);
    if (transactions.contains(tx.hash))
        return errorOf(kRejected, QStringLiteral("transaction already known"));
    // Only included transactions set the floor here, so a nonce ahead of the next one is admitted.
    // A second pending transaction with the same nonce is refused by the loop below.
    if (tx.nonce < nonce(tx.from, false))
        return errorOf(kRejected, QStringLiteral("nonce too low"));
    for (const QString& hash : byAddress.value(tx.from)) {
        const Transaction& other = transactions[hash];
        if (other.from == tx.from && other.status == Transaction::Status::Pending && other.nonce == tx.nonce)
            return errorOf(kRejected, QStringLiteral("nonce already pending"));
    }
    // readCount caps amount and fee at INT64_MAX each, so their sum fits in quint64. Testing
    // reserved first keeps the subtraction from wrapping. Example: balance 100, reserved 60 and
    // cost 50: 50 > 40, so the transaction is refused.
    const quint64 cost = tx.amount + tx.fee;
    const quint64 available = balance(tx.from);
    const quint64 reserved = pendingSpend(tx.from);
    if (reserved > available || cost > available - reserved)
        return errorOf(kRejected, QStringLiteral("insufficient balance"));

    // A self-send is indexed once. A transfer between two addresses is listed under both, so
    // transfersOf shows it to each.
    tx.submittedAt = QDateTime::currentSecsSinceEpoch();
    tx.status = Transaction::Status::Pending;
    transactions.insert(tx.hash, tx);
    pending.append(tx.hash);
    byAddress[tx.from].append(tx.hash);
    if (tx.to != tx.from)
        byAddress[tx.to].append(tx.hash);
    return resultOf(tx.hash);
}

// Balances are checked again at mining, because setBalance or earlier transactions in the same
// block may have changed them. A failure leaves every balance untouched, and advanceBlocks then
// leaves the transaction out of the block.
void LocalChain::applyTransaction(Transaction& tx, qint64 height)
{
    const quint64 cost = tx.amount + tx.fee;
    quint64& sender = account(tx.from);
    if (sender < cost) {
        tx.status = Transaction::Status::Failed;
        tx.reason = QStringLiteral("insufficient balance");
        return;
    }
    // A self-send skips the overflow check, since the amount leaves and returns to the same
    // account and only the fee is taken.
    if (tx.to != tx.from && account(tx.to) > std::numeric_limits<quint64>::max() - tx.amount) {
        tx.status = Transaction::Status::Failed;
        tx.reason = QStringLiteral("recipient balance overflow");
        return;
    }
    // account() is called again rather than reusing sender, because inserting a new recipient may
    // rehash the map and invalidate that reference.
    account(tx.from) -= cost;
    account(tx.to) += tx.amount;
    tx.status = Transaction::Status::Included;
    tx.height = height;
}

// The sender's refund saturates at the quint64 maximum. Once balances have changed since
// inclusion, the result is not an exact undo.
void LocalChain::revertTransaction(const Transaction& tx)
{
    // Funds already passed on cannot be taken back twice; clamp at zero.
    quint64& recipient = account(tx.to);
    recipient = recipient > tx.amount ? recipient - tx.amount : 0;
    quint64& sender = account(tx.from);
    const quint64 cost = tx.amount + tx.fee;
    sender = sender > std::numeric_limits<quint64>::max() - cost ? std::numeric_limits<quint64>::max()
                                                                 : sender + cost;
}

// Each block takes a snapshot of the mempool and empties it before applying the snapshot in FIFO
// order. Failed transactions therefore leave the mempool for good. A count of zero mines nothing.
void LocalChain::advanceBlocks(int count)
{
    for (int i = 0; i < count; ++i) {
        Block block;
        block.height = blocks.size();
        block.parentHash = blocks.last().hash;
        block.timestamp = nextTimestamp();
        const QStringList admitted = pending;
        pending.clear();
        for (const QString& hash : admitted) {
            Transaction& tx = transactions[hash];
            applyTransaction(tx, block.height);
            if (tx.status == Transaction::Status::Included)
                block.transactions.append(hash);
        }
        // The hash is computed only after the transaction list is filled, so it covers the
        // included hashes.
        block.hash = blockHash(block);
        blocks.append(block);
    }
}

// Only a pending transaction can be removed. Unknown, included or already removed hashes return
// false and change nothing.
bool LocalChain::removeFromMempool(const QString& hash, Transaction::Status status, const QString& reason)
{
    const QString key = hash.toLower();
    auto it = transactions.find(key);
    if (it == transactions.end() || it->status != Transaction::Status::Pending)
        return false;
    it->status = status;
    it->reason = reason;
    pending.removeAll(key);
    return true;
}

bool LocalChain::dropTransaction(const QString& hash)
{
    return removeFromMempool(hash, Transaction::Status::Dropped, QStringLiteral("dropped from mempool"));
}

bool LocalChain::evictTransaction(const QString& hash)
{
    return removeFromMempool(hash, Transaction::Status::Evicted, QStringLiteral("evicted from mempool"));
}

// Reads blocks[h - 1], so height must be at least 1. Every later block is relinked to its parent's
// new hash.
void LocalChain::rehashFrom(qint64 height)
{
    for (qint64 h = height; h < blocks.size(); ++h) {
        Block& block = blocks[h];
        block.parentHash = blocks[h - 1].hash;
        block.hash = blockHash(block);
    }
}

// Genesis cannot be replaced. Reinclude keeps the transactions and their heights, and only the
// block hash changes.
bool LocalChain::replaceBlock(qint64 height, ReorgFate fate)
{
    if (height < 1 || height > headHeight())
        return false;
    Block& block = blocks[height];
    if (fate != ReorgFate::Reinclude) {
        QStringList returned;
        // Reverts run in reverse application order. Prepending keeps the returned transactions in
        // their original order, ahead of those already queued.
        for (int i = block.transactions.size() - 1; i >= 0; --i) {
            Transaction& tx = transactions[block.transactions.at(i)];
            revertTransaction(tx);
            tx.height = -1;
            if (fate == ReorgFate::ReturnToMempool) {
                tx.status = Transaction::Status::Pending;
                returned.prepend(tx.hash);
            } else {
                tx.status = Transaction::Status::Dropped;
                tx.reason = QStringLiteral("dropped in reorganisation");
            }
        }
        block.transactions.clear();
        pending = returned + pending;
    }
    // The counter makes each replacement produce a new hash, even when the same block is replaced
    // twice. Example: replacing block 3 with head 5 rehashes blocks 3, 4 and 5. Blocks 4 and 5
    // keep their transactions.
    block.salt = ++reorgSalt;
    rehashFrom(height);
    return true;
}

// A transaction included at height 7 with head 9 has 9 - 7 + 1 = 3 confirmations. Anything not
// included has 0.
qint64 LocalChain::confirmations(const Transaction& tx) const
{
    return tx.status == Transaction::Status::Included ? headHeight() - tx.height + 1 : 0;
}

// An included transaction reads "finalized" once its confirmations reach FinalityDepth, and
// "confirmed" before that.
QString LocalChain::statusWord(const Transaction& tx) const
{
    switch (tx.status) {
    case Transaction::Status::Pending:
        return QStringLiteral("pending");
    case Transaction::Status::Included:
        return confirmations(tx) >= FinalityDepth ? QStringLiteral("finalized") : QStringLiteral("confirmed");
    case Transaction::Status::Dropped:
        return QStringLiteral("dropped");
    case Transaction::Status::Evicted:
        return QStringLiteral("evicted");
    case Transaction::Status::Failed:
        return QStringLiteral("failed");
    }
    return QString();
}

// The hash is echoed as given, not as stored. Block details are added only for included
// transactions, and a stored reason only for the others.
QJsonObject LocalChain::statusJson(const QString& hash) const
{
    QJsonObject status;
    status.insert(QStringLiteral("hash"), hash);
    const Transaction* tx = transaction(hash);
    if (!tx) {
        status.insert(QStringLiteral("status"), QStringLiteral("not_found"));
        return status;
    }
    status.insert(QStringLiteral("status"), statusWord(*tx));
    if (tx->status == Transaction::Status::Included) {
        const qint64 count = confirmations(*tx);
        status.insert(QStringLiteral("included_height"), tx->height);
        status.insert(QStringLiteral("included_in_block_hash"), blocks[tx->height].hash);
        status.insert(QStringLiteral("confirmations"), count);
        status.insert(QStringLiteral("finalized"), count >= FinalityDepth);
    } else if (!tx->reason.isEmpty()) {
        status.insert(QStringLiteral("reason"), tx->reason);
    }
    return status;
}

QJsonObject LocalChain::transactionJson(const Transaction& tx) const
{
    QJsonObject object;
    object.insert(QStringLiteral("hash"), tx.hash);
    object.insert(QStringLiteral("from"), tx.from);
    object.insert(QStringLiteral("to"), tx.to);
    // The casts keep these values in range, because admission caps amount and fee at INT64_MAX.
    object.insert(QStringLiteral("amount"), qint64(tx.amount));
    object.insert(QStringLiteral("fee"), qint64(tx.fee));
    object.insert(QStringLiteral("nonce"), tx.nonce);
    if (!tx.dataHex.isEmpty())
        object.insert(QStringLiteral("data"), tx.dataHex);
    object.insert(QStringLiteral("status"), statusWord(tx));
    if (tx.status == Transaction::Status::Included) {
        object.insert(QStringLiteral("blockHash"), blocks[tx.height].hash);
        object.insert(QStringLiteral("blockNumber"), tx.height);
    }
    return object;
}

// "height" and "number" carry the same value. Without fullTransactions, only hashes are listed.
QJsonObject LocalChain::blockJson(const Block& block, bool fullTransactions) const
{
    QJsonArray txs;
    for (const QString& hash : block.transactions) {
        if (fullTransactions)
            txs.append(transactionJson(transactions[hash]));
        else
            txs.append(hash);
    }
    QJsonObject object;
    object.insert(QStringLiteral("height"), block.height);
    object.insert(QStringLiteral("number"), block.height);
    object.insert(QStringLiteral("hash"), block.hash);
    object.insert(QStringLiteral("parentHash"), block.parentHash);
    object.insert(QStringLiteral("timestamp"), block.timestamp);
    object.insert(QStringLiteral("transactions"), txs);
    return object;
}

// Entries are listed in submission order per address. The timestamp is the block time when the
// transaction is included, and the submission time otherwise. block_height is the stored height,
// which replaceBlock resets to -1.
QJsonArray LocalChain::transfersOf(const QString& address) const
{
    QJsonArray list;
    for (const QString& hash : byAddress.value(address)) {
        const Transaction& tx = transactions[hash];
        QJsonObject item;
        item.insert(QStringLiteral("hash"), tx.hash);
        item.insert(QStringLiteral("from"), tx.from);
        item.insert(QStringLiteral("to"), tx.to);
        item.insert(QStringLiteral("amount"), qint64(tx.amount));
        item.insert(QStringLiteral("fee"), qint64(tx.fee));
        item.insert(QStringLiteral("block_height"), tx.height);
        const bool included = tx.status == Transaction::Status::Included;
        item.insert(QStringLiteral("timestamp"), included ? blocks[tx.height].timestamp : tx.submittedAt);
        item.insert(QStringLiteral("status"), statusWord(tx));
        list.append(item);
    }
    return list;
}

// A params value that is not an array becomes an empty array, so every argument reads as missing.
// Method names are compared exactly, and an unmatched name returns known = false with -32601, the
// JSON-RPC method-not-found code.
LocalChain::Outcome LocalChain::dispatch(const QString& method, const QJsonValue& paramsValue)
{
    const QJsonArray params = paramsValue.toArray();

    if (method == QLatin1String("chain.getChainId"))
        return resultOf(chainId());
    if (method == QLatin1String("sync.getStatus"))
        return resultOf(syncStatus);
    if (method == QLatin1String("node.ping"))
        return resultOf(QStringLiteral("pong"));
    if (method == QLatin1String("p2p.listPeers"))
        return resultOf(QJsonArray());
    if (method == QLatin1String("p2p.peerCount"))
        return resultOf(0);
    if (method == QLatin1String("chain.getParams")) {
        QJsonObject object;
        object.insert(QStringLiteral("chain_id"), chainId());
        object.insert(QStringLiteral("min_gas_price"), minGasPrice);
        object.insert(QStringLiteral("finality_depth"), FinalityDepth);
        return resultOf(object);
    }
    if (method == QLatin1String("chain.getHead")) {
        const Block& last = blocks.last();
        QJsonObject object;
        object.insert(QStringLiteral("height"), last.height);
        object.insert(QStringLiteral("hash"), last.hash);
        object.insert(QStringLiteral("parentHash"), last.parentHash);
        object.insert(QStringLiteral("timestamp"), last.timestamp);
        return resultOf(object);
    }
    if (method == QLatin1String("chain.getBlockByNumber")) {
        qint64 height = -1;
        // A well-formed height beyond the head gives a null result rather than an error.
        if (!readHeight(params.at(0), headHeight(), &height))
            return errorOf(kInvalidParams, QStringLiteral("block number expected"));
        const Block* block = blockAt(height);
        // An absent second argument converts to false, which lists hashes only.
        return resultOf(block ? QJsonValue(blockJson(*block, params.at(1).toBool())) : QJsonValue());
    }
    if (method == QLatin1String("chain.getBlockByHash")) {
        const Block* block = blockByHash(stringParam(params, 0));
        return resultOf(block ? QJsonValue(blockJson(*block, params.at(1).toBool())) : QJsonValue());
    }

    if (method == QLatin1String("state.getBalance") || method == QLatin1String("state.getNonce")) {
        const QString address = stringParam(params, 0);
        if (address.isEmpty())
            return errorOf(kInvalidParams, QStringLiteral("address expected"));
        if (method == QLatin1String("state.getBalance"))
            return resultOf(QString::number(balance(address)));
        return resultOf(nonce(address, stringParam(params, 1) == QLatin1String("pending")));
    }

    if (method == QLatin1String("tx.sendRawTransaction")) {
        if (!params.at(0).isString())
            return errorOf(kInvalidParams, QStringLiteral("raw transaction hex expected"));
        return submitRawTransaction(params.at(0).toString());
    }
    if (method == QLatin1String("tx.getStatus") || method == QLatin1String("tx.getTransactionStatus")) {
        const QString hash = stringParam(params, 0);
        if (hash.isEmpty())
            return errorOf(kInvalidParams, QStringLiteral("transaction hash expected"));
        return resultOf(statusJson(hash));
    }
    if (method == QLatin1String("tx.getTransactionByHash")) {
        const Transaction* tx = transaction(stringParam(params, 0));
        return resultOf(tx ? QJsonValue(transactionJson(*tx)) : QJsonValue());
    }
    if (method == QLatin1String("tx.getTransactionReceipt")) {
        const Transaction* tx = transaction(stringParam(params, 0));
        // The receipt status is always "success", because a transaction that fails at mining is
        // never included in a block.
        if (!tx || tx->status != Transaction::Status::Included)
            return resultOf(QJsonValue());
        QJsonObject receipt;
        receipt.insert(QStringLiteral("transactionHash"), tx->hash);
        receipt.insert(QStringLiteral("blockHash"), blocks[tx->height].hash);
        receipt.insert(QStringLiteral("blockNumber"), tx->height);
        receipt.insert(QStringLiteral("fee"), qint64(tx->fee));
        receipt.insert(QStringLiteral("status"), QStringLiteral("success"));
        return resultOf(receipt);
    }

    if (method == QLatin1String("localnet.getTransfers")) {
        const QString address = stringParam(params, 0);
        if (address.isEmpty())
            return errorOf(kInvalidParams, QStringLiteral("address expected"));
        return resultOf(transfersOf(address));
    }
    if (method == QLatin1String("localnet.advanceBlocks")) {
        qint64 count = 1;
        // With no argument one block is mined. The 10000 cap keeps the cast to int in range, and a
        // fraction or negative count is refused.
        if (!params.isEmpty() && (!readCount(params.at(0), &count) || count > 10000))
            return errorOf(kInvalidParams, QStringLiteral("block count 0 to 10000 expected"));
        advanceBlocks(int(count));
        return resultOf(
            QJsonObject{{QStringLiteral("height"), headHeight()}, {QStringLiteral("hash"), head().hash}});
    }
    if (method == QLatin1String("localnet.dropTransaction"))
        return resultOf(dropTransaction(stringParam(params, 0)));
    if (method == QLatin1String("localnet.evictTransaction"))
        return resultOf(evictTransaction(stringParam(params, 0)));
    if (method == QLatin1String("localnet.replaceBlock")) {
        qint64 height = -1;
        if (!readHeight(params.at(0), headHeight(), &height))
            return errorOf(kInvalidParams, QStringLiteral("block height expected"));
        // The fate defaults to reinclude only when no second argument is given. An empty or
        // unknown word is refused.
        const QString fateName = params.size() > 1 ? stringParam(params, 1) : QStringLiteral("reinclude");
        ReorgFate fate;
        if (fateName == QLatin1String("reinclude"))
            fate = ReorgFate::Reinclude;
        else if (fateName == QLatin1String("mempool"))
            fate = ReorgFate::ReturnToMempool;
        else if (fateName == QLatin1String("drop"))
            fate = ReorgFate::Drop;
        else
            return errorOf(kInvalidParams, QStringLiteral("fate must be reinclude, mempool or drop"));
        if (!replaceBlock(height, fate))
            return errorOf(kInvalidParams, QStringLiteral("no replaceable block at that height"));
        // Returns the replaced block's new hash.
        return resultOf(blocks[height].hash);
    }
    if (method == QLatin1String("localnet.setBalance")) {
        const QString address = stringParam(params, 0);
        quint64 amount = 0;
        // readAmount also accepts decimal text, so balances above INT64_MAX can be set.
        if (address.isEmpty() || !readAmount(params.at(1), &amount))
            return errorOf(kInvalidParams, QStringLiteral("address and non-negative amount expected"));
        setBalance(address, amount);
        return resultOf(true);
    }

    Outcome unknown;
    unknown.known = false;
    unknown.errorCode = -32601;
    unknown.errorMessage = QStringLiteral("Method not found");
    return unknown;
}
