#pragma once

#include <QByteArray>
#include <QString>

// The transfer password and the two flags that decide where it is asked for.
// The password itself is never stored: only a random salt and a PBKDF2
// verifier live in the settings store. Every call opens the application's
// default settings store afresh, so nothing is cached between calls.
class WalletSecuritySettings
{
public:
    // The shortest transfer password accepted, in UTF-16 code units.
    static constexpr int MinimumPasswordLength = 8;

    static bool hasTransferPassword();
    static bool walletEncryptionEnabled();
    static bool requireTransferPasswordForSend();

    // PBKDF2-HMAC-SHA256 over the password's UTF-8 bytes, 32 bytes; empty on
    // an empty password or salt, or when the derivation fails.
    static QByteArray deriveVerifier(const QString& password, const QByteArray& salt);

    // Setting and clearing answer false also when the settings store could
    // not be written; nothing then changes, in this run either.
    static bool setTransferPassword(const QString& password);
    static bool verifyTransferPassword(const QString& password);
    static bool clearTransferPassword(const QString& currentPassword);

    // Stores the two flags as given, whether or not a password exists (they
    // read as off until one does). False when the settings store could not
    // be written; both flags then keep their earlier values.
    static bool setProtectionFlags(bool requireTransferPasswordForSend, bool walletEncryptionEnabled);
};
