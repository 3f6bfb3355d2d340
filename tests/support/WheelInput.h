#pragma once

#include <QApplication>
#include <QPoint>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

// Turns the mouse wheel by `notches` (positive: away from the user) with the
// pointer at `pos` in `widget`, as the window system delivers it: to the
// widget under the pointer, after the focus has moved as the focus policies
// say, and on to each parent while the event is ignored. An event sent
// straight to a widget does neither.
inline void turnWheel(QWidget* widget, QPoint pos, int notches)
{
    QWidget* window = widget->window();
    const QPoint inWindow = widget->mapTo(window, pos);
    QWidget* target = window->childAt(inWindow);
    if (!target)
        target = window;
    const QPoint local = target->mapFrom(window, inWindow);
    QWheelEvent event(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
}
