#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every Qt log line while it lives, with its level, so a test can say
// exactly which warnings, critical lines and debug lines an operation wrote.
// Only one capture may be active at a time; the previous handler comes back
// when it is destroyed.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Line> lines() const;
    // The texts of one level, in order.
    QStringList texts(QtMsgType type) const;
    // Warnings and critical lines, each prefixed "W: " or "C: ", for one comparison.
    QStringList problems() const;
    // Every line of every level, one a line: for what must never be written at all.
    QString allText() const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    QtMessageHandler previous = nullptr;
};
