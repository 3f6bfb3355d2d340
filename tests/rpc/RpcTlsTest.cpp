#include "rpc/RpcReply.h"
#include "rpc/VelmoraRpcClient.h"

#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

QByteArray readBio(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// A fresh self-signed certificate for 127.0.0.1 that no trust store knows.
bool makeSelfSigned(QSslCertificate* certificate, QSslKey* key)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    if (!pkey || !x509)
        return false;
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600);
    X509_set_pubkey(x509.get(), pkey.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(x509.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x509.get(), x509.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    if (!san)
        return false;
    X509_add_ext(x509.get(), san, -1);
    X509_EXTENSION_free(san);
    if (X509_sign(x509.get(), pkey.get(), EVP_sha256()) <= 0)
        return false;

    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(certBio.get(), x509.get());
    PEM_write_bio_PrivateKey(keyBio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    *certificate = QSslCertificate(readBio(certBio.get()), QSsl::Pem);
    *key = QSslKey(readBio(keyBio.get()), QSsl::Ec, QSsl::Pem);
    return !certificate->isNull() && !key->isNull();
}

} // namespace

class RpcTlsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void peerIsVerified_data();
    void peerIsVerified();

private:
    QSslCertificate certificate;
    QSslKey key;
};

void RpcTlsTest::initTestCase()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    QVERIFY(makeSelfSigned(&certificate, &key));
}

void RpcTlsTest::peerIsVerified_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("attempts");

    QTest::newRow("self-signed") << false << int(QNetworkReply::SslHandshakeFailedError)
                                 << "TLS handshake with the hosted RPC failed." << 3;
    // The same server once its certificate is trusted: the failure above came
    // from verification, not from a broken server.
    QTest::newRow("trusted") << true << 0 << QString() << 1;
}

void RpcTlsTest::peerIsVerified()
{
    QFETCH(bool, trusted);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, attempts);

    QSslServer server;
    QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
    serverConfig.setLocalCertificate(certificate);
    serverConfig.setPrivateKey(key);
    serverConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(serverConfig);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int plaintextRequests = 0;
    connect(&server, &QSslServer::pendingConnectionAvailable, this, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [&plaintextRequests, socket] {
                const QByteArray request = socket->readAll();
                if (!request.startsWith("POST"))
                    return;
                ++plaintextRequests;
                const QByteArray body = R"({"id":1,"jsonrpc":"2.0","result":1})";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
            });
        }
    });

    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    if (trusted) {
        QSslConfiguration config = original;
        config.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(config);
    }
    VelmoraRpcClient client;
    client.setEndpoint(QStringLiteral("https://127.0.0.1:%1/rpc").arg(server.serverPort()));
    client.setRetryPolicy(2, 1);
    RpcReply* reply = client.getChainId();
    QSignalSpy finished(reply, &RpcReply::finished);
    QVERIFY(finished.wait(20000));
    QSslConfiguration::setDefaultConfiguration(original);

    QCOMPARE(reply->networkError, code);
    if (code)
        QCOMPARE(reply->errorMessage, message);
    else
        QVERIFY(reply->responseBody.contains("\"result\":1"));
    QCOMPARE(reply->attempt, attempts);
    QCOMPARE(plaintextRequests, trusted ? 1 : 0);
}

VELMORA_TEST_GUILESS_MAIN(RpcTlsTest)
#include "RpcTlsTest.moc"
