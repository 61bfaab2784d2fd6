// gnxctl monitor --mqtt end to end: gnxsim on a pty, gnxctl, a real mosquitto, and mosquitto_sub.
#include "GnxctlFixture.h"
#include "common/Broker.h"

#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTest>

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

// The seq of the reports on topics ending with suffix; sorted without duplicates when distinct.
QList<qint64> seqs(const QList<QByteArray>& lines, const QByteArray& suffix = "/rx", bool distinct = false)
{
    QList<qint64> s;
    for (const QJsonObject& o : objects(lines, suffix))
        s << o["seq"].toInteger();
    if (distinct) {
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
    }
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

class TestMqtt : public QObject, public GnxctlFixture
{
    Q_OBJECT

private:
    std::unique_ptr<QProcess> gnxctl_;
    std::unique_ptr<Broker> broker_;  // with a user and password for refused()
    std::unique_ptr<Subscriber> sub_; // to test/#, its session kept across its restarts
    QByteArray err_;

    QString spool() const { return dir_.filePath("spool"); }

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

    // SIGTERM: exit code 0, then (when asked) "offline" retained.
    bool stop(bool offline = false)
    {
        gnxctl_->terminate();
        return finish() == 0 &&
               (!offline || QTest::qWaitFor([&] { return lastState(*sub_) == "offline"; }, kWaitMs));
    }

private slots:
    void init()
    {
        QDir(spool()).removeRecursively();
        const bool refused = QByteArray(QTest::currentTestFunction()) == "refused";
        broker_ = refused ? std::make_unique<Broker>("station", "secret") : std::make_unique<Broker>();
        QVERIFY(broker_->start());
        if (!refused)
            sub_ =
                std::make_unique<Subscriber>(broker_->port(), "test/#", QStringList{"-c", "-i", "tst-mqtt"});
    }
    void cleanup()
    {
        if (gnxctl_ && gnxctl_->state() != QProcess::NotRunning) {
            gnxctl_->kill();
            gnxctl_->waitForFinished();
        }
        gnxctl_.reset();
        sim_.reset();
        sub_.reset();
        broker_.reset();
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
        QVERIFY(startSim(model, 30));
        startGnxctl({"--mqtt", broker_->url(), "--count", "8"});
        QCOMPARE(finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lastState(*sub_), QString("offline"), kWaitMs);
        const auto rx = objects(sub_->lines(), "/rx");
        QCOMPARE(seqs(sub_->lines()), (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8}));
        for (const QJsonObject& o : rx)
            QVERIFY2(!o["platformId"].toString().isEmpty() && o["station"] == "bench7" &&
                         o["boot"] == rx[0]["boot"] && o["time"].toString().endsWith('Z'),
                     QJsonDocument(o).toJson());
        const QJsonObject status = objects(sub_->lines(), "/status").last();
        QCOMPARE(status["model"].toString(), model.toUpper());
        QCOMPARE(status["published"].toInt(), 8);
        QCOMPARE(status["waiting"].toInt(), 0);
        QVERIFY(!err_.contains("password"));
    }

    // online; no-receiver while unplugged; online again with reports resuming; offline on
    // SIGTERM; then, from the same spool, numbers go on, and a kill leaves "lost" by the last will.
    void statesAndRestarts()
    {
        QVERIFY(startSim("gnx234", 40));
        startGnxctl({"--mqtt", broker_->url()});
        QTRY_COMPARE_WITH_TIMEOUT(lastState(*sub_), QString("online"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(objects(sub_->lines(), "/rx").size() >= 3, kWaitMs);
        sim_->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(lastState(*sub_), QString("no-receiver"), kWaitMs);
        const qsizetype before = objects(sub_->lines(), "/rx").size();
        sim_->replug();
        QTRY_COMPARE_WITH_TIMEOUT(lastState(*sub_), QString("online"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(objects(sub_->lines(), "/rx").size() >= before + 3, kWaitMs);
        QVERIFY2(stop(true), err_);
        QVERIFY2(err_.contains("lost; waiting") && err_.contains("online"), err_);

        startGnxctl({"--mqtt", broker_->url()});
        QTRY_COMPARE_WITH_TIMEOUT(lastState(*sub_), QString("online"), kWaitMs);
        const qsizetype first = objects(sub_->lines(), "/rx").size();
        QTRY_VERIFY_WITH_TIMEOUT(objects(sub_->lines(), "/rx").size() >= first + 3, kWaitMs);
        ::kill(pid_t(gnxctl_->processId()), SIGKILL);
        QCOMPARE(finish(), -2);
        QTRY_COMPARE_WITH_TIMEOUT(lastState(*sub_), QString("lost"), 60000); // the keep-alive runs out

        startGnxctl({"--mqtt", broker_->url(), "--count", "3"});
        QCOMPARE(finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lastState(*sub_), QString("offline"), kWaitMs);
        // No gap: duplicates after the kill are allowed, and seq tells them.
        const QList<qint64> s = seqs(sub_->lines());
        for (qsizetype i = 1; i < s.size(); ++i)
            QVERIFY2(s[i] <= s[i - 1] + 1, qPrintable(QString("%1 after %2").arg(s[i]).arg(s[i - 1])));
    }

    // The broker away for 250 reports while they keep coming: every seq arrives, in order.
    void brokerRestart()
    {
        QVERIFY(startSim("gnx234", 20));
        startGnxctl({"--mqtt", broker_->url()});
        QTRY_VERIFY_WITH_TIMEOUT(objects(sub_->lines(), "/rx").size() >= 5, kWaitMs);
        broker_->stop();
        QTRY_VERIFY_WITH_TIMEOUT(err_.contains("MQTT broker lost"), kWaitMs);
        const int atLoss = sim_->flashRecordCount(); // the receiver stores each report it sends
        QTRY_VERIFY_WITH_TIMEOUT(sim_->flashRecordCount() >= atLoss + 250, kWaitMs); // the outage itself
        QVERIFY(broker_->start());
        sub_->start();
        QTRY_VERIFY_WITH_TIMEOUT(err_.count("connected to the MQTT broker") >= 2, 30000);
        QVERIFY2(stop(true), err_);
        const QList<qint64> s = seqs(sub_->lines(), "/rx", true);
        QVERIFY2(s.size() > 250, qPrintable(QString::number(s.size())));
        QCOMPARE(s.last() - s.first() + 1, qint64(s.size()));
        QCOMPARE(s.first(), qint64(1));
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("auth"); // the credentials file, "user\npassword"; valid when empty
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const auto row = [](const char* name, const QStringList& args, const QString& auth, int code,
                            const QString& message) {
            QTest::newRow(name) << args << auth << code << message;
        };
        row("scheme", {"--mqtt", "http://127.0.0.1/x"}, "", 2, "mqtt:// or mqtts://");
        row("no prefix", {"--mqtt", "mqtt://127.0.0.1:1883"}, "", 2, "no topic prefix");
        row("password in the URL", {"--mqtt", "mqtt://bob:s3cretPW@127.0.0.1/x"}, "", 2,
            "mqtt://***@127.0.0.1/x");
        row("CA without TLS", {"--mqtt-ca", GNXCTL_PATH}, "", 2,
            "--mqtt-ca is for TLS: the broker's URL must then be mqtts://");
        row("wildcard", {"--mqtt", "mqtt://127.0.0.1/a/#"}, "", 2, "\"+\" or \"#\"");
        row("port", {"--mqtt", "mqtt://127.0.0.1:99999/x"}, "", 2, "bad MQTT URL");
        row("spool bound", {"--spool-max", "-1"}, "", 2, "--spool-max");
        row("wrong password", {}, "station\nwrong", 4, "refused the station");
        row("no user", {}, "\nsecret", 2, "line 1: no user name");
        row("spool under a file", {"--spool", GNXCTL_PATH "/spool"}, "station\nsecret", 4,
            "cannot make the spool " GNXCTL_PATH "/spool: Not a directory");
    }

    // Each with its message and exit code; a password is never printed.
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, auth);
        QFETCH(int, code);
        QFETCH(QString, message);
        QVERIFY(startSim("gnx234", 0));
        if (!args.contains("--mqtt"))
            args << "--mqtt" << broker_->url();
        const QString authFile = dir_.filePath("auth");
        QVERIFY(
            writeFile(authFile, auth.isEmpty() ? "station\nsecret" : auth.toUtf8())); // valid unless tested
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
        QVERIFY(startSim("gnx234", 40));
        const QString serial = shown(sim_->serialNumber());
        sim_->unplug();
        startGnxctl(QStringList{"--mqtt", broker_->url()} +
                    (named ? QStringList{"--serial", serial} : QStringList()) +
                    (once ? QStringList{"--once"} : QStringList()));
        if (once) {
            QCOMPARE(finish(), 3);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(err_.contains("waiting for"), kWaitMs);
        if (named)
            QTRY_COMPARE_WITH_TIMEOUT(lastState(*sub_), QString("no-receiver"), kWaitMs);
        sim_->replug();
        QTRY_COMPARE_WITH_TIMEOUT(lastState(*sub_), QString("online"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!objects(sub_->lines(), serial.toUtf8() + "/rx").isEmpty(), kWaitMs);
        QVERIFY2(stop(), err_);
    }

    // Under a service manager: READY, a STATUS with the state, and the watchdog fed.
    void serviceNotify()
    {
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
        startGnxctl({"--mqtt", broker_->url()}, env);
        QTRY_VERIFY_WITH_TIMEOUT(got.contains("READY=1\n") && got.contains("WATCHDOG=1\n") &&
                                     got.contains("STATUS=online, broker connected, "),
                                 kWaitMs);
        QVERIFY2(stop(), err_);
        QTRY_VERIFY(got.contains("STOPPING=1"));
        ::close(fd);
    }

    // Two receivers on one host: two stations, two spools, each receiver under its own topic.
    void twoStations()
    {
        QVERIFY(startSim("gnx234", 30));
        gnxsim::Options o;
        o.linkPath = dir_.filePath("gnx-second");
        o.liveIntervalMs = 30;
        o.seed = 11;
        gnxsim::PtySimulator second(o);
        QVERIFY(second.start());
        QVERIFY(second.serialNumber() != sim_->serialNumber());
        startGnxctl({"--mqtt", broker_->url()});
        QProcess other;
        other.start(GNXCTL_PATH,
                    {"--port", o.linkPath, "monitor", "--spool", spool(), "--mqtt", broker_->url()});
        const QStringList serials{shown(sim_->serialNumber()), shown(second.serialNumber())};
        for (const QString& serial : serials)
            QTRY_VERIFY_WITH_TIMEOUT(objects(sub_->lines(), serial.toUtf8() + "/rx").size() >= 5, kWaitMs);
        other.terminate();
        QVERIFY(other.waitForFinished(kWaitMs) && other.exitCode() == 0);
        QVERIFY2(stop(), err_);
        for (const QString& serial : serials) { // each receiver numbered on its own
            QVERIFY(QDir(spool()).exists(serial));
            QCOMPARE(seqs(sub_->lines(), serial.toUtf8() + "/rx").first(), 1);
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
        QVERIFY(writeFile(small + "/filler", QByteArray(960 * 1024, 'x')));
        QVERIFY(startSim("gnx234", 5));
        startGnxctl({"--mqtt", broker_->url(), "--spool", small + "/spool"});
        QTRY_VERIFY_WITH_TIMEOUT(objects(sub_->lines(), "/rx").size() >= 5, kWaitMs);
        broker_->stop();
        QTRY_VERIFY_WITH_TIMEOUT(err_.contains("No space left on device"), kWaitMs);
        QVERIFY(broker_->start());
        sub_->start();
        // Room may come back before the broker does: wait for both.
        QTRY_VERIFY_WITH_TIMEOUT(err_.contains("the spool writes again") &&
                                     err_.count("gnxctl: connected to the MQTT broker") == 2,
                                 kWaitMs);
        QCOMPARE(gnxctl_->state(), QProcess::Running);
        QVERIFY2(stop(true), err_);
        const qint64 lost = objects(sub_->lines(), "/status").last()["lost"].toInteger();
        const QList<qint64> s = seqs(sub_->lines(), "/rx", true);
        // Every number below the last delivered was delivered or counted lost; the disk may fill
        // again while the spool drains, so later numbers may be lost too.
        QVERIFY(lost > 0);
        QVERIFY2(s.last() - s.size() <= lost,
                 qPrintable(QString("%1 missing, %2 lost").arg(s.last() - s.size()).arg(lost)));
    }

    // With the broker away and a small spool, the oldest messages go, and that is said aloud.
    void fullSpool()
    {
        QVERIFY(startSim("gnx234", 5));
        const TestSupport::RefusingPort down;
        startGnxctl({"--mqtt", QString("mqtt://127.0.0.1:%1/test").arg(down.port()), "--spool-max", "0.02",
                     "--duration", "4"});
        QCOMPARE(finish(), 0);
        QVERIFY2(err_.contains("spool full: ") && err_.contains("the oldest go first"), err_);
        qint64 bytes = 0;
        for (const QFileInfo& f :
             QDir(spool() + '/' + shown(sim_->serialNumber())).entryInfoList({"*.spool"}))
            bytes += f.size();
        QVERIFY2(bytes > 0 && bytes <= 0.02 * 1024 * 1024, qPrintable(QString::number(bytes)));
    }
};

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
