#pragma once

#include <QImage>
#include <QString>

// The outcome of one QR generation. `payload` is the payment URI that was
// encoded, or would have been; it is empty when the request failed before a
// URI could be built. `image` is null unless the status is Success.
struct ReceiveQrResult
{
    enum Status {
        Success = 0,
        MissingAddress = 1,
        InvalidAmount = 2,
        RendererUnavailable = 3,
        DependencyMissing = 4,
        RenderFailed = 5,
    };

    Status status = RenderFailed;
    QString payload;
    QString errorSummary;
    QString errorDetails;
    QImage image;
};
