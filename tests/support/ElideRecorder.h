#pragma once

#include <QHash>
#include <QProxyStyle>
#include <QStyleOptionViewItem>

// Records the elide mode each column's cells are drawn with; set it as a
// view's style and grab the view.
class ElideRecorder : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_ItemViewItem) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option))
                modes.insert(item->index.column(), item->textElideMode);
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    mutable QHash<int, Qt::TextElideMode> modes;
};
