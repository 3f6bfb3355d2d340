#pragma once

#include <QByteArrayView>
#include <QCoreApplication>
#include <QString>

// Bounds for texts that carry what others wrote (a node's error message, the
// runtime's output, a file name) on their way to people. A node or a runtime
// can send megabytes; a message box, a label or an `error` signal gets at most
// MaxShownBytes of UTF-8 of it, and the debug log a short excerpt per line.
//
// The bound is applied to the text as it is shown: a text built from others
// (a fixed sentence around a runtime's message) is cut as a whole, and raw
// bytes are decoded before the cut is decided.
class BoundedText
{
    Q_DECLARE_TR_FUNCTIONS(BoundedText)

public:
    // The most a shown text holds, in bytes of UTF-8, its cut marker included.
    static constexpr qsizetype MaxShownBytes = 4096;
    // The characters a log line keeps of a longer text.
    static constexpr qsizetype MaxLoggedChars = 300;

    // `text` as it is when its UTF-8 fits in MaxShownBytes, else its start,
    // cut between characters and marked "[cut at 4 KiB]", in that size in all.
    static QString shown(const QString& text);
    // shown() of `utf8` decoded; only as much of it is decoded as the
    // decision needs, so megabytes of output cost no copy of their size.
    static QString shownUtf8(QByteArrayView utf8);

    // `text` as it is when it has at most MaxLoggedChars characters, else its
    // first MaxLoggedChars characters and its whole size in bytes of UTF-8.
    static QString logged(const QString& text);
    // logged() of `utf8` decoded, the same excerpt and the same size; the
    // size is counted in one pass over the bytes, without decoding them.
    static QString loggedUtf8(QByteArrayView utf8);
};
