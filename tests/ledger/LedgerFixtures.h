#pragma once

#include "ledger/LedgerEntry.h"
#include "ledger/LedgerPostings.h"
#include "ledger/WalletDatabase.h"
#include "ledger/WalletTx.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <memory>

namespace LedgerFixtures {

inline WalletTx makeTx(const QString& txid, const QString& state = QStringLiteral("BROADCAST"),
                       const QString& account = QStringLiteral("acct-1"), qint64 lastUpdateAt = 1000)
{
    WalletTx tx;
    tx.txid = txid;
    tx.direction = QStringLiteral("out");
    tx.fromAccountId = account;
    tx.toAddress = QStringLiteral("vlm1recipient");
    tx.amount = 250;
    tx.fee = 21;
    tx.state = state;
    tx.firstSeenAt = 900;
    tx.lastUpdateAt = lastUpdateAt;
    return tx;
}

inline LedgerEntry makeEntry(const QString& txid, const QString& type, qint64 delta,
                             const QString& account = QStringLiteral("acct-1"),
                             const QString& asset = QStringLiteral("VLM"), qint64 version = 1)
{
    LedgerEntry e = LedgerPostings::entry(txid, account, type, delta, version, 5000 + version);
    e.asset = asset;
    return e;
}

// Every field on one line, so a comparison failure shows what differs.
inline QString describe(const WalletTx& t)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11|%12|%13|%14")
        .arg(t.txid, t.direction, t.fromAccountId, t.toAddress, QString::number(t.amount),
             QString::number(t.fee), t.state, QString::number(t.firstSeenAt), QString::number(t.lastUpdateAt))
        .arg(t.blockHash, QString::number(t.blockHeight), QString::number(t.confirmations),
             QString::fromLatin1(t.rawTx.toHex()), t.failureReason);
}

inline QString describe(const LedgerEntry& e)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(QString::number(e.entryId), e.txid, e.accountId, e.asset, e.type, QString::number(e.delta),
             QString::number(e.stateVersion), QString::number(e.createdAt));
}

// A fresh file path in the test's private temporary folder.
inline QString freshDbPath()
{
    return QDir(TestEnvironment::tempDir())
        .filePath(QStringLiteral("wallet-%1.db").arg(QUuid::createUuid().toString(QUuid::Id128)));
}

// A second connection of the test's own to a database file, for looking at
// what the database wrote and for planting fixtures (triggers, clashing names).
class FileInspector
{
public:
    explicit FileInspector(const QString& path)
        : name(QStringLiteral("inspector-") + QUuid::createUuid().toString(QUuid::Id128))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // A lock held by the database under test shows at once instead of after a wait.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        db.open();
    }
    ~FileInspector() { QSqlDatabase::removeDatabase(name); }
    FileInspector(const FileInspector&) = delete;
    FileInspector& operator=(const FileInspector&) = delete;

    // Runs a statement; returns its error text, empty on success.
    QString exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(name));
        return q.exec(sql) ? QString() : q.lastError().text();
    }

    // The rows of a query, each row's values joined with '|' (NULL as "<null>").
    QStringList rows(const QString& sql)
    {
        QStringList out;
        QSqlQuery q(QSqlDatabase::database(name));
        if (!q.exec(sql))
            return {QStringLiteral("<error> ") + q.lastError().text()};
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i)
                cells << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

    QString single(const QString& sql)
    {
        const QStringList r = rows(sql);
        return r.isEmpty() ? QString() : r.first();
    }

    // Names of the tables and indexes the schema made (SQLite's own left out).
    QStringList schemaObjects()
    {
        return rows(
            QStringLiteral("SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                           "ORDER BY type, name"));
    }

    void close() { QSqlDatabase::database(name).close(); }

private:
    QString name;
};

} // namespace LedgerFixtures
