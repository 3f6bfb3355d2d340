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

AmountSpinBox::TextState AmountSpinBox::stateOf(const QString& text) const
{
    const QString body = withoutSuffix(text).trimmed();
    if (body.isEmpty())
        return TextState::Empty;
    if (!Amount::isWellFormed(body))
        return Amount::lacksDigitBeforeDot(body) ? TextState::NoDigitBeforeDot : TextState::NotAnAmount;
    // Well formed but past the signed 64-bit range: above any maximum.
    const std::optional<qint64> units = parseVlm(body);
    if (!units || *units > m_maximum)
        return TextState::AboveMaximum;
    if (*units < m_minimum)
        return TextState::BelowMinimum;
    return TextState::Acceptable;
}

AmountSpinBox::TextState AmountSpinBox::textState() const
{
    return stateOf(lineEdit()->text());
}

void AmountSpinBox::setText(const QString& text)
{
    lineEdit()->setText(text);
}

QValidator::State AmountSpinBox::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    // Never Invalid: an invalid state would drop the key just typed. Nor is
    // refused text fixed up (the base class leaves it alone): the last value
    // or a clamped one in its place would show an amount nobody typed.
    return stateOf(input) == TextState::Acceptable ? QValidator::Acceptable : QValidator::Intermediate;
}

void AmountSpinBox::stepBy(int steps)
{
    if (textState() != TextState::Acceptable)
        return;
    qint64 delta = 0;
    qint64 next = m_value;
    if (__builtin_mul_overflow(qint64(steps), m_step, &delta) || __builtin_add_overflow(m_value, delta, &next))
        next = steps > 0 ? m_maximum : m_minimum;
    setValue(next);
    selectAll();
}

QAbstractSpinBox::StepEnabled AmountSpinBox::stepEnabled() const
{
    if (isReadOnly() || textState() != TextState::Acceptable)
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
        update();
        Q_EMIT textChanged(text);
    }
}

void AmountSpinBox::onEditorTextChanged(const QString& text)
{
    // Only whole, in-range amounts become the value; any other text leaves
    // the value alone and stays as it is.
    if (stateOf(text) == TextState::Acceptable) {
        const qint64 units = *parseVlm(withoutSuffix(text));
        if (units != m_value) {
            m_value = units;
            Q_EMIT valueChanged(m_value);
        }
    }
    update(); // the arrows follow whether the text can be stepped
    Q_EMIT textChanged(text);
}

void AmountSpinBox::onEditingFinished()
{
    // An amount is shown in its exact form once the edit ends; any other
    // text stays as typed.
    if (textState() == TextState::Acceptable)
        showValue();
}
