// One finalisation of the transaction monitor on a database file, run as its
// own process so that a test can kill it at every write (see
// KilledFinalisationTest):
//   ledger_finalisation_step <wallet.db>
// Exits 0 when the transfer ended final, 1 when not, 2 on bad arguments.

#include "FinalisationScript.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    if (!FinalisationScript::runMonitorOn(path))
        return 1;
    WalletDatabase db(path);
    return db.initialize() && db.getTransaction(FinalisationScript::Hash).state == TxState::Final ? 0 : 1;
}
