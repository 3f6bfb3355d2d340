#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// The stand-in runtime's test knobs for one test: while it lives, every
// runtime child appends its request to a call log and takes its faults from
// a plan, both files in a private folder. See localnet/runtime/python/velmora/_knobs.py.
class RuntimeKnobs
{
public:
    RuntimeKnobs();
    ~RuntimeKnobs();
    RuntimeKnobs(const RuntimeKnobs&) = delete;
    RuntimeKnobs& operator=(const RuntimeKnobs&) = delete;

    // Plans `fault` (e.g. {"action": "fail", "message": "..."}) for `op`
    // ("*" for any), replacing what was planned for it.
    void plan(const QString& op, const QJsonObject& fault);
    // Plans faults used in turn (the last one stays unless it carries "times").
    void planSequence(const QString& op, const QJsonArray& faults);
    void clearPlan();

    // Each entry: {"op", "request", "raw", "pythonpath", "cwd", "pid"}.
    QList<QJsonObject> calls() const;
    QList<QJsonObject> callsOf(const QString& op) const;
    QStringList ops() const;
    void clearCalls();

    QString callLogPath() const;
    QString planPath() const;

private:
    QJsonObject readPlan() const;
    void writePlan(const QJsonObject& plan);

    QTemporaryDir dir;
};
