#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares: a private home for the process (the parsers
// under test read settings and write files next to their input) and a way to
// hand an input to code that only reads files.
namespace FuzzSupport {

// Points HOME, the XDG folders, TMPDIR and the wallet data folder into one
// temporary folder that lives as long as the process. Call once, first.
void prepareEnvironment();

// The private folder (prepareEnvironment() must have run).
QString root();

QByteArray bytes(const uint8_t* data, size_t size);

// Writes `data` to `name` inside the private folder, replacing what was there,
// and returns the file's path.
QString writeFile(const QString& name, const QByteArray& data);

// Stops the run with a message: a property the input broke.
[[noreturn]] void fail(const char* what, const QString& details = QString());

} // namespace FuzzSupport
