#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QWidget>

class QTimer;

// The application icon drawn as a cloud of glowing particles: they fly in
// from random places to points sampled from the icon's opaque pixels, keep
// wandering around them, are linked to their list neighbours and shy away
// from the mouse pointer. Animates only while it can be seen: shown, in a
// window that is not minimised, and not scrolled out of view.
class ParticleLogoWidget : public QWidget
{
    Q_OBJECT

public:
    struct Particle
    {
        QPointF pos;    // exactly (0, 0) marks a particle never placed
        QPointF target; // home point sampled from the icon
        QColor color;
        double size = 1.5;
        double phase = 0;
        double amplitude = 1.0;
        double speed = 0.02;
    };

    explicit ParticleLogoWidget(QWidget* parent = nullptr);
    ~ParticleLogoWidget() override;

    QSize sizeHint() const override;

    // One animation step; the timer runs it before every repaint, and an
    // offscreen renderer may run it itself.
    void step();
    int particleCount() const { return int(particles.size()); }
    // In widget coordinates: what the next paint changes, the particles'
    // cover now and in the last composed frame. The timer repaints only it.
    QRect dirtyRect() const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class ParticleLogoWidgetTest;

    void rebuildTargets();
    bool canBeSeen() const;
    // The frame is composed in `frame`: the cached backdrop, then additive
    // glow sprites and links written straight into its pixels, then the
    // fade. Only the part the particles cover now or covered in the last
    // frame is redrawn; returns it, in device pixels.
    QRect composeFrame();
    // In device pixels: what the particles, their glow and links cover now.
    QRect particleBounds() const;
    void rebuildBackdrop();
    // A glow and core disc, pre-rendered: `side` rows of `stride` premultiplied
    // pixels, the columns past `side` zero so that whole rows go four pixels
    // at a time; per row the span [first, end) in steps of four holds all the
    // light, the rest of the row is zero.
    struct Sprite
    {
        int side = 0;
        int stride = 0;
        QList<QRgb> pixels;
        QList<QPair<int, int>> spans;
    };
    const Sprite& spriteFor(QRgb colour, double radius, double fracX, double fracY);

    QList<Particle> particles;
    QImage logo;
    QTimer* animationTimer = nullptr;
    QPointF mousePos;
    bool mouseInside = false;
    double intro = 0;

    // Caches for drawing: the background with its glow for the current size,
    // the bottom fade's alpha per row, and glow sprites per colour, radius
    // and sub-pixel offset.
    QImage frame;
    QImage backdrop;      // background and glow
    QImage fadedBackdrop; // the same under the bottom fade: the frame where no particle is
    QRect lastBounds;     // what the particles covered when the frame was last composed
    QList<int> fadeAlpha;
    QHash<quint32, Sprite> sprites;
};
