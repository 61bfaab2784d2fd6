// gnxctl archive end to end: a real mosquitto, mosquitto_pub as the stations, SQLite files and a
// PostgreSQL server of the test's own, and gnxctl as a process, killed and restarted.
#include "GnxctlFixture.h"
#include "common/Broker.h"
#include "common/FreePort.h"
#include "common/PostgresServer.h"
#include "store/MessageStore.h"
#include "utils/RxJson.h"

#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <unistd.h>

using OrviaGonioManager::Store::MessageStore;
using TestSupport::Broker;

namespace {

constexpr int kWaitMs = 30000;
const QByteArray kSerial = "0099-429";
const QByteArray kRx = "test/" + kSerial + "/rx"; // the topic of its messages
const QByteArray kBoot = "1b9556ab7e8e7a44";

// A station's rx message, as the stations publish it; each seq a message of its own second.
QJsonObject rxObject(qint64 seq, const QByteArray& boot = kBoot)
{
    QJsonObject o = QJsonDocument::fromJson(
                        R"({"band":0,"direction":320,"extraCode":2,"flagBit0":true,"flagBit1":true,)"
                        R"("flagBit2":false,"frequency":401633700,"gnxDirection":255,"gnxLatitude":43.59,)"
                        R"("gnxLongitude":1.23,"level":-119,"mjd":61368,"origin":"live",)"
                        R"("payload":"28A686001B492D","period":170,"platformId":"33BBA","platformIndex":1,)"
                        R"("station":"hill-3","v1FlashValue":0})")
                        .object();
    o["seq"] = seq;
    o["boot"] = QString::fromLatin1(boot);
    o["secondsOfDay"] = int(seq % 86400);
    o["level"] = -100 - int(seq % 30);
    return o;
}

QByteArrayList rxLines(qint64 from, qint64 to)
{
    QByteArrayList lines;
    for (qint64 seq = from; seq <= to; ++seq)
        lines << QJsonDocument(rxObject(seq)).toJson(QJsonDocument::Compact);
    return lines;
}

// mosquitto_pub at QoS 1, one message a line, retained when asked; it ends once the broker has them
// all.
std::unique_ptr<QProcess> startPublisher(int port, const QByteArray& topic, const QByteArrayList& lines,
                                         bool retain = false)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start("mosquitto_pub", QStringList{"-p", QString::number(port), "-q", "1", "-t", topic, "-l"} +
                                  (retain ? QStringList{"-r"} : QStringList()));
    p->waitForStarted();
    p->write(lines.join('\n') + '\n');
    p->closeWriteChannel();
    return p;
}

bool publish(int port, const QByteArray& topic, const QByteArrayList& lines, bool retain = false)
{
    auto p = startPublisher(port, topic, lines, retain);
    return p->waitForFinished(kWaitMs) && p->exitCode() == 0;
}

// An empty store, as the archiver's first run makes it.
bool makeStore(const QString& db)
{
    QString error;
    return MessageStore::open(db, &error) != nullptr;
}

// "" when the store behind db holds as many messages as sent, each one of them with every field
// but those of the transport; else what is wrong.
QString keptAsSent(const QString& db, const QList<QJsonObject>& sent)
{
    QString error;
    const auto store = MessageStore::open(db, &error);
    if (!store)
        return error;
    const auto rows = store->query({});
    if (rows.size() != size_t(sent.size()))
        return QString("%1 kept").arg(rows.size());
    for (const auto& row : rows) {
        const QJsonObject back = OrviaGonioManager::Utils::rxJson(row);
        const auto same = [&](const QJsonObject& s) {
            for (auto it = s.begin(); it != s.end(); ++it)
                if (it.key() != "seq" && it.key() != "station" && it.key() != "boot" &&
                    back[it.key()] != it.value())
                    return false;
            return true;
        };
        if (std::none_of(sent.begin(), sent.end(), same))
            return QJsonDocument(back).toJson();
    }
    return {};
}

// The broker keeps a session for id from now on, as the archiver's first start would.
bool makeSession(int port, const QString& id)
{
    QProcess p;
    p.start("mosquitto_sub", {"-p", QString::number(port), "-c", "-i", id, "-q", "1", "-t", "test/+/rx", "-t",
                              "test/+/status", "-E"});
    return p.waitForFinished(kWaitMs) && p.exitCode() == 0;
}

// The database behind a store URL, opened here beside the archiver.
class Raw
{
public:
    explicit Raw(const QString& url) : name_(QStringLiteral("raw-%1").arg(++count_))
    {
        if (url.startsWith("postgresql://")) {
            const QUrl u(url);
            db_ = QSqlDatabase::addDatabase("QPSQL", name_);
            db_.setHostName(u.host());
            db_.setPort(u.port());
            db_.setUserName(u.userName());
            db_.setDatabaseName(u.path().mid(1));
        } else {
            db_ = QSqlDatabase::addDatabase("QSQLITE", name_);
            db_.setDatabaseName(url);
        }
        db_.open();
    }
    ~Raw()
    {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlQuery exec(const QString& sql)
    {
        QSqlQuery q(db_);
        if (!q.exec(sql))
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return q;
    }
    qint64 value(const QString& sql)
    {
        QSqlQuery q = exec(sql);
        return q.next() ? q.value(0).toLongLong() : -1;
    }
    // Every seq kept, in order.
    QList<qint64> seqs()
    {
        QList<qint64> s;
        QSqlQuery q = exec("SELECT seq FROM messages ORDER BY seq");
        while (q.next())
            s << q.value(0).toLongLong();
        return s;
    }

private:
    static inline int count_ = 0;
    QString name_;
    QSqlDatabase db_;
};

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> r;
    for (qint64 i = from; i <= to; ++i)
        r << i;
    return r;
}

} // namespace

class TestArchive : public QObject, public GnxctlFixture
{
    Q_OBJECT

private:
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<TestSupport::PostgresServer> postgres_;
    QString postgresMissing_;
    int databases_ = 0;
    std::unique_ptr<QProcess> gnxctl_;
    QByteArray err_;

    QString sqlite(const QString& name) const { return dir_.filePath(name + ".sqlite"); }
    // A database of its own on the test's server.
    QString postgres()
    {
        const QString name = QStringLiteral("archive%1").arg(++databases_);
        QString error;
        if (!postgres_->createDatabase(name, &error))
            qWarning("%s", qPrintable(error));
        return postgres_->url(name);
    }

    void start(const QStringList& args)
    {
        gnxctl_ = std::make_unique<QProcess>();
        err_.clear();
        connect(gnxctl_.get(), &QProcess::readyReadStandardError, this,
                [this] { err_ += gnxctl_->readAllStandardError(); });
        gnxctl_->start(GNXCTL_PATH, args);
        gnxctl_->waitForStarted();
    }
    void startArchive(const QString& db, const QString& id, const QStringList& more = {})
    {
        start(QStringList{"archive", "--mqtt", broker_->url(), "--db", db, "--client-id", id} + more);
    }
    int finish()
    {
        if (!gnxctl_->waitForFinished(kWaitMs))
            return -1;
        err_ += gnxctl_->readAllStandardError();
        return gnxctl_->exitStatus() == QProcess::NormalExit ? gnxctl_->exitCode() : -2;
    }
    bool said(const QByteArray& text)
    {
        return QTest::qWaitFor([&] { return err_.contains(text); }, kWaitMs);
    }
    // The archiver's own status, retained.
    QJsonObject status(const QString& id)
    {
        QProcess p;
        p.start("mosquitto_sub", {"-p", QString::number(broker_->port()), "-t",
                                  "test/archiver/" + id + "/status", "-C", "1", "-W", "10"});
        p.waitForFinished(kWaitMs);
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

private slots:
    void initTestCase()
    {
        postgresMissing_ = TestSupport::PostgresServer::missing();
        if (postgresMissing_.isEmpty()) {
            postgres_ = std::make_unique<TestSupport::PostgresServer>();
            if (!postgres_->start(&postgresMissing_))
                postgres_.reset();
        }
    }
    void init()
    {
        broker_ = std::make_unique<Broker>();
        QVERIFY(broker_->start());
    }
    void cleanup()
    {
        if (gnxctl_ && gnxctl_->state() != QProcess::NotRunning) {
            gnxctl_->kill();
            gnxctl_->waitForFinished();
        }
        gnxctl_.reset();
        sim_.reset();
        broker_.reset();
    }

    // Every message once, with every field, its station, boot and seq; a message received twice,
    // an unreadable one and a station's status.
    void stored_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("SQLite") << "sqlite";
        QTest::newRow("PostgreSQL") << "postgresql";
    }
    void stored()
    {
        QFETCH(QString, engine);
        if (engine == "postgresql" && !postgres_)
            QSKIP(qPrintable(postgresMissing_));
        const QString db = engine == "postgresql" ? postgres() : sqlite("stored");
        const QString id = "arch-" + engine;
        QVERIFY(makeSession(broker_->port(), id));
        QVERIFY(publish(broker_->port(), "test/" + kSerial + "/status",
                        {R"({"state":"online","model":"GNX234","applicationVersion":"3.4.0",)"
                         R"("fpgaVersion":"5.2","bootloaderVersion":"2.11","serialNumber":"0099-429"})"},
                        true));
        QByteArrayList lines = rxLines(1, 20);
        lines.insert(5, lines[2]); // seq 3 again, as after a reconnection
        lines << R"({"seq":21,"platformId":"33BBA","mjd":61368,"secondsOfDay":5,"direction":"north"})";
        QVERIFY(publish(broker_->port(), kRx, lines));

        startArchive(db, id, {"--count", "22"});
        QCOMPARE(finish(), 0);
        QVERIFY2(err_.contains("rejected the message on test/0099-429/rx: field \"direction\""), err_);
        QVERIFY2(!err_.contains("gap"), err_);
        // All were acknowledged, the rejected one too: the next run gets only what is new.
        QVERIFY(publish(broker_->port(), kRx, rxLines(21, 21)));
        startArchive(db, id, {"--count", "1"});
        QCOMPARE(finish(), 0);
        QVERIFY2(err_.contains("stopped; 1 messages stored, 0 already kept, 0 rejected"), err_);

        Raw raw(db);
        QCOMPARE(raw.seqs(), range(1, 21));
        QCOMPARE(
            raw.value("SELECT COUNT(*) FROM messages WHERE station = 'hill-3' AND boot = '" + kBoot + "'"),
            21);
        QSqlQuery r = raw.exec("SELECT model, application_version, fpga_version, bootloader_version "
                               "FROM receivers WHERE serial_number = '0099-429'");
        QVERIFY(r.next());
        QCOMPARE(r.value(0).toString() + r.value(1).toString() + r.value(2).toString() +
                     r.value(3).toString(),
                 "GNX2343.4.05.22.11");
        QList<QJsonObject> sent;
        for (qint64 seq = 1; seq <= 21; ++seq)
            sent << rxObject(seq);
        const QString wrong = keptAsSent(db, sent);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // A real station (gnxctl monitor --mqtt on gnxsim) into the archive: what it published is
    // what is kept, with the receiver's identification from its status.
    void fromStation_data()
    {
        QTest::addColumn<QString>("model");
        QTest::newRow("GNX134") << "GNX134";
        QTest::newRow("GNX234") << "GNX234";
    }
    void fromStation()
    {
        QFETCH(QString, model);
        QVERIFY(startSim(model.toLower(), 20, false, 0));
        TestSupport::Subscriber published(broker_->port(), "test/+/rx");
        const QString db = sqlite("station-" + model);
        startArchive(db, "arch-station", {"--count", "20"});
        QVERIFY(said("connected to the MQTT broker"));
        QProcess station;
        station.start(GNXCTL_PATH, {"--port", port(), "monitor", "--mqtt", broker_->url(), "--station",
                                    "hill-3", "--spool", dir_.filePath("spool-" + model), "--count", "20"});
        QVERIFY(station.waitForFinished(kWaitMs) && station.exitCode() == 0);
        QCOMPARE(finish(), 0);
        QVERIFY2(err_.contains("stopped; 20 messages stored, 0 already kept, 0 rejected"), err_);

        QList<QJsonObject> sent;
        const auto collect = [&] {
            sent.clear();
            for (const QByteArray& line : published.lines())
                if (line.startsWith("test/"))
                    sent << QJsonDocument::fromJson(line.mid(line.indexOf(' ') + 1)).object();
            return sent.size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(collect(), 20, kWaitMs);
        Raw raw(db);
        QCOMPARE(raw.seqs(), range(1, 20));
        QCOMPARE(raw.value("SELECT COUNT(*) FROM messages WHERE station = 'hill-3' AND boot = '" +
                           sent[0]["boot"].toString() + "'"),
                 20);
        QCOMPARE(raw.value("SELECT COUNT(*) FROM receivers WHERE model = '" + model + "'"), 1);
        const QString wrong = keptAsSent(db, sent);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // Killed while its commit waits for the database: nothing was acknowledged, so the broker
    // sends it all again, and the next run keeps every seq once.
    void killedBeforeCommit()
    {
        const QString db = sqlite("killed");
        QVERIFY(makeStore(db));
        startArchive(db, "arch-killed", {"-v"});
        QVERIFY(said("connected to the MQTT broker"));
        Raw lock(db);
        lock.exec("BEGIN EXCLUSIVE");
        QVERIFY(publish(broker_->port(), kRx, rxLines(1, 10)));
        QVERIFY2(said("archive: committing"), err_);
        gnxctl_->kill();
        gnxctl_->waitForFinished();
        lock.exec("ROLLBACK");
        QCOMPARE(lock.value("SELECT COUNT(*) FROM messages"), 0);

        startArchive(db, "arch-killed", {"--count", "10"});
        QCOMPARE(finish(), 0);
        QCOMPARE(lock.seqs(), range(1, 10));
    }

    // A commit the database refuses ends the archiver with 5 and the retained status "failed";
    // the messages were not acknowledged and come to the next run.
    void commitRefused()
    {
        const QString db = sqlite("refused-commit");
        QVERIFY(makeStore(db));
        startArchive(db, "arch-locked");
        QVERIFY(said("connected to the MQTT broker"));
        Raw lock(db);
        lock.exec("BEGIN EXCLUSIVE");
        QVERIFY(publish(broker_->port(), kRx, rxLines(1, 3)));
        QCOMPARE(finish(), 5);
        QVERIFY2(err_.contains("database is locked") && err_.endsWith("; the messages wait in the broker\n"),
                 err_);
        lock.exec("ROLLBACK");
        const QJsonObject o = status("arch-locked");
        QCOMPARE(o["state"].toString(), "failed");
        QVERIFY2(o["reason"].toString().contains("database is locked"), qPrintable(o["reason"].toString()));

        startArchive(db, "arch-locked", {"--count", "3"});
        QCOMPARE(finish(), 0);
        QCOMPARE(lock.seqs(), range(1, 3));
    }

    // A broker restart, an archiver killed while a station publishes, and restarted: every seq
    // once, no gap reported, and its own status "offline" at the end.
    void restarts()
    {
        if (!postgres_)
            QSKIP(qPrintable(postgresMissing_));
        const QString db = postgres();
        startArchive(db, "arch-restarts");
        QVERIFY(said("connected to the MQTT broker"));
        QVERIFY(publish(broker_->port(), kRx, rxLines(1, 100)));
        broker_->stop();
        QVERIFY(broker_->start());
        QVERIFY(publish(broker_->port(), kRx, rxLines(101, 200)));
        auto publisher = startPublisher(broker_->port(), kRx, rxLines(201, 400));
        gnxctl_->kill();
        gnxctl_->waitForFinished();
        QVERIFY(publisher->waitForFinished(kWaitMs) && publisher->exitCode() == 0);

        startArchive(db, "arch-restarts");
        QVERIFY(publish(broker_->port(), kRx, rxLines(401, 500)));
        Raw raw(db);
        QTRY_COMPARE_WITH_TIMEOUT(raw.value("SELECT COUNT(*) FROM messages"), 500, kWaitMs);
        gnxctl_->terminate();
        QCOMPARE(finish(), 0);
        QCOMPARE(raw.seqs(), range(1, 500));
        QVERIFY2(!err_.contains("gap"), err_);
        QCOMPARE(status("arch-restarts")["state"].toString(), "offline");
    }

    // A jump in seq within one boot is said; a new boot is not a gap.
    void gap()
    {
        const QString db = sqlite("gap");
        QByteArrayList lines = rxLines(1, 3) + rxLines(7, 8);
        lines << QJsonDocument(rxObject(1, "00000000000000aa")).toJson(QJsonDocument::Compact);
        QVERIFY(makeSession(broker_->port(), "arch-gap"));
        QVERIFY(publish(broker_->port(), kRx, lines));
        startArchive(db, "arch-gap", {"--count", "6"});
        QCOMPARE(finish(), 0);
        QCOMPARE(err_.count("gap"), 1);
        QVERIFY2(err_.contains("gap in the messages of receiver 0099-429 (station hill-3, boot " + kBoot +
                               "): seq 4 to 6 missing"),
                 err_);
        // The next run carries on where the store left off: 9 never came.
        QVERIFY(publish(broker_->port(), kRx, rxLines(10, 10)));
        startArchive(db, "arch-gap", {"--count", "1"});
        QCOMPARE(finish(), 0);
        QVERIFY2(err_.contains("): seq 9 missing"), err_);
        // What the broker sent before it answered the subscription was acknowledged all the same.
        QVERIFY2(err_.contains("stopped; 1 messages stored, 0 already kept"), err_);
    }

    // What cannot be used is named, with the documented code; a message waiting for the archiver
    // is still there for the next run.
    void faults_data()
    {
        QTest::addColumn<QString>("mqtt");
        QTest::addColumn<QString>("db");
        QTest::addColumn<QStringList>("more");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const auto row = [](const char* name, const char* mqtt, const char* db, const QStringList& more,
                            int code, const char* text) {
            QTest::newRow(name) << QString(mqtt) << QString(db) << more << code << QString(text);
        };
        const char* const good = "mqtt://127.0.0.1:PORT/test";
        const char* const file = "DIR/fault.sqlite";
        row("bad MQTT URL", "http://host/x", file, {}, 2, "bad MQTT URL \"http://host/x\"");
        row("MQTT URL with a password", "mqtt://user:secret@host/x", file, {}, 2,
            "bad MQTT URL \"mqtt://***@host/x\"");
        row("bad store URL", good, "mysql://host/x", {}, 2, "bad store URL \"mysql://host/x\"");
        row("CA file without TLS", good, file, {"--mqtt-ca", "/etc/hostname"}, 2, "--mqtt-ca is for TLS");
        row("client id with a slash", good, file, {"--client-id", "a/b"}, 2, "bad client id \"a/b\"");
        row("no count", good, file, {"--count", "0"}, 2, "--count takes a positive number");
        row("unreachable PostgreSQL", good, "postgresql://ogm@127.0.0.1:FREE/x", {}, 5,
            "postgresql://ogm@127.0.0.1:");
        row("read-only SQLite file", good, "readonly", {}, 5, "the file is read-only");
        row("newer schema", good, "newer", {}, 5, "schema version 99, newer than version");
    }
    void faults()
    {
        QFETCH(QString, mqtt);
        QFETCH(QString, db);
        QFETCH(QStringList, more);
        QFETCH(int, code);
        QFETCH(QString, text);
        const TestSupport::RefusingPort refusing; // nothing answers there while the row runs
        mqtt.replace("PORT", QString::number(broker_->port()));
        const QString fileDb = dir_.filePath("fault.sqlite");
        QFile::remove(fileDb);
        std::function<void()> undo = [] {};
        const auto cleanUp = qScopeGuard([&] { undo(); });
        if (db == "readonly") {
            // As root, file modes do not stop a write: the file goes on a file system mounted read-only.
            const QString ro = dir_.filePath("ro");
            QDir().mkpath(ro);
            if (::geteuid() == 0) {
                if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", ro}) != 0)
                    QSKIP("cannot mount a tmpfs here");
                undo = [ro] { QProcess::execute("umount", {"-l", ro}); };
            }
            db = ro + "/store.sqlite";
            QVERIFY(makeStore(db));
            if (::geteuid() == 0)
                QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", ro}), 0);
            else
                QFile::setPermissions(db, QFile::ReadOwner);
        } else if (db == "newer") {
            db = dir_.filePath("newer.sqlite");
            QFile::remove(db);
            QVERIFY(makeStore(db));
            Raw(db).exec("INSERT INTO schema_version (version) VALUES (99)");
        } else {
            db.replace("DIR", dir_.path()).replace("FREE", QString::number(refusing.port()));
        }
        QVERIFY(makeSession(broker_->port(), "arch-fault"));
        QVERIFY(publish(broker_->port(), kRx, rxLines(1, 1)));

        start(QStringList{"archive", "--mqtt", mqtt, "--db", db, "--client-id", "arch-fault"} + more);
        QCOMPARE(finish(), code);
        QVERIFY2(err_.startsWith("gnxctl: ") && err_.contains(text.toUtf8()), err_);
        QVERIFY(!err_.contains("secret"));

        // Nothing lost: the message waits in the broker.
        startArchive(fileDb, "arch-fault", {"--count", "1"});
        QCOMPARE(finish(), 0);
        QCOMPARE(Raw(fileDb).seqs(), QList<qint64>{1});
    }

    // A broker that refuses the archiver for good: exit code 4 after three attempts.
    void refused()
    {
        Broker locked("archiver", "right");
        QVERIFY(locked.start());
        const QString auth = dir_.filePath("auth");
        QVERIFY(writeFile(auth, "archiver\nwrong\n"));
        start({"archive", "--mqtt", locked.url(), "--db", sqlite("refused"), "--mqtt-auth", auth});
        QCOMPARE(finish(), 4);
        QVERIFY2(err_.endsWith("gnxctl: bad user name or password\n") ||
                     err_.endsWith("gnxctl: not authorised\n"),
                 err_);
        QVERIFY(!err_.contains("wrong"));
    }
};

QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
