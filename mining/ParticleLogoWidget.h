#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QWidget>

class QTimer;

// The application icon drawn as a cloud of glowing particles: they fly in
// from random places to points sampled from the icon's opaque pixels, keep
// wandering around them, are linked to their list neighbours and shy away
// from the mouse pointer. Animates only while shown.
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
    void step();

    QList<Particle> particles;
    QImage logo;
    QTimer* animationTimer = nullptr;
    QPointF mousePos;
    bool mouseInside = false;
    double intro = 0;
};
