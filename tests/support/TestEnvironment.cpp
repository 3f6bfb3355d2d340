/*
 * Builds one private temporary tree per test program and points the home, XDG, temporary and
 * wallet-data variables into it. prepare() must run before anything reads those variables. The
 * tree is held by a function-local static, so it lasts until the program exits, and QTemporaryDir
 * then removes it. root() is empty until prepare() has run, and every other path accessor is built
 * on root() through sub().
 */
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

#ifndef VELMORA_RUNTIME_ROOT
// With this empty fallback, runtimeRoot() returns an empty string when the build names no runtime
// tree.
#define VELMORA_RUNTIME_ROOT ""
#endif

namespace {

std::unique_ptr<QTemporaryDir>& rootDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

QString sub(const char* name)
{
    return QDir(TestEnvironment::root()).filePath(QString::fromLatin1(name));
}

} // namespace

namespace TestEnvironment {

void prepare(const Options& options)
{
    // Created under the real temporary folder before TMPDIR is moved into it.
    rootDir() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmora-test-XXXXXX"));
    const QString base = rootDir()->path();
    for (const char* d : {"home", "config", "data", "tmp", "walletdata", "runtime"})
        QDir(base).mkpath(QString::fromLatin1(d));
    // The runtime folder is made owner-only (0700), the mode the XDG base directory specification
    // asks of XDG_RUNTIME_DIR.
    QFile::setPermissions(sub("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setVar("XDG_RUNTIME_DIR", sub("runtime").toUtf8());
    setVar("HOME", sub("home").toUtf8());
    setVar("XDG_CONFIG_HOME", sub("config").toUtf8());
    setVar("XDG_DATA_HOME", sub("data").toUtf8());
    // The cache path lies inside home, and the loop above makes no folder for it.
    setVar("XDG_CACHE_HOME", sub("home/.cache").toUtf8());
    setVar("TMPDIR", sub("tmp").toUtf8());
    if (options.setDataDirVariable)
        setVar("VELMORA_WALLET_DATA_DIR", sub("walletdata").toUtf8());
    else
        unsetVar("VELMORA_WALLET_DATA_DIR");
    // The runtime search is not what most tests are about: name it directly.
    setVar("VELMORA_WALLET_PYTHON", python().toUtf8());
    setVar("VELMORA_REPO_ROOT", runtimeRoot().toUtf8());
    // Python search-path and virtual-environment variables from the caller's shell are cleared, so
    // runtime children see only the interpreter and tree named above.
    unsetVar("PYTHONPATH");
    unsetVar("VIRTUAL_ENV");
    unsetVar("CONDA_PREFIX");
}

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("VelmoraWallet"));
}

QString root()
{
    return rootDir() ? rootDir()->path() : QString();
}

QString home()
{
    return sub("home");
}

QString dataDir()
{
    return sub("walletdata");
}

QString tempDir()
{
    return sub("tmp");
}

QString runtimeRoot()
{
    return QString::fromUtf8(VELMORA_RUNTIME_ROOT);
}

QString python()
{
    return QStringLiteral("/usr/bin/python3");
}

void setVar(const char* name, const QByteArray& value)
{
    qputenv(name, value);
}

void unsetVar(const char* name)
{
    qunsetenv(name);
}

} // namespace TestEnvironment
