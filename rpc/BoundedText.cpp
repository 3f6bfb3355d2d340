#include "rpc/BoundedText.h"

#include <QStringView>

namespace {

// A byte-order mark at the start of UTF-8 is dropped by the decoder.
constexpr qsizetype kByteOrderMarkBytes = 3;
// The longest UTF-8 sequence of one character.
constexpr qsizetype kMaxCharBytes = 4;

qsizetype utf8Size(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3; // a lone surrogate is written as a replacement mark
        }
    }
    return bytes;
}

// The first `count` characters, without splitting a surrogate pair.
QString firstChars(const QString& text, qsizetype count)
{
    if (count < text.size() && count > 0 && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

bool isContinuationByte(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

// The size in UTF-8 of the text `utf8` decodes to, which is the size logged()
// reports for that text: a leading byte-order mark drops out and each invalid
// byte becomes a three-byte mark. Decoded a slice at a time, so a megabyte of
// output costs no copy of its size. A slice ends before a character's first
// byte, or inside a run of more than three continuation bytes, where none of
// them belongs to a character: either way each slice decodes as it would
// within the whole.
qsizetype decodedUtf8Size(QByteArrayView utf8)
{
    constexpr qsizetype kSliceBytes = 64 * 1024;
    static const QByteArray byteOrderMark("\xef\xbb\xbf");
    qsizetype bytes = 0;
    for (qsizetype from = 0; from < utf8.size();) {
        qsizetype to = qMin(utf8.size(), from + kSliceBytes);
        if (to < utf8.size()) {
            qsizetype start = to;
            while (to - start < kMaxCharBytes - 1 && isContinuationByte(utf8.at(start)))
                --start;
            if (!isContinuationByte(utf8.at(start)))
                to = start;
        }
        const QByteArrayView slice = utf8.sliced(from, to - from);
        bytes += utf8Size(QString::fromUtf8(slice));
        // The decoder drops a mark at the start of every slice; only the
        // first one is at the start of the text.
        if (from > 0 && slice.startsWith(byteOrderMark))
            bytes += kByteOrderMarkBytes;
        from = to;
    }
    return bytes;
}

// One pass over the pattern: a "%1" in the kept text stays as it is.
QString excerpt(const QString& start, qsizetype bytes)
{
    return QStringLiteral("%1 [... %2 bytes]").arg(start, QString::number(bytes));
}

} // namespace

QString BoundedText::shown(const QString& text)
{
    // One UTF-16 unit is at most three bytes of UTF-8: short texts fit
    // without encoding them.
    if (text.size() * 3 <= MaxShownBytes)
        return text;
    // Each unit is at least one byte, so the first MaxShownBytes units hold
    // at least as much as a shown text can, and a megabyte is never encoded whole.
    const QByteArray utf8 = QStringView(text).left(MaxShownBytes).toUtf8();
    if (text.size() <= MaxShownBytes && utf8.size() <= MaxShownBytes)
        return text;
    const QString marked = tr("%1\n[cut at 4 KiB]");
    qsizetype cut = MaxShownBytes - marked.arg(QString()).toUtf8().size();
    // A character cut in two would end the text in a replacement mark.
    while (cut > 0 && (uchar(utf8.at(cut)) & 0xC0) == 0x80)
        --cut;
    return marked.arg(QString::fromUtf8(utf8.left(cut)));
}

QString BoundedText::shownUtf8(QByteArrayView utf8)
{
    // Decoding drops a leading byte-order mark and writes each invalid byte
    // as a three-byte mark, so the text shown can be shorter or longer than
    // the bytes. A window this much longer than a shown text decodes to more
    // than one whenever the bytes go on past it, so the cut is decided on the
    // text, never on the bytes.
    const qsizetype window = MaxShownBytes + kByteOrderMarkBytes + kMaxCharBytes;
    return shown(QString::fromUtf8(utf8.first(qMin(utf8.size(), window))));
}

QString BoundedText::logged(const QString& text)
{
    if (text.size() <= MaxLoggedChars)
        return text;
    return excerpt(firstChars(text, MaxLoggedChars), utf8Size(text));
}

QString BoundedText::loggedUtf8(QByteArrayView utf8)
{
    const qsizetype window = MaxLoggedChars * kMaxCharBytes + kByteOrderMarkBytes + kMaxCharBytes;
    const QString start = QString::fromUtf8(utf8.first(qMin(utf8.size(), window)));
    if (utf8.size() <= window && start.size() <= MaxLoggedChars)
        return start;
    return excerpt(firstChars(start, MaxLoggedChars), decodedUtf8Size(utf8));
}
