#pragma once

#include <QString>
#include <QUrl>

// Where the hosted node lives. The values of the fixed record are build
// settings (see the top-level CMakeLists.txt), never read at run time.
struct RpcEndpointSettings
{
    QString scheme;
    QString host;
    int port = 0;
    QString path;
    QString username;
    QString password;
};

class RpcSettings
{
public:
    static RpcEndpointSettings defaultSettings();
    RpcEndpointSettings defaults() const { return defaultSettings(); }
    RpcEndpointSettings load() const { return defaultSettings(); }

    static QUrl toUrl(const RpcEndpointSettings& settings);
    static QString toDisplayUrl(const RpcEndpointSettings& settings);
    static bool isDefault(const RpcEndpointSettings& settings);

    static QString canonicalRpcUrl();
    static QString canonicalNetwork();
    static int canonicalChainId();
};
