#pragma once

#include <QValidator>

// The amount rule for a plain line edit that may stay empty. It never
// refuses a key: a text that is not a well-formed amount is only
// intermediate, so the edit keeps what was typed instead of dropping the
// refused key and so showing another number ("1,5" must not become 15).
class AmountTextValidator : public QValidator
{
    Q_OBJECT

public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override;
};
