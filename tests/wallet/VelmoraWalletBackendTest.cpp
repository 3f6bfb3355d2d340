/*
 * Exercises VelmoraWalletBackend, which serves each call by starting a child interpreter on the
 * runtime's bridge, writing one JSON request to it and reading one JSON answer from its output.
 * The tests cover how the request is built from the caller's arguments and the backend's settings,
 * and how the child's environment, working directory, interpreter and runtime root are chosen.
 * They also cover how an answer is picked out of the output, and how time-outs, oversized output
 * and start failures come back as a Reply with a LocalFailure. Most calls run under RuntimeKnobs,
 * which plans what the child does for an operation and records what each child received: its
 * request, raw bytes, PYTHONPATH, working directory and pid. Environment variables and the working
 * directory are changed through EnvGuard and CwdGuard for one test at a time.
 */
#include "wallet/VelmoraWalletBackend.h"

#include "rpc/BoundedText.h"

#include "LogCapture.h"
#include "RuntimeKnobs.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <sys/stat.h>
#include <unistd.h>

#include "ScopedGuards.h"
#include "TestFiles.h"

using namespace TestFiles;

namespace {

// The message of every answer the backend makes when the child's output holds no usable answer.
// answers_data builds its expected failures from it through errorResponse.
const QString InvalidResponse = QStringLiteral("The Velmora wallet backend returned an invalid response.");

// The runtime root the test run provides. Its "/python" and "/sdk/python" folders are the two the
// backend puts first on PYTHONPATH.
QString root()
{
    return TestEnvironment::runtimeRoot();
}

// Restores one environment variable when the test ends.

// Processes whose parent is this test program.
QList<qint64> ownChildren()
{
    // Scans /proc, where each numeric folder is a process whose status file names its parent on
    // the "PPid:" line. A process that ends during the scan cannot be opened and is skipped.
    QList<qint64> pids;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // Folders whose names are not numbers are not processes.
        if (!numeric)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            // mid(5) drops the five characters of "PPid:" and trimmed() drops the tab, so only the
            // bare pid text is compared.
            if (line.startsWith("PPid:") && line.mid(5).trimmed() == self.toLatin1())
                pids << pid;
        }
    }
    return pids;
}

// A folder holding a "velmora" package that leaves a mark when imported and
// answers as if it were the bridge.
QString plantPackage(const QTemporaryDir& dir)
{
    // The marker sits in the same temporary folder, so it goes away with it and no later test sees
    // a stale one.
    const QString marker = QDir(dir.path()).filePath(QStringLiteral("planted-ran"));
    // A one-element JSON array, compacted and stripped of its brackets, leaves the path as a
    // double-quoted, escaped literal that Python reads back as the same path. For example,
    // ["/tmp/x/planted-ran"] becomes "/tmp/x/planted-ran".
    const QByteArray init = "open(" + QJsonDocument(QJsonArray{marker}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
                            + ", 'w').write('ran')\n";
    // Importing the package at all runs __init__ and writes the marker, so the marker proves an
    // import even if the bridge module never ran.
    writeBytes(QDir(dir.path()).filePath(QStringLiteral("velmora/__init__.py")), init);
    // Its answer carries "planted", so an answer holding that key shows this bridge replied.
    writeBytes(QDir(dir.path()).filePath(QStringLiteral("velmora/qt_wallet_bridge.py")),
              "print('{\"ok\": true, \"result\": {\"planted\": true}}')\n");
    return marker;
}

// The newest record, or an empty object when no child recorded a call.
QJsonObject lastRequest(const RuntimeKnobs& knobs)
{
    const QList<QJsonObject> calls = knobs.calls();
    return calls.isEmpty() ? QJsonObject() : calls.last();
}

// One "list_wallets" call with VELMORA_WALLET_PYTHON naming a file of these bytes.
VelmoraWalletBackend::Reply callThroughInterpreter(const QByteArray& interpreter)
{
    // The folder and the fake interpreter in it are removed when the function returns, after
    // exchange has finished with them.
    QTemporaryDir dir;
    const QString fake = dir.filePath("python");
    // The last argument makes the file executable. The "plain" file elsewhere is written without
    // it and is treated as not executable.
    writeBytes(fake, interpreter, true);
    EnvGuard python("VELMORA_WALLET_PYTHON");
    python.set(fake);
    // Unlike call, exchange also returns the LocalFailure, which the callers check.
    return VelmoraWalletBackend().exchange("list_wallets", {}, 60000);
}

} // namespace

// Each slot is one test. A slot with a _data partner runs once per row, reading columns with
// QFETCH or comparing against one with QTEST.
class VelmoraWalletBackendTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // errorResponse puts the message and details under "error" with "ok" false. Empty details get
    // no key at all.
    void errorResponse_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("with details")
            << "m" << "d"
            << QJsonObject{{"ok", false}, {"error", QJsonObject{{"message", "m"}, {"details", "d"}}}};
        QTest::newRow("empty details are left out")
            << "m" << "" << QJsonObject{{"ok", false}, {"error", QJsonObject{{"message", "m"}}}};
    }
    void errorResponse()
    {
        QFETCH(QString, message);
        QFETCH(QString, details);
        // QTEST compares the result with the row's "expected" column.
        QTEST(VelmoraWalletBackend::errorResponse(message, details), "expected");
    }

    // The exact request the runtime receives.
    void request_data()
    {
        // Each setting is added under its key (wallet_file, rpc_url, explorer_url) only when the
        // caller's arguments lack that key and the setting is not empty. A caller's key stays as
        // given, even when empty or not a string.
        QTest::addColumn<QJsonObject>("callerArgs");
        QTest::addColumn<QString>("walletFile");
        QTest::addColumn<QString>("rpcUrl");
        QTest::addColumn<QString>("explorerUrl");
        QTest::addColumn<QJsonObject>("expectedArgs");

        const QJsonObject addr{{"address", "velm1qqqqqqqq"}};
        QTest::newRow("settings added")
            << addr << "/data/wallets.json" << "http://127.0.0.1:1/rpc" << "https://explorer.test"
            << QJsonObject{{"address", "velm1qqqqqqqq"}, {"wallet_file", "/data/wallets.json"},
                           {"rpc_url", "http://127.0.0.1:1/rpc"}, {"explorer_url", "https://explorer.test"}};
        // The empty explorer URL adds no key, and the caller's wallet_file replaces the backend's.
        QTest::newRow("caller's wallet_file wins")
            << QJsonObject{{"wallet_file", "/caller/w.json"}} << "/data/wallets.json" << "http://n/rpc" << ""
            << QJsonObject{{"wallet_file", "/caller/w.json"}, {"rpc_url", "http://n/rpc"}};
        // A caller's empty rpc_url and numeric explorer_url both stay; nothing is filled in over
        // them.
        QTest::newRow("caller's empty value wins")
            << QJsonObject{{"rpc_url", ""}, {"explorer_url", 5}} << "" << "http://n/rpc" << "https://e"
            << QJsonObject{{"rpc_url", ""}, {"explorer_url", 5}};
        QTest::newRow("empty node URL gives no rpc_url")
            << addr << "/data/wallets.json" << "" << ""
            << QJsonObject{{"address", "velm1qqqqqqqq"}, {"wallet_file", "/data/wallets.json"}};
        QTest::newRow("nothing set, args unchanged") << addr << "" << "" << "" << addr;
        // Spaces around the settings reach the runtime exactly as they were set.
        QTest::newRow("settings are not trimmed")
            << QJsonObject() << " /untrimmed " << " u " << "" << QJsonObject{{"wallet_file", " /untrimmed "}, {"rpc_url", " u "}};
    }
    void request()
    {
        QFETCH(QJsonObject, callerArgs);
        QFETCH(QString, walletFile);
        QFETCH(QString, rpcUrl);
        QFETCH(QString, explorerUrl);
        QFETCH(QJsonObject, expectedArgs);
        RuntimeKnobs knobs;
        VelmoraWalletBackend backend;
        backend.setWalletFile(walletFile);
        backend.setRpcUrl(rpcUrl);
        backend.setExplorerUrl(explorerUrl);
        // The getters hand back what was set, untouched, before any call is made.
        QCOMPARE(backend.walletFile(), walletFile);
        QCOMPARE(backend.rpcUrl(), rpcUrl);
        QCOMPARE(backend.explorerUrl(), explorerUrl);

        // Any answer with "ok" true will do. The point is the request the child recorded.
        const QJsonObject answer = backend.call(QStringLiteral("validate_address"), callerArgs, 60000);
        QCOMPARE(answer.value("ok"), QJsonValue(true));
        const QJsonObject entry = lastRequest(knobs);
        // One call starts exactly one child.
        QCOMPARE(knobs.calls().size(), 1);
        const QJsonObject expected{{"op", "validate_address"}, {"args", expectedArgs}};
        // The child gets "op" and "args" and nothing else at the top level.
        QCOMPARE(entry.value("request").toObject(), expected);
        // One compact document and no trailing newline.
        QCOMPARE(entry.value("raw").toString().toUtf8(), QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }

    void pythonPath_data()
    {
        // withRoot false unsets VELMORA_REPO_ROOT and inherit false unsets PYTHONPATH; otherwise
        // each is left as the test run has it or set to inherited. The expected value has the
        // runtime's two folders first, then the inherited absolute entries in their order; empty
        // and relative entries are dropped.
        QTest::addColumn<bool>("withRoot");
        QTest::addColumn<bool>("inherit");
        QTest::addColumn<QString>("inherited");
        QTest::addColumn<QString>("expected");
        // lead is what a known root contributes: its python and sdk/python folders, in that order.
        const QString lead = root() + "/python:" + root() + "/sdk/python";
        QTest::newRow("unset") << true << false << "" << lead;
        // "/a::/b" loses its empty middle entry, giving lead:/a:/b.
        QTest::newRow("empty entry dropped") << true << true << "/a::/b" << lead + ":/a:/b";
        QTest::newRow("only separators") << true << true << "::" << lead;
        QTest::newRow("one entry") << true << true << "/opt/x" << lead + ":/opt/x";
        // An empty or relative entry names the child's working directory.
        QTest::newRow("relative entries dropped") << true << true << "a:/b:.:./c" << lead + ":/b";
        // Without a root nothing is put first. The inherited ":lead::.:x" keeps only lead's two
        // absolute entries, so the result equals lead.
        QTest::newRow("no root: the inherited absolute entries")
            << false << true << ":" + lead + "::.:x" << lead;
    }
    void pythonPath()
    {
        QFETCH(bool, withRoot);
        QFETCH(bool, inherit);
        QFETCH(QString, inherited);
        EnvGuard path("PYTHONPATH"), repoRoot("VELMORA_REPO_ROOT");
        if (inherit)
            path.set(inherited);
        else
            path.unset();
        if (!withRoot)
            repoRoot.unset();
        RuntimeKnobs knobs;
        VelmoraWalletBackend backend;
        QCOMPARE(backend.call("validate_address", {{"address", "x"}}, 60000).value("ok"), QJsonValue(true));
        // "pythonpath" is the PYTHONPATH the child itself saw.
        QTEST(lastRequest(knobs).value("pythonpath").toString(), "expected");
    }

    // Every runtime child, and the interpreter probe, takes no module from
    // its working directory.
    void environmentIsSafePath_data()
    {
        // Runs with and without a root, since runtimeEnvironment takes the root as its argument.
        QTest::addColumn<QString>("repoRoot");
        QTest::newRow("with a root") << root();
        QTest::newRow("without a root") << QString();
    }
    void environmentIsSafePath()
    {
        QFETCH(QString, repoRoot);
        EnvGuard safePath("PYTHONSAFEPATH");
        // Unset first, so a "1" in the result can only come from runtimeEnvironment.
        safePath.unset();
        // With PYTHONSAFEPATH set to 1, the interpreter does not put the script's folder or the
        // working directory first on sys.path.
        const QProcessEnvironment env = VelmoraWalletBackend::runtimeEnvironment(repoRoot);
        QCOMPARE(env.value(QStringLiteral("PYTHONSAFEPATH")), QStringLiteral("1"));
        // The application's own environment is not changed by it.
        QVERIFY(!qEnvironmentVariableIsSet("PYTHONSAFEPATH"));
    }

    // Read against the working directory when relative, like a relative
    // PYTHONPATH entry; an absolute value is the user's and is kept.
    void searchSettings_data()
    {
        // Four rows for each of the two variables: three relative forms that must be left out, and
        // one absolute form that must pass unchanged.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("kept");
        for (const char* name : {"PYTHONUSERBASE", "PYTHONPYCACHEPREFIX"}) {
            QTest::addRow("%s relative", name) << name << "cache" << false;
            QTest::addRow("%s .", name) << name << "." << false;
            QTest::addRow("%s ./ folder", name) << name << "./x/y" << false;
            QTest::addRow("%s absolute", name) << name << "/var/x" << true;
        }
    }
    void searchSettings()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, kept);
        EnvGuard variable(qPrintable(name));
        variable.set(value);
        // The rule is checked with a root and without one; the outcome must not depend on it.
        for (const QString& repoRoot : {root(), QString()}) {
            const QProcessEnvironment env = VelmoraWalletBackend::runtimeEnvironment(repoRoot);
            QCOMPARE(env.contains(name), kept);
            if (kept)
                QCOMPARE(env.value(name), value);
        }
    }

    // PATH in a child's environment keeps only its absolute entries: an
    // empty or relative one names the child's working directory (the data
    // folder, the runtime) or a folder in it. With none left PATH is left
    // out, as an empty one would name that directory again.
    void programPath_data()
    {
        // "-" marks a case where the child's environment has no PATH at all, which differs from an
        // empty PATH.
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // "-" for no PATH at all
        QTest::newRow(". first") << true << ".:/usr/bin" << "/usr/bin";
        // "bin", the empty entries and "./x" go; the two absolute entries stay in their order.
        QTest::newRow("relative folders and empty entries")
            << true << "bin::/usr/bin:./x:/bin:" << "/usr/bin:/bin";
        // Nothing absolute is left, so PATH is left out rather than set empty.
        QTest::newRow("nothing absolute") << true << ".:bin" << "-";
        QTest::newRow("empty") << true << "" << "-";
        QTest::newRow("unset") << false << "" << "-";
        QTest::newRow("absolute entries are kept as they are")
            << true << "/usr/local/bin:/usr/bin" << "/usr/local/bin:/usr/bin";
    }
    void programPath()
    {
        QFETCH(bool, set);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        EnvGuard variable("PATH");
        if (set)
            variable.set(path);
        else
            variable.unset();
        for (const QString& repoRoot : {root(), QString()}) {
            const QProcessEnvironment env = VelmoraWalletBackend::runtimeEnvironment(repoRoot);
            QCOMPARE(env.contains("PATH"), expected != "-");
            if (expected != "-")
                QCOMPARE(env.value("PATH"), expected);
        }
        // The application's own PATH is not changed by it.
        QCOMPARE(qEnvironmentVariableIsSet("PATH"), set);
        QCOMPARE(qEnvironmentVariable("PATH"), path);
    }

    // How standard output becomes the answer.
    void answers_data()
    {
        using Failure = VelmoraWalletBackend::LocalFailure;
        // fault is the plan handed to RuntimeKnobs for the child; the "raw" rows give its standard
        // output and standard error text directly. failure is the LocalFailure expected alongside
        // the answer.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QJsonObject>("expected");
        QTest::addColumn<Failure>("failure");

        // The expected failure answer: InvalidResponse as the message and the given text as the
        // details.
        auto invalid = [](const QString& details) {
            return VelmoraWalletBackend::errorResponse(InvalidResponse, details);
        };
        // RuntimeAnswer means the answer is what the child printed. InvalidResponse means no
        // answer could be read; the details then carry the child's trimmed standard error, or its
        // trimmed standard output when standard error is empty.
        const Failure runtime = Failure::RuntimeAnswer;
        const Failure unreadable = Failure::InvalidResponse;
        const QJsonObject real{{"ok", true}, {"result", QJsonObject{{"valid", false}}}};

        // White space and new lines around a single object are ignored.
        QTest::newRow("object surrounded by white space")
            << QJsonObject{{"action", "raw"}, {"stdout", "  \n\t{\"ok\": true, \"result\": {\"n\": 1}}\n \n"}}
            << QJsonObject{{"ok", true}, {"result", QJsonObject{{"n", 1}}}} << runtime;
        // With nothing on standard error, the details show standard output, here "[]".
        QTest::newRow("array without standard error")
            << QJsonObject{{"action", "array"}} << invalid("[]") << unreadable;
        // Standard error, when present, is used for the details, trimmed of its spaces and new
        // line.
        QTest::newRow("array with standard error")
            << QJsonObject{{"action", "array"}, {"stderr", "  Traceback: boom\n"}}
            << invalid("Traceback: boom") << unreadable;
        QTest::newRow("log line before the object") << QJsonObject{{"action", "log_line"}} << real << runtime;
        // An object without "ok" after the answer is a log line and does not compete with the
        // answer.
        QTest::newRow("log object after the answer")
            << QJsonObject{{"action", "raw"}, {"stdout", "{\"ok\": true}\n{\"event\": \"flushed\"}\n"}}
            << QJsonObject{{"ok", true}} << runtime;
        // Two objects with "ok" make the output unreadable, and the details show the whole output,
        // trimmed.
        QTest::newRow("another answer after the answer")
            << QJsonObject{{"action", "raw"}, {"stdout", "{\"ok\": true}\n{\"ok\": false}\n"}}
            << invalid("{\"ok\": true}\n{\"ok\": false}") << unreadable;
        QTest::newRow("log line before an object that is not the answer")
            << QJsonObject{{"action", "raw"}, {"stdout", "starting\n[]\n"}} << invalid("starting\n[]")
            << unreadable;
        // Text on the same line spoils that line, and the output is not one document either.
        QTest::newRow("text after the object")
            << QJsonObject{{"action", "raw"}, {"stdout", "{\"ok\": true} done"}}
            << invalid("{\"ok\": true} done") << unreadable;
        QTest::newRow("not JSON") << QJsonObject{{"action", "garbage"}}
                                  << invalid("this is not a JSON answer") << unreadable;
        // Empty output gives empty details, which errorResponse leaves out of the error.
        QTest::newRow("nothing at all")
            << QJsonObject{{"action", "raw"}, {"stdout", ""}} << invalid("") << unreadable;
        QTest::newRow("nothing but standard error")
            << QJsonObject{{"action", "raw"}, {"stdout", " \n"}, {"stderr", "\n crashed \n"}}
            << invalid("crashed") << unreadable;
        // As the whole output, one object is the answer even without "ok", and it is passed on
        // unchanged.
        QTest::newRow("object without ok, unchanged")
            << QJsonObject{{"action", "raw"}, {"stdout", "{\"result\": {\"valid\": true}}"}}
            << QJsonObject{{"result", QJsonObject{{"valid", true}}}} << runtime;
        // A readable answer wins over a non-zero exit code; the exit code does not decide.
        QTest::newRow("valid object and exit code 1")
            << QJsonObject{{"action", "exit_code"}, {"exit_code", 1}} << real << runtime;
        // A zero exit code does not make unreadable output into an answer.
        QTest::newRow("exit code 0 without an object")
            << QJsonObject{{"action", "raw"}, {"stdout", "done"}, {"exit_code", 0}} << invalid("done")
            << unreadable;
        // A failure the runtime reports itself is its answer, not a local failure.
        QTest::newRow("runtime's own failure, unchanged")
            << QJsonObject{{"action", "fail"}, {"message", "no such wallet"}, {"details", "id w1"}}
            << QJsonObject{{"ok", false},
                           {"error", QJsonObject{{"message", "no such wallet"}, {"details", "id w1"}}}}
            << runtime;
        // Whatever the runtime prints is its answer: a word the bridge once
        // put in its own answers does not make it a failure of the bridge.
        const QJsonObject sentWithWord{{"ok", true},
                                       {"result", QJsonObject{{"tx_hash", "0xab"}}},
                                       {"error", QJsonObject{{"local_failure", "not_started"}}}};
        // A "local_failure" key inside the runtime's own JSON is not read as the backend's, so the
        // classification stays RuntimeAnswer.
        QTest::newRow("runtime's success with a not-started word")
            << QJsonObject{{"action", "raw"},
                           {"stdout", QString::fromUtf8(QJsonDocument(sentWithWord).toJson())}}
            << sentWithWord << runtime;
        const QJsonObject failedWithWord{
            {"ok", false},
            {"error", QJsonObject{{"message", "Timed out waiting for the Velmora wallet backend."},
                                  {"local_failure", "timed_out"}}}};
        QTest::newRow("runtime's failure in the bridge's words, with a time-out word")
            << QJsonObject{{"action", "raw"},
                           {"stdout", QString::fromUtf8(QJsonDocument(failedWithWord).toJson())}}
            << failedWithWord << runtime;
    }
    void answers()
    {
        QFETCH(QJsonObject, fault);
        RuntimeKnobs knobs;
        knobs.plan(QStringLiteral("validate_address"), fault);
        VelmoraWalletBackend backend;
        const VelmoraWalletBackend::Reply reply =
            backend.exchange("validate_address", {{"address", "nope"}}, 60000);
        QTEST(reply.answer, "expected");
        QTEST(reply.localFailure, "failure");
    }

    // The answer in raw standard output, as the bridge reads it.
    void answerFromOutput_data()
    {
        // A whole output that parses as one JSON document is the answer if it is an object,
        // whether or not it has "ok", and no answer otherwise. Failing that, each line is tried on
        // its own: objects with "ok" are candidates, while objects without it and lines that do
        // not parse are skipped. Exactly one candidate must remain.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QJsonObject>("expected"); // empty: no answer

        const QJsonObject ok{{"ok", true}};
        const QJsonObject sent{{"ok", true}, {"result", QJsonObject{{"tx_hash", "0xab"}}}};
        QTest::newRow("one compact object") << QByteArray("{\"ok\":true}") << ok;
        QTest::newRow("one object over several lines")
            << QByteArray("{\n  \"ok\": true,\n  \"result\": {\"tx_hash\": \"0xab\"}\n}\n") << sent;
        // Carriage returns count as white space around the object.
        QTest::newRow("object with white space and CR LF") << QByteArray(" \r\n{\"ok\":true}\r\n") << ok;
        // Output that is one document must be one object: nothing is looked
        // for inside a list or after an object on its own line.
        QTest::newRow("list holding an object on its own line")
            << QByteArray("[\n{\"ok\":true}\n]") << QJsonObject();
        // The output is not one document, and its only line is not a single object.
        QTest::newRow("two objects on one line")
            << QByteArray("{\"ok\":true} {\"ok\":false}") << QJsonObject();
        QTest::newRow("object then text on the same line")
            << QByteArray("{\"ok\": true} done") << QJsonObject();
        QTest::newRow("log lines before the answer")
            << QByteArray("INFO starting\nWARN slow node\n{\"ok\":true,\"result\":{\"tx_hash\":\"0xab\"}}\n")
            << sent;
        // Lines after the answer are skipped just like lines before it.
        QTest::newRow("log line after the answer") << QByteArray("{\"ok\":true}\nINFO done\n") << ok;
        // An object without "ok" is a structured log line, not an answer.
        const QJsonObject broadcast{{"ok", true}, {"result", QJsonObject{{"tx_hash", "0xabc"}, {"status", "BROADCAST"}}}};
        QTest::newRow("answer then a log object")
            << QByteArray("{\"ok\":true,\"result\":{\"tx_hash\":\"0xabc\",\"status\":\"BROADCAST\"}}\n"
                          "{\"event\":\"flushed\"}\n")
            << broadcast;
        QTest::newRow("log object then the answer")
            << QByteArray("{\"level\":\"info\",\"msg\":\"transaction submitted\"}\n{\"ok\":true}") << ok;
        // Three objects, none with "ok", so there is no candidate; "{}" is no answer either.
        QTest::newRow("log objects only")
            << QByteArray("{\"level\":\"info\",\"msg\":\"transaction submitted\"}\n{}\n{\"progress\":100}")
            << QJsonObject();
        // A pretty-printed answer spans several lines, none of them an object on its own, so it
        // cannot be found after a log line.
        QTest::newRow("progress then a pretty-printed answer")
            << QByteArray("{\"progress\":100}\n{\n  \"ok\": true,\n  \"result\": {\"tx_hash\": \"0xab\"}\n}\n")
            << QJsonObject();
        // What "ok" says is for the caller to judge; the line carries it.
        QTest::newRow("answer whose ok is text") << QByteArray("INFO a\n{\"ok\":\"yes\"}")
                                                 << QJsonObject{{"ok", "yes"}};
        // Output that is one document is read whole, "ok" or not.
        QTest::newRow("one log object as the whole output")
            << QByteArray("{\"level\":\"info\",\"msg\":\"transaction submitted\"}\n")
            << QJsonObject{{"level", "info"}, {"msg", "transaction submitted"}};
        // 100000 short lines, then the answer behind a byte-order mark, a space and a tab, ending
        // in CR LF, then ten more lines. There is one candidate, found past all of them.
        QTest::newRow("answer after many short lines")
            << QByteArray("a\n").repeated(100000) + "\xef\xbb\xbf \t{\"ok\":true}\r\n" + QByteArray("b\n").repeated(10)
            << ok;
        // Which of two answers is meant cannot be told: a broadcast transfer
        // must not read as failed, nor a failure as sent.
        QTest::newRow("two answers") << QByteArray(
                                            "{\"ok\":false}\n{\"ok\":true,\"result\":{\"tx_hash\":\"0xab\"}}")
                                     << QJsonObject();
        // Log objects between two answers do not make either of them the one meant.
        QTest::newRow("two answers, one behind log objects")
            << QByteArray("{\"ok\":true}\n{\"event\":1}\n{\"event\":2}\n{\"ok\":false}") << QJsonObject();
        QTest::newRow("two answers among log lines")
            << QByteArray("INFO a\n{\"ok\":true}\nINFO b\n{\"ok\":true}\nINFO c") << QJsonObject();
        // A line cut off mid-object does not parse and is skipped, before or after the answer.
        QTest::newRow("broken object after the answer") << QByteArray("{\"ok\":true}\n{\"ok\": tr") << ok;
        QTest::newRow("broken object before the answer") << QByteArray("{\"ok\": tr\n{\"ok\":true}") << ok;
        // The mark at the start of a line is passed over. The object behind it is then a second
        // candidate, so there is no answer.
        QTest::newRow("second object behind a byte-order mark")
            << QByteArray("{\"ok\":true}\n\xef\xbb\xbf{\"ok\":false}") << QJsonObject();
        QTest::newRow("lines without any object") << QByteArray("starting\n[1]\n\"text\"") << QJsonObject();
        // The object after the log line is spread over three lines, so no single line is an
        // object.
        QTest::newRow("log line and a pretty-printed object")
            << QByteArray("starting\n{\n\"ok\": true\n}") << QJsonObject();
        QTest::newRow("nothing") << QByteArray(" \n ") << QJsonObject();
        // Lines that are not UTF-8 are skipped, including the lone trailing byte.
        QTest::newRow("not UTF-8 around the answer") << QByteArray("\xff\xfe\n{\"ok\":true}\n\xc3") << ok;
    }
    void answerFromOutput()
    {
        QFETCH(QByteArray, output);
        QFETCH(QJsonObject, expected);
        // An empty expected object stands for no answer, which answerFromOutput gives as an empty
        // optional.
        const std::optional<QJsonObject> answer = VelmoraWalletBackend::answerFromOutput(output);
        QCOMPARE(answer.has_value(), !expected.isEmpty());
        if (answer)
            QCOMPARE(*answer, expected);
    }

    // Ignored lines go to the debug log only; a broken object may be a cut
    // answer carrying keys, so only its size is logged.
    void ignoredLinesAreLoggedAtDebug()
    {
        // The line with "result" never closes its outer brace, so it is not an object, and it
        // holds a private_key value. The plain INFO line is logged in full.
        LogCapture log;
        const std::optional<QJsonObject> answer = VelmoraWalletBackend::answerFromOutput(
            "INFO starting\n{\"result\": {\"private_key\": \"s3cr3t\"}\n{\"ok\": true}\n");
        QCOMPARE(answer, std::optional<QJsonObject>(QJsonObject{{"ok", true}}));
        // Skipped output is not a problem: nothing reaches LogCapture's problem list.
        QCOMPARE(log.problems(), QStringList());
        const QString debug = log.texts(QtDebugMsg).join(QLatin1Char('\n'));
        QVERIFY2(debug.contains(QLatin1String("INFO starting")), qPrintable(debug));
        QVERIFY2(!debug.contains(QLatin1String("s3cr3t")), qPrintable(debug));
    }

    // A runtime that chatters for megabytes around its answer gets a count
    // in the debug log past the first lines, not a line each.
    void chatterIsLoggedInPart()
    {
        LogCapture log;
        // 1000 lines before the answer and 1000 after make 2000 skipped lines. The first 50 are
        // logged one each and the other 1950 in one counting line, 51 debug messages in all.
        const QByteArray chatter = QByteArray("INFO tick\n").repeated(1000);
        QCOMPARE(VelmoraWalletBackend::answerFromOutput(chatter + "{\"ok\": true}\n" + chatter),
                 std::optional<QJsonObject>(QJsonObject{{"ok", true}}));
        const QStringList debug = log.texts(QtDebugMsg);
        QCOMPARE(debug.size(), 51);
        QCOMPARE(debug.count(QStringLiteral("Wallet backend: INFO tick")), 50);
        QCOMPARE(debug.last(), QStringLiteral("Wallet backend: 1950 more output lines not logged"));
    }

    // A long output line goes to the debug log as its start and its size,
    // so a runtime that prints megabytes on one line costs no copy of them.
    void longLinesAreLoggedInPart_data()
    {
        // The logged start is at most 300 UTF-16 units, followed by the whole line's size in
        // bytes. A line of 300 units or fewer is logged whole.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("logged");
        const QByteArray wide("\xf0\x9f\x98\x80");
        QTest::newRow("300 characters, whole") << QByteArray(300, 'a') << QString(300, QLatin1Char('a'));
        // 301 bytes of 'a' log the first 300 and then " [... 301 bytes]".
        QTest::newRow("301 characters")
            << QByteArray(301, 'a') << QString(300, QLatin1Char('a')) + QStringLiteral(" [... 301 bytes]");
        QTest::newRow("1 MiB")
            << QByteArray(1024 * 1024, 'a') << QString(300, QLatin1Char('a')) + QStringLiteral(" [... 1048576 bytes]");
        // Four bytes and two UTF-16 units a character: the pair is never split.
        QTest::newRow("four-byte characters")
            << wide.repeated(100000) << QString::fromUtf8(wide.repeated(150)) + QStringLiteral(" [... 400000 bytes]");
        // Each four-byte character is two UTF-16 units, so 300 units hold 150 characters of the
        // 100000, whose size is 400000 bytes. Here "b" takes one unit and 149 characters take 298.
        // The 150th would need units 300 and 301, so it is dropped whole, and the size is 1 + 200
        // × 4 = 801 bytes.
        QTest::newRow("one unit short of a pair")
            << QByteArray("b") + wide.repeated(200)
            << QStringLiteral("b") + QString::fromUtf8(wide.repeated(149)) + QStringLiteral(" [... 801 bytes]");
    }
    void longLinesAreLoggedInPart()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, logged);
        LogCapture log;
        QCOMPARE(VelmoraWalletBackend::answerFromOutput(line + "\n{\"ok\": true}\n"),
                 std::optional<QJsonObject>(QJsonObject{{"ok", true}}));
        // Only the long line is logged; the answer line itself gives no debug message.
        QCOMPARE(log.texts(QtDebugMsg), QStringList{QStringLiteral("Wallet backend: ") + logged});
    }

    void largeRequestIsWrittenWhole()
    {
        RuntimeKnobs knobs;
        VelmoraWalletBackend backend;
        // An address of 300005 characters, for which the runtime answers "not valid".
        const QString address = "velm1" + QString(300000, QLatin1Char('q'));
        QCOMPARE(backend.call("validate_address", {{"address", address}}, 60000),
                 (QJsonObject{{"ok", true}, {"result", QJsonObject{{"valid", false}}}}));
        // The child recorded the address whole, so the request was neither cut nor split.
        QCOMPARE(lastRequest(knobs).value("request").toObject().value("args").toObject().value("address").toString(),
                 address);
    }

    // Calls at the same time each own their child, request and answer.
    void concurrentCallsKeepTheirOwnAnswers()
    {
        // Six threads share one backend, built with a mutex as an owner would pass its lock.
        RuntimeKnobs knobs;
        QMutex mutex;
        VelmoraWalletBackend backend(&mutex, nullptr);
        backend.setRpcUrl("http://n");
        QList<QFuture<QJsonObject>> futures;
        QStringList addresses;
        for (int i = 0; i < 6; ++i) {
            // Valid and invalid addresses alternate, each one different.
            addresses << (i % 2 ? QStringLiteral("velm1qqqqq%1").arg(QString(i, QLatin1Char('p')))
                                : QStringLiteral("bad%1").arg(i));
            // Odd i gives "velm1qqqqq" followed by i letters 'p'; even i gives "bad" and i. Each
            // address is copied into its own lambda.
            const QString address = addresses.last();
            // backend is captured by reference. It outlives the futures, which are all waited for
            // below.
            futures << QtConcurrent::run([&backend, address] {
                return backend.call("validate_address", {{"address", address}}, 60000);
            });
        }
        for (int i = 0; i < futures.size(); ++i) {
            futures[i].waitForFinished();
            // Each future's answer matches its own address: valid exactly for odd i.
            QCOMPARE(futures[i].result().value("result").toObject().value("valid").toBool(), i % 2 == 1);
        }
        QStringList logged;
        QSet<qint64> pids;
        for (const QJsonObject& entry : knobs.calls()) {
            logged << entry.value("request").toObject().value("args").toObject().value("address").toString();
            pids << entry.value("pid").toInteger();
        }
        // Children record in the order they ran, which is not fixed, so both lists are sorted
        // before comparing.
        logged.sort();
        addresses.sort();
        QCOMPARE(logged, addresses);
        // Six different pids mean each call had a child of its own.
        QCOMPARE(pids.size(), 6);
    }

    void timeOutKillsTheChild()
    {
        RuntimeKnobs knobs;
        // The child is planned to hang, so only the 1500 ms time-out can end the call.
        knobs.plan(QStringLiteral("list_wallets"), QJsonObject{{"action", "hang"}});
        VelmoraWalletBackend backend;
        const VelmoraWalletBackend::Reply reply = backend.exchange("list_wallets", {}, 1500);
        QCOMPARE(reply.answer,
                 VelmoraWalletBackend::errorResponse(
                     QStringLiteral("Timed out waiting for the Velmora wallet backend."), QString()));
        QCOMPARE(reply.localFailure, VelmoraWalletBackend::LocalFailure::TimedOut);
        // A time-out answer carries no details key.
        QVERIFY(!reply.answer.value("error").toObject().contains("details"));
        // The killed child is gone, not left running or unreaped.
        QTRY_VERIFY(ownChildren().isEmpty());
        const QList<QJsonObject> calls = knobs.calls();
        // The child may not have recorded its call before it was ended, so the pid check runs only
        // when it did.
        if (!calls.isEmpty()) {
            const qint64 pid = calls.first().value("pid").toInteger();
            QVERIFY(pid > 0);
            QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
        }
    }

    // Runaway output on either channel is refused as soon as it passes the
    // limit, and the child, which would go on for a minute, is ended at once.
    void oversizedOutputEndsTheChild_data()
    {
        // At exactly MaxAnswerBytes the output is accepted; one byte more is refused, on either
        // channel.
        QTest::addColumn<QByteArray>("channel");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("refused");
        for (const QByteArray& channel : {QByteArray("stdout"), QByteArray("stderr")}) {
            QTest::addRow("%s at the limit", channel.constData())
                << channel << VelmoraWalletBackend::MaxAnswerBytes << false;
            QTest::addRow("%s one byte over", channel.constData())
                << channel << VelmoraWalletBackend::MaxAnswerBytes + 1 << true;
        }
    }
    void oversizedOutputEndsTheChild()
    {
        QFETCH(QByteArray, channel);
        QFETCH(qint64, size);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("pid");
        // On standard output an answer of exactly `size` bytes,
        // {"ok":true,"pad":"aaa..."}; on standard error `size` bytes of noise
        // before the answer {"ok":true}.
        const bool onStdout = channel == "stdout";
        // The @...@ placeholders are filled in below. The script writes its pid first, so the test
        // can look for the process after it is ended.
        QByteArray script = "#!@python@\n"
                            "import os, sys, time\n"
                            "open(@pidFile@, 'w').write(str(os.getpid()))\n"
                            "head, tail = @head@, @tail@\n"
                            "pad = @size@ - len(head) - len(tail)\n"
                            "out = sys.@channel@.buffer\n"
                            "out.write(head)\n"
                            "while pad > 0:\n"
                            "    n = min(pad, 1 << 20)\n"
                            "    out.write(b'a' * n)\n"
                            "    pad -= n\n"
                            "out.write(tail)\n"
                            "out.flush()\n"
                            "if out is not sys.stdout.buffer:\n"
                            "    sys.stdout.write('{\"ok\":true}')\n"
                            "    sys.stdout.flush()\n";
        // The shebang names the test's Python, and the pid file goes in as a quoted literal. For
        // standard output, head and tail wrap the padding into one object of exactly size bytes.
        // For standard error both are empty, so size bytes of 'a' go there and {"ok":true} follows
        // on standard output.
        script.replace("@python@", TestEnvironment::python().toUtf8())
            .replace("@pidFile@",
                     QJsonDocument(QJsonArray{pidFile}).toJson(QJsonDocument::Compact).mid(1).chopped(1))
            .replace("@head@", onStdout ? "b'{\"ok\":true,\"pad\":\"'" : "b''")
            .replace("@tail@", onStdout ? "b'\"}'" : "b''")
            .replace("@size@", QByteArray::number(size))
            .replace("@channel@", channel);
        const QString fake = dir.filePath("python");
        // Only the refused runs end with a 60 s sleep, which the backend has to cut short; the
        // accepted runs exit at once.
        writeBytes(fake, script + (refused ? "time.sleep(60)\n" : ""), true);
        EnvGuard python("VELMORA_WALLET_PYTHON");
        python.set(fake);
        VelmoraWalletBackend backend;
        QElapsedTimer elapsed;
        elapsed.start();
        const VelmoraWalletBackend::Reply reply = backend.exchange("list_wallets", {}, 120000);
        const QJsonObject& answer = reply.answer;
        if (refused) {
            QCOMPARE(answer, VelmoraWalletBackend::errorResponse(
                                 QStringLiteral("Velmora runtime answer too large."), QString()));
            QCOMPARE(reply.localFailure, VelmoraWalletBackend::LocalFailure::AnswerTooLarge);
            // Well under the 60 s sleep and the 120000 ms time-out, so the child was ended once
            // the limit was passed.
            QVERIFY(elapsed.elapsed() < 50000);
            // The pid the script wrote; that process must be gone.
            const qint64 pid = readBytes(pidFile).toLongLong();
            QVERIFY(pid > 0);
            QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
        } else if (onStdout) {
            QCOMPARE(answer.value("ok"), QJsonValue(true));
            // head and tail together are {"ok":true,"pad":""}, 20 bytes, so the padding is size −
            // 20 characters.
            QCOMPARE(answer.value("pad").toString().size(), size - qint64(strlen("{\"ok\":true,\"pad\":\"\"}")));
        } else {
            QCOMPARE(answer, (QJsonObject{{"ok", true}}));
        }
    }

    // A message built from the child's output carries only its start, so a
    // runtime that floods standard error cannot make an error text of its size.
    void errorDetailsAreCut_data()
    {
        // fault plans the child's output for list_wallets; details is the exact text expected
        // under "error".
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("details");
        // The marker is part of the 4 KiB: 4081 bytes of the output are kept.
        const QString cut = QStringLiteral("\n[cut at 4 KiB]");
        // The header is 35 bytes, so the part kept is the header plus 4046 'e's.
        const QByteArray flood = "Traceback (most recent call last):\n" + QByteArray(5 * 1024 * 1024, 'e');
        QTest::newRow("5 MiB on standard error, no answer")
            << QJsonObject{{"action", "raw"}, {"stdout", ""}, {"stderr", QString::fromLatin1(flood)}}
            << QString::fromLatin1(flood.left(4081)) + cut;
        // Standard output is cut the same way when it is the text shown.
        QTest::newRow("5 MiB on standard output, no answer")
            << QJsonObject{{"action", "raw"}, {"stdout", QString::fromLatin1(flood)}}
            << QString::fromLatin1(flood.left(4081)) + cut;
        // Four bytes a character after the first: byte 4081 falls inside one,
        // which is left out whole.
        const QByteArray wide = "x" + QByteArray("\xf0\x9f\x98\x80").repeated(2000);
        // "x" followed by 1020 four-byte characters fills 1 + 1020 × 4 = 4081 bytes, so only whole
        // characters are kept.
        QTest::newRow("cut between characters")
            << QJsonObject{{"action", "raw"}, {"stdout", ""}, {"stderr", QString::fromUtf8(wide)}}
            << QString::fromUtf8(wide.left(1 + 1020 * 4)) + cut;

        const QString exact(4096, QLatin1Char('x'));
        // 4096 bytes fit exactly and get no marker.
        QTest::newRow("4 KiB exactly, not cut")
            << QJsonObject{{"action", "raw"}, {"stdout", ""}, {"stderr", exact}} << exact;

        // Decoding drops a leading byte-order mark: the 4 KiB are counted on
        // the text without it, and output that goes on past them is marked.
        const QString mark(QChar(0xfeff));
        // The mark is neither counted nor shown, so the result matches the row without it.
        QTest::newRow("byte-order mark, then 5 MiB")
            << QJsonObject{{"action", "raw"}, {"stdout", ""}, {"stderr", mark + QString::fromLatin1(flood)}}
            << QString::fromLatin1(flood.left(4081)) + cut;
        QTest::newRow("byte-order mark, then 4 KiB exactly, not cut")
            << QJsonObject{{"action", "raw"}, {"stdout", ""}, {"stderr", mark + exact}} << exact;
        // After the mark, 4097 characters pass the limit by one, so 4081 are kept and the marker
        // is added.
        QTest::newRow("byte-order mark, then one byte more than 4 KiB")
            << QJsonObject{{"action", "raw"}, {"stdout", ""}, {"stderr", mark + exact + QLatin1Char('y')}}
            << exact.left(4081) + cut;
    }
    void errorDetailsAreCut()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, details);
        RuntimeKnobs knobs;
        knobs.plan(QStringLiteral("list_wallets"), fault);
        VelmoraWalletBackend backend;
        const VelmoraWalletBackend::Reply reply = backend.exchange("list_wallets", {}, 60000);
        QCOMPARE(reply.localFailure, VelmoraWalletBackend::LocalFailure::InvalidResponse);
        const QString shown = reply.answer.value("error").toObject().value("details").toString();
        // The sizes are compared first, giving a short failure message before the full texts are
        // compared.
        QCOMPARE(shown.size(), details.size());
        QCOMPARE(shown, details);
    }

    // Bytes that are no UTF-8 grow when decoded, each into a three-byte
    // mark: the 4 KiB are counted on the text shown, not on the output.
    void undecodableOutputIsCutAsShown()
    {
        // The fake interpreter named by VELMORA_WALLET_PYTHON writes 3000 bytes of 0xff to
        // standard error and no answer.
        const VelmoraWalletBackend::Reply reply = callThroughInterpreter(
            "#!/usr/bin/python3\nimport sys\nsys.stderr.buffer.write(b'\\xff' * 3000)\n");
        QCOMPARE(reply.localFailure, VelmoraWalletBackend::LocalFailure::InvalidResponse);
        const QString shown = reply.answer.value("error").toObject().value("details").toString();
        // Each 0xff decodes to U+FFFD, three bytes in UTF-8. (4096 − 15) / 3 leaves room for 1360
        // whole characters, 4080 bytes, plus the 15-byte marker: 4095 in all.
        QCOMPARE(shown, QString(1360, QChar::ReplacementCharacter) + QStringLiteral("\n[cut at 4 KiB]"));
        // The bound holds for the UTF-8 size of the text shown, not for the child's raw bytes.
        QVERIFY(shown.toUtf8().size() <= BoundedText::MaxShownBytes);
    }

    void startFailureNamesTheProcessError()
    {
        // An executable file that is neither a script nor a binary cannot be started.
        const VelmoraWalletBackend::Reply reply = callThroughInterpreter("neither a script nor a binary\n");
        const QJsonObject error = reply.answer.value("error").toObject();
        QCOMPARE(error.value("message").toString(), QStringLiteral("Failed to start the Velmora wallet backend bridge."));
        // The details carry the process error, so they are not empty.
        QVERIFY(!error.value("details").toString().isEmpty());
        // The runtime never ran, so nothing it could have done is in doubt.
        QCOMPARE(reply.localFailure, VelmoraWalletBackend::LocalFailure::NotStarted);
    }

    void settingsGoThroughTheOwnersLock()
    {
        // QMutex is not recursive, so tryLock succeeding on this thread shows nothing still holds
        // the lock after the setters and after call.
        QMutex mutex;
        VelmoraWalletBackend backend(&mutex, nullptr);
        backend.setWalletFile("/w.json");
        backend.setRpcUrl("http://n");
        backend.setExplorerUrl("https://e");
        // Each member released the lock again.
        QVERIFY(mutex.tryLock());
        mutex.unlock();
        RuntimeKnobs knobs;
        // RuntimeKnobs records the call, so the settings can be read back from its args.
        QCOMPARE(backend.call("validate_address", {{"address", "x"}}, 60000).value("ok"), QJsonValue(true));
        QVERIFY(mutex.tryLock());
        mutex.unlock();
        const QJsonObject args = lastRequest(knobs).value("request").toObject().value("args").toObject();
        QCOMPARE(args.value("wallet_file").toString(), QStringLiteral("/w.json"));
        QCOMPARE(args.value("rpc_url").toString(), QStringLiteral("http://n"));
        QCOMPARE(args.value("explorer_url").toString(), QStringLiteral("https://e"));
        QCOMPARE(backend.walletFile(), QStringLiteral("/w.json"));
    }

    // --- interpreter search -------------------------------------------------

    // VELMORA_WALLET_PYTHON with a slash is a path; without one it is a
    // program name, looked up on the PATH's absolute entries as a shell does,
    // never in the folder the wallet was started from. An interpreter planted
    // there under the name leaves a mark when it runs.
    void interpreterFromVariable_data()
    {
        // The rows are written before START and BIN are replaced. An empty taken means the
        // variable's interpreter is passed over and the search goes on.
        QTest::addColumn<QString>("value"); // START: the starting folder, BIN: a folder on the PATH
        QTest::addColumn<QString>("taken"); // the interpreter used, empty when the search goes on
        // The bare name is found on BIN, the PATH's only entry, though the working directory START
        // also holds a python3.
        QTest::newRow("a bare name is looked up on the PATH") << "python3" << "BIN/python3";
        QTest::newRow("a bare name found nowhere on the PATH") << "velmora-python" << "";
        QTest::newRow("an absolute path is taken") << "START/python3" << "START/python3";
        // "./python3" has a slash, so it is a path, resolved against the working directory START.
        QTest::newRow("a relative path is a path") << "./python3" << "START/python3";
        QTest::newRow("file that is not executable is skipped") << "BIN/plain" << "";
        QTest::newRow("directory is skipped") << "BIN/directory" << "";
        QTest::newRow("missing path is skipped") << "BIN/missing" << "";
    }
    void interpreterFromVariable()
    {
        QFETCH(QString, value);
        QFETCH(QString, taken);
        // start is the working directory and holds marking programs under both names. bin, the
        // only PATH entry, holds python3 as a wrapper that runs the real test interpreter.
        QTemporaryDir start, bin;
        const QString marker = start.filePath("planted-ran");
        for (const char* name : {"python3", "velmora-python"})
            writeBytes(start.filePath(name), markingProgram(marker, TestEnvironment::python()), true);
        writeBytes(bin.filePath("python3"),
                   "#!/bin/sh\nexec '" + QFile::encodeName(TestEnvironment::python()) + "' \"$@\"\n", true);
        // plain has no executable bit and directory is a folder; neither may be taken as an
        // interpreter.
        writeBytes(bin.filePath("plain"), "#!/bin/sh\nexit 0\n", false);
        QDir(bin.path()).mkdir("directory");
        CwdGuard cwd(start.path());
        EnvGuard python("VELMORA_WALLET_PYTHON"), path("PATH");
        // PATH names only bin, so a bare name can be found nowhere else.
        path.set(bin.path());
        // Turns a row's START and BIN into the real folders.
        const auto placed = [&](QString text) {
            return text.replace("START", start.path()).replace("BIN", bin.path());
        };
        python.set(placed(value));

        const QString found = VelmoraWalletBackend::findPythonInterpreter();
        // When the named one was passed over, another candidate was chosen; it lies outside START
        // and is executable.
        if (taken.isEmpty()) {
            // The search went on to the other candidates.
            QVERIFY(!found.startsWith(start.path()));
            QVERIFY(VelmoraWalletBackend::isExecutableFile(found));
        } else {
            QCOMPARE(found, placed(taken));
        }
        // Only one the user named by its path runs from the starting folder.
        const QJsonObject answer = VelmoraWalletBackend().call("validate_address", {{"address", "x"}}, 60000);
        QCOMPARE(answer.value("ok"), QJsonValue(true));
        // The marker exists only when the interpreter taken is in START.
        QCOMPARE(QFileInfo::exists(marker), taken.startsWith("START"));
    }

    void bundledCandidates_data()
    {
        // Candidates come in this order: Resources beside the application folder, node inside it,
        // velmora-node beside it, then the root's .venv. Paths are joined as text, with
        // "/app/bin/.." left in, and an empty application folder or root adds nothing of its own.
        QTest::addColumn<QString>("appDir");
        QTest::addColumn<QString>("repoRoot");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("both known") << "/app/bin" << "/src"
                                    << QStringList{"/app/bin/../Resources/node/venv/bin/python",
                                                   "/app/bin/node/venv/bin/python",
                                                   "/app/bin/../velmora-node/venv/bin/python", "/src/.venv/bin/python"};
        QTest::newRow("no application directory") << "" << "/src" << QStringList{"/src/.venv/bin/python"};
        QTest::newRow("no root") << "/a" << ""
                                 << QStringList{"/a/../Resources/node/venv/bin/python", "/a/node/venv/bin/python",
                                                "/a/../velmora-node/venv/bin/python"};
        QTest::newRow("neither") << "" << "" << QStringList();
    }
    void bundledCandidates()
    {
        QFETCH(QString, appDir);
        QFETCH(QString, repoRoot);
        QTEST(VelmoraWalletBackend::bundledInterpreterCandidates(appDir, repoRoot), "expected");
    }

    void bundledInterpreterBesideTheExecutableIsTaken()
    {
        // On Linux the bundled interpreter sits in node/venv/bin beside the executable.
        const QString appDir = QCoreApplication::applicationDirPath();
        const QString bundled = QDir(appDir).filePath("node/venv/bin/python");
        QDir(QDir(appDir).filePath("node")).removeRecursively(); // a leftover of an interrupted run
        // A script that exits 0 passes the probe, as probe_data shows.
        writeBytes(bundled, "#!/bin/sh\nexit 0\n", true);
        EnvGuard python("VELMORA_WALLET_PYTHON");
        python.unset();
        const QString found = VelmoraWalletBackend::findPythonInterpreter();
        // Removed before the comparison, so a failing test still leaves nothing behind.
        QDir(QDir(appDir).filePath("node")).removeRecursively();
        // findPythonInterpreter returns the absolute path of the file it chose.
        QCOMPARE(found, QFileInfo(bundled).absoluteFilePath());
    }

    // A candidate found beside the install counts only when nobody but this
    // user or root could have put it there: it and every folder up to the
    // one that holds both it and the install. The install is "velmora-0.2"
    // in a folder holding "velmora-node" beside it, as when unpacked in a
    // shared temporary folder; the one beside it is tried first.
    void installedCandidateRule_data()
    {
        // Each exposed entry is made foreign-owned, group-writable or other-writable by
        // exposeToOthers, as how says. chosen names the candidate that should be found.
        QTest::addColumn<QStringList>("exposed"); // relative to the folder holding the install
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("chosen"); // "beside", "inside" or empty
        // The beside candidate is checked up to holder, the folder it shares with the install.
        const QString beside = QStringLiteral("velmora-node/venv/bin/python");
        // The inside candidate is checked only up to the install folder itself.
        const QString inside = QStringLiteral("velmora-0.2/node/venv/bin/python");
        QTest::newRow("own interpreter beside the install") << QStringList() << "" << "beside";
        QTest::newRow("interpreter of another user") << QStringList{beside} << "foreign" << "inside";
        QTest::newRow("folder of another user") << QStringList{"velmora-node"} << "foreign" << "inside";
        QTest::newRow("bin folder writable by group") << QStringList{"velmora-node/venv/bin"} << "group-writable"
                                                      << "inside";
        QTest::newRow("interpreter writable by others") << QStringList{beside} << "other-writable" << "inside";
        // The one inside the install answers only for the folders up to it.
        QTest::newRow("holding folder writable by others, as a temporary folder is")
            << QStringList{"."} << "other-writable" << "inside";
        // The install folder lies only on the inside candidate's chain. beside is tried first,
        // passes and is chosen, so inside is never examined and no warning is made.
        QTest::newRow("install folder writable by group: only the one inside it is refused")
            << QStringList{"velmora-0.2"} << "group-writable" << "beside";
        // Both candidates are refused: the result is empty and each is named in one warning.
        QTest::newRow("neither passes") << QStringList{"velmora-node", "velmora-0.2/node/venv"} << "foreign" << "";
    }
    void installedCandidateRule()
    {
        QFETCH(QStringList, exposed);
        QFETCH(QString, how);
        QFETCH(QString, chosen);
        QTemporaryDir tmp;
        // holder plays the shared folder, with install and velmora-node side by side in it.
        const QString holder = tmp.filePath("shared");
        const QString install = holder + "/velmora-0.2";
        const QMap<QString, QString> candidates{{"beside", install + "/../velmora-node/venv/bin/python"},
                                                {"inside", install + "/node/venv/bin/python"}};
        QVERIFY(QDir().mkpath(install));
        // Both candidates are executable scripts, so only the exposure differs between rows.
        for (const QString& candidate : candidates)
            writeBytes(candidate, "#!/bin/sh\nexit 0\n", true);
        // cleanPath turns "." into holder itself.
        for (const QString& entry : exposed)
            exposeToOthers(QDir::cleanPath(holder + "/" + entry), how);

        LogCapture log;
        const QStringList list{candidates.value("beside"), candidates.value("inside")};
        // The list order sets the preference: beside before inside.
        const QString found = VelmoraWalletBackend::firstInstalledExecutable(list, install);
        QCOMPARE(found, chosen.isEmpty() ? QString() : QFileInfo(candidates.value(chosen)).absoluteFilePath());

        // Each refused one is named once, with what is wrong, also when the
        // search runs again.
        QVERIFY(VelmoraWalletBackend::firstInstalledExecutable(list, install) == found);
        const QStringList warnings = log.texts(QtWarningMsg);
        // The refused candidates are those before the chosen one, or all of them when none is
        // chosen. A candidate after the chosen one is never examined.
        const QStringList refused = list.mid(0, chosen.isEmpty() ? list.size() : list.indexOf(candidates.value(chosen)));
        QCOMPARE(warnings.size(), refused.size());
        for (int i = 0; i < refused.size(); ++i) {
            QVERIFY2(warnings.at(i).contains(refused.at(i)), qPrintable(warnings.at(i)));
            // A foreign owner is named by its uid; a write bit is named as "writable by group or
            // others".
            QVERIFY2(warnings.at(i).contains(how == "foreign" ? QStringLiteral("owned by uid 12345")
                                                               : QStringLiteral("writable by group or others")),
                     qPrintable(warnings.at(i)));
        }
    }

    // The same through the search itself: an interpreter planted beside the
    // executable or in the root's ".venv" never runs, and the operation goes
    // on with the next interpreter found; the user's own one still runs.
    void plantedInterpreterBesideTheInstallDoesNotRun_data()
    {
        // Each row plants one interpreter under the application folder or a temporary root and
        // exposes one entry on its path when exposed is set. The interpreter must run only when
        // nothing is exposed.
        QTest::addColumn<QString>("base");      // "APP" (the executable's folder) or "ROOT"
        QTest::addColumn<QString>("top");       // the planted tree, relative to the base
        QTest::addColumn<QString>("candidate"); // relative to the base
        QTest::addColumn<QString>("exposed");   // relative to the base; empty for nothing
        QTest::addColumn<QString>("how");
        QTest::newRow("Resources: interpreter of another user")
            << "APP" << "../Resources" << "../Resources/node/venv/bin/python" << "../Resources/node/venv/bin/python"
            << "foreign";
        QTest::newRow("node: folder writable by group")
            << "APP" << "node" << "node/venv/bin/python" << "node" << "group-writable";
        QTest::newRow("velmora-node beside the install: folder of another user")
            << "APP" << "../velmora-node" << "../velmora-node/venv/bin/python" << "../velmora-node" << "foreign";
        QTest::newRow("velmora-node beside the install: venv writable by others")
            << "APP" << "../velmora-node" << "../velmora-node/venv/bin/python" << "../velmora-node/venv"
            << "other-writable";
        QTest::newRow("root's .venv: interpreter of another user")
            << "ROOT" << ".venv" << ".venv/bin/python" << ".venv/bin/python" << "foreign";
        QTest::newRow("root's .venv: bin folder writable by others")
            << "ROOT" << ".venv" << ".venv/bin/python" << ".venv/bin" << "other-writable";
        QTest::newRow("own interpreter beside the install runs")
            << "APP" << "../velmora-node" << "../velmora-node/venv/bin/python" << "" << "";
        QTest::newRow("own interpreter in the root's .venv runs")
            << "ROOT" << ".venv" << ".venv/bin/python" << "" << "";
    }
    void plantedInterpreterBesideTheInstallDoesNotRun()
    {
        QFETCH(QString, base);
        QFETCH(QString, top);
        QFETCH(QString, candidate);
        QFETCH(QString, exposed);
        QFETCH(QString, how);
        QTemporaryDir tree;
        // Links to the real python and sdk folders make tree a root that VELMORA_REPO_ROOT can
        // name, with room for a .venv of its own.
        QVERIFY(QFile::link(root() + "/python", tree.filePath("python")));
        QVERIFY(QFile::link(root() + "/sdk", tree.filePath("sdk")));
        const QString dir = base == "APP" ? QCoreApplication::applicationDirPath() : tree.path();
        // Removes the planted tree at scope end, even when a check fails, since part of it may sit
        // beside the test executable.
        struct Remove
        {
            QString path;
            ~Remove() { QDir(path).removeRecursively(); }
        } planted{QDir::cleanPath(dir + "/" + top)};
        // A folder left over from an interrupted run is cleared before planting.
        QDir(planted.path).removeRecursively(); // a leftover of an interrupted run
        const QString marker = tree.filePath("planted-ran");
        const QString interpreter = QDir(dir).filePath(candidate);
        writeBytes(interpreter, markingProgram(marker, TestEnvironment::python()), true);
        if (!exposed.isEmpty())
            exposeToOthers(QDir::cleanPath(dir + "/" + exposed), how);

        EnvGuard python("VELMORA_WALLET_PYTHON"), repoRoot("VELMORA_REPO_ROOT");
        python.unset();
        repoRoot.set(tree.path());
        LogCapture log;
        VelmoraWalletBackend backend;
        // Two calls: the refusal must hold each time, and both calls must still answer through
        // another interpreter.
        for (int run = 0; run < 2; ++run) {
            const QJsonObject answer = backend.call("validate_address", {{"address", "velm1qqqqqqqq"}}, 60000);
            QCOMPARE(answer, (QJsonObject{{"ok", true}, {"result", QJsonObject{{"valid", true}}}}));
        }
        const bool refused = !exposed.isEmpty();
        // The marker exists exactly when the planted interpreter was accepted.
        QCOMPARE(QFileInfo::exists(marker), !refused);
        QCOMPARE(VelmoraWalletBackend::findPythonInterpreter() == QFileInfo(interpreter).absoluteFilePath(), !refused);
        // Over both calls and one more search, the refused interpreter is warned about exactly
        // once.
        QCOMPARE(log.texts(QtWarningMsg).filter(interpreter).size(), refused ? 1 : 0);
    }

    // Only absolute PATH entries are searched: "." or "bin" name folders in
    // whatever directory the wallet was started from. Here a python3 there
    // answers the probe, as if it had the runtime installed.
    void relativePathEntriesAreNotSearched_data()
    {
        QTest::addColumn<QString>("path"); // START stands for the starting folder
        QTest::addColumn<bool>("taken");
        // The entry "." names the working directory, which holds a python3.
        QTest::newRow(".") << "." << false;
        QTest::newRow("relative folder") << "bin" << false;
        QTest::newRow("./ folder before an absolute one") << "./bin:/nonexistent" << false;
        QTest::newRow("empty entry") << ":/nonexistent" << false;
        QTest::newRow("the same folder named absolutely is taken") << "START/bin" << true;
    }
    void relativePathEntriesAreNotSearched()
    {
        QFETCH(QString, path);
        QFETCH(bool, taken);
        QTemporaryDir start;
        const QString marker = start.filePath("planted-ran");
        // Both planted programs exit 0, so either would pass the probe, and each run appends to
        // the marker.
        const QByteArray answersTheProbe = "#!/bin/sh\necho ran >> '" + QFile::encodeName(marker) + "'\nexit 0\n";
        writeBytes(start.filePath("python3"), answersTheProbe, true);
        writeBytes(start.filePath("bin/python3"), answersTheProbe, true);
        CwdGuard cwd(start.path());
        EnvGuard python("VELMORA_WALLET_PYTHON"), searchPath("PATH");
        python.unset();
        // START is replaced only in the row that names the folder absolutely.
        searchPath.set(QString(path).replace("START", start.path()));

        const QString found = VelmoraWalletBackend::findPythonInterpreter();
        // Any run of a planted program leaves the marker, so none ran unless the absolute row took
        // it.
        QCOMPARE(QFileInfo::exists(marker), taken);
        QCOMPARE(found.startsWith(start.path()), taken);
        // findOnPath also searches only absolute entries, and returns an empty string when nothing
        // is found.
        QCOMPARE(VelmoraWalletBackend::findOnPath("python3"), taken ? start.filePath("bin/python3") : QString());
    }

    // CONDA_PREFIX and VIRTUAL_ENV name a candidate only when absolute, as
    // activation sets them: a relative one names a folder in the starting
    // folder, where an interpreter planted under it would run as the probe.
    void systemCandidates_data()
    {
        // "-" unsets the variable. withPath puts a folder holding python3 and python on PATH.
        QTest::addColumn<QString>("condaPrefix"); // "-" for unset
        QTest::addColumn<QString>("virtualEnv");
        QTest::addColumn<bool>("withPath");
        QTest::newRow("absolute conda and virtualenv, and PATH") << "/c" << "/v" << true;
        // CONDA_PREFIX is unset and VIRTUAL_ENV is empty, so neither names a candidate.
        QTest::newRow("none of them") << "-" << "" << false;
        QTest::newRow("relative CONDA_PREFIX") << "conda" << "-" << false;
        QTest::newRow("CONDA_PREFIX .") << "." << "-" << false;
        QTest::newRow("relative VIRTUAL_ENV") << "-" << "venv" << false;
        QTest::newRow("VIRTUAL_ENV ./ folder") << "-" << "./venv" << false;
    }
    void systemCandidates()
    {
        QFETCH(QString, condaPrefix);
        QFETCH(QString, virtualEnv);
        QFETCH(bool, withPath);
        QTemporaryDir bin, start;
        writeBytes(bin.filePath("python3"), "#!/bin/sh\n", true);
        writeBytes(bin.filePath("python"), "#!/bin/sh\n", true);
        const QString marker = start.filePath("planted-ran");
        // Programs sit where the relative values would point inside the working directory, and
        // leave the marker if run.
        for (const char* planted : {"bin/python", "conda/bin/python", "venv/bin/python"})
            writeBytes(start.filePath(planted), markingProgram(marker, "/bin/false"), true);
        CwdGuard cwd(start.path());
        EnvGuard home("HOME"), conda("CONDA_PREFIX"), venv("VIRTUAL_ENV"), path("PATH"),
            python("VELMORA_WALLET_PYTHON");
        // HOME is fixed, so the home-based candidates have known paths.
        home.set("/h");
        const auto setOrUnset = [](const EnvGuard& guard, const QString& value) {
            if (value == "-")
                guard.unset();
            else
                guard.set(value);
        };
        setOrUnset(conda, condaPrefix);
        setOrUnset(venv, virtualEnv);
        // Without the folder, PATH names only a folder that does not exist, giving no PATH
        // candidates.
        path.set(withPath ? bin.path() : QStringLiteral("/nonexistent"));
        // The rows set both variables absolute or neither, so the conda value alone tells whether
        // both candidates appear.
        const bool withEnvironments = QDir::isAbsolutePath(condaPrefix);

        // The list is in search order: the fixed system paths; version-specific ones from 3.13
        // down to 3.10; CONDA_PREFIX's; the home-based installs; VIRTUAL_ENV's; and last the
        // PATH's python3 and python. The fixed paths are listed whether or not they exist.
        QStringList expected{"/opt/homebrew/bin/python3", "/usr/local/bin/python3", "/usr/bin/python3"};
        for (const char* v : {"3.13", "3.12", "3.11", "3.10"}) {
            expected << QStringLiteral("/opt/homebrew/bin/python%1").arg(v)
                     << QStringLiteral("/usr/local/bin/python%1").arg(v)
                     << QStringLiteral("/Library/Frameworks/Python.framework/Versions/%1/bin/python3").arg(v);
        }
        if (withEnvironments)
            expected << "/c/bin/python";
        expected << "/h/miniconda3/bin/python" << "/h/anaconda3/bin/python" << "/h/miniforge3/bin/python"
                 << "/h/mambaforge/bin/python" << "/h/.pyenv/shims/python3";
        if (withEnvironments)
            expected << "/v/bin/python";
        if (withPath)
            expected << bin.filePath("python3") << bin.filePath("python");
        QCOMPARE(VelmoraWalletBackend::systemInterpreterCandidates(), expected);

        // The whole search probes each candidate: none from the starting folder.
        python.unset();
        // With VELMORA_WALLET_PYTHON unset, the full search probes the candidates, and none in the
        // starting folder may run.
        VelmoraWalletBackend::findPythonInterpreter();
        QVERIFY2(!QFileInfo::exists(marker), "an interpreter in the starting folder ran");
    }

    // The candidate loop with a scripted probe.
    void chooseInterpreter_data()
    {
        // candidates are file names in one folder, accepted lists those the scripted probe passes,
        // and probed is the exact order of probe calls.
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("probed");
        // Missing files, files without the executable bit and folders are skipped without a probe.
        QTest::newRow("first accepted wins, unusable entries skipped")
            << QStringList{"missing", "plain", "directory", "a", "b"} << QStringList{"b"} << "b"
            << QStringList{"a", "b"};
        // When no candidate is accepted, the first executable one is returned anyway, after every
        // executable one has been probed.
        QTest::newRow("first executable is the fallback")
            << QStringList{"plain", "a", "b"} << QStringList() << "a" << QStringList{"a", "b"};
        QTest::newRow("first candidate passes") << QStringList{"a", "b"} << QStringList{"a"} << "a"
                                                << QStringList{"a"};
        // Paths are not de-duplicated, so "a" is probed twice.
        QTest::newRow("a repeated path is tried twice")
            << QStringList{"a", "a", "b"} << QStringList{"b"} << "b" << QStringList{"a", "a", "b"};
        // With nothing executable there is no probe call and the result is empty.
        QTest::newRow("nothing executable") << QStringList{"missing", "plain", "directory"} << QStringList() << ""
                                            << QStringList();
    }
    void chooseInterpreter()
    {
        QFETCH(QStringList, candidates);
        QFETCH(QStringList, accepted);
        QFETCH(QString, expected);
        QFETCH(QStringList, probed);
        QTemporaryDir dir;
        writeBytes(dir.filePath("a"), "#!/bin/sh\n", true);
        writeBytes(dir.filePath("b"), "#!/bin/sh\n", true);
        writeBytes(dir.filePath("plain"), "#!/bin/sh\n", false);
        QDir(dir.path()).mkdir("directory");
        QStringList paths;
        for (const QString& name : candidates)
            paths << dir.filePath(name);
        QStringList seen;
        // The probe records each name it is asked about and passes only the accepted ones.
        const QString chosen = VelmoraWalletBackend::chooseInterpreter(paths, [&](const QString& path) {
            const QString name = QFileInfo(path).fileName();
            seen << name;
            return accepted.contains(name);
        });
        QCOMPARE(chosen, expected.isEmpty() ? QString() : dir.filePath(expected));
        QCOMPARE(seen, probed);
    }

    void probe_data()
    {
        // An empty program means the test's own Python is probed. runtimeOnPath puts the root's
        // python folder on PYTHONPATH.
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("runtimeOnPath");
        QTest::addColumn<bool>("expected");
        // Only exit status 0 passes; a non-zero status or death by a signal fails.
        QTest::newRow("exits 0") << "#!/bin/sh\nexit 0\n" << false << true;
        QTest::newRow("exits 3") << "#!/bin/sh\nexit 3\n" << false << false;
        QTest::newRow("killed by a signal") << "#!/bin/sh\nkill -9 $$\n" << false << false;
        // The real interpreter passes only when the runtime can be reached through PYTHONPATH.
        QTest::newRow("python without the runtime") << "" << false << false;
        QTest::newRow("python with the runtime on its own PYTHONPATH") << "" << true << true;
    }
    void probe()
    {
        QFETCH(QString, program);
        QFETCH(bool, runtimeOnPath);
        QTemporaryDir dir;
        QString path = TestEnvironment::python();
        if (!program.isEmpty()) {
            path = dir.filePath("probe");
            writeBytes(path, program.toUtf8(), true);
        }
        EnvGuard pythonPath("PYTHONPATH");
        if (runtimeOnPath)
            pythonPath.set(root() + "/python");
        else
            pythonPath.unset();
        QTEST(VelmoraWalletBackend::probeInterpreter(path), "expected");
    }

    void probeDoesNotImportFromTheStartingDirectory()
    {
        // The working directory holds a velmora package. With PYTHONPATH unset the probe must
        // fail, and the marker must show the package was never imported from there.
        QTemporaryDir dir;
        const QString marker = plantPackage(dir);
        CwdGuard cwd(dir.path());
        EnvGuard pythonPath("PYTHONPATH");
        pythonPath.unset();
        QVERIFY(!VelmoraWalletBackend::probeInterpreter(TestEnvironment::python()));
        QVERIFY(!QFileInfo::exists(marker));
    }

    // The probe starts in the named root; a "velmora" package at the root's
    // top, outside "python/", is not the runtime and is never imported.
    void probeDoesNotImportFromItsWorkingDirectory()
    {
        // tree is a root, through links to the real python and sdk folders, with a velmora package
        // planted at its top.
        QTemporaryDir tree;
        QVERIFY(QFile::link(root() + "/python", tree.filePath("python")));
        QVERIFY(QFile::link(root() + "/sdk", tree.filePath("sdk")));
        const QString marker = plantPackage(tree);
        EnvGuard repoRoot("VELMORA_REPO_ROOT"), pythonPath("PYTHONPATH");
        repoRoot.set(tree.path());
        pythonPath.unset();
        // The tree qualifies as the root named by the variable.
        QCOMPARE(VelmoraWalletBackend::findRepoRoot(), tree.path());
        // The probe still fails with PYTHONPATH unset, and the package at the root's top was not
        // imported.
        QVERIFY(!VelmoraWalletBackend::probeInterpreter(TestEnvironment::python()));
        QVERIFY(!QFileInfo::exists(marker));
    }

    // --- runtime root -----------------------------------------------------------

    void findRepoRoot_data()
    {
        QTest::addColumn<QString>("variable"); // "ROOT", "ROOT/", "FAKE", "FILE", "" (unset)
        QTest::addColumn<QString>("cwd");      // "OUT" or a path under the root
        QTest::addColumn<bool>("found");
        QTest::newRow("variable names a root") << "ROOT" << "OUT" << true;
        // A trailing slash is accepted; the result is compared with the root's absolutePath form.
        QTest::newRow("variable with trailing slash") << "ROOT/" << "OUT" << true;
        QTest::newRow("variable that does not qualify is ignored") << "FAKE" << "OUT" << false;
        QTest::newRow("variable naming a file is ignored") << "FILE" << "OUT" << false;
        // The working directory is not searched, even inside a root.
        QTest::newRow("ignored variable, working inside a root") << "FAKE" << "python/velmora" << false;
        // With the variable unset, a working directory deep inside the real root is still not
        // used.
        QTest::newRow("unset, working deep inside a root") << "" << "sdk/python/pq/py" << false;
        QTest::newRow("unset, working in the root itself") << "" << "." << false;
        QTest::newRow("unset, nothing above") << "" << "OUT" << false;
    }
    void findRepoRoot()
    {
        QFETCH(QString, variable);
        QFETCH(QString, cwd);
        QFETCH(bool, found);
        QTemporaryDir out;
        // fake has python/velmora but no bridge file and no sdk, so it does not qualify as a root.
        QDir(out.path()).mkpath("fake/python/velmora"); // no bridge file, no sdk
        writeBytes(out.filePath("file"), "x");
        const QMap<QString, QString> values{{"ROOT", root()}, {"ROOT/", root() + "/"},
                                            {"FAKE", out.filePath("fake")}, {"FILE", out.filePath("file")}};
        EnvGuard env("VELMORA_REPO_ROOT");
        if (variable.isEmpty())
            env.unset();
        else
            env.set(values.value(variable));
        // "OUT" is the temporary folder; any other value is a path under the real root.
        CwdGuard guard(cwd == "OUT" ? out.path() : QDir(root()).filePath(cwd));
        // An empty string means no root was found.
        QCOMPARE(VelmoraWalletBackend::findRepoRoot(), found ? QDir(root()).absolutePath() : QString());
    }

    void walkUpTestsEightDirectories_data()
    {
        // repoRootAbove tests its start folder and the seven above it, eight in all. A root seven
        // levels up is found; one eight levels up is not.
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("found");
        QTest::newRow("root itself") << 0 << true;
        QTest::newRow("seven levels below") << 7 << true;
        QTest::newRow("eight levels below") << 8 << false;
    }
    void walkUpTestsEightDirectories()
    {
        QFETCH(int, depth);
        QFETCH(bool, found);
        QTemporaryDir tree;
        // A root here needs python/velmora/qt_wallet_bridge.py and an sdk/python folder; the file
        // may be empty.
        writeBytes(tree.filePath("python/velmora/qt_wallet_bridge.py"), "");
        QDir(tree.path()).mkpath("sdk/python");
        QString start = tree.path();
        // start becomes tree/d1/…/d<depth>.
        for (int i = 1; i <= depth; ++i)
            start += QStringLiteral("/d%1").arg(i);
        QVERIFY(QDir().mkpath(start));
        QCOMPARE(VelmoraWalletBackend::repoRootAbove(start), found ? tree.path() : QString());
    }

    // A root found by walking up from the install supplies code and
    // interpreter only when nobody but this user or root could have put them
    // there; the walk goes on past one that fails, here to a clean root
    // further up.
    void plantedRootAboveTheStart_data()
    {
        // fault is how the nearer root's entry is exposed, and entry is relative to that root, "."
        // being the root itself.
        QTest::addColumn<QString>("fault"); // what is wrong with the nearer root, relative to it
        QTest::addColumn<QString>("entry");
        QTest::newRow("clean root is used") << "" << "";
        QTest::newRow("group-writable root") << "group-writable" << ".";
        QTest::newRow("bridge file writable by others") << "other-writable" << "python/velmora/qt_wallet_bridge.py";
        QTest::newRow("group-writable package folder") << "group-writable" << "python/velmora";
        QTest::newRow("group-writable sdk folder") << "group-writable" << "sdk/python";
        QTest::newRow("foreign-owned root") << "foreign" << ".";
        QTest::newRow("foreign-owned interpreter") << "foreign" << ".venv/bin/python";
        QTest::newRow("group-writable interpreter folder") << "group-writable" << ".venv/bin";
    }
    void plantedRootAboveTheStart()
    {
        QFETCH(QString, fault);
        QFETCH(QString, entry);
        QTemporaryDir tree;
        // Gives a folder the bridge file and sdk/python, enough for it to count as a root.
        const auto plantRoot = [](const QString& at) {
            writeBytes(at + "/python/velmora/qt_wallet_bridge.py", "");
            QVERIFY(QDir().mkpath(at + "/sdk/python"));
        };
        const QString outer = tree.filePath("outer");
        const QString planted = outer + "/planted";
        // outer holds planted, so the walk from planted/a/b meets planted first and outer further
        // up.
        plantRoot(outer);
        plantRoot(planted);
        // An executable .venv interpreter in the nearer root; the rows also check its ownership
        // and folder.
        writeBytes(planted + "/.venv/bin/python", "#!/bin/sh\nexit 0\n", true);
        const QString start = planted + "/a/b";
        QVERIFY(QDir().mkpath(start));
        const QByteArray target = QFile::encodeName(QDir::cleanPath(planted + "/" + entry));
        struct stat info;
        // The current mode is read so the change adds one write bit and keeps the rest.
        QCOMPARE(::stat(target.constData(), &info), 0);
        if (fault == QLatin1String("group-writable"))
            QCOMPARE(::chmod(target.constData(), (info.st_mode & 07777) | S_IWGRP), 0);
        else if (fault == QLatin1String("other-writable"))
            QCOMPARE(::chmod(target.constData(), (info.st_mode & 07777) | S_IWOTH), 0);
        else if (fault == QLatin1String("foreign"))
            QCOMPARE(::chown(target.constData(), 4242, 4242), 0);

        EnvGuard env("VELMORA_REPO_ROOT");
        env.unset();
        LogCapture log;
        const bool refused = !fault.isEmpty();
        // Any fault moves the walk past planted to outer.
        const QString found = VelmoraWalletBackend::repoRootAbove(start);
        QCOMPARE(found, refused ? outer : planted);
        // The search runs for every operation; the refusal is named once a run.
        QCOMPARE(VelmoraWalletBackend::repoRootAbove(start), found);
        // Only warnings naming the planted root are counted, and the one expected names the
        // exposed entry and what is wrong with it.
        const QStringList warnings = log.texts(QtWarningMsg).filter(planted);
        if (refused) {
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings.first().contains(QString::fromUtf8(target)), qPrintable(warnings.first()));
            QVERIFY(warnings.first().contains(fault == QLatin1String("foreign") ? "owned by uid 4242" : "writable"));
        } else {
            QVERIFY(warnings.isEmpty());
        }
        // The root found decides the .venv candidate, so the planted interpreter is a candidate
        // only when planted was accepted.
        QCOMPARE(VelmoraWalletBackend::bundledInterpreterCandidates(QString(), found)
                     .contains(planted + "/.venv/bin/python"),
                 !refused);

        // Named by the variable, the same folder is taken as it is.
        env.set(planted);
        // Named by VELMORA_REPO_ROOT, a folder is taken even when it fails the checks that the
        // walk applies.
        QCOMPARE(VelmoraWalletBackend::findRepoRoot(), planted);
    }

    // --- the child's working directory ---------------------------------------------

    void workingDirectoryRule_data()
    {
        // The root wins when it is a folder. Otherwise the folder of an absolute wallets file is
        // used if that folder exists, whether or not the file does; otherwise "/".
        QTest::addColumn<QString>("repoRoot");
        QTest::addColumn<QString>("walletFile");
        QTest::addColumn<QString>("expected");
        const QString data = TestEnvironment::dataDir();
        QTest::newRow("root wins") << root() << data + "/wallets.json" << root();
        QTest::newRow("wallets file's folder") << "" << data + "/wallets.json" << data;
        QTest::newRow("folder of a wallets file not yet written") << "" << data + "/new.json" << data;
        // A missing folder gives "/", not the nearest existing parent.
        QTest::newRow("missing folder gives /") << "" << data + "/no/such/wallets.json" << "/";
        QTest::newRow("relative wallets file gives /") << "" << "wallets.json" << "/";
        QTest::newRow("nothing known gives /") << "" << "" << "/";
        QTest::newRow("a root that is not a folder is passed over") << data + "/missing-root" << "" << "/";
    }
    void workingDirectoryRule()
    {
        QFETCH(QString, repoRoot);
        QFETCH(QString, walletFile);
        QTEST(VelmoraWalletBackend::runtimeWorkingDirectory(repoRoot, walletFile), "expected");
    }

    // What the child itself reports as its working directory.
    void childWorkingDirectory_data()
    {
        // expected names the folder the child should record: the root, the data folder or "/".
        QTest::addColumn<bool>("withRoot");
        QTest::addColumn<bool>("withWalletFile");
        QTest::addColumn<QString>("expected"); // "ROOT", "DATA" or "/"
        QTest::newRow("runtime root") << true << true << "ROOT";
        QTest::newRow("no root: the wallets file's folder") << false << true << "DATA";
        QTest::newRow("no root, no wallets file: /") << false << false << "/";
    }
    void childWorkingDirectory()
    {
        QFETCH(bool, withRoot);
        QFETCH(bool, withWalletFile);
        QFETCH(QString, expected);
        QTemporaryDir start; // where the wallet was started from
        CwdGuard cwd(start.path());
        EnvGuard env("VELMORA_REPO_ROOT"), pythonPath("PYTHONPATH");
        if (!withRoot) {
            // Without a root the runtime is reached through the inherited path.
            env.unset();
            pythonPath.set(root() + "/python:" + root() + "/sdk/python");
        }
        RuntimeKnobs knobs;
        VelmoraWalletBackend backend;
        if (withWalletFile)
            backend.setWalletFile(TestEnvironment::dataDir() + "/wallets.json");
        QCOMPARE(backend.call("validate_address", {{"address", "x"}}, 60000).value("ok"), QJsonValue(true));
        const QMap<QString, QString> dirs{{"ROOT", root()}, {"DATA", TestEnvironment::dataDir()}, {"/", "/"}};
        // The expected folder is made canonical, with links resolved, to match the path the child
        // recorded.
        QCOMPARE(lastRequest(knobs).value("cwd").toString(), QFileInfo(dirs.value(expected)).canonicalFilePath());
    }

    // A runtime tree in or above the folder the wallet was started from (an
    // unpacked archive, a cloned project) is not the wallet's runtime: its
    // bridge and its interpreter never run.
    void plantedRuntimeAboveTheWorkingDirectoryDoesNotRun_data()
    {
        // start is where the wallet is started, inside the tree. namedPython false unsets
        // VELMORA_WALLET_PYTHON, so the search might otherwise reach the tree's .venv.
        QTest::addColumn<QString>("start");  // relative to the planted tree
        QTest::addColumn<bool>("namedPython"); // VELMORA_WALLET_PYTHON set
        QTest::newRow("bridge, started in the tree") << "." << true;
        QTest::newRow("bridge, started three levels below") << "a/b/c" << true;
        QTest::newRow("interpreter of the tree's .venv") << "a" << false;
    }
    void plantedRuntimeAboveTheWorkingDirectoryDoesNotRun()
    {
        QFETCH(QString, start);
        QFETCH(bool, namedPython);
        QTemporaryDir tree;
        const QString marker = tree.filePath("planted-ran");
        // Each part of the planted runtime appends to the same marker when it runs: the package on
        // import, the bridge, and the .venv interpreter.
        const QByteArray mark = "open('" + QFile::encodeName(marker) + "', 'a').write('ran')\n";
        writeBytes(tree.filePath("python/velmora/__init__.py"), mark);
        writeBytes(tree.filePath("python/velmora/qt_wallet_bridge.py"),
                   mark + "print('{\"ok\": true, \"result\": {\"planted\": true}}')\n");
        QVERIFY(QDir(tree.path()).mkpath("sdk/python"));
        // The .venv interpreter marks, then runs the real test Python with the same arguments.
        writeBytes(tree.filePath(".venv/bin/python"), "#!/bin/sh\necho ran >> '" + QFile::encodeName(marker) + "'\n"
                   "exec " + QFile::encodeName(TestEnvironment::python()) + " \"$@\"\n", true);
        QVERIFY(QDir(tree.path()).mkpath(start));
        // The tree would pass the walk's ownership test.
        QCOMPARE(VelmoraWalletBackend::repoRootAbove(tree.filePath(start)), tree.path());

        EnvGuard repoRoot("VELMORA_REPO_ROOT"), python("VELMORA_WALLET_PYTHON");
        repoRoot.unset();
        if (!namedPython)
            python.unset();
        CwdGuard cwd(tree.filePath(start));
        VelmoraWalletBackend backend;
        backend.setWalletFile(TestEnvironment::dataDir() + "/wallets.json");
        const QJsonObject answer = backend.call("list_wallets", {}, 60000);
        QVERIFY2(!QFileInfo::exists(marker), "the planted runtime ran");
        // An answer from the planted bridge would carry "planted".
        QVERIFY(!answer.value("result").toObject().contains("planted"));
        QVERIFY(VelmoraWalletBackend::findRepoRoot() != tree.path());
        QVERIFY(VelmoraWalletBackend::findPythonInterpreter() != tree.filePath(".venv/bin/python"));
    }

    // The bridge's child works in the wallets file's folder. A "velmora"
    // package planted there (a shared or synced data folder) never runs in
    // place of the runtime, however the runtime is found.
    void plantedModuleInTheDataFolderDoesNotRun_data()
    {
        // ROOT is replaced by the runtime's python and sdk/python folders. The variants add empty
        // or "." entries, which would name the data folder the child works in.
        QTest::addColumn<QString>("pythonPath"); // ROOT stands for the runtime's two folders
        QTest::newRow("runtime installed on the inherited path") << "ROOT";
        QTest::newRow("inherited path with an empty entry") << ":ROOT";
        QTest::newRow("inherited path with a trailing separator") << "ROOT:";
        QTest::newRow("inherited path with the relative entry .") << ".:ROOT";
    }
    void plantedModuleInTheDataFolderDoesNotRun()
    {
        QFETCH(QString, pythonPath);
        QTemporaryDir data;
        // The data folder, where the child will work, holds a planted velmora package.
        const QString marker = plantPackage(data);
        EnvGuard repoRoot("VELMORA_REPO_ROOT"), path("PYTHONPATH");
        repoRoot.unset();
        path.set(QString(pythonPath).replace("ROOT", root() + "/python:" + root() + "/sdk/python"));
        RuntimeKnobs knobs;
        VelmoraWalletBackend backend;
        backend.setWalletFile(data.filePath("wallets.json"));
        const QJsonObject answer = backend.call("validate_address", {{"address", "velm1qqqqqqqq"}}, 60000);
        QVERIFY2(!QFileInfo::exists(marker), "the planted module ran");
        // The answer comes from the real runtime, found through the absolute entries.
        QCOMPARE(answer, (QJsonObject{{"ok", true}, {"result", QJsonObject{{"valid", true}}}}));
        // It did run in the data folder.
        QCOMPARE(lastRequest(knobs).value("cwd").toString(), QFileInfo(data.path()).canonicalFilePath());
    }

    // A relative PYTHONUSERBASE or PYTHONPYCACHEPREFIX names a folder in the
    // child's working directory, here the data folder: the user's
    // "usercustomize" or a module's cached bytecode planted there never runs.
    // Named absolutely, the folder is the user's own and is used.
    void plantedSearchFoldersInTheDataFolderDoNotRun_data()
    {
        // Each variable is set either relative, as "search", or absolute, as the data folder's
        // search folder.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("absolute");
        QTest::newRow("relative user base") << "PYTHONUSERBASE" << false;
        QTest::newRow("relative bytecode cache") << "PYTHONPYCACHEPREFIX" << false;
        QTest::newRow("absolute user base is used") << "PYTHONUSERBASE" << true;
        QTest::newRow("absolute bytecode cache is used") << "PYTHONPYCACHEPREFIX" << true;
    }
    void plantedSearchFoldersInTheDataFolderDoNotRun()
    {
        QFETCH(QString, name);
        QFETCH(bool, absolute);
        QTemporaryDir data;
        const QString marker = data.filePath("planted-ran");
        // planted.py does nothing but write the marker.
        const QString planted = data.filePath("planted.py");
        writeBytes(planted, "open(" + QJsonDocument(QJsonArray{marker}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
                                + ", 'a').write('ran')\n");
        // The folder the planted code goes into, named "search" relative to the data folder.
        const QString folder = data.filePath("search");
        // Where the interpreter itself looks, for the folder named absolutely.
        const QString program =
            name == "PYTHONUSERBASE"
                ? QStringLiteral("import os, shutil, site, sys\n"
                                 "os.makedirs(site.getusersitepackages())\n"
                                 "shutil.copy(sys.argv[2], site.getusersitepackages() + '/usercustomize.py')\n")
                : QStringLiteral("import importlib.util, py_compile, sys\n"
                                 "sys.pycache_prefix = sys.argv[1]\n"
                                 "cached = importlib.util.cache_from_source(sys.argv[3])\n"
                                 "sys.pycache_prefix = None\n"
                                 "py_compile.compile(sys.argv[2], cfile=cached, dfile=sys.argv[3], doraise=True,\n"
                                 "    invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)\n");
        // A helper run of the test Python puts the planted code where the interpreter would look.
        // For the user base, planted.py becomes usercustomize.py in that folder's user
        // site-packages. For the bytecode cache, planted.py is compiled to the cache file of the
        // runtime's velmora/__init__.py under the prefix, marked as not checked against its
        // source. sys.argv[1] to [3] are the folder, planted.py and that __init__.py.
        QProcess plant;
        QProcessEnvironment plantEnv = QProcessEnvironment::systemEnvironment();
        // PYTHONUSERBASE is set for the helper in both cases; only the user-base program reads it.
        plantEnv.insert("PYTHONUSERBASE", folder);
        plant.setProcessEnvironment(plantEnv);
        plant.start(TestEnvironment::python(),
                    {"-c", program, folder, planted, root() + "/python/velmora/__init__.py"});
        // The helper must finish within 30 s and exit 0; otherwise its standard error is shown.
        QVERIFY(plant.waitForFinished(30000));
        QVERIFY2(plant.exitCode() == 0, plant.readAllStandardError().constData());

        EnvGuard repoRoot("VELMORA_REPO_ROOT"), path("PYTHONPATH"), variable(qPrintable(name));
        repoRoot.unset();
        path.set(root() + "/python:" + root() + "/sdk/python");
        // The relative name "search" points at the planted folder only from the data folder, the
        // child's working directory.
        variable.set(absolute ? folder : QStringLiteral("search"));
        RuntimeKnobs knobs;
        VelmoraWalletBackend backend;
        backend.setWalletFile(data.filePath("wallets.json"));
        const QJsonObject answer = backend.call("validate_address", {{"address", "velm1qqqqqqqq"}}, 60000);
        QCOMPARE(answer, (QJsonObject{{"ok", true}, {"result", QJsonObject{{"valid", true}}}}));
        // It ran in the data folder, where the relative name points.
        QCOMPARE(lastRequest(knobs).value("cwd").toString(), QFileInfo(data.path()).canonicalFilePath());
        // The planted code runs only when the folder was named absolutely; the relative value
        // never reached the child's environment.
        QCOMPARE(QFileInfo::exists(marker), absolute);
    }

    void plantedPackageInStartingDirectoryIsNotRun()
    {
        // The working directory holds a velmora package whose bridge would answer "planted". The
        // real runtime must answer instead, and the package must never be imported.
        QTemporaryDir dir;
        const QString marker = plantPackage(dir);
        CwdGuard cwd(dir.path());
        VelmoraWalletBackend backend;
        const QJsonObject answer = backend.call("validate_address", {{"address", "velm1qqqqqqqq"}}, 60000);
        QCOMPARE(answer, (QJsonObject{{"ok", true}, {"result", QJsonObject{{"valid", true}}}}));
        QVERIFY(!QFileInfo::exists(marker));
    }
};

VELMORA_TEST_GUILESS_MAIN(VelmoraWalletBackendTest)
#include "VelmoraWalletBackendTest.moc"
