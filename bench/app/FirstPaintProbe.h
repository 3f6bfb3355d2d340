#pragma once

#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <cstdio>

// Watches every event of the application for the first paint inside a main
// window. When that paint pass is over (the next turn of the event loop, after
// the frame was flushed) it prints "painted <resident kB>" on standard output
// and ends the event loop, so the program that started the process can time
// it from its start.
class FirstPaintProbe : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!painted && event->type() == QEvent::Paint && watched->isWidgetType()) {
            if (qobject_cast<QMainWindow*>(static_cast<QWidget*>(watched)->window())) {
                painted = true;
                QTimer::singleShot(0, QCoreApplication::instance(), [] {
                    std::printf("painted %lld\n", residentKb());
                    std::fflush(stdout);
                    QCoreApplication::quit();
                });
            }
        }
        return false;
    }

    // VmRSS of this process, or -1 when the kernel does not say.
    static long long residentKb() { return bench::processStatusKb("VmRSS"); }

private:
    bool painted = false;
};
