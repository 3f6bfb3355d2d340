#pragma once

#include "rpc/Amount.h"

#include <QAbstractSpinBox>
#include <QString>
#include <QtGlobal>

#include <optional>

// A spin box for VLM amounts that holds its value as a whole number of base
// units and reads and writes its text in Amount's exact form. A double cannot
// hold every 9-decimal amount (nor large ones at all), so an amount must never
// pass through one on its way from the text to base units.
//
// The field takes every key. Text that is no amount in its range stays as
// typed, and textState() says what is wrong with it: a field that dropped
// the keys it refuses would turn "1,5" into 15 and a figure above its
// maximum into a smaller one with digits missing from the middle. Nor is
// such text stepped: a step from the last value would put an amount nobody
// typed in its place.
//
// On a scrolling page (ScrollingPage) the wheel steps only a field that has
// the keyboard focus; over any other it scrolls the page.
class AmountSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
    enum class TextState
    {
        Acceptable,       // an amount in the range: it is the value
        Empty,            // nothing but blanks (and the suffix)
        NotAnAmount,      // not the way an amount is written (Amount::isWellFormed)
        NoDigitBeforeDot, // not an amount only for want of a digit before its dot: ".5"
        BelowMinimum,     // an amount below the range, such as 0
        AboveMaximum      // an amount above the range, also one past 64 bits
    };
    Q_ENUM(TextState)

    explicit AmountSpinBox(QWidget* parent = nullptr);

    qint64 value() const { return m_value; }
    qint64 minimum() const { return m_minimum; }
    qint64 maximum() const { return m_maximum; }
    // Clamped to the range; updates the text.
    void setValue(qint64 baseUnits);
    void setRange(qint64 minimum, qint64 maximum);
    void setSingleStep(qint64 baseUnits);

    QString suffix() const { return m_suffix; }
    void setSuffix(const QString& suffix);

    // The text rules of the field, without the suffix: Amount::parse and
    // Amount::exact.
    static std::optional<qint64> parseVlm(const QString& text) { return Amount::parse(text); }
    static QString formatVlm(qint64 baseUnits) { return Amount::exact(baseUnits); }

    // What the text holds now; only an acceptable text is the value.
    TextState textState() const;
    // Puts `text` in the field as though it had been typed: an amount in the
    // range becomes the value, any other text stays as it is.
    void setText(const QString& text);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

Q_SIGNALS:
    // Emitted after the value has changed, by typing or programmatically.
    void valueChanged(qlonglong baseUnits);
    // Emitted on every change of the text, after valueChanged when both change.
    void textChanged(const QString& text);

protected:
    StepEnabled stepEnabled() const override;

private:
    QString withoutSuffix(const QString& text) const;
    TextState stateOf(const QString& text) const;
    void onEditorTextChanged(const QString& text);
    void onEditingFinished();
    void showValue();

    qint64 m_value = 0;
    qint64 m_minimum = 0;
    qint64 m_maximum = 99 * Amount::UnitsPerVlm;
    qint64 m_step = Amount::UnitsPerVlm;
    QString m_suffix;
};
