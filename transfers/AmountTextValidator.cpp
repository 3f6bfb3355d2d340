/*
 * Accepts blank or well-formed amount text and marks anything else intermediate, never invalid.
 */
#include "transfers/AmountTextValidator.h"

#include "rpc/Amount.h"

QValidator::State AmountTextValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    if (input.trimmed().isEmpty() || Amount::isWellFormed(input))
        return Acceptable;
    return Intermediate;
}
