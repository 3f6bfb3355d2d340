#pragma once

#include <QString>

// What the receive screen asks a QR code for. The amount is VLM as the user
// typed it; the service checks and normalises it.
struct ReceiveQrRequest
{
    QString address;
    QString amount;
    QString memo;
    int pixelSize = 512;
};
