#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <optional>

// The words a status reply is reduced to, whatever the node called them.
namespace TxStatusWord {
inline const QString Pending = QStringLiteral("pending");
inline const QString Confirmed = QStringLiteral("confirmed");
inline const QString Finalized = QStringLiteral("finalized");
inline const QString Rejected = QStringLiteral("rejected");
inline const QString ReorgedOut = QStringLiteral("reorged_out");
inline const QString NotFound = QStringLiteral("not_found");
} // namespace TxStatusWord

// What one status reply of the node says about a transaction, and the
// reading of the node's head and status objects behind it. Pure: node values
// are untrusted, so every function takes any JSON and never fails.
struct TxStatusReply
{
    QString word;            // normalised; TxStatusWord, or an unknown word as the node wrote it
    qint64 blockHeight = -1; // -1 when the reply names no usable height
    QString blockHash;       // empty when the reply names none
    int confirmations = 1;   // the reply's count, at least 1
    QString failureReason;

    // Only a block with both a height and a hash counts as mined.
    bool hasBlock() const { return blockHeight >= 0 && !blockHash.isEmpty(); }

    // Heights beyond the largest integer a JSON number carries exactly are
    // not heights any chain has reached; a reply naming one names no block.
    static constexpr qint64 MaxBlockHeight = (qint64(1) << 53) - 1;

    static TxStatusReply read(const QJsonObject& reply);

    // One raw word, trimmed and lower-cased, through the word table; empty
    // for an empty word or a value that is not a string.
    static QString normalizedWord(const QJsonValue& value);
    // The reply's word: its "status", else its "state"; a pending or absent
    // word with a block hash means mined. Never empty: "not_found" at least.
    static QString normalizedStatus(const QJsonObject& reply);
    // Whether the word says the transfer is in a block already.
    static bool isMinedWord(const QString& normalized);

    static QString blockHashOf(const QJsonObject& reply);
    static qint64 blockHeightOf(const QJsonObject& reply);
    static int confirmationsOf(const QJsonObject& reply);
    static QString failureReasonOf(const QJsonObject& reply);
    // A number member: JSON numbers truncated and saturated, text in base 10
    // or after "0x" in base 16, true as 1; `fallback` when absent or unreadable.
    static qint64 intField(const QJsonObject& reply, const QString& key, qint64 fallback);

    // A head is a whole number of blocks no JSON number loses precision on.
    static constexpr qint64 MaxHeadHeight = qint64(1) << 53;

    // The "height" of a chain head object, a JSON number or decimal text; none
    // unless it is a whole number from 0 to MaxHeadHeight.
    static std::optional<qint64> headHeight(const QJsonObject& head);
    // head - block + 1, in 64 bits and without overflow.
    static qint64 confirmationCount(qint64 headHeight, qint64 blockHeight);
};
