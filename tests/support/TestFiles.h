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

} // namespace TestFiles
