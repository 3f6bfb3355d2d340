#include "rpc/BoundedText.h"

#include <QStringView>

#include <cstring>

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

bool isContinuationByte(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// How many bytes the character at the start of `bytes` (`size` of them, at
// least one) takes, or 0 when they start none and the decoder writes a
// replacement mark for the first byte alone. These are the ranges of
// well-formed UTF-8 that the decoder keeps to: an overlong form, a surrogate,
// a value past U+10FFFF or an unfinished sequence is no character.
qsizetype characterBytes(const uchar* bytes, qsizetype size)
{
    const uchar lead = bytes[0];
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2 || lead > 0xF4)
        return 0;
    const qsizetype length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // What the second byte may be.
    const uchar low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const uchar high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (size < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (!isContinuationByte(bytes[i]))
            return 0;
    }
    return length;
}

// The size in UTF-8 of the text `utf8` decodes to, which is the size logged()
// reports for that text: a leading byte-order mark drops out, a character
// keeps its bytes and each byte that starts none becomes a three-byte mark.
// Counted in one pass over the bytes, without decoding them: output may be
// tens of megabytes, most of it plain ASCII.
qsizetype decodedUtf8Size(QByteArrayView utf8)
{
    constexpr quint64 kHighBits = 0x8080808080808080ULL;
    constexpr qsizetype kReplacementBytes = 3;
    const auto* const bytes = reinterpret_cast<const uchar*>(utf8.data());
    const qsizetype size = utf8.size();
    qsizetype at = utf8.startsWith("\xef\xbb\xbf") ? kByteOrderMarkBytes : 0;
    qsizetype decoded = 0;
    while (at < size) {
        // Plain ASCII is taken 32 bytes at a time, as fast as the bytes are read.
        quint64 words[4];
        if (size - at >= qsizetype(sizeof words)) {
            std::memcpy(words, bytes + at, sizeof words);
            if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0) {
                at += sizeof words;
                decoded += sizeof words;
                continue;
            }
        }
        const qsizetype length = characterBytes(bytes + at, size - at);
        decoded += length > 0 ? length : kReplacementBytes;
        at += length > 0 ? length : 1;
    }
    return decoded;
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
