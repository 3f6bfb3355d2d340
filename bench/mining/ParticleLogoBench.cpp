// The particle logo's cost per frame: N frames of the logo at its default
// size, each one animation step and one paint into an offscreen image of
// the area the widget asks to be repainted, as its timer does. The
// floor, in the same run, blits as many pre-rendered 8x8 sprites as the logo
// has particles into the same image with a plain QPainter. Prints ms per
// frame for both, the process CPU per second of animation (one frame every
// 16 ms), and last the ratio project / floor.

#include "mining/ParticleLogoWidget.h"

#include "bench/BenchSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QResizeEvent>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kFrames = 600; // ten seconds of animation
constexpr int kRounds = 7;
constexpr double kFrameIntervalMs = 16.0;

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double wallMs(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    ParticleLogoWidget logo(nullptr);
    const QSize size = logo.sizeHint();
    logo.resize(size);
    logo.setAttribute(Qt::WA_PendingResizeEvent, false);
    QResizeEvent resize(size, QSize());
    QCoreApplication::sendEvent(&logo, &resize);
    const int particles = logo.particleCount();
    bench::check(particles > 100, "the logo has its particles");

    // What an X11 backing store of depth 24 is.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    // Past the fly-in, as the logo spends nearly all of its shown time.
    for (int i = 0; i < 120; ++i)
        logo.step();
    logo.render(&image);
    // Painting only the dirty area each frame leaves the same picture as a full paint.
    for (int i = 0; i < 30; ++i) {
        logo.step();
        const QRect dirty = logo.dirtyRect();
        logo.render(&image, dirty.topLeft(), QRegion(dirty));
    }
    {
        QImage whole(size, QImage::Format_RGB32);
        logo.render(&whole);
        bench::check(whole == image, "a dirty-area frame matches a full frame");
    }

    QImage sprite(8, 8, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::transparent);
    {
        QPainter p(&sprite);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(22, 217, 195, 160));
        p.drawEllipse(QRectF(0, 0, 8, 8));
    }
    std::vector<QPointF> spots;
    spots.reserve(size_t(particles));
    for (int i = 0; i < particles; ++i)
        spots.emplace_back(QRandomGenerator::global()->bounded(size.width() - 8),
                           QRandomGenerator::global()->bounded(size.height() - 8));

    std::vector<double> project;
    std::vector<double> floor;
    std::vector<double> cpuShare;
    for (int round = 0; round < kRounds; ++round) {
        const double cpuBefore = cpuSeconds();
        auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; ++f) {
            logo.step();
            // What the widget's timer asks to be repainted, as a real frame does.
            const QRect dirty = logo.dirtyRect();
            logo.render(&image, dirty.topLeft(), QRegion(dirty));
        }
        const double projectMs = wallMs(start);
        const double cpuUsed = cpuSeconds() - cpuBefore;
        project.push_back(projectMs / kFrames);
        // CPU seconds spent per second of animation, as a share of one core.
        cpuShare.push_back(100.0 * cpuUsed / (kFrames * kFrameIntervalMs / 1000.0));

        start = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; ++f) {
            QPainter painter(&image);
            for (const QPointF& at : spots)
                painter.drawImage(at, sprite);
        }
        floor.push_back(wallMs(start) / kFrames);
    }

    const double projectMs = bench::median(project);
    const double floorMs = bench::median(floor);
    const double cpu = bench::median(cpuShare);
    std::printf("logo %dx%d, %d particles, %d frames per round\n", size.width(), size.height(), particles, kFrames);
    std::printf("project %.3f ms per frame (step + paint)\n", projectMs);
    std::printf("floor %.3f ms per frame (%d sprites of 8x8 blitted)\n", floorMs, particles);
    std::printf("cpu %.2f %% of one core per second of animation (aim under 5 %%)\n", cpu);
    std::printf("ratio %.2f (project %.3f ms / floor %.3f ms, median of %d)\n", projectMs / floorMs, projectMs,
                floorMs, kRounds);
    return 0;
}
