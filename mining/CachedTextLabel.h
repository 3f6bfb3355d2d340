#pragma once

#include <QLabel>
#include <QPixmap>

// A one-line plain-text label that lays its text out once and then paints
// a kept image of it. For labels over an animation: they are repainted with
// every frame beneath them, and shaping the text each time costs far more
// than copying it. Word wrap, rich text and pictures are not supported.
class CachedTextLabel : public QLabel
{
    Q_OBJECT

public:
    explicit CachedTextLabel(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPixmap cache;
    QString cachedText;
    Qt::Alignment cachedAlignment;
    int cachedMargin = 0;
};
