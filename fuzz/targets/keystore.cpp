// A keystore file: open, describe, unlock with the right and a wrong password,
// and reseal and unlock again.
#include "FuzzSupport.h"
#include "wallet/EncryptedKeystore.h"

#include <QJsonObject>

namespace {

const QString kPassword = QStringLiteral("fuzz password");

// The derivation's cost is bounded by the keystore's own limit; inputs asking
// for more than this are opened and described but not derived, so each input
// stays far inside the time-out and the run spends its time on parsing.
constexpr qint64 kMostIterations = 2000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzSupport::writeFile(QStringLiteral("keystore.json"), FuzzSupport::bytes(data, size));
    EncryptedKeystore keystore;
    if (!keystore.load(path))
        return 0;
    const KeystoreInfo info = keystore.readInfo();
    const qint64 iterations = info.kdfParams.value(QStringLiteral("iterations")).toInteger(0);
    if (iterations > kMostIterations)
        return 0;
    QByteArray payload;
    const bool opened = keystore.unlock(kPassword, payload);
    QByteArray other;
    if (keystore.unlock(QStringLiteral("not the password"), other) && opened)
        FuzzSupport::fail("one sealed payload opens under two passwords");
    if (!opened)
        return 0;
    const QByteArray changed = payload + QByteArray("!");
    if (!keystore.save(changed, kPassword))
        FuzzSupport::fail("an unlocked keystore cannot be resealed under its password");
    EncryptedKeystore reopened;
    QByteArray back;
    if (!reopened.load(path) || !reopened.unlock(kPassword, back) || back != changed)
        FuzzSupport::fail("a resealed keystore does not give back its payload");
    return 0;
}
