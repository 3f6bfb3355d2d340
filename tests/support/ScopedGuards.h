#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTest>

// Restores one environment variable (set or unset) when the scope ends.
class EnvGuard
{
public:
    // The name is copied: a caller may pass qPrintable() of a temporary.
    explicit EnvGuard(const char* name) : name(name), wasSet(qEnvironmentVariableIsSet(name)), old(qgetenv(name)) {}
    ~EnvGuard()
    {
        if (wasSet)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const QString& value) const { qputenv(name.constData(), value.toUtf8()); }
    void unset() const { qunsetenv(name.constData()); }

private:
    const QByteArray name;
    bool wasSet;
    QByteArray old;
};

// Works in another directory for the scope, then goes back.
class CwdGuard
{
public:
    explicit CwdGuard(const QString& dir) : old(QDir::currentPath()) { QVERIFY(QDir::setCurrent(dir)); }
    ~CwdGuard() { QDir::setCurrent(old); }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    QString old;
};
