// Account records the runtime's backend answers with ("list_wallets" entries)
// and the public and secret JSON forms of an account: read, and the forms
// written back and read again unchanged.
#include "FuzzSupport.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

// One engine is built on first use and shared by every input; calling it from LLVMFuzzerInitialize
// pays its construction before the first input runs.
WalletEngine& engine()
{
    static WalletEngine* e = new WalletEngine(nullptr); // never taken down, see rpc_replies
    return *e;
}

// Writes the public form and reads it back; `from` names, in the failure message, the reader that
// produced `a`.
void checkPublic(const WalletAccount& a, const char* from)
{
    const WalletAccount b = WalletAccount::fromPublicJson(a.toPublicJson());
    if (a.accountId != b.accountId || a.label != b.label || a.address != b.address || a.algId != b.algId)
        FuzzSupport::fail("the public form does not read back", QString::fromLatin1(from));
}

// Each object is read three ways: as the public form, as a backend record through the engine, and
// as the secret form, which must also survive its own round trip.
void checkRecord(const QJsonObject& object)
{
    checkPublic(WalletAccount::fromPublicJson(object), "public form");
    checkPublic(engine().walletFromJson(object), "backend record");
    const WalletAccount secret = WalletAccount::fromSecretJson(object);
    const WalletAccount again = WalletAccount::fromSecretJson(secret.toSecretJson());
    if (secret.accountId != again.accountId || secret.algName != again.algName || secret.algId != again.algId ||
        secret.publicKey != again.publicKey || secret.secretKey != again.secretKey)
        FuzzSupport::fail("the secret form does not read back");
    // Clearing a copy must leave the original's secret key as it was.
    WalletAccount wiped = again;
    wiped.clearSecrets();
    if (wiped.hasSecretKey() || again.secretKey != secret.secretKey)
        FuzzSupport::fail("wiping one copy's secret touched another or left it");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(FuzzSupport::bytes(data, size));
    // Input that is not JSON or is a bare value becomes an empty object, which is still checked as
    // a record.
    FuzzSupport::walkJson(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), 8,
                          [](const QJsonValue& value) {
                              if (value.isObject())
                                  checkRecord(value.toObject());
                          });
    return 0;
}
