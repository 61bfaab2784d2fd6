// MqttClient against a real mosquitto: each broker fault named within 5 s, final or not, once,
// without the secret; a broker back after an outage is used again within 5 s.
#include "common/Broker.h"
#include "mrl/utils/Exception.h"
#include "stream/MqttClient.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using OrviaGonioManager::Stream::MqttClient;
using OrviaGonioManager::Stream::MqttUrl;
using TestSupport::Broker;
using TestSupport::Certificates;

namespace {

constexpr int kFaultMs = 5000;
const QString kUser = QStringLiteral("hill-3");
const QString kSecret = QStringLiteral("Right-Secret-91");
const QString kWrongSecret = QStringLiteral("Wrong-Secret-27");

} // namespace

class TestMqttClient : public QObject
{
    Q_OBJECT

private:
    Certificates certs_;

    MqttClient::Options options(const QString& url, const QString& password = kSecret) const
    {
        MqttClient::Options o;
        o.url = MqttUrl::parse(url);
        o.clientId = QStringLiteral("tst-mqttclient");
        o.user = kUser;
        o.password = password;
        return o;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(certs_.makeCa(QStringLiteral("ca")));
        QVERIFY(certs_.makeCa(QStringLiteral("other-ca")));
        QVERIFY(certs_.makeCa(QStringLiteral("self-signed")));
        QVERIFY(certs_.makeServer(QStringLiteral("server"), QStringLiteral("ca"),
                                  QStringLiteral("IP:127.0.0.1")));
    }

    void faults_data()
    {
        QTest::addColumn<QString>("url"); // {plain}, {tls} and {self} are the broker's ports
        QTest::addColumn<QString>("ca");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("final");
        const QString plain = QStringLiteral("mqtt://127.0.0.1:{plain}/t");
        const QString tls = QStringLiteral("mqtts://127.0.0.1:{tls}/t");
        QTest::newRow("broker down") << plain << "" << kSecret << false << "connection refused" << false;
        QTest::newRow("host not found")
            << "mqtt://broker.invalid/t"
            << "" << kSecret << false << "host not found: broker.invalid" << false;
        QTest::newRow("no CA") << tls << "" << kSecret << true
                               << "TLS certificate not trusted: unable to get local issuer certificate"
                               << true;
        QTest::newRow("wrong CA") << tls << "other-ca" << kSecret << true
                                  << "TLS certificate not trusted: unable to get local issuer certificate"
                                  << true;
        QTest::newRow("self-signed") << "mqtts://127.0.0.1:{self}/t"
                                     << "" << kSecret << true
                                     << "TLS certificate not trusted: self-signed certificate" << true;
        QTest::newRow("name mismatch")
            << "mqtts://localhost:{tls}/t"
            << "ca" << kSecret << true << "host name mismatch: the broker's certificate is not for localhost"
            << true;
        QTest::newRow("plain to TLS port")
            << "mqtt://127.0.0.1:{tls}/t"
            << "" << kSecret << true << "protocol mismatch: the port speaks TLS" << false;
        QTest::newRow("TLS to plain port")
            << "mqtts://127.0.0.1:{plain}/t"
            << "ca" << kSecret << true << "protocol mismatch: the port does not speak TLS" << false;
        QTest::newRow("bad password") << plain << "" << kWrongSecret << true << "not authorised" << true;
    }

    void faults()
    {
        QFETCH(QString, url);
        QFETCH(QString, ca);
        QFETCH(QString, password);
        QFETCH(bool, up);
        QFETCH(QString, reason);
        QFETCH(bool, final);
        Broker broker(kUser, kSecret);
        const int tlsPort = broker.addTlsListener(certs_.file("server"), certs_.key("server"));
        const int selfPort = broker.addTlsListener(certs_.file("self-signed"), certs_.key("self-signed"));
        if (up)
            QVERIFY(broker.start());
        url.replace("{plain}", QString::number(broker.port()))
            .replace("{tls}", QString::number(tlsPort))
            .replace("{self}", QString::number(selfPort));
        MqttClient::Options o = options(url, password);
        o.caFile = ca.isEmpty() ? QString() : certs_.file(ca);
        MqttClient client(o);
        QSignalSpy faults(&client, &MqttClient::sigFault);
        QSignalSpy refused(&client, &MqttClient::sigRefused);
        QSignalSpy connected(&client, &MqttClient::sigConnected);
        client.start();
        QVERIFY(faults.wait(kFaultMs));
        const QString said = faults.at(0).at(0).toString();
        qInfo("%s", qPrintable(said));
        QVERIFY2(said.startsWith(reason), qPrintable(said));
        QCOMPARE(faults.at(0).at(1).toBool(), final);
        QVERIFY2(!said.contains(password) && !said.contains(kUser), qPrintable(said));
        if (final) {
            // Three refusals in a row, said once, and the client gives up.
            QVERIFY(!refused.isEmpty() || refused.wait(kFaultMs));
            QCOMPARE(faults.size(), 1);
            QCOMPARE(client.refusals(), 3);
            QCOMPARE(refused.at(0).at(0).toString(), said);
        }
        QCOMPARE(connected.size(), 0);
    }

    void tlsConnects_data()
    {
        QTest::addColumn<QString>("ca");
        QTest::addColumn<bool>("insecure");
        QTest::newRow("its CA") << "ca" << false;
        QTest::newRow("insecure") << "" << true;
    }

    void tlsConnects()
    {
        QFETCH(QString, ca);
        QFETCH(bool, insecure);
        Broker broker(kUser, kSecret);
        const int tlsPort = broker.addTlsListener(certs_.file("server"), certs_.key("server"));
        QVERIFY(broker.start());
        MqttClient::Options o = options(QStringLiteral("mqtts://127.0.0.1:%1/t").arg(tlsPort));
        o.caFile = ca.isEmpty() ? QString() : certs_.file(ca);
        o.insecure = insecure;
        MqttClient client(o);
        QSignalSpy connected(&client, &MqttClient::sigConnected);
        QSignalSpy acked(&client, &MqttClient::sigAcked);
        client.start();
        QVERIFY(connected.wait(kFaultMs));
        const int mid = client.publish("t/x", "one", true);
        QVERIFY(acked.wait(kFaultMs));
        QCOMPARE(acked.last().at(0).toInt(), mid);
    }

    void reconnects_data()
    {
        QTest::addColumn<int>("outageMs");
        QTest::newRow("1 s outage") << 1000;
        QTest::newRow("12 s outage") << 12000; // retries at their 5 s cap by then
    }

    // Connected and publishing; the broker stops; once it is back, connected within 5 s.
    void reconnects()
    {
        QFETCH(int, outageMs);
        Broker broker(kUser, kSecret);
        QVERIFY(broker.start());
        MqttClient client(options(broker.url()));
        QSignalSpy connected(&client, &MqttClient::sigConnected);
        QSignalSpy lost(&client, &MqttClient::sigDisconnected);
        QSignalSpy faults(&client, &MqttClient::sigFault);
        QSignalSpy acked(&client, &MqttClient::sigAcked);
        client.start();
        QVERIFY(connected.wait(kFaultMs));
        QVERIFY(client.isConnected());
        int mid = client.publish("t/x", "one", false);
        QVERIFY(mid >= 0);
        QVERIFY(acked.wait(kFaultMs));
        QCOMPARE(acked.last().at(0).toInt(), mid);

        broker.stop();
        QVERIFY(lost.wait(kFaultMs));
        QVERIFY(!client.isConnected());
        QCOMPARE(client.publish("t/x", "none", false), -1);
        QTest::qWait(outageMs); // the outage itself
        QVERIFY(broker.start());
        QElapsedTimer back;
        back.start();
        QVERIFY(connected.wait(kFaultMs));
        qInfo("connected %lld ms after the broker's return", back.elapsed());
        // Lost, then refused: each said once however many tries.
        QCOMPARE(faults.size(), 2);
        QVERIFY(faults.at(0).at(0).toString().startsWith("connection lost"));
        QCOMPARE(faults.at(1).at(0).toString(), QString("connection refused"));
        mid = client.publish("t/x", "two", false);
        QVERIFY(acked.wait(kFaultMs));
        QCOMPARE(acked.last().at(0).toInt(), mid);
        client.stop();
        QVERIFY(!client.isConnected());
    }

    void urlHidesCredentials_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << "mqtt://hill-3:Right-Secret-91@host/x"
                                           << "\"mqtt://***@host/x\"";
        QTest::newRow("user") << "mqtts://hill-3@host:8883/x"
                              << "\"mqtts://***@host:8883/x\"";
        QTest::newRow("password with /") << "mqtt://hill-3:Right/Secret-91@host/x"
                                         << "\"mqtt://***@host/x\"";
        QTest::newRow("and a bad port") << "mqtt://hill-3:Right-Secret-91@host:99999/x"
                                        << "***@host:99999";
    }

    void urlHidesCredentials()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        try {
            MqttUrl::parse(url);
            QFAIL("accepted");
        } catch (const MRL::Utils::Exception& e) {
            QVERIFY2(e.message().contains(shown) && e.message().contains("never in the URL"),
                     qPrintable(e.message()));
            QVERIFY2(!e.message().contains("Secret") && !e.message().contains(kUser),
                     qPrintable(e.message()));
        }
    }

    void checkOptions_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ca");
        QTest::addColumn<bool>("insecure");
        QTest::addColumn<QString>("error");
        QTest::newRow("mqtt") << "mqtt://h/x" << false << false << "";
        QTest::newRow("mqtt with a CA") << "mqtt://h/x" << true << false << "--mqtt-ca needs an mqtts:// URL";
        QTest::newRow("mqtt insecure")
            << "mqtt://h/x" << false << true << "--mqtt-insecure needs an mqtts:// URL";
        QTest::newRow("mqtts with a CA") << "mqtts://h/x" << true << false << "";
        QTest::newRow("mqtts insecure") << "mqtts://h/x" << false << true << "";
    }

    void checkOptions()
    {
        QFETCH(QString, url);
        QFETCH(bool, ca);
        QFETCH(bool, insecure);
        QFETCH(QString, error);
        MqttClient::Options o = options(url);
        o.caFile = ca ? certs_.file("ca") : QString();
        o.insecure = insecure;
        QCOMPARE(MqttClient::checkOptions(o), error);
    }
};

QTEST_GUILESS_MAIN(TestMqttClient)
#include "tst_mqttclient.moc"
