#pragma once

// Reads and drives the mining dashboard the way a user sees it: by the
// object names and texts of its widgets, without reaching inside.

#include <QFrame>
#include <QLabel>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

struct DashboardView
{
    QWidget* dash = nullptr;

    template<typename T> T* named(const char* name) const { return dash->findChild<T*>(QString::fromLatin1(name)); }

    QLabel* pill() const { return named<QLabel>("Pill"); }
    QLabel* address() const { return named<QLabel>("Mono"); }
    QPushButton* mine() const { return named<QPushButton>("Mine"); }
    QLabel* trainStatus() const { return named<QLabel>("TrainStatus"); }
    QPushButton* startTraining() const { return named<QPushButton>("TrainPrimary"); }
    QPlainTextEdit* logView() const { return named<QPlainTextEdit>("Log"); }

    // The miner's status label: the label beside the Mine button reading "Idle" or "Mining…".
    QLabel* minerStatus() const
    {
        for (QLabel* l : dash->findChildren<QLabel*>())
            if (l->text() == QStringLiteral("Idle") || l->text() == QStringLiteral("Mining…"))
                return l;
        return nullptr;
    }

    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : dash->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // The install button: the training card's "Ghost" button.
    QPushButton* enableTraining() const
    {
        const QFrame* card = named<QFrame>("TrainCard");
        return card ? card->findChild<QPushButton*>(QStringLiteral("Ghost")) : nullptr;
    }

    QList<QFrame*> cards() const
    {
        QList<QFrame*> found;
        for (QFrame* f : dash->findChildren<QFrame*>())
            if (f->objectName() == QStringLiteral("StatCard"))
                found << f;
        return found;
    }

    QString cardTitle(const QFrame* card) const
    {
        const QLabel* title = card->findChild<QLabel*>(QStringLiteral("StatTitle"));
        return title ? title->text() : QString();
    }

    // The value a card shows, by its title; "(no card)" when there is none.
    QString card(const QString& title) const
    {
        for (QFrame* f : cards())
            if (cardTitle(f) == title)
                return f->findChild<QLabel*>(QStringLiteral("StatValue"))->text();
        return QStringLiteral("(no card)");
    }

    int outstandingReplies() const { return int(dash->findChildren<QNetworkReply*>().size()); }

    QStringList log() const { return logView()->toPlainText().split(QLatin1Char('\n')); }
    bool logged(const QString& line) const { return log().contains(line); }
    bool loggedStart(const QString& prefix) const
    {
        for (const QString& l : log())
            if (l.startsWith(prefix))
                return true;
        return false;
    }
};
