// The message store on real engines: SQLite files in a temporary directory and a PostgreSQL server
// the test starts.
#include "common/PostgresServer.h"
#include "store/MessageStore.h"
#include "utils/PlatformNumber.h"

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include <unistd.h>

using OrviaGonioManager::Store::MessageStore;
using Row = OrviaGonioManager::Utils::RxTableModel::Row;

namespace {

const char* const kReadOnlyChild = "OGM_STORE_READONLY_FILE";

// A message on 2026-11-23 (MJD 61367), seconds into the day.
Row message(const QString& platformId, double seconds, bool flash, quint16 direction = 104)
{
    Row row;
    row.flash = flash;
    auto& m = row.message;
    m.platformIndex = flash ? -1 : 2;
    m.mjd = 61367;
    m.secondsOfDay = seconds;
    m.platformId = platformId;
    m.frequency = 401668827;
    m.flagBit0 = true;
    m.flagBit1 = true;
    m.direction = direction;
    m.v1FlashValue = -3;
    m.band = 1;
    m.extraCode = 2;
    m.level = -120;
    m.period = 170;
    m.gnxLatitude = 43.59000000000001;
    m.gnxLongitude = 1.2301;
    m.gnxDirection = 249;
    m.payload = QByteArray::fromHex("A43AB0525B2EAEA5");
    row.byNumber.platform = OrviaGonioManager::Utils::PlatformNumber::shortest(platformId);
    return row;
}

void compareRows(const Row& a, const Row& b)
{
    const auto& m = a.message;
    const auto& n = b.message;
    QCOMPARE(a.flash, b.flash);
    QCOMPARE(m.platformIndex, n.platformIndex);
    QCOMPARE(m.mjd, n.mjd);
    QCOMPARE(m.secondsOfDay, n.secondsOfDay);
    QCOMPARE(m.platformId, n.platformId);
    QCOMPARE(m.frequency, n.frequency);
    QCOMPARE(m.flagBit2, n.flagBit2);
    QCOMPARE(m.flagBit1, n.flagBit1);
    QCOMPARE(m.flagBit0, n.flagBit0);
    QCOMPARE(m.direction, n.direction);
    QCOMPARE(m.v1FlashValue, n.v1FlashValue);
    QCOMPARE(m.band, n.band);
    QCOMPARE(m.extraCode, n.extraCode);
    QCOMPARE(m.level, n.level);
    QCOMPARE(m.period, n.period);
    QCOMPARE(m.gnxLatitude, n.gnxLatitude);
    QCOMPARE(m.gnxLongitude, n.gnxLongitude);
    QCOMPARE(m.gnxDirection, n.gnxDirection);
    QCOMPARE(m.payload, n.payload);
    QCOMPARE(a.index, b.index);
    QCOMPARE(a.withAverage, b.withAverage);
    QCOMPARE(a.byNumber.platform, b.byNumber.platform);
    QCOMPARE(a.byNumber.label, b.byNumber.label);
    QCOMPARE(a.byNumber.favourite, b.byNumber.favourite);
    QCOMPARE(a.byNumber.payloadPosition, b.byNumber.payloadPosition);
    QCOMPARE(a.byNumber.payloadLatitude, b.byNumber.payloadLatitude);
    QCOMPARE(a.byNumber.payloadLongitude, b.byNumber.payloadLongitude);
}

QDateTime at(int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 11, 23), QTime(hour, minute), Qt::UTC);
}

} // namespace

// The store's database opened beside the store, as another program would.
QSqlDatabase rawDatabase(const QString& engine, const QString& url, const QString& connection)
{
    if (engine == QLatin1String("sqlite")) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(url);
        return db;
    }
    const QUrl u(url);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(u.host());
    db.setPort(u.port());
    db.setUserName(u.userName());
    db.setDatabaseName(u.path().mid(1));
    return db;
}

class TstMessageStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip_data() { engines(); }
    void roundTrip();
    void flashTwiceAddsNothing_data() { engines(); }
    void flashTwiceAddsNothing();
    void mqttSeqOnce_data() { engines(); }
    void mqttSeqOnce();
    void query_data();
    void query();
    void check_data() { engines(); }
    void check();
    void docQueries_data() { engines(); }
    void docQueries();
    void newerSchemaRefused_data() { engines(); }
    void newerSchemaRefused();
    void flashCopiesLinked_data();
    void flashCopiesLinked();
    void openedAtOnce_data() { engines(); }
    void openedAtOnce();
    void migrationFromVersion1_data() { engines(); }
    void migrationFromVersion1();
    void readOnlySqlite();
    // A store opened read-only gives its messages and refuses to add any.
    void readOnlyReads(const QString& path);
    void badStores_data();
    void badStores();

private:
    void engines();
    // A new empty store of the row's engine; "" when PostgreSQL cannot run here (the test skips).
    QString newStore();
    std::unique_ptr<MessageStore> openNew();
    // The rows the queries of docs/store.md find.
    void fill(MessageStore& store);

    QTemporaryDir dir_;
    std::unique_ptr<TestSupport::PostgresServer> postgres_;
    QString postgresMissing_;
    int stores_ = 0;
};

void TstMessageStore::initTestCase()
{
    QVERIFY(dir_.isValid());
    if (qEnvironmentVariableIsSet(kReadOnlyChild))
        return; // a child run as another user for readOnlySqlite() only
    postgresMissing_ = TestSupport::PostgresServer::missing();
    if (postgresMissing_.isEmpty()) {
        postgres_ = std::make_unique<TestSupport::PostgresServer>();
        QString error;
        QVERIFY2(postgres_->start(&error), qPrintable(error));
    }
}

void TstMessageStore::engines()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

QString TstMessageStore::newStore()
{
    QFETCH(QString, engine);
    const QString name = QStringLiteral("store%1").arg(++stores_);
    if (engine == QLatin1String("sqlite"))
        return dir_.filePath(name + QStringLiteral(".sqlite"));
    if (!postgres_)
        return {};
    QString error;
    if (!postgres_->createDatabase(name, &error))
        qFatal("cannot create database %s: %s", qPrintable(name), qPrintable(error));
    return postgres_->url(name);
}

std::unique_ptr<MessageStore> TstMessageStore::openNew()
{
    const QString url = newStore();
    if (url.isEmpty())
        return nullptr;
    QString error;
    auto store = MessageStore::open(url, &error);
    if (!store)
        qWarning("%s", qPrintable(error));
    return store;
}

#define OPEN_NEW(store)                                                                                      \
    if (newStore().isEmpty() && !postgres_)                                                                  \
        QSKIP(qPrintable(postgresMissing_));                                                                 \
    auto store = openNew();                                                                                  \
    QVERIFY(store)

void TstMessageStore::fill(MessageStore& store)
{
    QString error;
    std::vector<Row> rows{
        message(QStringLiteral("002A1B3"), 81530, true), message(QStringLiteral("2A1B3"), 81530.5, false),
        message(QStringLiteral("33BBA"), 3600, false), message(QStringLiteral("2308281"), 7200, true)};
    QCOMPARE(store.addBatch(QStringLiteral("0099-429"), rows, &error), 4);
    QCOMPARE(store.addMqttBatch(QStringLiteral("0099-430"), {message(QStringLiteral("33BBA"), 60, false)},
                                {QStringLiteral("hill-3")}, {QStringLiteral("1b9556ab7e8e7a44")}, {1},
                                &error),
             1);
    QCOMPARE(store.addMqttBatch(QStringLiteral("0099-430"), {message(QStringLiteral("33BBA"), 90, false)},
                                {QStringLiteral("hill-3")}, {QStringLiteral("1b9556ab7e8e7a44")}, {4},
                                &error),
             1);
}

void TstMessageStore::roundTrip()
{
    OPEN_NEW(store);
    std::vector<Row> rows;
    rows.push_back(message(QStringLiteral("002A1B3"), 81530.25, true));
    Row live = message(QStringLiteral("33BBA"), 81531, false);
    live.index = QStringLiteral("3");
    live.withAverage = true;
    live.message.flagBit2 = true;
    live.message.payload = QByteArray::fromHex("28A686001B492D");
    live.byNumber.label = QStringLiteral("Float 02 é");
    live.byNumber.favourite = true;
    live.byNumber.payloadPosition = true;
    live.byNumber.payloadLatitude = 44.40116666666667;
    live.byNumber.payloadLongitude = -0.23283333333333334;
    rows.push_back(live);
    Row empty = message(QStringLiteral("2308281"), 0, false);
    empty.message.payload.clear();
    rows.push_back(empty);
    QString error;
    QCOMPARE(store->addBatch(QStringLiteral("0099-429"), rows, &error), 3);
    const std::vector<Row> back = store->query({});
    QCOMPARE(back.size(), size_t(3));
    // Oldest first.
    compareRows(back[0], rows[2]);
    compareRows(back[1], rows[0]);
    compareRows(back[2], rows[1]);
    QCOMPARE(back[2].label, live.byNumber.label);
    QVERIFY(back[2].payloadPosition);
}

void TstMessageStore::flashTwiceAddsNothing()
{
    OPEN_NEW(store);
    QString error;
    const std::vector<Row> flash{message(QStringLiteral("002A1B3"), 100, true),
                                 message(QStringLiteral("002A1B3"), 200, true),
                                 message(QStringLiteral("2308281"), 100, true)};
    // A record's key never changes, or stores kept by earlier versions would take it again.
    QCOMPARE(MessageStore::recordKey(flash[0].message),
             QStringLiteral("678f52e34e4002becb78d72dee7085d3fe43db67"));
    QCOMPARE(store->addBatch(QStringLiteral("0099-429"), flash, &error), 3);
    QCOMPARE(store->addBatch(QStringLiteral("0099-429"), flash, &error), 0);
    // Another receiver's memory is its own.
    QCOMPARE(store->addBatch(QStringLiteral("0099-430"), flash, &error), 3);
    // Each live reception is a row, and the flash copy of a live message is another.
    const std::vector<Row> live{message(QStringLiteral("2A1B3"), 100, false)};
    QCOMPARE(store->addBatch(QStringLiteral("0099-429"), live, &error), 1);
    QCOMPARE(store->addBatch(QStringLiteral("0099-429"), live, &error), 1);
    QCOMPARE(store->check().messages, qint64(8));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TstMessageStore::mqttSeqOnce()
{
    OPEN_NEW(store);
    QString error;
    const std::vector<Row> two{message(QStringLiteral("2A1B3"), 100, false),
                               message(QStringLiteral("2A1B3"), 200, false)};
    const QStringList stations{QStringLiteral("hill-3"), QStringLiteral("hill-3")};
    const QStringList boots{QStringLiteral("1b9556ab7e8e7a44"), QStringLiteral("1b9556ab7e8e7a44")};
    QCOMPARE(store->addMqttBatch(QStringLiteral("0099-429"), two, stations, boots, {1, 2}, &error), 2);
    // Redelivered 2, new 3.
    QCOMPARE(store->addMqttBatch(QStringLiteral("0099-429"), two, stations, boots, {2, 3}, &error), 1);
    QCOMPARE(store->addMqttBatch(QStringLiteral("0099-429"), two, stations, {}, {4, 5}, &error), -1);
    QVERIFY2(error.contains(QLatin1String("one to one")), qPrintable(error));
    QCOMPARE(store->check().messages, qint64(3));
}

void TstMessageStore::query_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("origin");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QList<double>>("seconds"); // of the rows found, in order

    for (const QString& engine : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        const auto row = [&](const char* name) {
            QTestData& data = QTest::newRow(qPrintable(engine + QLatin1Char(' ') + QLatin1String(name)));
            data << engine;
            return &data;
        };
        const int any = int(MessageStore::Query::Origin::Any);
        *row("all") << QString() << QString() << any << QDateTime() << QDateTime()
                    << QList<double>{60, 90, 3600, 7200, 81530, 81530.5};
        *row("platform, seven digits") << QString() << QStringLiteral("002A1B3") << any << QDateTime()
                                       << QDateTime() << QList<double>{81530, 81530.5};
        *row("platform, five digits") << QString() << QStringLiteral("2a1b3") << any << QDateTime()
                                      << QDateTime() << QList<double>{81530, 81530.5};
        *row("flash only") << QString() << QStringLiteral("2A1B3") << int(MessageStore::Query::Origin::Flash)
                           << QDateTime() << QDateTime() << QList<double>{81530};
        *row("receiver") << QStringLiteral("0099-430") << QString() << any << QDateTime() << QDateTime()
                         << QList<double>{60, 90};
        *row("from included, to excluded")
            << QString() << QString() << any << at(1) << at(2) << QList<double>{3600};
        *row("receiver and time range")
            << QStringLiteral("0099-429") << QString() << any << at(0) << at(3) << QList<double>{3600, 7200};
        *row("live only, one platform")
            << QString() << QStringLiteral("33bba") << int(MessageStore::Query::Origin::Live) << at(0, 1)
            << QDateTime() << QList<double>{60, 90, 3600};
        *row("nothing") << QStringLiteral("none") << QString() << any << QDateTime() << QDateTime()
                        << QList<double>{};
    }
}

void TstMessageStore::query()
{
    QFETCH(QString, receiver);
    QFETCH(QString, platform);
    QFETCH(int, origin);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QList<double>, seconds);
    OPEN_NEW(store);
    fill(*store);
    MessageStore::Query q;
    q.receiver = receiver;
    q.platform = platform;
    q.origin = MessageStore::Query::Origin(origin);
    q.from = from;
    q.to = to;
    QString error;
    QList<double> found;
    for (const Row& row : store->query(q, &error))
        found << row.message.secondsOfDay;
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(found, seconds);
}

void TstMessageStore::check()
{
    OPEN_NEW(store);
    fill(*store);
    QString error;
    // A receiver whose first messages went by before the archive was there.
    QCOMPARE(store->addMqttBatch(QStringLiteral("0099-431"), {message(QStringLiteral("33BBA"), 95, false)},
                                 {QStringLiteral("hill-4")}, {QStringLiteral("2b9556ab7e8e7a44")}, {21},
                                 &error),
             1);
    const MessageStore::Check c = store->check();
    QVERIFY2(c.ok, qPrintable(c.problems.join(QLatin1Char('\n'))));
    QCOMPARE(c.schemaVersion, OrviaGonioManager::Store::StoreSchema::kLatest);
    QCOMPARE(c.receivers, qint64(3));
    QCOMPARE(c.messages, qint64(7));
    QCOMPARE(c.liveMessages, qint64(5));
    QCOMPARE(c.flashMessages, qint64(2));
    QCOMPARE(c.linkedFlashMessages, qint64(1));
    // seq 1 and 4 of 0099-430 came through MQTT: a gap, listed but not a fault of the store.
    QCOMPARE(c.missingSeqs, qint64(22));
    QCOMPARE(c.gaps, (QStringList{QStringLiteral("receiver 0099-430: seq 2 to 3 missing (2)"),
                                  QStringLiteral("receiver 0099-431: seq 1 to 20 missing (20)")}));
}

void TstMessageStore::flashCopiesLinked_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("flashFirst");
    for (const char* engine : {"sqlite", "postgresql"}) {
        QTest::addRow("%s, live first", engine) << QString::fromLatin1(engine) << false;
        QTest::addRow("%s, flash first", engine) << QString::fromLatin1(engine) << true;
    }
}

void TstMessageStore::flashCopiesLinked()
{
    QFETCH(QString, engine);
    QFETCH(bool, flashFirst);
    OPEN_NEW(store);
    QString error;
    // Live times have fractions of a second, flash keeps whole seconds.
    const std::vector<Row> live{message(QStringLiteral("2A1B3"), 100.6, false),
                                message(QStringLiteral("33BBA"), 500.2, false)};
    const std::vector<Row> flash{message(QStringLiteral("002A1B3"), 100, true),     // the copy of the first
                                 message(QStringLiteral("002A1B3"), 102, true),     // two seconds off: none
                                 message(QStringLiteral("002A1B3"), 101, true, 97), // another direction
                                 message(QStringLiteral("0033BBB"), 500, true)};    // another platform
    const std::vector<Row>& first = flashFirst ? flash : live;
    const std::vector<Row>& second = flashFirst ? live : flash;
    QVERIFY(store->addBatch(QStringLiteral("0099-429"), first, &error) > 0);
    // Another receiver heard the same platform: its flash is not a copy of this live message.
    QCOMPARE(
        store->addBatch(QStringLiteral("0099-430"), {message(QStringLiteral("2A1B3"), 100, true)}, &error),
        1);
    QVERIFY(store->addBatch(QStringLiteral("0099-429"), second, &error) > 0);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(store->check().linkedFlashMessages, qint64(1));
    QSqlDatabase db = rawDatabase(engine, store->shownUrl(), QStringLiteral("link"));
    {
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT f.seconds_of_day, l.seconds_of_day, l.origin FROM messages f "
                                      "JOIN messages l ON l.id = f.live_id")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toDouble(), 100.0);
        QCOMPARE(q.value(1).toDouble(), 100.6);
        QCOMPARE(q.value(2).toString(), QStringLiteral("live"));
        db.close();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("link"));
}

// Programs that open one new store at the same moment: each finds it made, none fails.
void TstMessageStore::openedAtOnce()
{
    for (int round = 0; round < 5; ++round) {
        const QString url = newStore();
        if (url.isEmpty())
            QSKIP(qPrintable(postgresMissing_));
        QStringList errors;
        QMutex mutex;
        std::vector<std::thread> openers;
        for (int i = 0; i < 4; ++i)
            openers.emplace_back([&] {
                QString error;
                auto store = MessageStore::open(url, &error);
                if (store)
                    store->addBatch(QStringLiteral("0099-429"), {message(QStringLiteral("2A1B3"), 1, false)},
                                    &error);
                QMutexLocker lock(&mutex);
                if (!error.isEmpty())
                    errors << error;
            });
        for (std::thread& t : openers)
            t.join();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        QString error;
        auto store = MessageStore::open(url, &error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(store->check().messages, qint64(4));
    }
}

void TstMessageStore::migrationFromVersion1()
{
    QFETCH(QString, engine);
    const QString url = newStore();
    if (url.isEmpty())
        QSKIP(qPrintable(postgresMissing_));
    using OrviaGonioManager::Store::StoreSchema::Engine;
    {
        // A store as the first version left it: a live message and its flash copy, not linked.
        QSqlDatabase db = rawDatabase(engine, url, QStringLiteral("v1"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QStringList statements = OrviaGonioManager::Store::StoreSchema::migration(
            1, engine == QLatin1String("sqlite") ? Engine::Sqlite : Engine::Postgres);
        statements << QStringLiteral("UPDATE schema_version SET version = 1")
                   << QStringLiteral("INSERT INTO receivers (serial_number, first_seen, last_seen) VALUES "
                                     "('0099-429', '2026-11-23T00:00:00.000Z', '2026-11-23T00:00:00.000Z')");
        for (const auto& [origin, platformId, seconds, time] :
             {std::tuple{"live", "2A1B3", "100.6", "00:01:40.600"},
              {"flash", "002A1B3", "100", "00:01:40.000"}})
            statements
                << QStringLiteral(
                       "INSERT INTO messages (receiver_id, origin, platform, platform_id, platform_index, "
                       "mjd, seconds_of_day, device_time, arrival_time, frequency, flag_bit2, flag_bit1, "
                       "flag_bit0, direction, v1_flash_value, band, extra_code, level, period, gnx_latitude, "
                       "gnx_longitude, gnx_direction, payload, favourite, with_average) VALUES (1, '%1', "
                       "'2A1B3', '%2', 2, 61367, %3, '2026-11-23T%4Z', '2026-11-23T00:05:00.000Z', "
                       "401668827, 0, 1, 1, 104, 0, 1, 2, -120, 170, 43.59, 1.23, 249, 'A43A', 0, 0)")
                       .arg(QLatin1String(origin), QLatin1String(platformId), QLatin1String(seconds),
                            QLatin1String(time));
        for (const QString& s : statements)
            QVERIFY2(q.exec(s), qPrintable(s + QLatin1Char('\n') + q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));
    QString error;
    // Read-only, an older store is not brought up to date.
    QVERIFY(!MessageStore::open(url, &error, MessageStore::Access::ReadOnly));
    QCOMPARE(error,
             url + QStringLiteral(": the store has schema version 1, older than version %1: open it once "
                                  "for writing to bring it up to date")
                       .arg(OrviaGonioManager::Store::StoreSchema::kLatest));
    auto store = MessageStore::open(url, &error);
    QVERIFY2(store, qPrintable(error));
    const MessageStore::Check c = store->check();
    QCOMPARE(c.schemaVersion, OrviaGonioManager::Store::StoreSchema::kLatest);
    QCOMPARE(c.messages, qint64(2));
    QCOMPARE(c.linkedFlashMessages, qint64(1));
    QCOMPARE(store->query({}).size(), size_t(2));
}

void TstMessageStore::docQueries()
{
    QFETCH(QString, engine);
    const QString url = newStore();
    if (url.isEmpty())
        QSKIP(qPrintable(postgresMissing_));
    QString error;
    {
        auto store = MessageStore::open(url, &error);
        QVERIFY2(store, qPrintable(error));
        fill(*store);
    }
    QFile doc(QStringLiteral(OGM_SOURCE_DIR "/docs/store.md"));
    QVERIFY(doc.open(QIODevice::ReadOnly));
    static const QRegularExpression block(QStringLiteral("```sql\\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    int queries = 0;
    {
        QSqlDatabase db = rawDatabase(engine, url, QStringLiteral("doc"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        auto it = block.globalMatch(QString::fromUtf8(doc.readAll()));
        while (it.hasNext()) {
            const QString sql = it.next().captured(1).trimmed().chopped(1); // without its ";"
            QSqlQuery q(db);
            QVERIFY2(q.exec(sql), qPrintable(sql + QLatin1Char('\n') + q.lastError().text()));
            QVERIFY2(q.next(), qPrintable(QStringLiteral("no row from\n") + sql));
            ++queries;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("doc"));
    QCOMPARE(queries, 6);
}

void TstMessageStore::newerSchemaRefused()
{
    const QString url = newStore();
    if (url.isEmpty())
        QSKIP(qPrintable(postgresMissing_));
    QString error;
    {
        auto store = MessageStore::open(url, &error);
        QVERIFY2(store, qPrintable(error));
        fill(*store);
    }
    QFETCH(QString, engine);
    {
        QSqlDatabase db = rawDatabase(engine, url, QStringLiteral("newer"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    QVERIFY(!MessageStore::open(url, &error));
    QVERIFY2(error.startsWith(url + QStringLiteral(": ")), qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("schema version 99")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("version %1").arg(OrviaGonioManager::Store::StoreSchema::kLatest)),
             qPrintable(error));
}

void TstMessageStore::readOnlySqlite()
{
    const QByteArray child = qgetenv(kReadOnlyChild);
    QString error;
    if (!child.isEmpty()) {
        const QString path = QFile::decodeName(child);
        QVERIFY(!MessageStore::open(path, &error));
        QCOMPARE(error, path + QStringLiteral(": the file is read-only: the store writes to it"));
        readOnlyReads(path);
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.sqlite"));
    {
        auto store = MessageStore::open(path, &error);
        QVERIFY2(store, qPrintable(error));
        fill(*store);
    }
    readOnlyReads(path);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    if (::geteuid() != 0) {
        QVERIFY(!MessageStore::open(path, &error));
        QCOMPARE(error, path + QStringLiteral(": the file is read-only: the store writes to it"));
        readOnlyReads(path);
        return;
    }
    // Root writes to any file: the same test runs again as a user the file is read-only for.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kReadOnlyChild), path);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("runuser"),
            {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
             QCoreApplication::applicationFilePath(), QStringLiteral("readOnlySqlite")});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())));
}

void TstMessageStore::readOnlyReads(const QString& path)
{
    QString error;
    auto store = MessageStore::open(path, &error, MessageStore::Access::ReadOnly);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->query({}, &error).size(), size_t(6));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(store->check().ok);
    QCOMPARE(
        store->addBatch(QStringLiteral("0099-429"), {message(QStringLiteral("2A1B3"), 1, false)}, &error),
        -1);
    QVERIFY2(error.startsWith(path + QStringLiteral(": cannot store the messages: ")), qPrintable(error));
}

void TstMessageStore::badStores_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // the start of the message
    QTest::addColumn<QString>("hidden");   // what the message must not show

    const QString missingDir = dir_.filePath(QStringLiteral("no/such/dir/x.sqlite"));
    const QString text = dir_.filePath(QStringLiteral("text.sqlite"));
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("not a database, but long enough to be read as one by SQLite: ").repeated(20));
    f.close();
    const QString foreign = dir_.filePath(QStringLiteral("foreign.sqlite"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        db.setDatabaseName(foreign);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("foreign"));

    QTest::newRow("empty") << QString() << QStringLiteral("no store given: a file path") << QString();
    QTest::newRow("other engine") << QStringLiteral("mysql://u:secret@db/x")
                                  << QStringLiteral("mysql://u@db/x: not a store URL")
                                  << QStringLiteral("secret");
    QTest::newRow("sqlite without a file")
        << QStringLiteral("sqlite:") << QStringLiteral("sqlite:: no file named") << QString();
    QTest::newRow("postgresql without a database")
        << QStringLiteral("postgresql://u:secret@127.0.0.1")
        << QStringLiteral("postgresql://u@127.0.0.1: not a PostgreSQL URL") << QStringLiteral("secret");
    const int closed = TestSupport::freePort(); // nothing listens there
    QTest::newRow("postgresql unreachable")
        << QStringLiteral("postgresql://u:secret@127.0.0.1:%1/db").arg(closed)
        << QStringLiteral("postgresql://u@127.0.0.1:%1/db: cannot connect").arg(closed)
        << QStringLiteral("secret");
    QTest::newRow("directory missing")
        << missingDir << missingDir + QStringLiteral(": cannot make the store") << QString();
    QTest::newRow("not SQLite") << QStringLiteral("sqlite:") + text
                                << text + QStringLiteral(": not a message store") << QString();
    QTest::newRow("someone else's database")
        << foreign << foreign + QStringLiteral(": not a message store: it has tables but no schema_version")
        << QString();
    QTest::newRow("read-only, no such file") << QStringLiteral("readonly:") + missingDir
                                             << missingDir + QStringLiteral(": no such store") << QString();
    const QString empty = dir_.filePath(QStringLiteral("empty.sqlite"));
    QFile e(empty);
    QVERIFY(e.open(QIODevice::WriteOnly)); // no bytes: an SQLite database with nothing in it
    e.close();
    QTest::newRow("read-only, empty database")
        << QStringLiteral("readonly:") + empty << empty + QStringLiteral(": not a message store: it is empty")
        << QString();
}

void TstMessageStore::badStores()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QFETCH(QString, hidden);
    QString error;
    // "readonly:" marks the rows that open for reading only.
    const bool readOnly = url.startsWith(QLatin1String("readonly:"));
    QVERIFY(!MessageStore::open(readOnly ? url.mid(9) : url, &error,
                                readOnly ? MessageStore::Access::ReadOnly : MessageStore::Access::ReadWrite));
    QVERIFY2(error.startsWith(expected), qPrintable(error));
    if (!hidden.isEmpty())
        QVERIFY2(!error.contains(hidden), qPrintable(error));
}

QTEST_GUILESS_MAIN(TstMessageStore)
#include "tst_messagestore.moc"
