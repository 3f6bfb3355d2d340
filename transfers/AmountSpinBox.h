#pragma once

#include <QAbstractSpinBox>
#include <QString>
#include <QtGlobal>

#include <optional>

// A spin box for VLM amounts that holds its value as a whole number of base
// units (1 VLM = 1,000,000,000) and reads and writes its text as exact decimal
// text with at most 9 decimals. A double cannot hold every 9-decimal amount
// (nor large ones at all), so an amount must never pass through one on its way
// from the text to base units.
class AmountSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
    static constexpr qint64 UnitsPerVlm = 1000000000;
    static constexpr int Decimals = 9;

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

    // "12", "12.5", ".5" or "12." (blanks around it allowed, at most 9
    // decimals, no sign, no exponent, no group separators) as base units;
    // nothing for any other text or an amount beyond the signed 64-bit range.
    static std::optional<qint64> parseVlm(const QString& text);
    // Fixed notation with exactly 9 decimals, e.g. 1.500000000.
    static QString formatVlm(qint64 baseUnits);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

Q_SIGNALS:
    // Emitted after the value has changed, by typing or programmatically.
    void valueChanged(qlonglong baseUnits);
    // Emitted on every change of the text, after valueChanged when both change.
    void textChanged(const QString& text);

protected:
    StepEnabled stepEnabled() const override;

private:
    QString withoutSuffix(const QString& text) const;
    void onEditorTextChanged(const QString& text);
    void onEditingFinished();
    void showValue();

    qint64 m_value = 0;
    qint64 m_minimum = 0;
    qint64 m_maximum = 99 * UnitsPerVlm;
    qint64 m_step = UnitsPerVlm;
    QString m_suffix;
};
