// Typing a 57-character address into the send tab's recipient field at one
// key per 15 ms, then letting it settle, with the stand-in runtime and an
// in-process local node. The floor is the same keystrokes into a plain
// QLineEdit in the same run. The GUI thread's stalls are measured as the
// lateness of a 1 ms timer; the runtime processes started are counted from
// the stand-in's call log.

#include "localnet/LocalNode.h"
#include "rpc/FeeEstimator.h"
#include "rpc/VelmoraRpcClient.h"
#include "transfers/SendWidget.h"
#include "wallet/VelmoraWalletBackend.h"
#include "wallet/WalletEngine.h"

#include "VelmoraBuildConfig.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

#include "bench/BenchSupport.h"

using bench::check;
using bench::median;

namespace {

constexpr int Rounds = 5;
constexpr int KeyIntervalMs = 15;
constexpr int SettleMs = 1500;
const QString Alphabet = QStringLiteral("qpzry9x8gf2tvdw0s3jn54khce6mua7l");

// A distinct 57-character address per round, so no round reuses an answer.
QString addressFor(int round)
{
    QString address = QStringLiteral("velm1");
    for (int i = 0; address.size() < 57; ++i)
        address += Alphabet.at((i * 7 + round * 13 + 3) % Alphabet.size());
    return address;
}

struct Stalls
{
    double typing = 0; // longest lateness of the 1 ms timer while keys arrive
    double settle = 0; // the same after the last key, until the round ends
};

// Types `text` into `edit` one key per 15 ms from a timer, then waits; a
// 1 ms timer records how late each of its ticks came.
Stalls typeInto(QLineEdit* edit, const QString& text)
{
    Stalls stalls;
    QElapsedTimer clock;
    bool typing = true;
    qint64 lastTick = -1;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0) {
            const double late = qMax(0.0, (now - lastTick) / 1e6 - 1.0);
            double& worst = typing ? stalls.typing : stalls.settle;
            worst = qMax(worst, late);
        }
        lastTick = now;
    });

    int next = 0;
    QTimer keys;
    keys.setTimerType(Qt::PreciseTimer);
    keys.setInterval(KeyIntervalMs);
    QEventLoop loop;
    QObject::connect(&keys, &QTimer::timeout, [&] {
        if (next >= text.size()) {
            keys.stop();
            typing = false;
            QTimer::singleShot(SettleMs, &loop, &QEventLoop::quit);
            return;
        }
        const QString key = text.mid(next++, 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, key);
        QApplication::sendEvent(edit, &press);
        QApplication::sendEvent(edit, &release);
    });
    edit->setFocus();
    clock.start();
    probe.start();
    keys.start();
    loop.exec();
    probe.stop();
    return stalls;
}

int callLogLines(const QString& path)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return int(log.readAll().count('\n'));
}

void waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char** argv)
{
    // A private home, settings and data folder before anything reads them.
    QTemporaryDir home;
    check(home.isValid(), "a temporary home");
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "VELMORA_WALLET_DATA_DIR"}) {
        const QString dir = QDir(home.path()).filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        qputenv(name, dir.toUtf8());
    }
    if (qEnvironmentVariableIsEmpty("VELMORA_REPO_ROOT"))
        qputenv("VELMORA_REPO_ROOT", QByteArray(VELMORA_SOURCE_DIR) + "/localnet/runtime");
    qunsetenv("VELMORA_RUNTIME_FAULT_PLAN");
    const QString callLog = QDir(home.path()).filePath(QStringLiteral("runtime-calls.jsonl"));
    qputenv("VELMORA_RUNTIME_CALL_LOG", callLog.toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("VelmoraWalletBench"));
    if (qEnvironmentVariableIsEmpty("VELMORA_WALLET_PYTHON")) {
        const QString python = VelmoraWalletBackend::findPythonInterpreter();
        check(!python.isEmpty(), "an interpreter");
        qputenv("VELMORA_WALLET_PYTHON", python.toUtf8());
    }

    LocalNode node;
    check(node.listen(), "the local node listens");
    node.setMinGasPrice(5);
    VelmoraRpcClient client;
    client.setEndpoint(node.url());
    WalletEngine engine(&client);
    engine.setRpcEndpoint(node.url());
    check(engine.openWallet(QDir(home.path()).filePath(QStringLiteral("wallets.json"))), "the store opens");
    const WalletAccount account = engine.createAccount(QStringLiteral("Bench"), 4099);
    check(!account.accountId.isEmpty(), "an account");
    node.setBalance(account.address, 10ULL * 1000000000ULL);
    engine.refreshBalances();
    waitFor([&] { return engine.getBalance(account.address).amount > 0; }, 10000);

    SendWidget send(&engine, &client, nullptr, nullptr, nullptr);
    send.resize(960, 680);
    send.show();
    auto* recipient = send.findChild<QLineEdit*>(QStringLiteral("recipientEdit"));
    auto* estimator = send.findChild<FeeEstimator*>();
    check(recipient && estimator, "the send tab's parts");
    // The tab's first fee read, once the event loop runs.
    waitFor([&] { return node.requestCount(QStringLiteral("chain.getParams")) > 0; }, 10000);
    waitFor([] { return false; }, 200);

    QWidget plainWindow;
    auto* plain = new QLineEdit(&plainWindow);
    plainWindow.resize(960, 680);
    plain->setMinimumWidth(420);
    plainWindow.show();

    std::vector<double> projectTyping, projectSettle, floorTyping, floorSettle;
    int mostProcesses = 0;
    for (int round = 0; round < Rounds + 1; ++round) {
        const QString address = addressFor(round);
        plainWindow.activateWindow();
        plain->clear();
        const Stalls f = typeInto(plain, address);

        send.activateWindow();
        recipient->clear();
        const int before = callLogLines(callLog);
        const Stalls p = typeInto(recipient, address);
        const int processes = callLogLines(callLog) - before;
        check(recipient->text() == address, "the typed address arrived whole");
        if (round == 0)
            continue; // warm-up
        mostProcesses = qMax(mostProcesses, processes);
        projectTyping.push_back(p.typing);
        projectSettle.push_back(p.settle);
        floorTyping.push_back(f.typing);
        floorSettle.push_back(f.settle);
    }

    const double pt = median(projectTyping), ft = median(floorTyping);
    std::printf("longest stall while typing: project %.2f ms, floor %.2f ms (median of %d rounds, 57 keys at "
                "%d ms)\n",
                pt, ft, Rounds, KeyIntervalMs);
    std::printf(
        "longest stall while settling: project %.2f ms, floor %.2f ms (the runtime check runs here)\n",
        median(projectSettle), median(floorSettle));
    // The floor's stalls are a fraction of a millisecond; below one timer
    // period the ratio would only measure scheduler noise.
    const bench::Figure typing{"longest stall while typing (floor held at 1 ms at least)", pt, qMax(ft, 1.0), 3,
                               Rounds};
    // One runtime start per typed address: the check waits for the text to settle.
    const bench::Figure processes{"runtime processes per typed address, most of any round", double(mostProcesses),
                                  1, 1, Rounds, "processes"};
    bench::print(typing);
    bench::print(processes);
    bench::printWorst({typing, processes});
    return 0;
}
