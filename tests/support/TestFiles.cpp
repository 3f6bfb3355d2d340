/*
 * File helpers for tests. Writing and permission changes report problems through QTest macros,
 * which record the failure and return from the helper. modeOf and exposeToOthers call stat, chmod
 * and chown directly, so they work with all twelve mode bits, setuid, setgid and sticky included.
 */
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace TestFiles {

void writeBytes(const QString& path, const QByteArray& bytes, bool executable)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    // A short write is a failure: the count written must equal the whole array.
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    if (executable)
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readObject(const QString& path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits. For example, a regular file with st_mode 0100644 gives 0644, which is 420.
    return int(st.st_mode & 07777);
}

void exposeToOthers(const QString& path, const QString& how)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    QVERIFY2(::stat(name.constData(), &st) == 0, qPrintable(path));
    const mode_t mode = st.st_mode & 07777;
    if (how == QLatin1String("foreign"))
        QVERIFY(::chown(name.constData(), ForeignUid, ForeignUid) == 0);
    else if (how == QLatin1String("group-writable"))
        QVERIFY(::chmod(name.constData(), mode | S_IWGRP) == 0);
    else if (how == QLatin1String("other-writable"))
        QVERIFY(::chmod(name.constData(), mode | S_IWOTH | S_ISVTX) == 0);
    else
        QFAIL(qPrintable(QStringLiteral("unknown exposure %1").arg(how)));
}

QByteArray markingProgram(const QString& marker, const QString& program)
{
    // Both paths are single-quoted so that spaces in them are taken literally. exec replaces the
    // shell, so the program runs in the script's process and its exit code is the script's.
    return "#!/bin/sh\necho ran >> '" + QFile::encodeName(marker) + "'\nexec '" + QFile::encodeName(program)
           + "' \"$@\"\n";
}

} // namespace TestFiles
