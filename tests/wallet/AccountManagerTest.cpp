/*
 * Drives AccountManager through account creation, key generation, address derivation, import,
 * default selection, renaming, saving and loading, and checks results, warnings and the
 * accountAdded and accountUpdated signals. Each test gets a fresh temporary folder from init,
 * holding a small Python runtime tree whose keygen and address modules behave as the
 * VELMORA_TEST_KEYGEN and VELMORA_TEST_ADDRESS variables choose. Tests that need those outputs
 * point VELMORA_REPO_ROOT at that tree; the others use the runtime root from TestEnvironment. A
 * shell wrapper set as VELMORA_WALLET_PYTHON logs the folder each child starts in, so tests can
 * count children and see where they run, and a separate Python call recomputes a created account's
 * public key and address as an independent check.
 */
#include "wallet/AccountManager.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ScopedGuards.h"
#include "TestFiles.h"

using namespace TestFiles;

namespace {

// Returns the file's non-empty lines, or an empty list when the file cannot be opened, so a call
// log or pid file that was never written reads as no lines at all rather than failing here.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Keeps a variable for one test and restores it afterwards.

// A runtime tree whose key and address modules answer as the variables
// VELMORA_TEST_KEYGEN and VELMORA_TEST_ADDRESS say, to drive the outputs the
// stand-in never gives.
const QByteArray kFixtureKeygen = R"(import os, sys

SECRET = bytes.fromhex("5ec2e75ec2e7")

def keygen_sig(name):
    mode = os.environ.get("VELMORA_TEST_KEYGEN", "ok")
    if mode == "padded":
        sys.stdout.write("  \n\t ")
    elif mode == "array":
        sys.stdout.write('["5ec2e75ec2e7"]\n')
        sys.stdout.flush()
        os._exit(0)
    elif mode == "garbage":
        sys.stdout.write('secret_key=5ec2e75ec2e7')
        sys.stdout.flush()
        os._exit(0)
    elif mode == "log_line":
        print("generating " + name)
    elif mode == "empty_secret":
        return (b"\x01\x02", b"")
    elif mode == "empty_public":
        return (b"", SECRET)
    elif mode == "fail":
        raise RuntimeError("keygen broke")
    return (name.encode("ascii"), SECRET)
)";

// Address module of the same tree. By default it returns "velm1", the public key in hex, "x" and
// the algorithm id, so key a1b2 with id 4097 gives velm1a1b2x4097. The padded mode wraps that in
// white space, blank returns spaces only, fail raises, and hang writes its process id to the file
// named by VELMORA_TEST_PIDFILE and then sleeps for an hour.
const QByteArray kFixtureAddress = R"(import os, time

def address_from_pubkey(public_key, alg_id):
    mode = os.environ.get("VELMORA_TEST_ADDRESS", "ok")
    if mode == "padded":
        return "   velm1" + public_key.hex() + "x" + str(alg_id) + "\t "
    if mode == "blank":
        return "   "
    if mode == "fail":
        raise ValueError("no address")
    if mode == "hang":
        with open(os.environ["VELMORA_TEST_PIDFILE"], "w") as f:
            f.write(str(os.getpid()))
        time.sleep(3600)
    return "velm1" + public_key.hex() + "x" + str(alg_id)
)";

// Lower-case hexadecimal in 8-4-4-4-12 groups, anchored at both ends, so a generated id may carry
// neither braces nor upper-case digits.
const QRegularExpression kUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// Smallest account the import tests need: an id, the ml_dsa_65 name and a two-byte secret key.
// algId keeps the WalletAccount default, and label, address and public key stay empty, so
// importing it derives no address and starts no child.
WalletAccount plainAccount(const QString& id)
{
    WalletAccount account;
    account.accountId = id;
    account.algName = QStringLiteral("ml_dsa_65");
    account.secretKey = QByteArray::fromHex("0102");
    return account;
}

} // namespace

// QtTest runs each private slot as one test, calling init before and cleanup after every one, so
// m_dir and the paths derived from it are fresh for each test and each data row.
class AccountManagerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;
    // Root of the per-test Python tree written in init; tests that set VELMORA_REPO_ROOT to it get
    // the scripted keygen and address modules instead of the runtime from TestEnvironment.
    QString m_fixtureRoot;
    // File the recording wrapper appends to, one line per child process; it does not exist until
    // the first child starts, which tests use as proof that no child ran.
    QString m_callLog;

    // Only valid between init and cleanup, while m_dir points at a live temporary folder.
    QString dirPath(const QString& name) const { return QDir(m_dir->path()).filePath(name); }

    // Every runtime child goes through this wrapper, which notes the folder it
    // was started in before it becomes the real interpreter.
    void useRecordingInterpreter(EnvGuard& python)
    {
        // The wrapper appends pwd -P, which resolves symbolic links, and then exec replaces the
        // shell with the interpreter from TestEnvironment, so the child's arguments pass through
        // unchanged and the logged folder can be compared with a canonical path.
        const QString wrapper = dirPath(QStringLiteral("python-wrapper"));
        writeBytes(wrapper, "#!/bin/sh\npwd -P >> '" + m_callLog.toUtf8() + "'\nexec " +
                               TestEnvironment::python().toUtf8() + " \"$@\"\n",
                  true);
        // EnvGuard restores the variable when the test returns, so later tests start their
        // children with the normal interpreter again.
        python.set(wrapper);
    }

    // Independent oracle: the stand-in's own view of a key pair.
    static QStringList standInFacts(const QString& name, const QByteArray& secretKey, const QByteArray& publicKey,
                                    int algId)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // PYTHONPATH points at the runtime's sdk/python, so the pq modules are imported from the
        // same runtime root that AccountManager uses when VELMORA_REPO_ROOT is not set.
        env.insert(QStringLiteral("PYTHONPATH"), TestEnvironment::runtimeRoot() + QStringLiteral("/sdk/python"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(TestEnvironment::runtimeRoot());
        // Prints two lines: the public key the runtime computes from the account's secret key, and
        // the address it derives from the account's public key and algorithm id. The caller
        // compares them with the public key and address the manager stored.
        process.start(TestEnvironment::python(),
                      {QStringLiteral("-c"),
                       QStringLiteral("from pq.py.keygen import public_key_for\n"
                                      "from pq.py.address import address_from_pubkey\n"
                                      "print(public_key_for('%1', bytes.fromhex('%2')).hex())\n"
                                      "print(address_from_pubkey(bytes.fromhex('%3'), %4))\n")
                           .arg(name, QString::fromLatin1(secretKey.toHex()), QString::fromLatin1(publicKey.toHex()))
                           .arg(algId)});
        // After a minute without exit this returns an empty list, which fails the caller's
        // comparison instead of hanging the test run.
        if (!process.waitForFinished(60000))
            return {};
        return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void init()
    {
        // QTemporaryDir replaces XXXXXX with a unique suffix, so parallel or repeated runs never
        // share a folder.
        m_dir = new QTemporaryDir(TestEnvironment::tempDir() + QStringLiteral("/accounts-XXXXXX"));
        QVERIFY(m_dir->isValid());
        m_callLog = dirPath(QStringLiteral("calls.log"));
        m_fixtureRoot = dirPath(QStringLiteral("fixture-root"));
        // An empty velmora package with an empty qt_wallet_bridge module completes the tree's
        // python folder; only the two pq modules under sdk/python carry behaviour.
        writeBytes(m_fixtureRoot + QStringLiteral("/python/velmora/__init__.py"), "");
        writeBytes(m_fixtureRoot + QStringLiteral("/python/velmora/qt_wallet_bridge.py"), "");
        writeBytes(m_fixtureRoot + QStringLiteral("/sdk/python/pq/__init__.py"), "");
        writeBytes(m_fixtureRoot + QStringLiteral("/sdk/python/pq/py/__init__.py"), "");
        // With no mode set, the keygen module returns the algorithm name's ASCII bytes as the
        // public key together with a fixed secret, which is what keygenOutput compares against in
        // its successful rows.
        writeBytes(m_fixtureRoot + QStringLiteral("/sdk/python/pq/py/keygen.py"), kFixtureKeygen);
        writeBytes(m_fixtureRoot + QStringLiteral("/sdk/python/pq/py/address.py"), kFixtureAddress);
    }
    void cleanup()
    {
        // Deleting the QTemporaryDir removes its folder with everything the test wrote, call log
        // and pid file included, so nothing leaks into the next test.
        delete m_dir;
        m_dir = nullptr;
    }

    // Ids 4097 to 4099 name the three schemes; the neighbours 4096 and 4100 and zero must give an
    // empty name instead of the nearest known one.
    void algorithmNames_data()
    {
        QTest::addColumn<int>("algId");
        QTest::addColumn<QString>("name");
        QTest::newRow("4097") << 4097 << "dilithium3";
        QTest::newRow("4098") << 4098 << "sphincs_shake_128s";
        QTest::newRow("4099") << 4099 << "ml_dsa_65";
        QTest::newRow("4096") << 4096 << "";
        QTest::newRow("4100") << 4100 << "";
        QTest::newRow("0") << 0 << "";
    }
    void algorithmNames()
    {
        QFETCH(int, algId);
        QFETCH(QString, name);
        AccountManager manager;
        QCOMPARE(manager.algIdToName(algId), name);
    }

    // Through the stand-in runtime: the keys belong together, fit the scheme
    // asked for, and the address is the runtime's for that key.
    void createAccountThroughStandIn_data()
    {
        // Key sizes the real runtime produces for each scheme; dilithium3 and ml_dsa_65 share the
        // public size, so only the secret size tells a mix-up between them apart.
        QTest::addColumn<int>("algId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("publicSize");
        QTest::addColumn<int>("secretSize");
        QTest::newRow("dilithium3") << 4097 << "dilithium3" << 1952 << 4000;
        QTest::newRow("sphincs") << 4098 << "sphincs_shake_128s" << 32 << 64;
        QTest::newRow("ml-dsa-65") << 4099 << "ml_dsa_65" << 1952 << 4032;
    }
    void createAccountThroughStandIn()
    {
        QFETCH(int, algId);
        QFETCH(QString, name);
        QFETCH(int, publicSize);
        QFETCH(int, secretSize);
        // No VELMORA_REPO_ROOT here: the children run the runtime from TestEnvironment, and the
        // wrapper only records where each one starts.
        EnvGuard python("VELMORA_WALLET_PYTHON");
        useRecordingInterpreter(python);

        AccountManager manager;
        // Attached before the first creation, so the spy sees every accountAdded this manager
        // emits.
        QSignalSpy added(&manager, &AccountManager::accountAdded);
        const WalletAccount first = manager.createAccount(QStringLiteral("Savings"), algId);
        // On a mismatch the offending id is printed with the failure.
        QVERIFY2(kUuid.match(first.accountId).hasMatch(), qPrintable(first.accountId));
        QCOMPARE(first.label, QStringLiteral("Savings"));
        QCOMPARE(first.algId, algId);
        QCOMPARE(first.algName, name);
        QCOMPARE(first.publicKey.size(), publicSize);
        QCOMPARE(first.secretKey.size(), secretSize);
        QVERIFY(first.createdAt.isValid());
        // Creation stamps a UTC time, and last use starts out equal to it.
        QCOMPARE(first.createdAt.timeSpec(), Qt::UTC);
        QCOMPARE(first.lastUsedAt, first.createdAt);
        // The first account a manager holds becomes the default without being asked.
        QVERIFY(first.isDefault);
        // Independent check: the runtime must rebuild exactly this public key from the stored
        // secret key and derive this address for it, so a swapped key, a key of the wrong scheme
        // or a foreign address would fail here.
        QCOMPARE(standInFacts(name, first.secretKey, first.publicKey, algId),
                 (QStringList{QString::fromLatin1(first.publicKey.toHex()), first.address}));
        QVERIFY(first.address.startsWith(QStringLiteral("velm1")));

        // The signal carries a full copy of the new account, secret key included, equal to what
        // createAccount returned.
        QCOMPARE(added.size(), 1);
        const WalletAccount announced = added.at(0).at(0).value<WalletAccount>();
        QCOMPARE(announced.accountId, first.accountId);
        QCOMPARE(announced.secretKey, first.secretKey);

        // A second creation with the same scheme is not the default, gets its own id and its own
        // key, and is appended after the first in listAccounts.
        const WalletAccount second = manager.createAccount(QStringLiteral("Spending"), algId);
        QVERIFY(!second.isDefault);
        QVERIFY(second.accountId != first.accountId);
        QVERIFY(second.secretKey != first.secretKey);
        QCOMPARE(manager.listAccounts().size(), 2);
        QCOMPARE(manager.listAccounts().at(1).accountId, second.accountId);

        // Two children per account, each started in the runtime root.
        const QString rootDir = QFileInfo(TestEnvironment::runtimeRoot()).canonicalFilePath();
        // Each account takes one keygen child and one address child, so two accounts give four log
        // lines, each the canonical runtime root because pwd -P logs resolved paths.
        QCOMPARE(readLines(m_callLog), QStringList(4, rootDir));
    }

    void unknownAlgorithmStartsNoProcess_data()
    {
        // One id just above the known range and one negative: both must be refused before any
        // process is started.
        QTest::addColumn<int>("algId");
        QTest::newRow("4100") << 4100;
        QTest::newRow("negative") << -1;
    }
    void unknownAlgorithmStartsNoProcess()
    {
        QFETCH(int, algId);
        EnvGuard python("VELMORA_WALLET_PYTHON");
        useRecordingInterpreter(python);
        AccountManager manager;
        QSignalSpy added(&manager, &AccountManager::accountAdded);
        // ignoreMessage also fails the test if this exact warning is not printed, so the text is
        // part of what is checked.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Failed to generate keypair for algorithm %1").arg(algId)));
        const WalletAccount account = manager.createAccount(QStringLiteral("x"), algId);
        QVERIFY(account.accountId.isEmpty());
        QVERIFY(account.secretKey.isEmpty());
        QVERIFY(manager.listAccounts().isEmpty());
        QCOMPARE(added.size(), 0);
        // No call log means the wrapper never ran: the algorithm check comes before any child is
        // started.
        QVERIFY(!QFile::exists(m_callLog));
        QByteArray pub;
        QByteArray secret;
        // generateKeypair on its own refuses the same id the same way, still without starting a
        // child.
        QVERIFY(!manager.generateKeypair(algId, pub, secret));
        QVERIFY(!QFile::exists(m_callLog));
    }

    // A "pq" folder where the wallet was started must not stand in for the runtime's.
    void plantedModuleInWorkingDirectoryIsNotRun()
    {
        const QString start = dirPath(QStringLiteral("start"));
        writeBytes(start + QStringLiteral("/pq/__init__.py"), "");
        writeBytes(start + QStringLiteral("/pq/py/__init__.py"), "");
        writeBytes(start + QStringLiteral("/pq/py/keygen.py"),
                  "def keygen_sig(name):\n    return (b'planted', b'planted')\n");
        writeBytes(start + QStringLiteral("/pq/py/address.py"),
                  "def address_from_pubkey(k, a):\n    return 'velm1planted'\n");
        // CwdGuard moves the test process into the folder holding the pq package and moves it back
        // when the test returns, so the manager is created and called from there.
        CwdGuard cwd(start);
        AccountManager manager;
        QByteArray pub;
        QByteArray secret;
        // No VELMORA_REPO_ROOT: the real runtime answers, so the ml_dsa_65 secret has its 4032
        // bytes and neither the key nor the address is the planted value.
        QVERIFY(manager.generateKeypair(4099, pub, secret));
        QCOMPARE(secret.size(), 4032);
        QVERIFY(pub != QByteArray("planted"));
        QVERIFY(manager.deriveAddress(pub, 4099) != QStringLiteral("velm1planted"));
    }

    // A child starts in the runtime root: a "pq" package at the root's top,
    // outside "sdk/python", is not the runtime's and never runs.
    void plantedModuleInTheChildsWorkingDirectoryIsNotRun()
    {
        // Both package __init__ files write a marker file when imported, so even an import that
        // never reaches keygen or address leaves a trace the last check finds.
        const QByteArray mark = "open('" + QFile::encodeName(dirPath(QStringLiteral("planted-ran"))) +
                                "', 'w').write('ran')\n";
        writeBytes(m_fixtureRoot + QStringLiteral("/pq/__init__.py"), mark);
        writeBytes(m_fixtureRoot + QStringLiteral("/pq/py/__init__.py"), mark);
        writeBytes(m_fixtureRoot + QStringLiteral("/pq/py/keygen.py"),
                  "def keygen_sig(name):\n    return (b'planted', b'planted')\n");
        writeBytes(m_fixtureRoot + QStringLiteral("/pq/py/address.py"),
                  "def address_from_pubkey(k, a):\n    return 'velm1planted'\n");
        // The root is the per-test tree, which holds both the planted pq at its top and the
        // scripted pq under sdk/python.
        EnvGuard root("VELMORA_REPO_ROOT");
        root.set(m_fixtureRoot);
        AccountManager manager;
        QByteArray pub;
        QByteArray secret;
        QVERIFY(manager.generateKeypair(4099, pub, secret));
        // The fixed secret from the keygen module under sdk/python shows that package answered,
        // not the one at the root's top.
        QCOMPARE(secret, QByteArray::fromHex("5ec2e75ec2e7"));
        QVERIFY(manager.deriveAddress(QByteArray::fromHex("a1b2"), 4097) != QStringLiteral("velm1planted"));
        QVERIFY2(!QFileInfo::exists(dirPath(QStringLiteral("planted-ran"))), "the planted module ran");
    }

    // What the key-generation program may print. Failures log the output's
    // size only, never the output, which can hold the secret key.
    void keygenOutput_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("warnings"); // exact texts, or /regex/
        QTest::newRow("object") << "ok" << true << QStringList();
        QTest::newRow("white space around and trailing break") << "padded" << true << QStringList();
        // Byte counts cover the whole output: the array line is 17 bytes (two brackets, two
        // quotes, twelve hex digits and a line break), the key=value text 23 bytes with no break,
        // and the log-line row counts the printed line together with what follows it.
        QTest::newRow("json array") << "array" << false
                                    << QStringList{QStringLiteral("Invalid keygen output: 17 bytes")};
        QTest::newRow("not json") << "garbage" << false
                                  << QStringList{QStringLiteral("Invalid keygen output: 23 bytes")};
        QTest::newRow("log line before the object")
            << "log_line" << false << QStringList{QStringLiteral("Invalid keygen output: 115 bytes")};
        // Empty key fields make the call fail without a warning of their own.
        QTest::newRow("empty secret key") << "empty_secret" << false << QStringList();
        QTest::newRow("empty public key") << "empty_public" << false << QStringList();
        // A raising module gives two warnings: the process failure carrying the traceback text,
        // matched by pattern since it spans lines, then the keygen failure.
        QTest::newRow("program fails")
            << "fail" << false
            << QStringList{QStringLiteral("/^Python process failed: .*keygen broke/"),
                           QStringLiteral("Python keygen failed")};
    }
    void keygenOutput()
    {
        QFETCH(QString, mode);
        QFETCH(bool, ok);
        QFETCH(QStringList, warnings);
        EnvGuard root("VELMORA_REPO_ROOT");
        root.set(m_fixtureRoot);
        EnvGuard keygen("VELMORA_TEST_KEYGEN");
        keygen.set(mode);
        // Entries written as /pattern/ are regular expressions: mid strips the two slashes, and
        // DotMatchesEverythingOption lets .* cross the line breaks of a traceback.
        for (const QString& warning : warnings) {
            if (warning.startsWith(QLatin1Char('/')))
                QTest::ignoreMessage(QtWarningMsg,
                                     QRegularExpression(warning.mid(1, warning.size() - 2),
                                                        QRegularExpression::DotMatchesEverythingOption));
            else
                QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        }
        AccountManager manager;
        QByteArray pub;
        QByteArray secret;
        // Algorithm 4098 is sphincs_shake_128s, so in the good rows the public key is that name's
        // bytes as the keygen module returns them.
        QCOMPARE(manager.generateKeypair(4098, pub, secret), ok);
        if (ok) {
            QCOMPARE(pub, QByteArray("sphincs_shake_128s"));
            QCOMPARE(secret, QByteArray::fromHex("5ec2e75ec2e7"));
        }

        // A creation that cannot get keys adds nothing.
        if (!ok) {
            // createAccount runs keygen a second time, so every warning is expected once more;
            // each ignoreMessage call swallows exactly one matching message.
            for (const QString& warning : warnings) {
                if (warning.startsWith(QLatin1Char('/')))
                    QTest::ignoreMessage(QtWarningMsg,
                                         QRegularExpression(warning.mid(1, warning.size() - 2),
                                                            QRegularExpression::DotMatchesEverythingOption));
                else
                    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
            }
            // createAccount adds its own warning after the ones from keygen.
            QTest::ignoreMessage(QtWarningMsg, "Failed to generate keypair for algorithm 4098");
            QSignalSpy added(&manager, &AccountManager::accountAdded);
            QVERIFY(manager.createAccount(QStringLiteral("x"), 4098).accountId.isEmpty());
            QCOMPARE(added.size(), 0);
            QVERIFY(manager.listAccounts().isEmpty());
        }
    }

    void addressOutput_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("address");
        // Default mode: prefix, the key a1b2 in hex, x and the id 4097.
        QTest::newRow("plain line") << "ok" << "velm1a1b2x4097";
        // Surrounding white space and the line break are trimmed and are not part of the address.
        QTest::newRow("leading spaces and trailing break") << "padded" << "velm1a1b2x4097";
        // An answer of spaces only becomes an empty address, with no warning.
        QTest::newRow("blank") << "blank" << "";
    }
    void addressOutput()
    {
        QFETCH(QString, mode);
        QFETCH(QString, address);
        EnvGuard root("VELMORA_REPO_ROOT");
        root.set(m_fixtureRoot);
        EnvGuard variable("VELMORA_TEST_ADDRESS");
        variable.set(mode);
        AccountManager manager;
        QCOMPARE(manager.deriveAddress(QByteArray::fromHex("a1b2"), 4097), address);
    }

    void addressFailures()
    {
        EnvGuard root("VELMORA_REPO_ROOT");
        root.set(m_fixtureRoot);
        EnvGuard variable("VELMORA_TEST_ADDRESS");
        variable.set(QStringLiteral("fail"));
        AccountManager manager;
        // A raised error gives the process failure, with the traceback matched across lines, then
        // the derivation failure, and the result is an empty address.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Python process failed: .*no address",
                                                              QRegularExpression::DotMatchesEverythingOption));
        QTest::ignoreMessage(QtWarningMsg, "Python address derivation failed");
        QVERIFY(manager.deriveAddress(QByteArray::fromHex("a1b2"), 4097).isEmpty());

        // A creation whose address fails adds nothing and announces nothing.
        QSignalSpy added(&manager, &AccountManager::accountAdded);
        // Keygen runs in its default mode and succeeds, so the only warnings are the two from the
        // address step and the creation's own; the pattern here only needs the start of the first.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Python process failed:"));
        QTest::ignoreMessage(QtWarningMsg, "Python address derivation failed");
        QTest::ignoreMessage(QtWarningMsg, "Failed to derive address");
        QVERIFY(manager.createAccount(QStringLiteral("x"), 4099).accountId.isEmpty());
        QCOMPARE(added.size(), 0);
        QVERIFY(manager.listAccounts().isEmpty());
    }

    // A child that never ends is killed once its time is up.
    void hangingChildIsKilled()
    {
        EnvGuard root("VELMORA_REPO_ROOT");
        root.set(m_fixtureRoot);
        EnvGuard variable("VELMORA_TEST_ADDRESS");
        variable.set(QStringLiteral("hang"));
        // The address module writes its process id to this file before sleeping, so the test can
        // look the child up after the call returns.
        EnvGuard pidFile("VELMORA_TEST_PIDFILE");
        pidFile.set(dirPath(QStringLiteral("child.pid")));
        AccountManager manager;
        // A timeout gives its own warning instead of a process failure text, followed by the
        // derivation failure.
        QTest::ignoreMessage(QtWarningMsg, "Python process timeout");
        QTest::ignoreMessage(QtWarningMsg, "Python address derivation failed");
        QVERIFY(manager.deriveAddress(QByteArray::fromHex("a1b2"), 4097).isEmpty());
        const QStringList pid = readLines(dirPath(QStringLiteral("child.pid")));
        QCOMPARE(pid.size(), 1);
        // A /proc entry stays while a process runs and while it is an unreaped zombie, so its
        // absence shows the child was both killed and waited for.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + pid.first()));
    }

    void importAccountFillsGaps()
    {
        EnvGuard root("VELMORA_REPO_ROOT");
        root.set(m_fixtureRoot);
        AccountManager manager;
        QSignalSpy added(&manager, &AccountManager::accountAdded);

        // No id, label, address or times are given: the import makes a UUID id, derives the
        // address from the public key through the address module (key a1b2 with id 4098 gives
        // velm1a1b2x4098), stamps the creation time, and accepts a null seed.
        const WalletAccount first = manager.importAccount(
            QJsonObject{{"alg_id", 4098}, {"alg_name", "sphincs_shake_128s"}, {"public_key", "a1b2"},
                        {"secret_key", "c3d4"}, {"seed", QJsonValue::Null}});
        QVERIFY2(kUuid.match(first.accountId).hasMatch(), qPrintable(first.accountId));
        QCOMPARE(first.address, QStringLiteral("velm1a1b2x4098"));
        QCOMPARE(first.secretKey, QByteArray::fromHex("c3d4"));
        QVERIFY(first.createdAt.isValid());
        QCOMPARE(first.lastUsedAt, first.createdAt);
        QVERIFY(first.isDefault);

        // An id is kept, and a later import is not the default whatever it says.
        const WalletAccount second =
            manager.importAccount(QJsonObject{{"account_id", "kept-id"}, {"alg_id", 4099}, {"is_default", true}});
        QCOMPARE(second.accountId, QStringLiteral("kept-id"));
        QVERIFY(!second.isDefault);
        QVERIFY(second.address.isEmpty()); // no public key: nothing to derive, added all the same

        // Both imports are announced, the second with the id it kept.
        QCOMPARE(added.size(), 2);
        QCOMPARE(added.at(1).at(0).value<WalletAccount>().accountId, QStringLiteral("kept-id"));
        QCOMPARE(manager.listAccounts().size(), 2);
    }

    void setDefaultSignals_data()
    {
        QTest::addColumn<QStringList>("ids");       // accounts in list order; the first is the default
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("announced"); // "id:flag" per accountUpdated, in order
        QTest::addColumn<QString>("defaults");      // flags afterwards, one character per account
        // Across the rows, each account whose flag is cleared and each account with the target id
        // are announced in list order; an account already default is announced again, and an
        // unknown id announces nothing and changes no flag.
        QTest::newRow("another account") << QStringList{"a", "b", "c"} << "c" << QStringList{"a:0", "c:1"} << "001";
        QTest::newRow("old default after the new one")
            << QStringList{"a", "b"} << "b" << QStringList{"a:0", "b:1"} << "01";
        QTest::newRow("already the default") << QStringList{"a", "b"} << "a" << QStringList{"a:1"} << "10";
        QTest::newRow("repeated id") << QStringList{"a", "b", "b"} << "b" << QStringList{"a:0", "b:1", "b:1"} << "011";
        QTest::newRow("unknown id leaves the flags") << QStringList{"a", "b"} << "zz" << QStringList{} << "10";
    }
    void setDefaultSignals()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, target);
        QFETCH(QStringList, announced);
        QFETCH(QString, defaults);
        AccountManager manager;
        // importAccount does not merge equal ids, so the repeated-id row holds two accounts named
        // b; the first import becomes the default, giving flags such as 100 before setDefault.
        for (const QString& id : ids)
            manager.importAccount(plainAccount(id).toSecretJson());
        // Attached after the imports, so the spy records only what setDefault emits.
        QSignalSpy updated(&manager, &AccountManager::accountUpdated);
        const WalletAccount result = manager.setDefault(target);

        QStringList seen;
        for (const QList<QVariant>& args : updated) {
            const WalletAccount account = args.at(0).value<WalletAccount>();
            seen << QStringLiteral("%1:%2").arg(account.accountId).arg(account.isDefault ? 1 : 0);
        }
        QCOMPARE(seen, announced);
        QString flags;
        for (const WalletAccount& account : manager.listAccounts())
            flags += account.isDefault ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(flags, defaults);
        // setDefault returns the account it made default, or an empty account when no id matched.
        if (ids.contains(target)) {
            QCOMPARE(result.accountId, target);
            QVERIFY(result.isDefault);
        } else {
            QVERIFY(result.accountId.isEmpty());
        }
    }

    void renameAndLastUse()
    {
        AccountManager manager;
        manager.importAccount(plainAccount("a").toSecretJson());
        manager.importAccount(plainAccount("b").toSecretJson());
        QSignalSpy updated(&manager, &AccountManager::accountUpdated);

        QVERIFY(manager.renameAccount(QStringLiteral("b"), QStringLiteral("Renamed")));
        // Ids match exactly, case included; the refused rename emits nothing, which the count of
        // one below confirms.
        QVERIFY(!manager.renameAccount(QStringLiteral("B"), QStringLiteral("ids are exact")));
        QCOMPARE(manager.getAccount(QStringLiteral("b")).label, QStringLiteral("Renamed"));
        QVERIFY(manager.getAccount(QStringLiteral("a")).label.isEmpty());
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.at(0).at(0).value<WalletAccount>().label, QStringLiteral("Renamed"));

        const QDateTime before = manager.getAccount(QStringLiteral("a")).lastUsedAt;
        // One second of slack keeps the lower bound safe around a clock tick between this line and
        // the update.
        const QDateTime earliest = QDateTime::currentDateTimeUtc().addSecs(-1);
        manager.updateLastUsed(QStringLiteral("a"));
        // An unknown id changes nothing and emits nothing, so the count rises by one only.
        manager.updateLastUsed(QStringLiteral("absent"));
        QCOMPARE(updated.size(), 2);
        const QDateTime after = manager.getAccount(QStringLiteral("a")).lastUsedAt;
        QVERIFY(after.isValid() && after >= earliest && after >= before);
        QCOMPARE(after.timeSpec(), Qt::UTC);

        // An unknown id gives a default WalletAccount: empty id and algorithm 4099.
        const WalletAccount none = manager.getAccount(QStringLiteral("absent"));
        QVERIFY(none.accountId.isEmpty());
        QCOMPARE(none.algId, 4099);
    }

    void saveEmptyList()
    {
        AccountManager manager;
        // Both outputs start non-empty so the test sees that saveAccounts replaces them rather
        // than appending to them.
        QByteArray payload = "stale";
        QJsonArray publicAccounts{1, 2};
        manager.saveAccounts(payload, publicAccounts);
        // Compact JSON with sorted keys, an empty notes object and a null master seed is written
        // even with no accounts.
        QCOMPARE(payload, QByteArray("{\"accounts\":[],\"address_book_notes\":{},\"master_seed\":null}"));
        QVERIFY(publicAccounts.isEmpty());
        manager.importAccount(plainAccount("x").toSecretJson());
        // Loading that empty payload drops the account imported just before.
        manager.loadAccounts(payload, publicAccounts);
        QVERIFY(manager.listAccounts().isEmpty());
    }

    void saveLoadRoundTrip()
    {
        AccountManager source;
        WalletAccount a = plainAccount("id-a");
        a.publicKey = QByteArray::fromHex("0abcff");
        a.secretKey = QByteArray::fromHex("deadbeef");
        a.algId = 4097;
        a.algName = QStringLiteral("dilithium3");
        source.importAccount(a.toSecretJson());
        source.importAccount(plainAccount("id-b").toSecretJson());
        source.renameAccount(QStringLiteral("id-a"), QStringLiteral("Main"));
        QByteArray payload;
        QJsonArray publicAccounts;
        source.saveAccounts(payload, publicAccounts);
        // The payload is compact: no spaces or line breaks.
        QVERIFY(!payload.contains(' ') && !payload.contains('\n'));
        QCOMPARE(publicAccounts.size(), 2);
        // The public entry carries the label but no secret_key; secret keys travel only in the
        // payload.
        QCOMPARE(publicAccounts.at(0).toObject().value("label").toString(), QStringLiteral("Main"));
        QVERIFY(!publicAccounts.at(0).toObject().contains("secret_key"));

        AccountManager target;
        QSignalSpy added(&target, &AccountManager::accountAdded);
        QSignalSpy updated(&target, &AccountManager::accountUpdated);
        // Loading replaces whatever the target held and emits neither signal, so the only
        // accountAdded comes from this import.
        target.importAccount(plainAccount("replaced").toSecretJson());
        target.loadAccounts(payload, publicAccounts);
        QCOMPARE(added.size(), 1); // the import before, nothing from the load
        QCOMPARE(updated.size(), 0);

        const QList<WalletAccount> original = source.listAccounts();
        const QList<WalletAccount> loaded = target.listAccounts();
        QCOMPARE(loaded.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(loaded.at(i).accountId, original.at(i).accountId);
            QCOMPARE(loaded.at(i).label, original.at(i).label);
            QCOMPARE(loaded.at(i).address, original.at(i).address);
            QCOMPARE(loaded.at(i).algId, original.at(i).algId);
            QCOMPARE(loaded.at(i).algName, original.at(i).algName);
            QCOMPARE(loaded.at(i).publicKey, original.at(i).publicKey);
            QCOMPARE(loaded.at(i).secretKey, original.at(i).secretKey);
            // Stored times keep whole seconds, so the loaded time equals the original minus its
            // milliseconds.
            QCOMPARE(loaded.at(i).createdAt, original.at(i).createdAt.addMSecs(-original.at(i).createdAt.time().msec()));
            // Loading does not restore the default flag: no loaded account is the default.
            QVERIFY(!loaded.at(i).isDefault);
        }
        QCOMPARE(loaded.at(0).secretKey, QByteArray::fromHex("deadbeef"));
    }

    void loadTakesPublicFieldsByAccountId()
    {
        const QByteArray payload =
            QJsonDocument(QJsonObject{{"accounts", QJsonArray{QJsonObject{{"account_id", "p1"}, {"alg_id", 4099},
                                                                          {"alg_name", "ml_dsa_65"}, {"secret_key", "01"}},
                                                              QJsonObject{{"account_id", "p2"}, {"alg_id", 4098},
                                                                          {"secret_key", "02"}}}},
                                      {"master_seed", QJsonValue::Null},
                                      {"address_book_notes", QJsonObject()}})
                .toJson(QJsonDocument::Compact);
        // Public entries are matched to payload accounts by account_id; for a repeated id the
        // later entry wins, and a last_used_at that does not parse leaves the time invalid.
        const QJsonArray publicAccounts{
            QJsonObject{{"account_id", "p1"}, {"label", "Old"}, {"address", "velm1old"}},
            42, // not an object: counts as an empty one
            QJsonObject{{"account_id", "p1"}, {"label", "Newer"}, {"address", "velm1new"},
                        {"created_at", "2026-01-02T03:04:05Z"}, {"last_used_at", "not a time"}},
        };
        AccountManager manager;
        manager.loadAccounts(payload, publicAccounts);
        const QList<WalletAccount> loaded = manager.listAccounts();
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded.at(0).label, QStringLiteral("Newer"));
        QCOMPARE(loaded.at(0).address, QStringLiteral("velm1new"));
        QCOMPARE(loaded.at(0).createdAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        QVERIFY(!loaded.at(0).lastUsedAt.isValid());
        QCOMPARE(loaded.at(0).secretKey, QByteArray::fromHex("01"));
        // Without a public entry: empty label and address.
        QCOMPARE(loaded.at(1).accountId, QStringLiteral("p2"));
        QVERIFY(loaded.at(1).label.isEmpty() && loaded.at(1).address.isEmpty());
        QCOMPARE(loaded.at(1).algId, 4098);
    }

    void loadOfNonObjectEmptiesList_data()
    {
        QTest::addColumn<QByteArray>("payload");
        // A top-level array, text that is not JSON and an empty payload each count as no accounts,
        // so loading clears the manager.
        QTest::newRow("array") << QByteArray("[{\"account_id\":\"x\"}]");
        QTest::newRow("garbage") << QByteArray("not json");
        QTest::newRow("empty") << QByteArray();
    }
    void loadOfNonObjectEmptiesList()
    {
        QFETCH(QByteArray, payload);
        AccountManager manager;
        manager.importAccount(plainAccount("x").toSecretJson());
        manager.loadAccounts(payload, QJsonArray{QJsonObject{{"account_id", "x"}}});
        QVERIFY(manager.listAccounts().isEmpty());
    }

    void clearAccountsEmptiesWithoutSignals()
    {
        AccountManager manager;
        manager.importAccount(plainAccount("x").toSecretJson());
        const QList<WalletAccount> copy = manager.listAccounts();
        QSignalSpy removed(&manager, &AccountManager::accountRemoved);
        QSignalSpy updated(&manager, &AccountManager::accountUpdated);
        // Clearing emits neither accountRemoved nor accountUpdated, whatever the list held.
        manager.clearAccounts();
        QVERIFY(manager.listAccounts().isEmpty());
        QCOMPARE(removed.size() + updated.size(), 0);
        // Copies handed out earlier own their bytes and keep them.
        QCOMPARE(copy.at(0).secretKey, QByteArray::fromHex("0102"));
        // The next import is the default again.
        QVERIFY(manager.importAccount(plainAccount("y").toSecretJson()).isDefault);
    }
};

VELMORA_TEST_GUILESS_MAIN(AccountManagerTest)
#include "AccountManagerTest.moc"
