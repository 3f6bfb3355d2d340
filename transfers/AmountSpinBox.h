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
class AmountSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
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
    qint64 m_maximum = 99 * Amount::UnitsPerVlm;
    qint64 m_step = Amount::UnitsPerVlm;
    QString m_suffix;
};
