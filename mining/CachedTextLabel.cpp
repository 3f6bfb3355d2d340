/*
 * Keeps a device-pixel image of the label's text and paints the window's exposed part from it.
 * changeEvent and resizeEvent drop the image on changes that alter the look. paintEvent rebuilds
 * it when it is empty or when its size, pixel ratio, text, alignment or margin no longer match
 * what was drawn, and then copies only the requested rectangle.
 */
#include "mining/CachedTextLabel.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

CachedTextLabel::CachedTextLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void CachedTextLabel::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ContentsRectChange:
        // An empty pixmap makes the next paintEvent redraw. The event still goes on to QLabel
        // below.
        cache = QPixmap();
        break;
    default:
        break;
    }
    QLabel::changeEvent(event);
}

void CachedTextLabel::resizeEvent(QResizeEvent* event)
{
    cache = QPixmap();
    QLabel::resizeEvent(event);
}

void CachedTextLabel::paintEvent(QPaintEvent* event)
{
    const qreal dpr = devicePixelRatioF();
    // The image size is in device pixels and is at least 1x1, so a zero-sized widget still gets a
    // valid pixmap. For example, 100x20 at ratio 1.5 gives 150x30.
    const QSize physical(qMax(1, qRound(width() * dpr)), qMax(1, qRound(height() * dpr)));
    // The setters of text, alignment and margin send no event: their changes are noticed here.
    if (cache.isNull() || cache.size() != physical || cache.devicePixelRatio() != dpr || cachedText != text() ||
        cachedAlignment != alignment() || cachedMargin != margin()) {
        cache = QPixmap(physical);
        // With the ratio set, the painter works in logical coordinates, so the text is laid out as
        // on an unscaled label.
        cache.setDevicePixelRatio(dpr);
        // The transparent fill lets whatever is painted beneath the label show around the glyphs.
        cache.fill(Qt::transparent);
        cachedText = text();
        cachedAlignment = alignment();
        cachedMargin = margin();
        QPainter painter(&cache);
        painter.setFont(font());
        // As the label places plain text: the contents less the margin, no frame or indent here.
        QRect area = contentsRect();
        area.adjust(margin(), margin(), -margin(), -margin());
        // visualAlignment swaps left and right in right-to-left layouts. The forced direction flag
        // ties the text direction to the widget's.
        const int flags = int(QStyle::visualAlignment(layoutDirection(), alignment())) |
                          (layoutDirection() == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
        style()->drawItemText(&painter, area, flags, palette(), isEnabled(), cachedText, foregroundRole());
    }
    QPainter painter(this);
    const QRect r = event->rect();
    // The source is the exposed rectangle scaled into device pixels. For example, an exposed
    // (10,0,50,20) at ratio 2 reads (20,0,100,40) of the image.
    painter.drawPixmap(QRectF(r), cache, QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr));
}
