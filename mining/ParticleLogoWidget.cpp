/*
 * Animates a backdrop on which particles fly in to points sampled from the application icon's
 * opaque pixels (or to a circle when none are found), wobble there, draw faint links to their list
 * neighbour and get pushed away from the mouse. A 16 ms timer calls step() and then repaints only
 * dirtyRect(), the union of where the particles were at the last composed frame and are now; it
 * stops itself when the widget cannot be seen and paintEvent starts it again. paintEvent calls
 * composeFrame(), which keeps one persistent frame image: it copies the dirty rectangle back from
 * the cached backdrop, adds link lines and cached glow sprites with saturating addition, then
 * reapplies the bottom fade there. A change of physical size or device pixel ratio rebuilds the
 * backdrop, which also resets lastBounds and empties the sprite cache.
 */
#include "mining/ParticleLogoWidget.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator64>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Particles are coloured between teal and blue, some tinted towards mint; the two background
// colours form the vertical gradient, and the bottom one is also the fade colour.
const QColor kTeal(22, 217, 195);
const QColor kBlue(58, 155, 255);
const QColor kMint(111, 255, 214);
const QColor kBgTop(7, 13, 28);
const QColor kBgBottom(4, 6, 16);

constexpr double kPi = 3.14159265358979323846;
// Only for the circle drawn when the icon yields no target.
constexpr int kCircleParticles = 480;
// Icon pixels with a lower alpha are not sampled as targets.
constexpr int kAlphaThreshold = 110;
constexpr double kMouseRadius = 90.0;
// Squared so link candidates are compared with squared distances, with no square root.
constexpr double kLinkDistanceSquared = 26.0 * 26.0;
// In logical pixels; addLine multiplies it by the device pixel ratio.
constexpr double kLinkWidth = 0.6;
// Sprites are cut for radii in steps of 1/4 pixel and for the particle's
// centre in the left or right (upper or lower) half of its pixel.
constexpr double kRadiusSteps = 4.0;
// A few hundred sprites cover the icon's colours; the fallback circle's
// colours are quantised in the key, so the cache stays small either way.
constexpr int kMaxSprites = 4096;

// t is clamped, so a value outside [0, 1] gives one end colour rather than an extrapolated one;
// the result is always opaque.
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
    // Uniform in [0, n).
    return QRandomGenerator64::global()->bounded(n);
}

// Additive light on 32-bit pixels: every byte is added and saturates at 255.
inline QRgb addPixel(QRgb d, QRgb s)
{
    // Red and blue sit in one word and alpha and green in the other, each channel in its own
    // 16-bit lane, so a sum of up to 510 keeps its carry in bit 8.
    quint32 rb = (d & 0x00FF00FFu) + (s & 0x00FF00FFu);
    quint32 ag = ((d >> 8) & 0x00FF00FFu) + ((s >> 8) & 0x00FF00FFu);
    // A carry makes 0x100 − 1 = 0xFF, which forces the channel to 255; e.g. 200 + 100 = 300
    // becomes 255; without a carry only bit 8 is set and the mask below drops it.
    rb |= 0x01000100u - ((rb >> 8) & 0x00010001u);
    ag |= 0x01000100u - ((ag >> 8) & 0x00010001u);
    return (rb & 0x00FF00FFu) | ((ag & 0x00FF00FFu) << 8);
}

inline QRgb addPixel(QRgb d, int r, int g, int b)
{
    // The mask clears the source alpha, so the destination's alpha is left as it was.
    return addPixel(d, qRgb(r, g, b) & 0x00FFFFFFu);
}

// Adds a row of sprite pixels onto a row of the frame, saturating every byte.
inline void addRow(QRgb* dst, const QRgb* src, int count)
{
    int i = 0;
#if defined(__SSE2__)
    // Four pixels a time with unsigned saturating byte adds, the same result as addPixel; the
    // scalar loop takes the remainder.
    for (; i + 4 <= count; i += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epu8(d, s));
    }
#endif
    for (; i < count; ++i)
        dst[i] = addPixel(dst[i], src[i]);
}

// Source-over of the bottom colour with each row's alpha, inside `area`.
void applyFade(QImage& image, const QRect& area, const QList<int>& alphaPerRow)
{
    const int br = kBgBottom.red();
    const int bg = kBgBottom.green();
    const int bb = kBgBottom.blue();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // Indexed by absolute row, so the list must cover every row of the image.
        const int a = alphaPerRow.at(y);
        if (a == 0)
            continue;
        const int keep = 255 - a;
        // The +127 rounds the division by 255 to nearest: each channel becomes (d × (255 − a) +
        // bottom × a + 127) / 255.
        const int ar = br * a + 127;
        const int ag = bg * a + 127;
        const int ab = bb * a + 127;
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        int x = area.left();
#if defined(__SSE2__)
        // Per 16-bit channel: (d × keep + add) / 255, with the division as (v + 1 + (v >> 8)) >> 8.
        const __m128i keepV = _mm_set1_epi16(short(keep));
        // Lanes are given highest first, so the low ones are blue, green, red, alpha, as the bytes
        // of a QRgb lie in memory; the alpha lane gets 255 × a, which keeps an opaque alpha at
        // exactly 255.
        const __m128i addV = _mm_set_epi16(short(255 * a), short(ar), short(ag), short(ab), short(255 * a), short(ar),
                                           short(ag), short(ab));
        const __m128i one = _mm_set1_epi16(1);
        const __m128i zero = _mm_setzero_si128();
        // The largest lane value, 255 × 255 + 127 = 65152, fits an unsigned 16-bit lane.
        for (; x + 4 <= area.right() + 1; x += 4) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), keepV), addV);
            __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), keepV), addV);
            lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, one), _mm_srli_epi16(lo, 8)), 8);
            hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, one), _mm_srli_epi16(hi, 8)), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(lo, hi));
        }
#endif
        for (; x <= area.right(); ++x) {
            const QRgb d = row[x];
            row[x] = qRgb((qRed(d) * keep + ar) / 255, (qGreen(d) * keep + ag) / 255, (qBlue(d) * keep + ab) / 255);
        }
    }
}

// Rounding and flooring without the library calls: these run per link and per dot.
inline int floorToInt(double v)
{
    // int() truncates towards zero, so a negative fraction needs one less: −1.5 gives −1, then −2.
    const int i = int(v);
    return i - (v < double(i) ? 1 : 0);
}

inline int ceilToInt(double v)
{
    // E.g. 1.2 gives 1, then 2; −1.2 gives −1, which is already the ceiling.
    const int i = int(v);
    return i + (v > double(i) ? 1 : 0);
}

inline qint64 roundToFixed16(double v)
{
    const double scaled = v * 65536.0;
    // Half away from zero, e.g. 0.5 gives 32768 and −0.5 gives −32768.
    return scaled >= 0 ? qint64(scaled + 0.5) : -qint64(-scaled + 0.5);
}

} // namespace

ParticleLogoWidget::ParticleLogoWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(200);
    setMouseTracking(true);
    // paintEvent draws the frame over every pixel it is asked for, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    const QImage icon(QStringLiteral(":/icons/velmora-wallet.png"));
    // With no icon `logo` stays null and rebuildTargets() falls back to the circle.
    if (!icon.isNull())
        logo = icon.convertToFormat(QImage::Format_ARGB32);
    animationTimer = new QTimer(this);
    // About 60 ticks a second.
    animationTimer->setInterval(16);
    connect(animationTimer, &QTimer::timeout, this, [this] {
        // Minimised, scrolled away or covered by another tab: the next paint starts it again.
        if (!canBeSeen()) {
            animationTimer->stop();
            return;
        }
        step();
        // dirtyRect() is taken after step() so it holds the new positions as well as the previous
        // frame's area.
        update(dirtyRect());
    });
}

ParticleLogoWidget::~ParticleLogoWidget() = default;

QSize ParticleLogoWidget::sizeHint() const
{
    return QSize(900, 240);
}

void ParticleLogoWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Logical coordinates, the same ones particle positions use.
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
    // Targets follow the new size; particles keep their positions and fly to their new targets.
    rebuildTargets();
}

void ParticleLogoWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only when no resize has built them yet.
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
    // A widget with no area has nowhere to place targets.
    if (w < 1 || h < 1)
        return;

    QList<QPointF> targets;
    QList<QColor> colours;
    if (!logo.isNull()) {
        const int iw = logo.width();
        const int ih = logo.height();
        // E.g. 900 × 240 gives min(158.4, 306) = 158.4 px.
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
                // Colour goes with the column: t runs from 0.25 at the left edge to 0.85 at the
                // right.
                const double t = std::clamp(0.6 * x / iw + 0.25, 0.0, 1.0);
                QColor colour = lerpColor(kTeal, kBlue, t);
                // About one particle in seven gets the mint tint.
                if (bounded(100) < 14)
                    colour = lerpColor(colour, kMint, 0.6);
                colours.append(colour);
            }
        }
    }
    // Also reached when the icon exists but no sampled pixel passes the alpha threshold.
    if (targets.isEmpty()) {
        const double r = 0.3 * std::min(w, h);
        for (int i = 0; i < kCircleParticles; ++i) {
            const double a = double(i) / kCircleParticles * 2.0 * kPi;
            targets.append(QPointF(w / 2.0 + r * std::cos(a), h / 2.0 + r * std::sin(a)));
            // Colour follows the sine of the angle, so the lower and upper halves differ.
            colours.append(lerpColor(kTeal, kBlue, (std::sin(a) + 1.0) / 2.0));
        }
    }

    // Particles beyond the new count are dropped; the rest keep their positions.
    particles.resize(targets.size());
    for (int i = 0; i < particles.size(); ++i) {
        Particle& p = particles[i];
        p.target = targets.at(i);
        p.color = colours.at(i);
        // A position of exactly (0, 0) is taken as unplaced and gets a random point in the widget.
        if (p.pos.x() == 0.0 && p.pos.y() == 0.0)
            p.pos = QPointF(double(bounded(quint64(w))), double(bounded(quint64(h))));
        // Ranges: size 1.1–2.89, phase 0–6.27, amplitude 0.8–2.39, speed 0.012–0.031 per tick,
        // re-drawn on every rebuild.
        p.size = bounded(180) / 100.0 + 1.1;
        p.phase = bounded(628) / 100.0;
        p.amplitude = bounded(160) / 100.0 + 0.8;
        p.speed = bounded(20) / 1000.0 + 0.012;
    }
}

void ParticleLogoWidget::step()
{
    // Grows 0.01 per tick up to 1, so from 0 the fly-in takes 100 ticks, about 1.6 s.
    if (intro < 1.0)
        intro = std::min(intro + 0.01, 1.0);
    // The pull towards the goal rises from 4 % to 9 % of the distance per tick, and the wide
    // wander shrinks from 60 px to 0.
    const double k = 0.04 + 0.05 * intro;
    const double wide = 60.0 * (1.0 - intro);
    for (Particle& p : particles) {
        p.phase += p.speed;
        const double ph = p.phase;
        // Different frequencies on the two axes make each particle trace a small loop around its
        // target.
        double gx = p.target.x() + std::cos(ph) * p.amplitude;
        double gy = p.target.y() + std::sin(1.3 * ph) * p.amplitude;
        // Once the fly-in is over the wide wander is zero: not worth two more sines per particle.
        if (wide != 0.0) {
            gx += std::cos(0.5 * ph) * wide;
            gy += std::sin(0.7 * ph) * wide;
        }
        p.pos.rx() += k * (gx - p.pos.x());
        p.pos.ry() += k * (gy - p.pos.y());
        if (mouseInside) {
            const double dx = p.pos.x() - mousePos.x();
            const double dy = p.pos.y() - mousePos.y();
            const double d = std::sqrt(dx * dx + dy * dy);
            // The push falls linearly from 6 px next to the pointer to 0 at the radius; the lower
            // bound avoids dividing by a zero distance.
            if (d > 0.001 && d < kMouseRadius) {
                const double push = 6.0 * (1.0 - d / kMouseRadius);
                p.pos.rx() += dx / d * push;
                p.pos.ry() += dy / d * push;
            }
        }
    }
}

bool ParticleLogoWidget::canBeSeen() const
{
    if (!isVisible())
        return false;
    const QWidget* top = window();
    if (top->isMinimized())
        return false;
    const QWindow* handle = top->windowHandle();
    if (handle && !handle->isExposed())
        return false;
    // Clipped by every parent up to the window (a scroll area's viewport
    // among them); cheaper than the full visible region on every tick.
    QRect seen = rect();
    // Each step moves the rectangle into the parent's coordinates and cuts it to the parent's
    // rectangle.
    for (const QWidget* w = this; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        seen.translate(w->pos());
        seen &= w->parentWidget()->rect();
        if (seen.isEmpty())
            return false;
    }
    return true;
}

void ParticleLogoWidget::paintEvent(QPaintEvent* event)
{
    // Shown again after the timer stopped while the logo could not be seen.
    if (isVisible() && !animationTimer->isActive())
        animationTimer->start();
    composeFrame();
    const QRect target = event->rect();
    // The event's rectangle is logical; the source rectangle scales it to the frame's physical
    // pixels.
    const qreal dpr = frame.devicePixelRatio();
    QPainter painter(this);
    painter.drawImage(QRectF(target),
                      frame,
                      QRectF(target.x() * dpr, target.y() * dpr, target.width() * dpr, target.height() * dpr));
}

void ParticleLogoWidget::rebuildBackdrop()
{
    const qreal dpr = devicePixelRatioF();
    // At least 1 × 1, so an empty widget still yields a valid image.
    const QSize physical(qMax(1, qRound(width() * dpr)), qMax(1, qRound(height() * dpr)));
    const double w = width();
    const double h = height();

    backdrop = QImage(physical, QImage::Format_RGB32);
    backdrop.setDevicePixelRatio(dpr);
    {
        QPainter painter(&backdrop);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF all(0, 0, w, h);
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
    }
    // The bottom fade: from alpha 0 at 45 % of the height to 210 at the bottom.
    fadeAlpha.resize(physical.height());
    const double from = 0.45 * physical.height();
    const double span = physical.height() - from;
    for (int y = 0; y < physical.height(); ++y) {
        const double t = span > 0 ? std::clamp((y + 0.5 - from) / span, 0.0, 1.0) : 0.0;
        fadeAlpha[y] = int(std::lround(210.0 * t));
    }
    // The unfaded backdrop is kept because composeFrame restores from it and then fades the dirty
    // area again.
    fadedBackdrop = backdrop.copy();
    applyFade(fadedBackdrop, fadedBackdrop.rect(), fadeAlpha);
    frame = fadedBackdrop.copy();
    // The whole frame was just replaced, so no earlier particle area needs erasing.
    lastBounds = QRect();
    // Sprite radii are in physical pixels, so a new device pixel ratio makes cached sprites wrong.
    sprites.clear();
}

const ParticleLogoWidget::Sprite& ParticleLogoWidget::spriteFor(QRgb colour, double radius, double fracX,
                                                                double fracY)
{
    // The radius is never negative: adding a half and truncating rounds it.
    const int steps = std::clamp(int(radius * kRadiusSteps + 0.5), 1, 255);
    const int halfX = fracX < 0.5 ? 0 : 1;
    const int halfY = fracY < 0.5 ? 0 : 1;
    // Colours in steps of 16 per channel: few enough sprites to stay in the cache between frames.
    const quint32 rgb12 = quint32((qRed(colour) >> 4) << 8 | (qGreen(colour) >> 4) << 4 | (qBlue(colour) >> 4));
    // 12 colour bits, 8 radius bits and 2 half bits: 22 bits in all.
    const quint32 key = rgb12 << 10 | quint32(steps) << 2 | quint32(halfX) << 1 | quint32(halfY);
    auto found = sprites.constFind(key);
    if (found != sprites.constEnd())
        return found.value();

    // A full cache is emptied at once rather than evicted entry by entry.
    if (sprites.size() >= kMaxSprites)
        sprites.clear();
    const double r = steps / kRadiusSteps;
    // Room for the 3 r halo plus a pixel; e.g. r = 2 gives extent 7 and a 15-pixel side.
    const int extent = int(std::ceil(3.0 * r)) + 1;
    QImage sprite(2 * extent + 1, 2 * extent + 1, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::transparent);
    {
        // The colour the key stands for: the middle of its quantisation step.
        const QColor base((qRed(colour) & ~15) | 8, (qGreen(colour) & ~15) | 8, (qBlue(colour) & ~15) | 8);
        QPainter painter(&sprite);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Plus mode adds the core onto the halo instead of covering it.
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        painter.setPen(Qt::NoPen);
        // The quarter offsets put the centre in the middle of the half of the pixel the particle
        // lies in.
        const QPointF centre(extent + (halfX ? 0.75 : 0.25), extent + (halfY ? 0.75 : 0.25));
        QColor halo = base;
        halo.setAlpha(60);
        painter.setBrush(halo);
        painter.drawEllipse(centre, 3.0 * r, 3.0 * r);
        QColor core = lerpColor(base, Qt::white, 0.35);
        core.setAlpha(230);
        painter.setBrush(core);
        painter.drawEllipse(centre, r, r);
    }
    Sprite cut;
    cut.side = sprite.width();
    // Rounded up to a multiple of 4, e.g. 15 becomes 16, so rows hold whole groups of four for
    // addRow's vector loop.
    cut.stride = (cut.side + 3) & ~3;
    // Zero padding adds nothing when blended.
    cut.pixels.fill(0, qsizetype(cut.stride) * cut.side);
    cut.spans.reserve(cut.side);
    for (int y = 0; y < cut.side; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(sprite.constScanLine(y));
        QRgb* out = cut.pixels.data() + qsizetype(y) * cut.stride;
        int first = cut.side;
        int last = -1;
        for (int x = 0; x < cut.side; ++x) {
            out[x] = row[x];
            if (row[x] != 0) {
                first = std::min(first, x);
                last = x;
            }
        }
        if (last < 0)
            cut.spans.append({0, 0});
        else
            cut.spans.append({first & ~3, std::min(cut.stride, (last + 4) & ~3)});
    }
    // The reference points into the hash, so a caller must finish with it before the next call,
    // which may insert or clear.
    return sprites.insert(key, cut).value();
}

namespace {

// The frame's pixels, looked up once per frame rather than once per line.
struct Canvas
{
    QRgb* bits = nullptr;
    qsizetype stride = 0;
    int width = 0;
    int height = 0;
    // The device pixel ratio: logical coordinates times this give frame pixels.
    double scale = 1.0;
};

// A thin antialiased line added into the frame: per column (or row, for
// steep lines) the line's cover is split between the two pixels it passes.
void addLine(const Canvas& canvas, const QPointF& a, const QPointF& b, QRgb colour, int alpha)
{
    const double scale = canvas.scale;
    double x0 = a.x() * scale, y0 = a.y() * scale, x1 = b.x() * scale, y1 = b.y() * scale;
    // Walking the longer axis advances one pixel per step and touches at most two pixels across
    // it.
    const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    // Along the line, then across: the pixel grid seen from the line's main direction.
    const int along = steep ? canvas.height : canvas.width;
    const int across = steep ? canvas.width : canvas.height;
    // Pixel centres lie at i + 0.5; these are the first and last centres between the ends, cut to
    // the frame.
    const int first = std::max(0, ceilToInt(x0 - 0.5));
    const int last = std::min(along - 1, floorToInt(x1 - 0.5));
    if (first > last)
        return;
    const double dx = x1 - x0;
    const double slope = dx > 0 ? (y1 - y0) / dx : 0.0;
    // A line of width w covers w × sqrt(1 + slope²) of a column; e.g. slope 1 gives 0.6 × 1.414 ≈
    // 0.85 at scale 1.
    const double cover = std::min(1.0, kLinkWidth * scale * std::sqrt(1.0 + slope * slope));
    const double strength = cover * alpha / 255.0;
    // The colour in 8.8 fixed point, the position across in 16.16: one
    // multiply and shift per channel and pixel, all within 32 bits.
    const quint32 cr = quint32(qRed(colour) * strength * 256.0 + 0.5);
    const quint32 cg = quint32(qGreen(colour) * strength * 256.0 + 0.5);
    const quint32 cb = quint32(qBlue(colour) * strength * 256.0 + 0.5);
    QRgb* bits = canvas.bits;
    const qsizetype stepAlong = steep ? canvas.stride : 1;
    const qsizetype stepAcross = steep ? 1 : canvas.stride;
    // Lines are never longer than the link distance, far inside 16.16's range.
    qint64 y = roundToFixed16(y0 + (first + 0.5 - x0) * slope - 0.5);
    const qint64 yStep = roundToFixed16(slope);
    constexpr quint32 kRound = 1u << 23;
    for (int i = first; i <= last; ++i, y += yStep) {
        // The weights g and f add up to 65536, splitting the colour between rows j and j + 1;
        // 65280 × 65536 + 2^23 still fits 32 bits, and >> 24 removes both fixed-point scales.
        const int j = int(y >> 16);
        const quint32 f = quint32(y & 0xFFFF);
        const quint32 g = 65536u - f;
        const qsizetype at = i * stepAlong + qsizetype(j) * stepAcross;
        // Each pixel is checked across the frame, so lines partly outside it are clipped.
        if (j >= 0 && j < across)
            bits[at] = addPixel(bits[at], int((cr * g + kRound) >> 24), int((cg * g + kRound) >> 24),
                                int((cb * g + kRound) >> 24));
        if (j + 1 >= 0 && j + 1 < across)
            bits[at + stepAcross] = addPixel(bits[at + stepAcross], int((cr * f + kRound) >> 24),
                                             int((cg * f + kRound) >> 24), int((cb * f + kRound) >> 24));
    }
}

} // namespace

// Physical pixels, including the glow margin; an empty rectangle when there are no particles.
QRect ParticleLogoWidget::particleBounds() const
{
    if (particles.isEmpty())
        return QRect();
    double left = particles.first().pos.x();
    double right = left;
    double top = particles.first().pos.y();
    double bottom = top;
    double largest = 0;
    for (const Particle& p : particles) {
        left = std::min(left, p.pos.x());
        right = std::max(right, p.pos.x());
        top = std::min(top, p.pos.y());
        bottom = std::max(bottom, p.pos.y());
        largest = std::max(largest, p.size);
    }
    const qreal dpr = devicePixelRatioF();
    // The widest glow (3 × the largest radius) and the sprites' own margin.
    const double margin = 3.0 * largest * dpr + 3.0;
    const QRect bounds(QPoint(int(std::floor(left * dpr - margin)), int(std::floor(top * dpr - margin))),
                       QPoint(int(std::ceil(right * dpr + margin)), int(std::ceil(bottom * dpr + margin))));
    const QSize physical(qMax(1, qRound(width() * dpr)), qMax(1, qRound(height() * dpr)));
    return bounds.intersected(QRect(QPoint(0, 0), physical));
}

QRect ParticleLogoWidget::dirtyRect() const
{
    // The previous area must be repainted too, or particles that moved away would leave trails.
    const QRect changed = particleBounds().united(lastBounds);
    const qreal dpr = devicePixelRatioF();
    // Back to logical coordinates, rounded outwards so no partly covered pixel is missed.
    return QRectF(changed.x() / dpr, changed.y() / dpr, changed.width() / dpr, changed.height() / dpr)
        .toAlignedRect()
        .intersected(rect());
}

QRect ParticleLogoWidget::composeFrame()
{
    const qreal dpr = devicePixelRatioF();
    const QSize physical(qMax(1, qRound(width() * dpr)), qMax(1, qRound(height() * dpr)));
    // A move to a screen with another pixel ratio rebuilds as well.
    if (backdrop.size() != physical || backdrop.devicePixelRatio() != dpr)
        rebuildBackdrop();

    const QRect bounds = particleBounds();
    const QRect dirty = bounds.united(lastBounds);
    // Updated here, so dirtyRect() between ticks compares against the last composed frame.
    lastBounds = bounds;
    if (dirty.isEmpty())
        return dirty;

    // Back to the plain backdrop where the particles were or are.
    const qsizetype rowBytes = qsizetype(dirty.width()) * 4;
    uchar* frameBits = frame.bits();
    const uchar* backdropBits = backdrop.constBits();
    const qsizetype lineBytes = frame.bytesPerLine();
    for (int y = dirty.top(); y <= dirty.bottom(); ++y) {
        // The frame and backdrop share size and format, so one offset serves both.
        const qsizetype at = y * lineBytes + qsizetype(dirty.left()) * 4;
        std::memcpy(frameBits + at, backdropBits + at, size_t(rowBytes));
    }

    Canvas canvas;
    canvas.bits = reinterpret_cast<QRgb*>(frame.bits());
    canvas.stride = frame.bytesPerLine() / 4;
    canvas.width = frame.width();
    canvas.height = frame.height();
    canvas.scale = frame.devicePixelRatio();
    // Links and dots add up (additive light), so their order does not matter.
    for (int i = 0; i + 1 < particles.size(); ++i) {
        const Particle& a = particles.at(i);
        const Particle& b = particles.at(i + 1);
        const double dx = a.pos.x() - b.pos.x();
        const double dy = a.pos.y() - b.pos.y();
        const double d2 = dx * dx + dy * dy;
        if (d2 >= kLinkDistanceSquared)
            continue;
        // E.g. at 13 px the squared ratio is 0.25, giving alpha 27 once the fly-in is over; links
        // fade in with `intro`.
        const int alpha = std::max(0, int(std::min(80.0, (1.0 - d2 / kLinkDistanceSquared) * 36.0 * intro)));
        if (alpha > 0)
            addLine(canvas, a.pos, b.pos, a.color.rgb(), alpha);
    }

    const int w = canvas.width;
    const int h = canvas.height;
    QRgb* bits = canvas.bits;
    const qsizetype stride = canvas.stride;
    for (const Particle& p : std::as_const(particles)) {
        // The radius pulses between 0.7 and 1 times the size, at twice the phase rate.
        const double r = p.size * (0.7 + 0.3 * (0.5 + 0.5 * std::sin(2.0 * p.phase))) * dpr;
        const double x = p.pos.x() * dpr;
        const double y = p.pos.y() * dpr;
        // The fractional parts choose which half-pixel sprite is used.
        const double fx = floorToInt(x);
        const double fy = floorToInt(y);
        const Sprite& sprite = spriteFor(p.color.rgb(), r, x - fx, y - fy);
        const int side = sprite.side;
        const int extent = side / 2;
        // The sprite's middle pixel lands on the particle's pixel.
        const int left = int(fx) - extent;
        const int top = int(fy) - extent;
        // The zero padding may be added past the sprite too, as long as it stays in the frame.
        const int x0 = std::max(0, -left);
        const int y0 = std::max(0, -top);
        const int x1 = std::min(sprite.stride, w - left);
        const int y1 = std::min(side, h - top);
        const QRgb* pixels = sprite.pixels.constData();
        const QPair<int, int>* spans = sprite.spans.constData();
        for (int sy = y0; sy < y1; ++sy) {
            // Only the part of the row's span inside the frame is added.
            const int from = std::max(x0, spans[sy].first);
            const int to = std::min(x1, spans[sy].second);
            if (from < to)
                addRow(bits + (top + sy) * stride + left + from, pixels + qsizetype(sy) * sprite.stride + from,
                       to - from);
        }
    }

    // The restored pixels came from the unfaded backdrop, so the fade is reapplied over exactly
    // the dirty area.
    applyFade(frame, dirty, fadeAlpha);
    return dirty;
}
