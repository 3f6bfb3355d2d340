#pragma once

#include "ledger/LedgerEntry.h"

#include <QList>
#include <QtGlobal>

// The ledger side of one move of a transaction row: the entries it deletes
// and the entries it adds. The database writes it in one unit with the row,
// so a balance never shows a row's new state with its old postings. A posting
// whose state version is 0 gets the database's next one as it is written, so
// that a move the database refuses leaves the state version as it was.
struct LedgerMove
{
    QList<qint64> removals; // entry ids, deleted before anything is added
    QList<LedgerEntry> postings;

    bool isEmpty() const { return removals.isEmpty() && postings.isEmpty(); }

    bool posts(const QString& type) const
    {
        for (const LedgerEntry& entry : postings) {
            if (entry.type == type)
                return true;
        }
        return false;
    }
};
