#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One address book entry. The address is the book's key; the note may span
// several lines.
struct Contact
{
    QString label;
    QString address;
    QString note;
    QDateTime createdAt;

    QJsonObject toJson() const;
    // Takes what it finds: strings where strings are expected, "notes" as an
    // older name of "note", and the current UTC time for a missing or
    // unreadable creation time. Nothing is trimmed or checked.
    static Contact fromJson(const QJsonObject& object);
};

Q_DECLARE_METATYPE(Contact)
