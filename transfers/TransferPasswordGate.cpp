/*
 * Gates a signing action behind the transfer password. It skips the prompt when the settings say
 * sends need none; otherwise it asks through the Prompts seam, so a test can script the answer. A
 * cancelled dialog and a wrong password give different outcomes, and only a wrong password gets an
 * error box.
 */
#include "transfers/TransferPasswordGate.h"

#include "ui/Prompts.h"
#include "wallet/WalletSecuritySettings.h"

#include <QCoreApplication>

namespace TransferPasswordGate {

QString refusalText()
{
    return QCoreApplication::translate("TransferPasswordGate", "Transfer password is incorrect.");
}

Outcome ask(QWidget* parent, const QString& label)
{
    if (!WalletSecuritySettings::requireTransferPasswordForSend())
        return Outcome::Allowed;
    bool ok = false;
    const QString password = Prompts::instance().text(
        parent, QCoreApplication::translate("TransferPasswordGate", "Transfer Password"), label,
        QLineEdit::Password, QString(), &ok);
    // A dismissed dialog returns Cancelled with no error box, so the caller backs out quietly.
    if (!ok)
        return Outcome::Cancelled;
    if (WalletSecuritySettings::verifyTransferPassword(password))
        return Outcome::Allowed;
    Prompts::critical(parent, QCoreApplication::translate("TransferPasswordGate", "Authorization Failed"),
                      refusalText());
    return Outcome::Refused;
}

} // namespace TransferPasswordGate
