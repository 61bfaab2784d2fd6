// MqttClient against a real mosquitto: each broker fault named within 5 s, final or not, once,
// without the secret; a broker back after an outage is used again within 5 s.
#include "common/Broker.h"
#include "common/BrokerFaults.h"
#include "mrl/utils/Exception.h"
#include "stream/MqttClient.h"

#include <QSignalSpy>
#include <QTest>

using OrviaGonioManager::Stream::MqttClient;
using OrviaGonioManager::Stream::MqttUrl;
using TestSupport::Broker;

class TestMqttClient : public QObject
{
    Q_OBJECT

    static constexpr int kFaultMs = 5000;
    inline static const QString kUser = "hill-3", kSecret = "Right-Secret-91", kWrong = "Wrong-Secret-27";
    TestSupport::Certificates certs_;

    MqttClient::Options options(const QString& url, const QString& password = kSecret,
                                const QString& ca = {}) const
    {
        MqttClient::Options o{
            MqttUrl::parse(url), "tst-mqttclient", kUser, password, {}, ca == "insecure", {}, {}};
        o.caFile = ca.isEmpty() || o.insecure ? QString() : certs_.file(ca);
        return o;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(certs_.makeCa("ca") && certs_.makeCa("other-ca") &&
                certs_.makeServer("server", "ca", "IP:127.0.0.1"));
    }

    void connects_data()
    {
        TestSupport::brokerFaultRows(kSecret, kWrong, "protocol mismatch: the port speaks TLS");
    }

    // A fault is said once, without the secret; three final ones in a row and the client gives up.
    void connects()
    {
        TestSupport::checkBrokerFault<MqttClient>(
            [this](const QString& url, const QString& password, const QString& ca) {
                return std::make_unique<MqttClient>(options(url, password, ca));
            },
            kUser, kSecret, certs_, kFaultMs,
            [](MqttClient& client) {
                QFETCH(bool, final);
                if (final)
                    QCOMPARE(client.refusals(), 3);
                if (!client.isConnected())
                    return;
                QSignalSpy acked(&client, &MqttClient::sigAcked);
                const int mid = client.publish("t/x", "one", true);
                QVERIFY(acked.wait(kFaultMs));
                QCOMPARE(acked.last().at(0).toInt(), mid);
            });
    }

    // The broker stops for 12 s, long enough for retries at their 5 s cap; once it is back, the
    // client is connected within 5 s, the loss and the refusals each said once.
    void reconnects()
    {
        Broker broker(kUser, kSecret);
        QVERIFY(broker.start());
        MqttClient client(options(broker.url()));
        QSignalSpy connected(&client, &MqttClient::sigConnected);
        QSignalSpy lost(&client, &MqttClient::sigDisconnected);
        QSignalSpy faults(&client, &MqttClient::sigFault);
        QSignalSpy acked(&client, &MqttClient::sigAcked);
        client.start();
        QVERIFY(connected.wait(kFaultMs));
        broker.stop();
        QVERIFY(lost.wait(kFaultMs));
        QCOMPARE(client.publish("t/x", "none", false), -1);
        QTest::qWait(12000);
        QVERIFY(broker.start());
        QVERIFY(connected.wait(kFaultMs));
        QCOMPARE(faults.size(), 2);
        QVERIFY(faults.at(0).at(0).toString().startsWith("connection lost"));
        QCOMPARE(faults.at(1).at(0).toString(), QString("connection refused"));
        const int mid = client.publish("t/x", "two", false);
        QVERIFY(acked.wait(kFaultMs));
        QCOMPARE(acked.last().at(0).toInt(), mid);
    }

    void urlHidesCredentials_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user") << "mqtts://hill-3@host:8883/x" << QString("\"mqtts://***@host:8883/x\"");
        QTest::newRow("password with /")
            << "mqtt://hill-3:Right/Secret-91@host/x" << QString("\"mqtt://***@host/x\"");
        QTest::newRow("and a bad port")
            << "mqtt://hill-3:Right-Secret-91@host:99999/x" << QString("***@host:99999");
    }

    void urlHidesCredentials()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        try {
            MqttUrl::parse(url);
            QFAIL("accepted");
        } catch (const MRL::Utils::Exception& e) {
            const QString m = e.message();
            QVERIFY2(m.contains(shown) && m.contains("never in the URL") && !m.contains("Secret") &&
                         !m.contains(kUser),
                     qPrintable(m));
        }
    }

    // Plain MQTT with what only TLS uses; with TLS, connects() shows both accepted.
    void checkOptions()
    {
        QCOMPARE(MqttClient::checkOptions(options("mqtt://h/x", kSecret, "ca")),
                 "--mqtt-ca needs an mqtts:// URL");
        QCOMPARE(MqttClient::checkOptions(options("mqtt://h/x", kSecret, "insecure")),
                 "--mqtt-insecure needs an mqtts:// URL");
    }
};

QTEST_GUILESS_MAIN(TestMqttClient)
#include "tst_mqttclient.moc"
