#pragma once

#include <QStyledItemDelegate>

class QFontMetrics;
class QString;

// Draws a column's cells with its own elide mode and, with a cap, asks for no
// more width than the cap, so a column sized to its contents stops there.
//
// Account labels are capped at one width wherever a line shows one beside
// an address, so a long label cannot push the address out of sight.
class ColumnDelegate : public QStyledItemDelegate
{
public:
    // The widest a label is shown, in average characters; a longer one ends
    // in "…" and reads whole in its tooltip.
    static constexpr int LabelChars = 28;

    // The label cap in pixels of `metrics`.
    static int labelWidth(const QFontMetrics& metrics);
    // `label` as it fits in labelWidth: whole, or cut at the end with "…".
    static QString cutLabel(const QString& label, const QFontMetrics& metrics);

    ColumnDelegate(Qt::TextElideMode mode, int maxWidth, QObject* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    Qt::TextElideMode mode;
    int maxWidth;
};
