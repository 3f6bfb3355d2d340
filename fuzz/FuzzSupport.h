#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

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

// A stand-in interpreter for code that runs a child process and reads its
// standard output: an executable script `name` in the private folder that
// prints what the last setAnswer() stored, whatever it is asked. Returns its path.
QString answeringInterpreter(const QString& name);
void setAnswer(const QByteArray& answer);

// Calls `visit` on `value` and on every value nested in it, objects and
// arrays `maxDepth` levels deep at the most: the parsers under test take
// their piece of a reply wherever an answer puts it.
void walkJson(const QJsonValue& value, int maxDepth, const std::function<void(const QJsonValue&)>& visit);

// Stops the run with a message: a property the input broke.
[[noreturn]] void fail(const char* what, const QString& details = QString());

} // namespace FuzzSupport
