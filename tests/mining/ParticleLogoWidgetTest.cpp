// The particle logo: sampling of the icon, the fallback circle, resizes, the
// animation step and the mouse push, painting of links, timer on show/hide.

#include "mining/ParticleLogoWidget.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor kTeal(22, 217, 195);
const QColor kBlue(58, 155, 255);

// Where a particle goes in one step, written out from the animation's rule.
QPointF expectedStep(const ParticleLogoWidget::Particle& p, double introAfter)
{
    const double k = 0.04 + 0.05 * introAfter;
    const double wide = 60.0 * (1.0 - introAfter);
    const double ph = p.phase + p.speed;
    const double gx = p.target.x() + std::cos(ph) * p.amplitude + std::cos(0.5 * ph) * wide;
    const double gy = p.target.y() + std::sin(1.3 * ph) * p.amplitude + std::sin(0.7 * ph) * wide;
    return QPointF(p.pos.x() + k * (gx - p.pos.x()), p.pos.y() + k * (gy - p.pos.y()));
}

bool near(double a, double b, double eps = 1e-9)
{
    return std::fabs(a - b) <= eps;
}

} // namespace

class ParticleLogoWidgetTest : public QObject
{
    Q_OBJECT

private:
    static QList<ParticleLogoWidget::Particle>& particlesOf(ParticleLogoWidget& w) { return w.particles; }
    static void rebuild(ParticleLogoWidget& w) { w.rebuildTargets(); }
    static void step(ParticleLogoWidget& w) { w.step(); }

    // Sized without showing: the resize event is delivered now.
    static void sizeTo(ParticleLogoWidget& w, int width, int height)
    {
        QResizeEvent event(QSize(width, height), w.size());
        w.resize(width, height);
        // Delivered here once, not again when the widget is first rendered.
        w.setAttribute(Qt::WA_PendingResizeEvent, false);
        QCoreApplication::sendEvent(&w, &event);
    }

    static void moveMouse(ParticleLogoWidget& w, const QPointF& at)
    {
        QMouseEvent event(QEvent::MouseMove, at, w.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &event);
    }

private Q_SLOTS:
    void constructedIdle()
    {
        ParticleLogoWidget w(nullptr);
        QCOMPARE(w.minimumHeight(), 200);
        QVERIFY(w.hasMouseTracking());
        QVERIFY(w.testAttribute(Qt::WA_OpaquePaintEvent));
        QCOMPARE(w.sizeHint(), QSize(900, 240));
        QVERIFY(w.particles.isEmpty());
        QVERIFY(!w.logo.isNull());
        QCOMPARE(w.logo.format(), QImage::Format_ARGB32);
        QCOMPARE(w.animationTimer->interval(), 16);
        QVERIFY(!w.animationTimer->isActive());
        QCOMPARE(w.intro, 0.0);
        QVERIFY(!w.mouseInside);
    }

    // Every grid point of the icon with alpha 110 or more becomes one particle,
    // row by row, at the scaled and centred place, whatever the widget's size.
    void samplesTheIcon_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(900, 240);
        QTest::newRow("tall") << QSize(300, 700);
    }

    void samplesTheIcon()
    {
        QFETCH(QSize, size);
        ParticleLogoWidget w(nullptr);
        const QImage icon = w.logo;
        const int iw = icon.width();
        const int ih = icon.height();
        const int grid = std::max(2, int(std::sqrt(iw * ih / 620.0)));
        const double drawn = std::min(0.66 * size.height(), 0.34 * size.width());
        const double scale = drawn / ih;
        const double offX = (size.width() - scale * iw) / 2.0;
        const double offY = (size.height() - drawn) / 2.0;
        QList<QPointF> expected;
        QList<double> column;
        for (int y = 0; y < ih; y += grid)
            for (int x = 0; x < iw; x += grid)
                if (qAlpha(icon.pixel(x, y)) >= 110) {
                    expected << QPointF(offX + x * scale, offY + y * scale);
                    column << x;
                }
        QVERIFY(expected.size() > 100);
        QVERIFY(expected.size() < (ih / grid + 1) * (iw / grid + 1));

        sizeTo(w, size.width(), size.height());
        const auto& ps = particlesOf(w);
        QCOMPARE(ps.size(), expected.size());
        int mint = 0;
        for (int i = 0; i < ps.size(); ++i) {
            const auto& p = ps.at(i);
            QVERIFY(near(p.target.x(), expected.at(i).x(), 1e-6));
            QVERIFY(near(p.target.y(), expected.at(i).y(), 1e-6));
            QVERIFY(p.pos.x() >= 0 && p.pos.x() < size.width());
            QVERIFY(p.pos.y() >= 0 && p.pos.y() < size.height());
            QVERIFY(p.size >= 1.1 && p.size <= 2.89 + 1e-9);
            QVERIFY(p.phase >= 0 && p.phase <= 6.27 + 1e-9);
            QVERIFY(p.amplitude >= 0.8 && p.amplitude <= 2.39 + 1e-9);
            QVERIFY(p.speed >= 0.012 && p.speed <= 0.031 + 1e-9);
            QCOMPARE(p.color.alpha(), 255);
            // Teal to blue across the icon, or that colour pulled towards mint.
            const double t = std::clamp(0.6 * column.at(i) / iw + 0.25, 0.0, 1.0);
            const int red = qRound(kTeal.red() + (kBlue.red() - kTeal.red()) * t);
            if (std::abs(p.color.red() - red) > 1) {
                ++mint;
                QVERIFY2(p.color.red() > 70, "a colour off the teal-blue ramp must be the mint mix");
            }
        }
        // About 14 in 100 are mint; a run with none or most would mean the draw is broken.
        QVERIFY(mint > 0);
        QVERIFY(mint < ps.size() / 2);
    }

    void transparentIconGivesACircle_data()
    {
        QTest::addColumn<bool>("nullIcon");
        QTest::newRow("null icon") << true;
        QTest::newRow("fully transparent icon") << false;
    }

    void transparentIconGivesACircle()
    {
        QFETCH(bool, nullIcon);
        ParticleLogoWidget w(nullptr);
        if (nullIcon) {
            w.logo = QImage();
        } else {
            w.logo = QImage(64, 64, QImage::Format_ARGB32);
            w.logo.fill(qRgba(255, 255, 255, 109));
        }
        sizeTo(w, 600, 200);
        const auto& ps = particlesOf(w);
        QCOMPARE(ps.size(), 480);
        const double r = 0.3 * 200;
        for (const auto& p : ps)
            QVERIFY(near(std::hypot(p.target.x() - 300, p.target.y() - 100), r, 1e-6));
        // i = 120 is straight below the centre (sin 1: blue), i = 360 above it (sin -1: teal).
        QVERIFY(near(ps.at(120).target.y(), 100 + r, 1e-6));
        QCOMPARE(ps.at(120).color.rgb(), kBlue.rgb());
        QCOMPARE(ps.at(360).color.rgb(), kTeal.rgb());
    }

    void resizeKeepsParticlesAndPositions()
    {
        ParticleLogoWidget w(nullptr);
        sizeTo(w, 900, 240);
        const QList<ParticleLogoWidget::Particle> before = particlesOf(w);
        QVERIFY(!before.isEmpty());
        sizeTo(w, 500, 400);
        const auto& after = particlesOf(w);
        QCOMPARE(after.size(), before.size());
        bool targetsMoved = false;
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after.at(i).pos, before.at(i).pos);
            targetsMoved = targetsMoved || after.at(i).target != before.at(i).target;
        }
        QVERIFY(targetsMoved);

        // A widget of no width or height keeps what it has.
        const QList<ParticleLogoWidget::Particle> kept = particlesOf(w);
        sizeTo(w, 0, 400);
        QCOMPARE(particlesOf(w).size(), kept.size());
        for (int i = 0; i < kept.size(); ++i) {
            QCOMPARE(particlesOf(w).at(i).target, kept.at(i).target);
            QCOMPARE(particlesOf(w).at(i).size, kept.at(i).size);
        }
    }

    // The fly-in: intro grows by 0.01 per step up to 1, and each particle eases
    // towards its wandering goal by the factor of that step.
    void stepFollowsTheEasing()
    {
        ParticleLogoWidget w(nullptr);
        sizeTo(w, 900, 240);
        for (int n = 1; n <= 105; ++n) {
            const QList<ParticleLogoWidget::Particle> before = particlesOf(w);
            const double introAfter = std::min(1.0, w.intro + 0.01);
            step(w);
            QVERIFY(near(w.intro, introAfter, 1e-12));
            for (int i = 0; i < before.size(); i += 37) {
                const QPointF want = expectedStep(before.at(i), introAfter);
                QVERIFY(near(particlesOf(w).at(i).pos.x(), want.x(), 1e-9));
                QVERIFY(near(particlesOf(w).at(i).pos.y(), want.y(), 1e-9));
                QVERIFY(near(particlesOf(w).at(i).phase, before.at(i).phase + before.at(i).speed, 1e-12));
            }
        }
        QCOMPARE(w.intro, 1.0);
    }

    // The push: 6 × (1 − d / 90) straight away from the pointer for 0.001 < d < 90.
    void mousePushesNearbyParticles_data()
    {
        QTest::addColumn<QPointF>("offset"); // particle minus mouse, after the easing move
        QTest::addColumn<bool>("pushed");
        QTest::newRow("close") << QPointF(30, 0) << true;
        QTest::newRow("diagonal") << QPointF(-20, 20) << true;
        QTest::newRow("at 90 px") << QPointF(0, 90) << false;
        QTest::newRow("far") << QPointF(200, 0) << false;
        QTest::newRow("right under the pointer") << QPointF(0, 0) << false;
    }

    void mousePushesNearbyParticles()
    {
        QFETCH(QPointF, offset);
        QFETCH(bool, pushed);
        ParticleLogoWidget w(nullptr);
        sizeTo(w, 900, 240);
        // One particle that sits still: at its target, intro over, no wander.
        ParticleLogoWidget::Particle p;
        p.target = QPointF(400, 120);
        p.pos = p.target;
        p.amplitude = 0;
        p.speed = 0;
        particlesOf(w) = {p};
        w.intro = 1.0;
        const QPointF mouse = p.pos - offset;
        moveMouse(w, mouse);
        QVERIFY(w.mouseInside);
        QCOMPARE(w.mousePos, mouse);
        step(w);
        const QPointF moved = particlesOf(w).first().pos;
        const double d = std::hypot(offset.x(), offset.y());
        if (pushed) {
            const double push = 6.0 * (1.0 - d / 90.0);
            QVERIFY(near(moved.x(), p.pos.x() + offset.x() / d * push, 1e-9));
            QVERIFY(near(moved.y(), p.pos.y() + offset.y() / d * push, 1e-9));
        } else {
            QCOMPARE(moved, p.pos);
        }

        // Once the pointer has left, nothing is pushed though its last place is kept.
        particlesOf(w) = {p};
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&w, &leave);
        QVERIFY(!w.mouseInside);
        QCOMPARE(w.mousePos, mouse);
        step(w);
        QCOMPARE(particlesOf(w).first().pos, p.pos);
    }

    // Links between list neighbours closer than 26 px fade in with the intro.
    void linksFadeInWithTheIntro()
    {
        ParticleLogoWidget w(nullptr);
        sizeTo(w, 300, 200);
        ParticleLogoWidget::Particle a;
        a.pos = QPointF(100, 60);
        a.color = kTeal;
        a.size = 1.1;
        a.phase = -3.14159265358979 / 4; // the smallest dot: r = 0.7 × size
        ParticleLogoWidget::Particle b = a;
        b.pos = QPointF(124, 60);
        const QPoint middle(112, 60); // far from both dots, on the line

        auto render = [&](double intro) {
            particlesOf(w) = {a, b};
            w.intro = intro;
            QImage image(w.size(), QImage::Format_ARGB32);
            image.fill(Qt::black);
            w.render(&image);
            return image;
        };
        const QImage before = render(0.0);
        const QImage after = render(1.0);
        particlesOf(w) = {a};
        QImage alone(w.size(), QImage::Format_ARGB32);
        w.render(&alone);
        QCOMPARE(before.pixel(middle), alone.pixel(middle));
        QVERIFY(qGreen(after.pixel(middle)) > qGreen(alone.pixel(middle)));

        // Farther than 26 px apart: no line at any intro.
        b.pos = QPointF(127, 60);
        const QImage apart = render(1.0);
        QCOMPARE(apart.pixel(QPoint(113, 60)), alone.pixel(QPoint(113, 60)));
    }

    void paintsTheBackground()
    {
        ParticleLogoWidget w(nullptr);
        sizeTo(w, 400, 200);
        particlesOf(w).clear();
        QImage image(w.size(), QImage::Format_ARGB32);
        w.render(&image);
        // The top corner lies outside the glow and above the fade.
        const QColor corner = image.pixelColor(0, 0);
        QVERIFY(std::abs(corner.red() - 7) <= 1 && std::abs(corner.green() - 13) <= 1 &&
                std::abs(corner.blue() - 28) <= 1);
        // The centre carries the teal glow.
        const QColor centre = image.pixelColor(200, 60);
        QVERIFY(centre.green() > corner.green());
    }

    // A dot is a glow disc (3 r, alpha 60) and a core (r, the colour pulled
    // 35 % to white, alpha 230), added onto the background.
    void dotIsGlowDiscAndCore()
    {
        ParticleLogoWidget w(nullptr);
        sizeTo(w, 300, 200);
        ParticleLogoWidget::Particle p;
        p.pos = QPointF(100.3, 60.6);
        p.color = QColor(40, 190, 220);
        p.size = 2.5;
        p.phase = 3.14159265358979 / 4; // the largest dot: r = size
        particlesOf(w) = {};
        QImage background(w.size(), QImage::Format_ARGB32);
        w.render(&background);
        particlesOf(w) = {p};
        QImage drawn(w.size(), QImage::Format_ARGB32);
        w.render(&drawn);

        QImage reference = background.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setCompositionMode(QPainter::CompositionMode_Plus);
            painter.setPen(Qt::NoPen);
            QColor halo = p.color;
            halo.setAlpha(60);
            painter.setBrush(halo);
            painter.drawEllipse(p.pos, 3 * p.size, 3 * p.size);
            QColor core(int(40 + (255 - 40) * 0.35), int(190 + (255 - 190) * 0.35), int(220 + (255 - 220) * 0.35),
                        230);
            painter.setBrush(core);
            painter.drawEllipse(p.pos, p.size, p.size);
        }
        reference = reference.convertToFormat(QImage::Format_ARGB32);

        double lightDrawn = 0;
        double lightReference = 0;
        for (int y = 45; y < 76; ++y) {
            for (int x = 85; x < 116; ++x) {
                const QRgb b = background.pixel(x, y);
                lightDrawn += qGreen(drawn.pixel(x, y)) - qGreen(b);
                lightReference += qGreen(reference.pixel(x, y)) - qGreen(b);
                // No pixel far off: quantised colour, radius and sub-pixel place only.
                QVERIFY2(std::abs(qGreen(drawn.pixel(x, y)) - qGreen(reference.pixel(x, y))) <= 40,
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        }
        QVERIFY(lightReference > 500);
        QVERIFY2(std::fabs(lightDrawn - lightReference) < 0.1 * lightReference,
                 qPrintable(QStringLiteral("%1 vs %2").arg(lightDrawn).arg(lightReference)));
        const QPoint centre(100, 60);
        QVERIFY(std::abs(qGreen(drawn.pixel(centre)) - qGreen(reference.pixel(centre))) <= 12);
    }

    // The timer repaints only the dirty area: painting just that area over
    // the last frame, frame after frame, gives the full picture, the fly-in
    // and the mouse push included.
    void dirtyAreaRepaintsMatchFullPaints()
    {
        ParticleLogoWidget w(nullptr);
        sizeTo(w, 600, 240);
        QImage image(w.size(), QImage::Format_RGB32);
        w.render(&image);
        for (int i = 0; i < 150; ++i) {
            if (i == 40)
                moveMouse(w, QPointF(300, 120));
            step(w);
            const QRect dirty = w.dirtyRect();
            QVERIFY(w.rect().contains(dirty));
            w.render(&image, dirty.topLeft(), QRegion(dirty));
            if (i % 30 == 29) {
                QImage whole(w.size(), QImage::Format_RGB32);
                w.render(&whole);
                QVERIFY2(whole == image, qPrintable(QStringLiteral("frame %1").arg(i)));
            }
        }
    }

    // The animation stops where the logo cannot be seen, and starts again
    // when it can: another tab current, the window minimised, scrolled away.
    void timerStopsWhereTheLogoCannotBeSeen_data()
    {
        QTest::addColumn<QString>("hiding"); // tab, minimised, scrolled
        QTest::newRow("other tab current") << "tab";
        QTest::newRow("window minimised") << "minimised";
        QTest::newRow("scrolled out of view") << "scrolled";
    }

    void timerStopsWhereTheLogoCannotBeSeen()
    {
        QFETCH(QString, hiding);
        QWidget window;
        window.resize(700, 400);
        auto* layout = new QVBoxLayout(&window);
        auto* logo = new ParticleLogoWidget(nullptr);
        QTabWidget* tabs = nullptr;
        QScrollArea* scroll = nullptr;
        if (hiding == "tab") {
            tabs = new QTabWidget;
            tabs->addTab(logo, QStringLiteral("Logo"));
            tabs->addTab(new QWidget, QStringLiteral("Other"));
            layout->addWidget(tabs);
        } else if (hiding == "scrolled") {
            scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->addWidget(logo);
            auto* filler = new QWidget;
            filler->setMinimumHeight(2000);
            column->addWidget(filler);
            scroll->setWidget(content);
            layout->addWidget(scroll);
        } else {
            layout->addWidget(logo);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(logo->animationTimer->isActive());
        QTRY_VERIFY(logo->intro > 0);

        if (hiding == "tab")
            tabs->setCurrentIndex(1);
        else if (hiding == "scrolled")
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        else
            window.showMinimized();
        QTRY_VERIFY(!logo->animationTimer->isActive());
        const double paused = logo->intro;
        QTest::qWait(50);
        QCOMPARE(logo->intro, paused);

        if (hiding == "tab")
            tabs->setCurrentIndex(0);
        else if (hiding == "scrolled")
            scroll->verticalScrollBar()->setValue(0);
        else
            window.showNormal();
        QTRY_VERIFY(logo->animationTimer->isActive());
        QTRY_VERIFY(logo->intro > paused);
    }

    void timerRunsOnlyWhileShown()
    {
        ParticleLogoWidget w(nullptr);
        w.resize(600, 240);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.animationTimer->isActive());
        QVERIFY(!particlesOf(w).isEmpty());
        QTRY_VERIFY(w.intro > 0);
        w.hide();
        QVERIFY(!w.animationTimer->isActive());
        const double paused = w.intro;
        QTest::qWait(50);
        QCOMPARE(w.intro, paused);
        w.show();
        QVERIFY(w.animationTimer->isActive());
    }
};

VELMORA_TEST_MAIN(ParticleLogoWidgetTest)
#include "ParticleLogoWidgetTest.moc"
