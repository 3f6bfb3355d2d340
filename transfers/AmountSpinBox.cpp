#include "transfers/AmountSpinBox.h"

#include <QLineEdit>
#include <QSignalBlocker>

AmountSpinBox::AmountSpinBox(QWidget* parent) : QAbstractSpinBox(parent)
{
    connect(lineEdit(), &QLineEdit::textChanged, this, &AmountSpinBox::onEditorTextChanged);
    connect(this, &QAbstractSpinBox::editingFinished, this, &AmountSpinBox::onEditingFinished);
    showValue();
}

void AmountSpinBox::setValue(qint64 baseUnits)
{
    const qint64 bounded = qBound(m_minimum, baseUnits, m_maximum);
    const bool changed = bounded != m_value;
    m_value = bounded;
    showValue();
    if (changed)
        Q_EMIT valueChanged(m_value);
}

void AmountSpinBox::setRange(qint64 minimum, qint64 maximum)
{
    m_minimum = minimum;
    m_maximum = qMax(minimum, maximum);
    setValue(m_value);
}

void AmountSpinBox::setSingleStep(qint64 baseUnits)
{
    m_step = qMax<qint64>(baseUnits, 1);
}

void AmountSpinBox::setSuffix(const QString& suffix)
{
    m_suffix = suffix;
    showValue();
}

QString AmountSpinBox::withoutSuffix(const QString& text) const
{
    if (!m_suffix.isEmpty() && text.endsWith(m_suffix))
        return text.left(text.size() - m_suffix.size());
    return text;
}

QValidator::State AmountSpinBox::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    const QString body = withoutSuffix(input).trimmed();
    if (body.isEmpty() || body == QLatin1String("."))
        return QValidator::Intermediate;
    const std::optional<qint64> units = parseVlm(body);
    if (!units)
        return QValidator::Invalid;
    if (*units > m_maximum)
        return QValidator::Invalid;
    if (*units < m_minimum)
        return QValidator::Intermediate;
    return QValidator::Acceptable;
}

void AmountSpinBox::fixup(QString& input) const
{
    const std::optional<qint64> units = parseVlm(withoutSuffix(input));
    qint64 fixed = m_value;
    if (units && correctionMode() == CorrectToNearestValue)
        fixed = qBound(m_minimum, *units, m_maximum);
    input = formatVlm(fixed) + m_suffix;
}

void AmountSpinBox::stepBy(int steps)
{
    qint64 delta = 0;
    qint64 next = m_value;
    if (__builtin_mul_overflow(qint64(steps), m_step, &delta) || __builtin_add_overflow(m_value, delta, &next))
        next = steps > 0 ? m_maximum : m_minimum;
    setValue(next);
    selectAll();
}

QAbstractSpinBox::StepEnabled AmountSpinBox::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    StepEnabled enabled = StepNone;
    if (m_value < m_maximum)
        enabled |= StepUpEnabled;
    if (m_value > m_minimum)
        enabled |= StepDownEnabled;
    return enabled;
}

void AmountSpinBox::showValue()
{
    const QString text = formatVlm(m_value) + m_suffix;
    if (lineEdit()->text() != text) {
        // The text follows the value here; it must not feed back into it.
        const QSignalBlocker block(lineEdit());
        lineEdit()->setText(text);
        Q_EMIT textChanged(text);
    }
}

void AmountSpinBox::onEditorTextChanged(const QString& text)
{
    // Only whole, in-range amounts become the value; anything in between
    // (an empty field, a lone ".", an amount below the minimum) leaves the
    // value alone until the edit ends.
    QString copy = text;
    int pos = 0;
    if (validate(copy, pos) == QValidator::Acceptable) {
        const qint64 units = *parseVlm(withoutSuffix(text));
        if (units != m_value) {
            m_value = units;
            Q_EMIT valueChanged(m_value);
        }
    }
    Q_EMIT textChanged(text);
}

void AmountSpinBox::onEditingFinished()
{
    QString text = lineEdit()->text();
    int pos = 0;
    if (validate(text, pos) != QValidator::Acceptable) {
        fixup(text);
        const std::optional<qint64> units = parseVlm(withoutSuffix(text));
        if (units && *units != m_value) {
            m_value = *units;
            Q_EMIT valueChanged(m_value);
        }
    }
    showValue();
}
