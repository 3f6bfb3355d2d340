// Values the node returns that the wallet reads as numbers: balances
// ("state.getBalance" results) and fee parameters (the minimum gas price of
// "chain.getParams" and its sections).
#include "FuzzSupport.h"
#include "rpc/BalanceTracker.h"
#include "rpc/FeeEstimator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

void checkAmount(const QJsonValue& value)
{
    const std::optional<quint64> amount = BalanceTracker::parseAmount(value);
    if (!value.isString())
        return;
    // Plain decimal digits that fit are read exactly.
    const QString text = value.toString().trimmed();
    bool digits = !text.isEmpty();
    for (const QChar c : text)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    bool fits = false;
    const quint64 expected = text.toULongLong(&fits, 10);
    if (digits && fits && (!amount || *amount != expected))
        FuzzSupport::fail("a decimal balance is not read as its value", text);
}

void checkFee(const QJsonObject& object)
{
    const std::optional<qint64> price = FeeEstimator::priceIn(object);
    if (price && *price <= 0)
        FuzzSupport::fail("a fee price at or below zero was taken");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Wrapped in an array so that a bare number or string is a document too.
    const QByteArray text = "[" + FuzzSupport::bytes(data, size) + "\n]";
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (document.isArray())
        FuzzSupport::walkJson(document.array(), 9, [](const QJsonValue& value) {
            checkAmount(value);
            if (value.isObject())
                checkFee(value.toObject());
        });
    return 0;
}
