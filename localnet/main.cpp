#include "localnet/LocalNode.h"
#include "localnet/LocalPool.h"

#include "VelmoraBuildConfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>
#include <QUrl>

#include <limits>

namespace {

// Scale for the default starting balance: 1000 times this gives 1000000000000 base units.
constexpr quint64 kBaseUnitsPerVlm = 1000000000ULL;

// Accepts only text that converts in base 10, is at most max and does not start with '+'; on
// failure *out is left untouched and the caller exits.
bool readNumber(const QString& text, quint64 max, quint64* out)
{
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 10);
    if (!ok || value > max || text.startsWith(QLatin1Char('+')))
        return false;
    *out = value;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-localnet"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local stand-in for the hosted Velmora node, on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free one)."),
                                        QStringLiteral("port"), QString::number(VELMORA_RPC_PORT));
    // The default is a plain count of base units, so it is parsed with the full quint64 range
    // below.
    const QCommandLineOption balanceOption(
        QStringLiteral("starting-balance"),
        QStringLiteral("Base units held by an address the node has not seen."), QStringLiteral("base-units"),
        QString::number(1000 * kBaseUnitsPerVlm));
    const QCommandLineOption intervalOption(
        QStringLiteral("block-interval-ms"),
        QStringLiteral("Milliseconds between blocks (0: only localnet.advanceBlocks)."), QStringLiteral("ms"),
        QStringLiteral("2000"));
    const QCommandLineOption latencyOption(
        QStringLiteral("latency-ms"),
        QStringLiteral("Milliseconds every answer waits, as across a network to a hosted node (0: none)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    // Defaults to the port in the configured pool URL, or 18546 when that URL names none.
    const QCommandLineOption poolPortOption(
        QStringLiteral("pool-port"), QStringLiteral("Port of the mining pool's statistics service (0: any free one)."),
        QStringLiteral("port"), QString::number(QUrl(QStringLiteral(VELMORA_POOL_BASE_URL)).port(18546)));
    parser.addOption(portOption);
    parser.addOption(poolPortOption);
    parser.addOption(balanceOption);
    parser.addOption(intervalOption);
    parser.addOption(latencyOption);
    // process() ends the program itself on --help or on an unknown option, so the checks below
    // only ever see parsed values.
    parser.process(app);

    QTextStream err(stderr);
    quint64 port = 0;
    quint64 poolPort = 0;
    quint64 startingBalance = 0;
    quint64 interval = 0;
    quint64 latency = 0;
    // The 65535 bound keeps the quint16 casts at the listen calls from truncating; 0 passes
    // through and lets the server choose a free port.
    if (!readNumber(parser.value(portOption), 65535, &port)) {
        err << "velmora-localnet: --port must be 0 to 65535\n";
        return 2;
    }
    if (!readNumber(parser.value(poolPortOption), 65535, &poolPort)) {
        err << "velmora-localnet: --pool-port must be 0 to 65535\n";
        return 2;
    }
    if (!readNumber(parser.value(balanceOption), std::numeric_limits<quint64>::max(), &startingBalance)) {
        err << "velmora-localnet: --starting-balance must be a non-negative integer\n";
        return 2;
    }
    // 24 * 3600 * 1000 = 86400000 ms, one day; this and the latency bound keep the int casts below
    // in range.
    if (!readNumber(parser.value(intervalOption), 24ULL * 3600 * 1000, &interval)) {
        err << "velmora-localnet: --block-interval-ms must be 0 to 86400000\n";
        return 2;
    }

    if (!readNumber(parser.value(latencyOption), 60000, &latency)) {
        err << "velmora-localnet: --latency-ms must be 0 to 60000\n";
        return 2;
    }

    LocalNode node;
    node.setLatency(int(latency));
    node.setStartingBalance(startingBalance);
    node.setBlockInterval(int(interval));
    // The wallet polls for as long as it runs; nobody reads old entries here.
    node.setRequestLogLimit(1000);
    // The node is bound before the pool is built, so a node failure returns without starting the
    // pool.
    if (!node.listen(quint16(port))) {
        err << "velmora-localnet: cannot listen on 127.0.0.1:" << port << ": " << node.errorString() << "\n";
        return 1;
    }

    // A small pool that keeps moving, so the mining dashboard has something to show.
    LocalPool pool;
    pool.setRequestLogLimit(1000);
    pool.setPoolHashrate(48250000.0);
    pool.setAccounting(1284, 3912450, 2568000000000LL, 37);
    pool.setMiners(QJsonArray{
        QJsonObject{{"address", "velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l"}, {"worker_id", "rig-01"},
                    {"hashrate_1h", 1250000.0}, {"hashrate_15m", 1310000.0}},
        QJsonObject{{"address", "velm1xq7w4a0n5c8d2e6f9g3h0j4k7l1m5p8r"}, {"worker_id", "rig-02"},
                    {"hashrate_1h", 0.0}, {"hashrate_15m", 840000.0}},
    });
    pool.setUvoStats(212, 57, 18344);
    pool.setTrainingPools(QJsonArray{QJsonObject{{"pool_id", "uvo-local-1"}, {"model", "velmora-small"}}});
    pool.setActivityInterval(3000);
    if (!pool.listen(quint16(poolPort))) {
        err << "velmora-localnet: cannot listen on 127.0.0.1:" << poolPort << ": " << pool.errorString() << "\n";
        return 1;
    }

    QTextStream out(stdout);
    // Qt::endl flushes, so both URLs reach stdout before app.exec() blocks.
    out << "velmora-localnet listening on " << node.url() << Qt::endl;
    out << "velmora-localnet pool listening on " << pool.url() << Qt::endl;
    return app.exec();
}
