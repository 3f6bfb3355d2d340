#include "mining/ParticleLogoWidget.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator64>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QColor kTeal(22, 217, 195);
const QColor kBlue(58, 155, 255);
const QColor kMint(111, 255, 214);
const QColor kBgTop(7, 13, 28);
const QColor kBgBottom(4, 6, 16);

constexpr double kPi = 3.14159265358979323846;
constexpr int kCircleParticles = 480;
constexpr int kAlphaThreshold = 110;
constexpr double kMouseRadius = 90.0;
constexpr double kLinkDistanceSquared = 26.0 * 26.0;

QColor lerpColor(const QColor& a, const QColor& b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    QColor out;
    out.setRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                float(a.blueF() + (b.blueF() - a.blueF()) * t), 1.0f);
    return out;
}

quint64 bounded(quint64 n)
{
    return QRandomGenerator64::global()->bounded(n);
}

} // namespace

ParticleLogoWidget::ParticleLogoWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(200);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    const QImage icon(QStringLiteral(":/icons/velmora-wallet.png"));
    if (!icon.isNull())
        logo = icon.convertToFormat(QImage::Format_ARGB32);
    animationTimer = new QTimer(this);
    animationTimer->setInterval(16);
    connect(animationTimer, &QTimer::timeout, this, [this] {
        step();
        update();
    });
}

ParticleLogoWidget::~ParticleLogoWidget() = default;

QSize ParticleLogoWidget::sizeHint() const
{
    return QSize(900, 240);
}

void ParticleLogoWidget::mouseMoveEvent(QMouseEvent* event)
{
    mousePos = event->position();
    mouseInside = true;
    QWidget::mouseMoveEvent(event);
}

void ParticleLogoWidget::leaveEvent(QEvent* event)
{
    mouseInside = false;
    QWidget::leaveEvent(event);
}

void ParticleLogoWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rebuildTargets();
}

void ParticleLogoWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (particles.isEmpty())
        rebuildTargets();
    if (!animationTimer->isActive())
        animationTimer->start();
}

void ParticleLogoWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    animationTimer->stop();
}

void ParticleLogoWidget::rebuildTargets()
{
    const int w = width();
    const int h = height();
    if (w < 1 || h < 1)
        return;

    QList<QPointF> targets;
    QList<QColor> colours;
    if (!logo.isNull()) {
        const int iw = logo.width();
        const int ih = logo.height();
        const double drawn = std::min(0.66 * h, 0.34 * w);
        const double scale = drawn / ih;
        const double offX = (w - scale * iw) / 2.0;
        const double offY = (h - drawn) / 2.0;
        // The grid follows the icon alone, so a resize never changes the particle count.
        const int gridStep = std::max(2, int(std::sqrt(drawn * scale * iw / 620.0) / scale));
        for (int y = 0; y < ih; y += gridStep) {
            const QRgb* row = reinterpret_cast<const QRgb*>(logo.constScanLine(y));
            for (int x = 0; x < iw; x += gridStep) {
                if (qAlpha(row[x]) < kAlphaThreshold)
                    continue;
                targets.append(QPointF(offX + x * scale, offY + y * scale));
                const double t = std::clamp(0.6 * x / iw + 0.25, 0.0, 1.0);
                QColor colour = lerpColor(kTeal, kBlue, t);
                if (bounded(100) < 14)
                    colour = lerpColor(colour, kMint, 0.6);
                colours.append(colour);
            }
        }
    }
    if (targets.isEmpty()) {
        const double r = 0.3 * std::min(w, h);
        for (int i = 0; i < kCircleParticles; ++i) {
            const double a = double(i) / kCircleParticles * 2.0 * kPi;
            targets.append(QPointF(w / 2.0 + r * std::cos(a), h / 2.0 + r * std::sin(a)));
            colours.append(lerpColor(kTeal, kBlue, (std::sin(a) + 1.0) / 2.0));
        }
    }

    particles.resize(targets.size());
    for (int i = 0; i < particles.size(); ++i) {
        Particle& p = particles[i];
        p.target = targets.at(i);
        p.color = colours.at(i);
        if (p.pos.x() == 0.0 && p.pos.y() == 0.0)
            p.pos = QPointF(double(bounded(quint64(w))), double(bounded(quint64(h))));
        p.size = bounded(180) / 100.0 + 1.1;
        p.phase = bounded(628) / 100.0;
        p.amplitude = bounded(160) / 100.0 + 0.8;
        p.speed = bounded(20) / 1000.0 + 0.012;
    }
}

void ParticleLogoWidget::step()
{
    if (intro < 1.0)
        intro = std::min(intro + 0.01, 1.0);
    const double k = 0.04 + 0.05 * intro;
    const double wide = 60.0 * (1.0 - intro);
    for (Particle& p : particles) {
        p.phase += p.speed;
        const double ph = p.phase;
        const double gx = p.target.x() + std::cos(ph) * p.amplitude + std::cos(0.5 * ph) * wide;
        const double gy = p.target.y() + std::sin(1.3 * ph) * p.amplitude + std::sin(0.7 * ph) * wide;
        p.pos.rx() += k * (gx - p.pos.x());
        p.pos.ry() += k * (gy - p.pos.y());
        if (mouseInside) {
            const double dx = p.pos.x() - mousePos.x();
            const double dy = p.pos.y() - mousePos.y();
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d > 0.001 && d < kMouseRadius) {
                const double push = 6.0 * (1.0 - d / kMouseRadius);
                p.pos.rx() += dx / d * push;
                p.pos.ry() += dy / d * push;
            }
        }
    }
}

void ParticleLogoWidget::paintEvent(QPaintEvent*)
{
    const double w = width();
    const double h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF all = rect();

    QLinearGradient background(0, 0, 0, h);
    background.setColorAt(0, kBgTop);
    background.setColorAt(1, kBgBottom);
    painter.fillRect(all, background);

    QColor glowInner = kTeal;
    glowInner.setAlpha(26);
    QColor glowOuter = kTeal;
    glowOuter.setAlpha(0);
    QRadialGradient glow(all.center(), std::max(w, h) / 2.0);
    glow.setColorAt(0, glowInner);
    glow.setColorAt(1, glowOuter);
    painter.fillRect(all, glow);

    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (int i = 0; i + 1 < particles.size(); ++i) {
        const Particle& a = particles.at(i);
        const Particle& b = particles.at(i + 1);
        const double dx = a.pos.x() - b.pos.x();
        const double dy = a.pos.y() - b.pos.y();
        const double d2 = dx * dx + dy * dy;
        if (d2 >= kLinkDistanceSquared)
            continue;
        QColor colour = a.color;
        colour.setAlpha(std::max(0, int(std::min(80.0, (1.0 - d2 / kLinkDistanceSquared) * 36.0 * intro))));
        painter.setPen(QPen(colour, 0.6));
        painter.drawLine(a.pos, b.pos);
    }

    painter.setPen(Qt::NoPen);
    for (const Particle& p : std::as_const(particles)) {
        const double r = p.size * (0.7 + 0.3 * (0.5 + 0.5 * std::sin(2.0 * p.phase)));
        QColor halo = p.color;
        halo.setAlpha(60);
        painter.setBrush(halo);
        painter.drawEllipse(p.pos, 3.0 * r, 3.0 * r);
        QColor core = lerpColor(p.color, Qt::white, 0.35);
        core.setAlpha(230);
        painter.setBrush(core);
        painter.drawEllipse(p.pos, r, r);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    QColor fadeFrom = kBgBottom;
    fadeFrom.setAlpha(0);
    QColor fadeTo = kBgBottom;
    fadeTo.setAlpha(210);
    QLinearGradient fade(0, 0.45 * h, 0, h);
    fade.setColorAt(0, fadeFrom);
    fade.setColorAt(1, fadeTo);
    painter.fillRect(all, fade);
}
