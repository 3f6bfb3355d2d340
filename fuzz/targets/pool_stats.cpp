// Replies of the mining pool's statistics service (mining status, miners, UVO
// statistics, training pools) as the dashboard reads them, and the card
// numbers drawn from what was read.
#include "FuzzSupport.h"
#include "mining/MiningStatFormat.h"
#include "mining/PoolStatsClient.h"

#include <cmath>

namespace {

// Every figure a card is given is a finite number, and a card started at 0
// lands on it.
void checkCard(double value)
{
    if (!std::isfinite(value))
        FuzzSupport::fail("a card is given a figure that is not finite", QString::number(value));
    MiningStatFormat::fmtCompact(value);
    MiningStatFormat::fmtVlm(value);
    MiningStatFormat::fmtHashrate(value);
    double shown = 0;
    for (int tick = 0; tick < 5000 && shown != value; ++tick)
        shown = MiningStatFormat::easeStep(shown, value);
    if (shown != value)
        FuzzSupport::fail("a card never lands on its value", QString::number(value, 'g', 17));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<QJsonDocument> document = PoolStatsClient::documentFromBody(FuzzSupport::bytes(data, size));
    if (!document)
        return 0;
    const PoolMiningStatus status = PoolStatsClient::miningStatusFrom(*document);
    for (double value : {status.poolHashrate, status.acceptedBlocks, status.acceptedShares, status.paidOutVlm})
        checkCard(value);
    if (status.workersWithBalance)
        checkCard(*status.workersWithBalance);

    const PoolMiners miners = PoolStatsClient::minersFrom(*document);
    if (miners.entries.size() > miners.itemCount)
        FuzzSupport::fail("more miner entries than items");
    for (const PoolMinerEntry& entry : miners.entries) {
        checkCard(entry.hashrate);
        PoolStatsClient::ownHashrate(miners, entry.address);
        PoolStatsClient::ownHashrate(miners, entry.workerId);
    }
    if (PoolStatsClient::ownHashrate(miners, QString()) != 0)
        FuzzSupport::fail("an empty mining address matched a miner");

    const PoolUvoStats uvo = PoolStatsClient::uvoStatsFrom(*document);
    for (double value : {uvo.contributors, uvo.trainingRuns, uvo.verifiedJobs})
        checkCard(value);

    const QString poolId = PoolStatsClient::trainingPoolIdFrom(*document);
    if (!poolId.isEmpty() && !PoolStatsClient::acceptablePoolId(poolId))
        FuzzSupport::fail("a training pool id the dashboard itself refuses", poolId);
    return 0;
}
