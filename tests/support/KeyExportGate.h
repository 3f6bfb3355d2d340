#pragma once

// The table of a key export's gates: the unlocked store, and the transfer
// password while it guards sends (and so the keys that sign them).

#include "FakePrompts.h"

#include "wallet/WalletSecuritySettings.h"

#include <QSettings>
#include <QStringList>
#include <QTest>

namespace KeyExportGate {

inline QString password()
{
    return QStringLiteral("correct horse");
}

// Sets the transfer password and turns on its gate.
inline void requirePassword()
{
    QVERIFY(WalletSecuritySettings::setTransferPassword(password()));
    QSettings flags;
    flags.setValue(QStringLiteral("WalletQt/security/requireTransferPassword"), true);
    flags.sync();
    QVERIFY(WalletSecuritySettings::requireTransferPasswordForSend());
}

// Columns "locked", "protection" (the gate is on), "entry" (typed into the
// password box; null: cancelled) and "titles" (every prompt, in order).
// `confirm` are the titles before the password box, `afterGate` those once it
// lets the export through, `whenLocked` all that a locked store shows.
inline void addRows(const QStringList& confirm, const QStringList& afterGate, const QStringList& whenLocked)
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("protection");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("titles");

    const QStringList asked = confirm + QStringList{QStringLiteral("Transfer Password")};
    const QStringList refused = asked + QStringList{QStringLiteral("Authorization Failed")};
    QTest::newRow("unlocked") << false << false << QString() << confirm + afterGate;
    QTest::newRow("unlocked, protected, right password") << false << true << password() << asked + afterGate;
    QTest::newRow("unlocked, protected, wrong password")
        << false << true << QStringLiteral("wrong horse") << refused;
    QTest::newRow("unlocked, protected, empty password") << false << true << QStringLiteral("") << refused;
    QTest::newRow("unlocked, protected, cancelled") << false << true << QString() << asked;
    QTest::newRow("locked") << true << false << QString() << whenLocked;
    QTest::newRow("locked, protected") << true << true << password() << whenLocked;
}

struct Row
{
    bool locked = false;
    QString entry;
    QStringList titles;
};

// The running row, with the gate turned on when the row says so.
inline Row begin()
{
    QFETCH(bool, locked);
    QFETCH(bool, protection);
    QFETCH(QString, entry);
    QFETCH(QStringList, titles);
    if (protection)
        requirePassword();
    return Row{locked, entry, titles};
}

// Scripts the password box and its refusal where `titles` shows them.
inline void scriptPassword(FakePrompts& prompts, const QStringList& titles, const QString& entry)
{
    if (titles.contains(QLatin1String("Transfer Password")))
        prompts.answer(PromptKind::Text, entry);
    if (titles.contains(QLatin1String("Authorization Failed")))
        prompts.answer(PromptKind::Critical, QMessageBox::Ok);
}

// The password box asked with `label`, and a refusal said as a send's is.
inline void checkPrompts(const FakePrompts& prompts, const QStringList& titles, const QString& label)
{
    const int asked = int(titles.indexOf(QLatin1String("Transfer Password")));
    if (asked >= 0)
        QCOMPARE(prompts.shown().at(asked).text, label);
    if (titles.contains(QLatin1String("Authorization Failed")))
        QCOMPARE(prompts.shown().last().text, QStringLiteral("Transfer password is incorrect."));
}

} // namespace KeyExportGate
