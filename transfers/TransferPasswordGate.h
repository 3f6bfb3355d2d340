#pragma once

#include <QString>

class QWidget;

// The transfer-password check that every screen which signs and spends runs
// first, so a send and a contract write ask and refuse alike.
namespace TransferPasswordGate {

enum class Outcome
{
    Allowed,
    Cancelled,
    Refused
};

// Allowed at once while sends need no password; otherwise asks with `label`
// and shows "Authorization Failed" for a wrong entry.
Outcome ask(QWidget* parent, const QString& label);

// The text of the refusal box, for screens that also report it elsewhere.
QString refusalText();

} // namespace TransferPasswordGate
