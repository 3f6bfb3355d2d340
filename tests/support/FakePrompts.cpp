#include "FakePrompts.h"

#include <QTest>

FakePrompts::FakePrompts()
{
    Prompts::install(this);
}

FakePrompts::~FakePrompts()
{
    Prompts::install(nullptr);
}

FakePrompts& FakePrompts::answer(PromptKind kind, const QVariant& value)
{
    // Steps are used first in, first out, in the order the test scripted them.
    m_script.append({kind, value});
    return *this;
}

QStringList FakePrompts::titles() const
{
    QStringList out;
    for (const Shown& s : m_shown)
        out << s.title;
    return out;
}

QVariant FakePrompts::next(PromptKind kind, const QString& title, bool* found)
{
    *found = false;
    if (m_script.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("unscripted prompt: %1").arg(title)), __FILE__, __LINE__);
        return {};
    }
    // The step is taken before its kind is checked, so a prompt of the wrong kind also uses up
    // that step.
    const Step step = m_script.takeFirst();
    if (step.kind != kind) {
        // qFail records the failure but returns; the caller goes on with its cancel value.
        QTest::qFail(qPrintable(QStringLiteral("prompt \"%1\" is of another kind than scripted").arg(title)),
                     __FILE__, __LINE__);
        return {};
    }
    *found = true;
    return step.value;
}

QMessageBox::StandardButton FakePrompts::message(PromptKind kind, QWidget* parent, const QString& title,
                                                 const QString& text, QMessageBox::StandardButtons,
                                                 QMessageBox::StandardButton defaultButton)
{
    m_shown.append({kind, title, text, {}, {}, parent});
    // Set separately because the record's braced list stops at parent.
    m_shown.last().defaultButton = defaultButton;
    bool found = false;
    const QVariant v = next(kind, title, &found);
    if (!found)
        return QMessageBox::Cancel;
    // A step scripted without a value answers Ok: answer(Warning) gives Ok, while answer(Question,
    // QMessageBox::No) gives No.
    return v.isValid() ? QMessageBox::StandardButton(v.toInt()) : QMessageBox::Ok;
}

int FakePrompts::choice(PromptKind kind, QWidget* parent, const QString& title, const QString& text,
                        const QString& informativeText, const QList<PromptButton>& buttons, int)
{
    QStringList names;
    for (const PromptButton& b : buttons)
        names << (b.standard != QMessageBox::NoButton ? QStringLiteral("<standard %1>").arg(int(b.standard)) : b.text);
    m_shown.append({kind, title, text, informativeText, names, parent});
    bool found = false;
    const QVariant v = next(kind, title, &found);
    // Gives -1 when the prompt was unscripted or its step carried no value.
    return found && v.isValid() ? v.toInt() : -1;
}

void FakePrompts::about(QWidget* parent, const QString& title, const QString& text)
{
    m_shown.append({PromptKind::About, title, text, {}, {}, parent});
    bool found = false;
    // An about box has no result; the step is only used up and its kind checked.
    next(PromptKind::About, title, &found);
}

void FakePrompts::aboutQt(QWidget* parent, const QString& title)
{
    m_shown.append({PromptKind::AboutQt, title, {}, {}, {}, parent});
    bool found = false;
    next(PromptKind::AboutQt, title, &found);
}

QString FakePrompts::text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode,
                          const QString&, bool* ok)
{
    m_shown.append({PromptKind::Text, title, label, {}, {}, parent});
    bool found = false;
    const QString v = next(PromptKind::Text, title, &found).toString();
    if (ok)
        *ok = found && !v.isNull();
    return v;
}

QString FakePrompts::item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                          int, bool, bool* ok)
{
    m_shown.append({PromptKind::Item, title, label, {}, items, parent});
    bool found = false;
    const QString v = next(PromptKind::Item, title, &found).toString();
    if (ok)
        *ok = found && !v.isNull();
    return v;
}

QString FakePrompts::openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    // The directory goes into text and the filter into informativeText.
    m_shown.append({PromptKind::OpenFile, caption, dir, filter, {}, parent});
    bool found = false;
    // An unscripted chooser gives a null QString.
    return next(PromptKind::OpenFile, caption, &found).toString();
}

QString FakePrompts::saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    m_shown.append({PromptKind::SaveFile, caption, dir, filter, {}, parent});
    bool found = false;
    return next(PromptKind::SaveFile, caption, &found).toString();
}

QString FakePrompts::existingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    m_shown.append({PromptKind::Directory, caption, dir, {}, {}, parent});
    bool found = false;
    return next(PromptKind::Directory, caption, &found).toString();
}

bool FakePrompts::openUrl(const QUrl& url)
{
    // The URL's text serves as the title, so titles() includes it.
    m_shown.append({PromptKind::OpenUrl, url.toString(), {}, {}, {}, nullptr});
    m_urls.append(url);
    bool found = false;
    const QVariant v = next(PromptKind::OpenUrl, url.toString(), &found);
    // A step without a value counts as opened; an unscripted one as not opened.
    return found && (v.isValid() ? v.toBool() : true);
}
