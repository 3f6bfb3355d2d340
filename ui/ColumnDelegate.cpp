/*
 * Pairs a fixed label width, measured in average characters, with a delegate that applies a
 * column's own elide mode and caps the width its size hint asks for.
 */
#include "ui/ColumnDelegate.h"

#include <QFontMetrics>
#include <QString>

int ColumnDelegate::labelWidth(const QFontMetrics& metrics)
{
    // For example, with LabelChars at 28 and an average character width of 7 pixels, the cap is
    // 196 pixels.
    return metrics.averageCharWidth() * LabelChars;
}

QString ColumnDelegate::cutLabel(const QString& label, const QFontMetrics& metrics)
{
    return metrics.elidedText(label, Qt::ElideRight, labelWidth(metrics));
}

ColumnDelegate::ColumnDelegate(Qt::TextElideMode mode, int maxWidth, QObject* parent)
    : QStyledItemDelegate(parent), mode(mode), maxWidth(maxWidth)
{
}

QSize ColumnDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A maxWidth of zero or less leaves the base hint untouched, so the column is uncapped.
    if (maxWidth > 0)
        size.setWidth(qMin(size.width(), maxWidth));
    return size;
}

void ColumnDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Applied after the base call, so this column's mode replaces whatever elide mode the option
    // carried.
    option->textElideMode = mode;
}
