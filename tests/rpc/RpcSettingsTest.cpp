#include "rpc/RpcSettings.h"

#include "TestEnvironment.h"

#include <QTest>

#include "VelmoraBuildConfig.h"

class RpcSettingsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toUrl_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");

        QTest::newRow("https 443 drops port") << "https" << 443 << "/rpc" << "" << "" << "https://node.test/rpc";
        QTest::newRow("upper-case scheme 443") << "HTTPS" << 443 << "/rpc" << "" << "" << "https://node.test/rpc";
        QTest::newRow("https 8443 keeps port") << "https" << 8443 << "/rpc" << "" << "" << "https://node.test:8443/rpc";
        QTest::newRow("http 80 drops port") << "http" << 80 << "/rpc" << "" << "" << "http://node.test/rpc";
        QTest::newRow("http 443 keeps port") << "http" << 443 << "/rpc" << "" << "" << "http://node.test:443/rpc";
        QTest::newRow("port 0") << "https" << 0 << "/rpc" << "" << "" << "https://node.test/rpc";
        QTest::newRow("negative port") << "http" << -5 << "/rpc" << "" << "" << "http://node.test/rpc";
        QTest::newRow("relative path") << "https" << 443 << "rpc" << "" << "" << "https://node.test/rpc";
        QTest::newRow("root path") << "https" << 443 << "/" << "" << "" << "https://node.test";
        QTest::newRow("blank path") << "https" << 443 << "   " << "" << "" << "https://node.test";
        QTest::newRow("password without user") << "https" << 443 << "/rpc" << "" << "secret"
                                               << "https://node.test/rpc";
        QTest::newRow("user and password") << "https" << 443 << "/rpc" << "alice" << "secret"
                                           << "https://alice:secret@node.test/rpc";
    }
    void toUrl()
    {
        QFETCH(QString, scheme);
        QFETCH(int, port);
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        const RpcEndpointSettings s{scheme, QStringLiteral("node.test"), port, path, user, password};
        QCOMPARE(RpcSettings::toUrl(s).toString(), expected);
    }

    void displayUrlHidesPasswordOnly()
    {
        const RpcEndpointSettings s{"https", "node.test", 443, "/rpc", "alice", "secret"};
        QCOMPARE(RpcSettings::toDisplayUrl(s), QStringLiteral("https://alice@node.test/rpc"));
    }

    void isDefault_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("expected");
        QTest::newRow("fixed record") << "" << true;
        QTest::newRow("scheme case") << "scheme" << false;
        QTest::newRow("port") << "port" << false;
        QTest::newRow("user") << "username" << false;
        QTest::newRow("password") << "password" << false;
    }
    void isDefault()
    {
        QFETCH(QString, field);
        QFETCH(bool, expected);
        RpcEndpointSettings s = RpcSettings::defaultSettings();
        if (field == "scheme")
            s.scheme = s.scheme.toUpper();
        else if (field == "port")
            s.port += 1;
        else if (field == "username")
            s.username = "u";
        else if (field == "password")
            s.password = "p";
        QCOMPARE(RpcSettings::isDefault(s), expected);
    }

    void canonicalEndpointComesFromBuildSettings()
    {
        const RpcEndpointSettings d = RpcSettings().load();
        QCOMPARE(d.scheme, QStringLiteral(VELMORA_RPC_SCHEME));
        QCOMPARE(d.host, QStringLiteral(VELMORA_RPC_HOST));
        QCOMPARE(d.port, VELMORA_RPC_PORT);
        QCOMPARE(RpcSettings::canonicalRpcUrl(), RpcSettings::toUrl(d).toString());
        QCOMPARE(RpcSettings::canonicalNetwork(), QStringLiteral("mainnet"));
        QCOMPARE(RpcSettings::canonicalChainId(), 1);
    }

    // Last: it changes the record for the rest of the process. Whatever reads
    // the endpoint follows a replaced record, so a program that replaced it
    // talks to its own stand-ins only.
    void replacedRecordIsTheFixedOne()
    {
        RpcEndpointSettings local;
        local.scheme = QStringLiteral("http");
        local.host = QStringLiteral("127.0.0.1");
        local.port = 40123;
        local.path = QStringLiteral("/rpc");
        RpcSettings::replaceFixedRecord(local);
        QCOMPARE(RpcSettings::canonicalRpcUrl(), QStringLiteral("http://127.0.0.1:40123/rpc"));
        QCOMPARE(RpcSettings().load().port, 40123);
        QCOMPARE(RpcSettings().defaults().host, QStringLiteral("127.0.0.1"));
        QVERIFY(RpcSettings::isDefault(local));
        QCOMPARE(RpcSettings::canonicalChainId(), 1);
    }
};

VELMORA_TEST_GUILESS_MAIN(RpcSettingsTest)
#include "RpcSettingsTest.moc"
