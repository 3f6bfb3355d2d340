#pragma once

#include <QComboBox>
#include <QObject>
#include <QString>
#include <QStringList>

// The child of `parent` of type T named `name`. A missing one ends the
// program with both names: every step after would only crash on the null
// pointer.
template <class T> T* childNamed(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s named %s in %s", T::staticMetaObject.className(), name,
               parent.metaObject()->className());
    return found;
}

template <class T> T* childNamed(const QObject* parent, const char* name)
{
    return childNamed<T>(*parent, name);
}

// The texts of a combo box's items, in order.
inline QStringList comboTexts(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}
