/*
 * Drives a runtime's test knobs through two files kept in a private temporary folder. The
 * constructor points two environment variables at a call log and a fault plan, and the destructor
 * removes them, so only processes started while the object lives see them. The plan is one JSON
 * object keyed by operation. Each change reads the whole file, replaces one key and rewrites the
 * file compactly. The call log is read back as one JSON object per non-blank line, in file order.
 * Either file can be removed to start over.
 */
#include "RuntimeKnobs.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

RuntimeKnobs::RuntimeKnobs()
{
    // Only the paths are set here; neither file is created by the constructor.
    qputenv("VELMORA_RUNTIME_CALL_LOG", callLogPath().toUtf8());
    qputenv("VELMORA_RUNTIME_FAULT_PLAN", planPath().toUtf8());
}

RuntimeKnobs::~RuntimeKnobs()
{
    qunsetenv("VELMORA_RUNTIME_CALL_LOG");
    qunsetenv("VELMORA_RUNTIME_FAULT_PLAN");
}

QString RuntimeKnobs::callLogPath() const
{
    return QDir(dir.path()).filePath(QStringLiteral("calls.jsonl"));
}

QString RuntimeKnobs::planPath() const
{
    return QDir(dir.path()).filePath(QStringLiteral("plan.json"));
}

QJsonObject RuntimeKnobs::readPlan() const
{
    QFile file(planPath());
    // A missing or unparsable plan reads as an empty object, so the first plan() call starts from
    // nothing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void RuntimeKnobs::writePlan(const QJsonObject& plan)
{
    QFile file(planPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        QTest::qFail("cannot write the runtime fault plan", __FILE__, __LINE__);
    file.write(QJsonDocument(plan).toJson(QJsonDocument::Compact));
}

void RuntimeKnobs::plan(const QString& op, const QJsonObject& fault)
{
    QJsonObject current = readPlan();
    current.insert(op, fault);
    writePlan(current);
}

void RuntimeKnobs::planSequence(const QString& op, const QJsonArray& faults)
{
    QJsonObject current = readPlan();
    current.insert(op, faults);
    writePlan(current);
}

void RuntimeKnobs::clearPlan()
{
    QFile::remove(planPath());
}

QList<QJsonObject> RuntimeKnobs::calls() const
{
    QList<QJsonObject> entries;
    QFile file(callLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // Blank lines are skipped, such as the empty piece after the final newline. A line that is not
    // a JSON object still adds an entry, an empty one.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.trimmed().isEmpty())
            entries << QJsonDocument::fromJson(line).object();
    }
    return entries;
}

QList<QJsonObject> RuntimeKnobs::callsOf(const QString& op) const
{
    QList<QJsonObject> matching;
    for (const QJsonObject& entry : calls()) {
        if (entry.value(QStringLiteral("op")).toString() == op)
            matching << entry;
    }
    return matching;
}

QStringList RuntimeKnobs::ops() const
{
    QStringList names;
    for (const QJsonObject& entry : calls())
        names << entry.value(QStringLiteral("op")).toString();
    return names;
}

void RuntimeKnobs::clearCalls()
{
    QFile::remove(callLogPath());
}
