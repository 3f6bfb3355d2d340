#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtGlobal>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir>& folder()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

// The private folder goes when the process ends normally; libFuzzer ends with
// exit(), which runs this.
void removeFolder()
{
    folder().reset();
}

// The parsers log every rejected input; at thousands of inputs a second that
// would be all the run does. Critical and fatal messages still show.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg)
        return;
    std::fprintf(stderr, "%s (%s:%d)\n", message.toLocal8Bit().constData(), context.file ? context.file : "?",
                 context.line);
}

} // namespace

namespace FuzzSupport {

QString answeringInterpreter(const QString& name)
{
    const QString answer = writeFile(QStringLiteral("answer"), QByteArray());
    qputenv("VELMORA_FUZZ_ANSWER", answer.toUtf8());
    const QString script = writeFile(name, "#!/bin/sh\nexec cat \"$VELMORA_FUZZ_ANSWER\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

void setAnswer(const QByteArray& answer)
{
    writeFile(QStringLiteral("answer"), answer);
}

void walkJson(const QJsonValue& value, int maxDepth, const std::function<void(const QJsonValue&)>& visit)
{
    visit(value);
    if (maxDepth <= 0)
        return;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            walkJson(it.value(), maxDepth - 1, visit);
    } else if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            walkJson(item, maxDepth - 1, visit);
    }
}

void prepareEnvironment()
{
    if (folder())
        return;
    // The parsers save through files that are synced to disk; in memory a sync
    // costs nothing, on a shared disk it would cost most of every input.
    const QString memory = QStringLiteral("/dev/shm");
    const QFileInfo shm(memory);
    const QString base = shm.isDir() && shm.isWritable() ? memory : QDir::tempPath();
    folder() = std::make_unique<QTemporaryDir>(base + QStringLiteral("/velmora-fuzz-XXXXXX"));
    if (!folder()->isValid())
        fail("cannot create the private folder");
    std::atexit(removeFolder);
    if (qEnvironmentVariableIsEmpty("VELMORA_FUZZ_VERBOSE"))
        qInstallMessageHandler(quietHandler);
    const QString home = folder()->path();
    for (const char* name : {"home", "config", "data", "cache", "tmp", "walletdata"})
        QDir(home).mkpath(QString::fromLatin1(name));
    const auto set = [&home](const char* variable, const char* sub) {
        qputenv(variable, QDir(home).filePath(QString::fromLatin1(sub)).toUtf8());
    };
    set("HOME", "home");
    set("XDG_CONFIG_HOME", "config");
    set("XDG_DATA_HOME", "data");
    set("XDG_CACHE_HOME", "cache");
    set("TMPDIR", "tmp");
    set("VELMORA_WALLET_DATA_DIR", "walletdata");
}

QString root()
{
    return folder() ? folder()->path() : QString();
}

QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

QString writeFile(const QString& name, const QByteArray& data)
{
    const QString path = QDir(root()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        fail("cannot write the input file", path);
    file.close();
    return path;
}

void fail(const char* what, const QString& details)
{
    std::fprintf(stderr, "fuzz property broken: %s\n%s\n", what, details.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

} // namespace FuzzSupport
