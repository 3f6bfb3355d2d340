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
    // For a program that runs the wallet's own start-up against stand-ins on
    // ports it picked (the start-up benchmark's probe): from now on this
    // process takes `settings` for the fixed record. Call it before anything
    // reads the endpoint. The wallet never calls it, so its endpoint stays
    // the one it was built with.
    static void replaceFixedRecord(const RpcEndpointSettings& settings);
    RpcEndpointSettings defaults() const { return defaultSettings(); }
    RpcEndpointSettings load() const { return defaultSettings(); }

    static QUrl toUrl(const RpcEndpointSettings& settings);
    static QString toDisplayUrl(const RpcEndpointSettings& settings);
    static bool isDefault(const RpcEndpointSettings& settings);

    static QString canonicalRpcUrl();
    static QString canonicalNetwork();
    static int canonicalChainId();
};
