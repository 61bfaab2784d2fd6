// gnxctl monitor --mqtt end to end: gnxsim on a pty, gnxctl, a real mosquitto, and mosquitto_sub.
#include "common/Broker.h"
#include "sim/PtySimulator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>
#include <QSocketNotifier>

#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

using TestSupport::Broker;
using TestSupport::Subscriber;

namespace {

constexpr int kWaitMs = 20000;

// The JSON objects received on topics ending with suffix.
QList<QJsonObject> objects(const QList<QByteArray>& lines, const QByteArray& suffix)
{
    QList<QJsonObject> found;
    for (const QByteArray& line : lines) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && line.left(space).endsWith(suffix))
            found << QJsonDocument::fromJson(line.mid(space + 1)).object();
    }
    return found;
}

QList<qint64> seqs(const QList<QJsonObject>& rx)
{
    QList<qint64> s;
    for (const QJsonObject& o : rx)
        s << o["seq"].toInteger();
    return s;
}

// The serial number as gnxctl shows it and names topics and spools by.
QString shown(const QString& simSerial)
{
    return simSerial.section('-', 0, 0).rightJustified(4, '0') + '-' + simSerial.section('-', 1);
}

QString lastState(Subscriber& sub)
{
    const auto status = objects(sub.lines(), "/status");
    return status.isEmpty() ? QString() : status.last()["state"].toString();
}

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::unique_ptr<gnxsim::PtySimulator> sim_;
    std::unique_ptr<QProcess> gnxctl_;
    QByteArray err_;

    QString port() const { return dir_.filePath("gnx"); }
    QString spool() const { return dir_.filePath("spool"); }

    bool startSim(const QString& model, int liveMs)
    {
        gnxsim::Options o;
        o.model = model == "gnx134" ? gnxsim::Model::Gnx134 : gnxsim::Model::Gnx234;
        o.platforms = 4;
        o.liveIntervalMs = liveMs;
        o.linkPath = port();
        o.seed = 3;
        sim_ = std::make_unique<gnxsim::PtySimulator>(o);
        return sim_->start();
    }

    void startGnxctl(const QStringList& args,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        gnxctl_ = std::make_unique<QProcess>();
        gnxctl_->setProcessEnvironment(env);
        err_.clear();
        connect(gnxctl_.get(), &QProcess::readyReadStandardError, this,
                [this] { err_ += gnxctl_->readAllStandardError(); });
        gnxctl_->start(GNXCTL_PATH,
                       QStringList{"--port", port(), "monitor", "--station", "bench7", "--spool", spool()} +
                           args);
    }

    int finish()
    {
        if (!gnxctl_->waitForFinished(kWaitMs))
            return -1;
        err_ += gnxctl_->readAllStandardError();
        return gnxctl_->exitStatus() == QProcess::NormalExit ? gnxctl_->exitCode() : -2;
    }

private slots:
    void init() { QDir(spool()).removeRecursively(); }
    void cleanup()
    {
        if (gnxctl_ && gnxctl_->state() != QProcess::NotRunning) {
            gnxctl_->kill();
            gnxctl_->waitForFinished();
        }
        gnxctl_.reset();
        sim_.reset();
    }

    void streams_data()
    {
        QTest::addColumn<QString>("model");
        QTest::newRow("gnx134") << "gnx134";
        QTest::newRow("gnx234") << "gnx234";
    }

    // Every message in order with the JSON Lines fields and the station's, then "offline" retained.
    void streams()
    {
        QFETCH(QString, model);
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker.port(), "test/#");
        QVERIFY(startSim(model, 30));
        startGnxctl({"--mqtt", broker.url(), "--count", "8"});
        QCOMPARE(finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("offline"), kWaitMs);
        const auto rx = objects(sub.lines(), "/rx");
        QCOMPARE(seqs(rx), (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8}));
        for (const QJsonObject& o : rx) {
            QVERIFY2(!o["platformId"].toString().isEmpty() && o["station"] == "bench7" &&
                         o["boot"] == rx[0]["boot"] && o["time"].toString().endsWith('Z'),
                     QJsonDocument(o).toJson());
        }
        const QJsonObject status = objects(sub.lines(), "/status").last();
        QCOMPARE(status["model"].toString(), model.toUpper());
        QCOMPARE(status["published"].toInt(), 8);
        QCOMPARE(status["waiting"].toInt(), 0);
        QVERIFY(sub.lines().first().startsWith("ready") || sub.lines().first().contains("/status"));
        QVERIFY(!err_.contains("password"));
    }

    // online; no-receiver while unplugged; online again with reports resuming; offline on
    // SIGTERM; then, from the same spool, numbers go on, and a kill leaves "lost" by the last will.
    void statesAndRestarts()
    {
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker.port(), "test/#");
        QVERIFY(startSim("gnx234", 40));
        startGnxctl({"--mqtt", broker.url()});
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("online"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(objects(sub.lines(), "/rx").size() >= 3, kWaitMs);
        sim_->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("no-receiver"), kWaitMs);
        const qsizetype before = objects(sub.lines(), "/rx").size();
        sim_->replug();
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("online"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(objects(sub.lines(), "/rx").size() >= before + 3, kWaitMs);
        gnxctl_->terminate();
        QCOMPARE(finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("offline"), kWaitMs);
        QVERIFY2(err_.contains("lost; waiting") && err_.contains("online"), err_);

        startGnxctl({"--mqtt", broker.url()});
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("online"), kWaitMs);
        const qsizetype first = objects(sub.lines(), "/rx").size();
        QTRY_VERIFY_WITH_TIMEOUT(objects(sub.lines(), "/rx").size() >= first + 3, kWaitMs);
        ::kill(pid_t(gnxctl_->processId()), SIGKILL);
        QCOMPARE(finish(), -2);
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("lost"), 60000); // the keep-alive runs out

        startGnxctl({"--mqtt", broker.url(), "--count", "3"});
        QCOMPARE(finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("offline"), kWaitMs);
        // No gap: duplicates after the kill are allowed, and seq tells them.
        const QList<qint64> s = seqs(objects(sub.lines(), "/rx"));
        for (qsizetype i = 1; i < s.size(); ++i)
            QVERIFY2(s[i] <= s[i - 1] + 1, qPrintable(QString("%1 after %2").arg(s[i]).arg(s[i - 1])));
    }

    // The broker away for 5 s while reports keep coming: every seq arrives, in order.
    void brokerRestart()
    {
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker.port(), "test/#", {"-c", "-i", "tst-mqtt-sub"});
        QVERIFY(startSim("gnx234", 20));
        startGnxctl({"--mqtt", broker.url()});
        QTRY_VERIFY_WITH_TIMEOUT(objects(sub.lines(), "/rx").size() >= 5, kWaitMs);
        broker.stop();
        QTRY_VERIFY_WITH_TIMEOUT(err_.contains("MQTT broker lost"), kWaitMs);
        QTest::qWait(5000); // the outage itself
        QVERIFY(broker.start());
        sub.start();
        QTRY_VERIFY_WITH_TIMEOUT(err_.count("connected to the MQTT broker") >= 2, 30000);
        gnxctl_->terminate();
        QCOMPARE(finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("offline"), kWaitMs);
        QList<qint64> s = seqs(objects(sub.lines(), "/rx"));
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        QVERIFY2(s.size() > 200, qPrintable(QString::number(s.size()))); // 5 s at 50 a second
        QCOMPARE(s.last() - s.first() + 1, qint64(s.size()));
        QCOMPARE(s.first(), qint64(1));
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("auth"); // the credentials file, "user\npassword"; valid when empty
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("scheme") << QStringList{"--mqtt", "http://127.0.0.1/x"} << "" << 2
                                << "mqtt:// or mqtts://";
        QTest::newRow("no prefix") << QStringList{"--mqtt", "mqtt://127.0.0.1:1883"} << "" << 2
                                   << "no topic prefix";
        QTest::newRow("password in the URL") << QStringList{"--mqtt", "mqtt://bob:s3cretPW@127.0.0.1/x"} << ""
                                             << 2 << "mqtt://***@127.0.0.1/x";
        QTest::newRow("CA without TLS") << QStringList{"--mqtt-ca", GNXCTL_PATH} << "" << 2
                                        << "--mqtt-ca is for TLS: the broker's URL must then be mqtts://";
        QTest::newRow("wildcard") << QStringList{"--mqtt", "mqtt://127.0.0.1/a/#"} << "" << 2
                                  << "\"+\" or \"#\"";
        QTest::newRow("port") << QStringList{"--mqtt", "mqtt://127.0.0.1:99999/x"} << "" << 2
                              << "bad MQTT URL";
        QTest::newRow("spool bound") << QStringList{"--spool-max", "-1"} << "" << 2 << "--spool-max";
        QTest::newRow("wrong password") << QStringList{} << "station\nwrong" << 4 << "refused the station";
        QTest::newRow("no user") << QStringList{} << "\nsecret" << 2 << "line 1: no user name";
        QTest::newRow("spool under a file")
            << QStringList{"--spool", QString(GNXCTL_PATH) + "/spool"} << "station\nsecret" << 4
            << "cannot make the spool " GNXCTL_PATH "/spool: Not a directory";
        QTest::newRow("spool under /proc") << QStringList{"--spool", "/proc/gnxctl"} << "station\nsecret" << 4
                                           << "cannot make the spool /proc/gnxctl: No such file or directory";
    }

    // Each with its message and exit code; a password is never printed.
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, auth);
        QFETCH(int, code);
        QFETCH(QString, message);
        Broker broker("station", "secret");
        QVERIFY(broker.start());
        QVERIFY(startSim("gnx234", 0));
        if (!args.contains("--mqtt"))
            args << "--mqtt" << broker.url();
        const QString authFile = dir_.filePath("auth");
        QFile file(authFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((auth.isEmpty() ? QString("station\nsecret") : auth).toUtf8()); // valid unless tested
        file.close();
        startGnxctl(args + QStringList{"--mqtt-auth", authFile, "--duration", "20"});
        QCOMPARE(finish(), code);
        QVERIFY2(err_.contains(message.toUtf8()) && err_.startsWith("gnxctl: "), err_);
        QVERIFY(!err_.contains("wrong") && !err_.contains("secret") && !err_.contains("s3cretPW") &&
                !err_.contains("bob"));
    }

    void noReceiverAtStart_data()
    {
        QTest::addColumn<bool>("named"); // --serial given
        QTest::addColumn<bool>("once");
        QTest::newRow("named") << true << false;
        QTest::newRow("first found") << false << false;
        QTest::newRow("once") << true << true;
    }

    // No receiver at the start: "no-receiver" under the named one, and online once it comes;
    // --once keeps the exit code 3.
    void noReceiverAtStart()
    {
        QFETCH(bool, named);
        QFETCH(bool, once);
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker.port(), "test/#");
        QVERIFY(startSim("gnx234", 40));
        const QString serial = shown(sim_->serialNumber());
        sim_->unplug();
        QStringList args{"--mqtt", broker.url()};
        if (named)
            args << "--serial" << serial;
        if (once)
            args << "--once";
        startGnxctl(args);
        if (once) {
            QCOMPARE(finish(), 3);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(err_.contains("waiting for"), kWaitMs);
        if (named)
            QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("no-receiver"), kWaitMs);
        sim_->replug();
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("online"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!objects(sub.lines(), serial.toUtf8() + "/rx").isEmpty(), kWaitMs);
        gnxctl_->terminate();
        QCOMPARE(finish(), 0);
    }

    // Under a service manager: READY, a STATUS with the state, and the watchdog fed.
    void serviceNotify()
    {
        Broker broker;
        QVERIFY(broker.start());
        QVERIFY(startSim("gnx234", 40));
        const QByteArray path = QFile::encodeName(dir_.filePath("notify"));
        QFile::remove(path);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QByteArray got;
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        connect(&notifier, &QSocketNotifier::activated, this, [&] {
            char buffer[512];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                got += QByteArray(buffer, int(n)) + '\n';
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(path));
        env.insert("WATCHDOG_USEC", "200000");
        startGnxctl({"--mqtt", broker.url()}, env);
        QTRY_VERIFY_WITH_TIMEOUT(got.contains("READY=1\n") && got.contains("WATCHDOG=1\n") &&
                                     got.contains("STATUS=online, broker connected, "),
                                 kWaitMs);
        gnxctl_->terminate();
        QCOMPARE(finish(), 0);
        QTRY_VERIFY(got.contains("STOPPING=1"));
        ::close(fd);
    }

    // Two receivers on one host: two stations, two spools, each receiver under its own topic.
    void twoStations()
    {
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker.port(), "test/#");
        QVERIFY(startSim("gnx234", 30));
        gnxsim::Options o;
        o.linkPath = dir_.filePath("gnx-second");
        o.liveIntervalMs = 30;
        o.seed = 11;
        gnxsim::PtySimulator second(o);
        QVERIFY(second.start());
        QVERIFY(second.serialNumber() != sim_->serialNumber());
        startGnxctl({"--mqtt", broker.url()});
        QProcess other;
        other.start(GNXCTL_PATH,
                    {"--port", o.linkPath, "monitor", "--spool", spool(), "--mqtt", broker.url()});
        for (const QString& serial : {shown(sim_->serialNumber()), shown(second.serialNumber())})
            QTRY_VERIFY_WITH_TIMEOUT(objects(sub.lines(), serial.toUtf8() + "/rx").size() >= 5, kWaitMs);
        other.terminate();
        QVERIFY(other.waitForFinished(kWaitMs) && other.exitCode() == 0);
        gnxctl_->terminate();
        QCOMPARE(finish(), 0);
        for (const QString& serial : {shown(sim_->serialNumber()), shown(second.serialNumber())}) {
            QVERIFY(QDir(spool()).exists(serial));
            const QList<qint64> s = seqs(objects(sub.lines(), serial.toUtf8() + "/rx"));
            QCOMPARE(s.first(), qint64(1)); // each receiver numbered on its own
        }
    }

    // A full file system while the broker is away: said once, the new messages counted lost, the
    // spooled ones delivered when the broker is back, and the station runs on.
    void fullDisk()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a 1 MB tmpfs needs root");
        const QString small = dir_.filePath("small");
        QVERIFY(QDir().mkpath(small));
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", small}) != 0)
            QSKIP("mount -t tmpfs failed");
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", small}); });
        QFile filler(small + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly) && filler.write(QByteArray(960 * 1024, 'x')) > 0);
        filler.close();
        Broker broker;
        QVERIFY(broker.start());
        Subscriber sub(broker.port(), "test/#", {"-c", "-i", "tst-mqtt-full"});
        QVERIFY(startSim("gnx234", 5));
        startGnxctl({"--mqtt", broker.url(), "--spool", small + "/spool"});
        QTRY_VERIFY_WITH_TIMEOUT(objects(sub.lines(), "/rx").size() >= 5, kWaitMs);
        broker.stop();
        QTRY_VERIFY_WITH_TIMEOUT(err_.contains("No space left on device"), kWaitMs);
        QVERIFY(broker.start());
        sub.start();
        QTRY_VERIFY_WITH_TIMEOUT(err_.contains("the spool writes again"), kWaitMs);
        QCOMPARE(gnxctl_->state(), QProcess::Running);
        gnxctl_->terminate();
        QCOMPARE(finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lastState(sub), QString("offline"), kWaitMs);
        const qint64 lost = objects(sub.lines(), "/status").last()["lost"].toInteger();
        QList<qint64> s = seqs(objects(sub.lines(), "/rx"));
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        QVERIFY(lost > 0);
        QCOMPARE(s.size() + lost, s.last()); // every number delivered or counted lost
    }

    // With the broker away and a small spool, the oldest messages go, and that is said aloud.
    void fullSpool()
    {
        QVERIFY(startSim("gnx234", 5));
        startGnxctl({"--mqtt", QString("mqtt://127.0.0.1:%1/test").arg(TestSupport::freePort()),
                     "--spool-max", "0.02", "--duration", "4"});
        QCOMPARE(finish(), 0);
        QVERIFY2(err_.contains("spool full: ") && err_.contains("the oldest go first"), err_);
        QDir dir(spool());
        qint64 bytes = 0;
        for (const QFileInfo& f :
             QDir(dir.filePath(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0)))
                 .entryInfoList({"*.spool"}))
            bytes += f.size();
        QVERIFY2(bytes <= 0.02 * 1024 * 1024, qPrintable(QString::number(bytes)));
    }
};

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
