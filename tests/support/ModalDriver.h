#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>

// Acts on the next modal dialog the code under test opens with exec(): a
// zero-delay timer waits inside the dialog's own event loop until a modal
// widget is active, then runs `act` on it once (which usually fills fields and
// accepts or rejects). The timer belongs to the application, so one left over
// by a test whose dialog never opened is cleaned up at exit.
inline QTimer* onNextModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
    return timer;
}

// The same for a dialog of a known type; the cast fails loudly when another opens.
template <class Dialog> inline QTimer* onNextDialog(std::function<void(Dialog*)> act)
{
    return onNextModal([act](QWidget* modal) {
        auto* dialog = qobject_cast<Dialog*>(modal);
        if (!dialog) {
            qCritical("a different modal widget opened: %s", modal->metaObject()->className());
            if (auto* other = qobject_cast<QDialog*>(modal))
                other->reject();
            return;
        }
        act(dialog);
    });
}
