#include "ui/ScrollingPage.h"

#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QObject>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace {

bool takesWheelOnlyWithFocus(const QObject* object)
{
    return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object);
}

// Watches every widget below the page's content. A list or spin box without
// the focus lets a wheel turn pass on to its parents and so to the scroll
// area; and a wheel turn no longer gives it the focus, which would make the
// very turn a step.
class WheelGuard : public QObject
{
public:
    explicit WheelGuard(QWidget* content) : QObject(content) { adopt(content); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ChildAdded:
            // A child still being built is only a QWidget here; its kind is
            // known once it is polished.
            if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
                adopt(static_cast<QWidget*>(child));
            break;
        case QEvent::Polish:
            keepWheelFromGivingFocus(static_cast<QWidget*>(watched));
            break;
        case QEvent::Wheel:
            if (takesWheelOnlyWithFocus(watched) && !static_cast<QWidget*>(watched)->hasFocus()) {
                event->ignore();
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void adopt(QWidget* widget)
    {
        widget->installEventFilter(this);
        keepWheelFromGivingFocus(widget);
        for (QObject* child : widget->children()) {
            if (child->isWidgetType())
                adopt(static_cast<QWidget*>(child));
        }
    }

    static void keepWheelFromGivingFocus(QWidget* widget)
    {
        if (takesWheelOnlyWithFocus(widget) && widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
    }
};

} // namespace

namespace ScrollingPage {

QWidget* install(QWidget* page, const QString& name)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    new WheelGuard(content);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return content;
}

} // namespace ScrollingPage
