#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// File helpers shared by the tests that plant and inspect files.
namespace TestFiles {

// Writes (replacing) a file, creating its folder; records a test failure when it cannot.
void writeBytes(const QString& path, const QByteArray& bytes, bool executable = false);
// The file's bytes, or an empty array when it cannot be read.
QByteArray readBytes(const QString& path);
QJsonObject readObject(const QString& path);
// Permission bits of the file (links followed), or -1 when it does not exist.
int modeOf(const QString& path);

// "Another user" for tests that run as root.
constexpr unsigned ForeignUid = 12345;
// Makes `path` (links followed) look open to someone else than this user:
// "foreign" gives it to ForeignUid, "group-writable" and "other-writable"
// add that write bit (the latter with the sticky bit, as a shared temporary
// folder has).
void exposeToOthers(const QString& path, const QString& how);
// A shell script that appends a line to `marker`, then runs `program` with its arguments.
QByteArray markingProgram(const QString& marker, const QString& program);

} // namespace TestFiles
