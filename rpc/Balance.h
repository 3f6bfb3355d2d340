#pragma once

#include <QMetaType>
#include <QString>

// The last polled balance of one address; travels by value in signals.
struct Balance
{
    QString address;
    quint64 amount = 0; // base units; 1 VLM is 1,000,000,000
    QString asset = QStringLiteral("VLM");
    bool syncing = false; // the node's sync state when the amount was stored
};

Q_DECLARE_METATYPE(Balance)
