// What the ledger side reads from the node: a "state.getBalance" answer body
// for reconciliation, transaction status objects for the monitor (and the
// status the client makes of a transaction object), and the node's numbers
// written as text.
#include "FuzzSupport.h"
#include "ledger/ReconciliationJob.h"
#include "ledger/TxStatusReply.h"
#include "rpc/NodeNumber.h"
#include "rpc/VelmoraRpcClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

void checkStatus(const QJsonObject& object)
{
    const TxStatusReply reply = TxStatusReply::read(object);
    if (reply.confirmations < 1)
        FuzzSupport::fail("a status with fewer than one confirmation");
    if (reply.blockHeight < -1)
        FuzzSupport::fail("a status with a negative block height");
    if (reply.word.isEmpty())
        FuzzSupport::fail("a status read as no word at all");
    const QJsonObject made = VelmoraRpcClient::statusFromTransaction(object);
    if (!made.isEmpty()) {
        const QString word = made.value(QStringLiteral("status")).toString();
        if (word != QLatin1String("confirmed") && word != QLatin1String("pending"))
            FuzzSupport::fail("a transaction object made into a status neither confirmed nor pending", word);
        const QString read = TxStatusReply::read(made).word;
        if (read != TxStatusWord::Confirmed && read != TxStatusWord::Pending)
            FuzzSupport::fail("a status made of a transaction object read as neither confirmed nor pending", read);
    }
}

void checkNumber(const QString& text)
{
    for (const int base : {10, 16}) {
        quint64 value = 0;
        const bool read = NodeNumber::parseDigits(text, base, &value);
        bool fits = false;
        const quint64 expected = text.toULongLong(&fits, base);
        bool digitsOnly = !text.isEmpty();
        for (const QChar c : text) {
            const bool digit = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                               (base == 16 && ((c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                                               (c >= QLatin1Char('A') && c <= QLatin1Char('F'))));
            digitsOnly = digitsOnly && digit;
        }
        if (read && !digitsOnly)
            FuzzSupport::fail("a node number with more than digits was read", text);
        if (digitsOnly && fits && (!read || value != expected))
            FuzzSupport::fail("a node number of plain digits was not read as its value", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = FuzzSupport::bytes(data, size);
    const std::optional<qint64> balance = ReconciliationJob::parseChainBalance(body);
    // The reading is signed, as the node's text is; a balance below zero is
    // refused later, by the ledger's balance invariant, when a repair would
    // post it. What the reading must hold is that it means the number read.
    if (balance) {
        const QByteArray decimal = QByteArray(R"({"result":")") + QByteArray::number(*balance) + "\"}";
        if (ReconciliationJob::parseChainBalance(decimal) != balance)
            FuzzSupport::fail("a chain balance that does not read back from its own decimal text");
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    FuzzSupport::walkJson(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), 7,
                          [](const QJsonValue& value) {
                              if (value.isString())
                                  checkNumber(value.toString());
                              if (value.isObject())
                                  checkStatus(value.toObject());
                          });
    return 0;
}
