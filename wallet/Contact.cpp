/*
 * Converts one contact to and from the JSON object used in contact files. toJson writes all four
 * fields, with the creation time as UTC ISO text or an empty string when it is unset. fromJson
 * reads leniently through stringOrEmpty, so a field of the wrong type becomes empty rather than
 * failing the whole contact.
 */
#include "wallet/Contact.h"

#include <QJsonValue>

namespace {

// A missing key, or a number, array or null under it, yields an empty string rather than its text
// form.
QString stringOrEmpty(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

QJsonObject Contact::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("label"), label);
    object.insert(QStringLiteral("address"), address);
    object.insert(QStringLiteral("note"), note);
    // Files carry UTC; a time read with an offset is written as the same
    // instant in UTC.
    object.insert(QStringLiteral("created_at"),
                  createdAt.isValid() ? createdAt.toUTC().toString(Qt::ISODate) : QString());
    return object;
}

Contact Contact::fromJson(const QJsonObject& object)
{
    Contact contact;
    contact.label = stringOrEmpty(object, QStringLiteral("label"));
    contact.address = stringOrEmpty(object, QStringLiteral("address"));
    const QJsonValue note = object.value(QStringLiteral("note"));
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    // A string "note" wins over "notes"; a non-string note falls back, so {"note": 5, "notes":
    // "x"} gives "x".
    if (note.isString())
        contact.note = note.toString();
    else if (notes.isString())
        contact.note = notes.toString();

    const QJsonValue created = object.value(QStringLiteral("created_at"));
    if (created.isString())
        contact.createdAt = QDateTime::fromString(created.toString(), Qt::ISODate);
    // The empty string toJson writes for an unset time reads back as now, so fromJson always
    // returns a valid createdAt.
    if (!contact.createdAt.isValid())
        contact.createdAt = QDateTime::currentDateTimeUtc();
    return contact;
}
