// Opening the message store on real engines: schema versions and migrations, programs opening one
// store at once, read-only files, and stores that cannot be used.
#include "StoreFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>

#include <thread>

#include <unistd.h>

namespace {

namespace StoreSchema = OrviaGonioManager::Store::StoreSchema;

const char* const kReadOnlyChild = "OGM_STORE_READONLY_FILE";

} // namespace

class TstStoreOpen : public QObject, public StoreFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A child run as another user for readOnlySqlite() only needs no server.
        if (!qEnvironmentVariableIsSet(kReadOnlyChild))
            startServers();
    }
    void newerSchemaRefused_data() { engines(); }
    void newerSchemaRefused();
    void openedAtOnce_data() { engines(); }
    void openedAtOnce();
    void migrationFromVersion1_data() { engines(); }
    void migrationFromVersion1();
    void readOnlySqlite();
    void badStores_data();
    void badStores();

private:
    // A store opened read-only gives its messages and refuses to add any.
    void readOnlyReads(const QString& path);
    // Held bound and not listening, so no server of a test running beside answers there.
    const TestSupport::RefusingPort closed_;
};

// Programs that open one new store at the same moment: each finds it made, none fails.
void TstStoreOpen::openedAtOnce()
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

void TstStoreOpen::migrationFromVersion1()
{
    QFETCH(QString, engine);
    const QString url = newStore();
    if (url.isEmpty())
        QSKIP(qPrintable(postgresMissing_));
    // A store as the first version left it: a live message and its flash copy, not linked.
    QStringList statements = StoreSchema::migration(
        1, engine == QLatin1String("sqlite") ? StoreSchema::Engine::Sqlite : StoreSchema::Engine::Postgres);
    statements << QStringLiteral("UPDATE schema_version SET version = 1")
               << QStringLiteral("INSERT INTO receivers (serial_number, first_seen, last_seen) VALUES "
                                 "('0099-429', '2026-11-23T00:00:00.000Z', '2026-11-23T00:00:00.000Z')");
    for (const auto& [origin, platformId, seconds, time] :
         {std::tuple{"live", "2A1B3", "100.6", "00:01:40.600"}, {"flash", "002A1B3", "100", "00:01:40.000"}})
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
    QString error;
    rawExec(engine, url, statements, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Read-only, an older store is not brought up to date.
    QVERIFY(!MessageStore::open(url, &error, MessageStore::Access::ReadOnly));
    QCOMPARE(error,
             url + QStringLiteral(": the store has schema version 1, older than version %1: open it once "
                                  "for writing to bring it up to date")
                       .arg(StoreSchema::kLatest));
    auto store = MessageStore::open(url, &error);
    QVERIFY2(store, qPrintable(error));
    const MessageStore::Check c = store->check();
    QCOMPARE(c.schemaVersion, StoreSchema::kLatest);
    QCOMPARE(c.messages, qint64(2));
    QCOMPARE(c.linkedFlashMessages, qint64(1));
    QCOMPARE(store->query({}).size(), size_t(2));
}

void TstStoreOpen::newerSchemaRefused()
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
    rawExec(engine, url, {QStringLiteral("UPDATE schema_version SET version = 99")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!MessageStore::open(url, &error));
    QCOMPARE(error, url + QStringLiteral(": the store has schema version 99, newer than version %1 that this "
                                         "program knows: open it with a newer Orvia Gonio Manager")
                              .arg(StoreSchema::kLatest));
}

void TstStoreOpen::readOnlySqlite()
{
    const QByteArray child = qgetenv(kReadOnlyChild);
    QString error;
    if (!child.isEmpty()) {
        const QString path = QFile::decodeName(child);
        QVERIFY(!MessageStore::open(path, &error));
        QCOMPARE(error, path + QStringLiteral(": the file is read-only: the store writes to it"));
        readOnlyReads(path);
        // The store's file alone, copied where its reader can make nothing beside it.
        readOnlyReads(QFileInfo(path).dir().filePath(QStringLiteral("copy.sqlite")));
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
    QVERIFY(QFile::copy(path, dir.filePath(QStringLiteral("copy.sqlite"))));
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

void TstStoreOpen::readOnlyReads(const QString& path)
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

void TstStoreOpen::badStores_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // the start of the message

    const QString missingDir = dir_.filePath(QStringLiteral("no/such/dir/x.sqlite"));
    const QString text = dir_.filePath(QStringLiteral("text.sqlite"));
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("not a database, but long enough to be read as one by SQLite: ").repeated(20));
    f.close();
    const QString foreign = dir_.filePath(QStringLiteral("foreign.sqlite"));
    QString error;
    rawExec(QStringLiteral("sqlite"), foreign, {QStringLiteral("CREATE TABLE notes (text TEXT)")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QTest::newRow("empty") << QString() << QStringLiteral("no store given: a file path");
    QTest::newRow("other engine") << QStringLiteral("mysql://u:secret@db/x")
                                  << QStringLiteral("mysql://u@db/x: not a store URL");
    QTest::newRow("sqlite without a file")
        << QStringLiteral("sqlite:") << QStringLiteral("sqlite:: no file named");
    QTest::newRow("postgresql without a database")
        << QStringLiteral("postgresql://u:secret@127.0.0.1")
        << QStringLiteral("postgresql://u@127.0.0.1: not a PostgreSQL URL");
    const int closed = closed_.port();
    QTest::newRow("postgresql unreachable")
        << QStringLiteral("postgresql://u:secret@127.0.0.1:%1/db").arg(closed)
        << QStringLiteral("postgresql://u@127.0.0.1:%1/db: cannot connect").arg(closed);
    QTest::newRow("directory missing")
        << missingDir << missingDir + QStringLiteral(": cannot make the store");
    QTest::newRow("not SQLite") << QStringLiteral("sqlite:") + text
                                << text + QStringLiteral(": not a message store");
    QTest::newRow("someone else's database")
        << foreign << foreign + QStringLiteral(": not a message store: it has tables but no schema_version");
    QTest::newRow("read-only, no such file")
        << QStringLiteral("readonly:") + missingDir << missingDir + QStringLiteral(": no such store");
    const QString empty = dir_.filePath(QStringLiteral("empty.sqlite"));
    QFile e(empty);
    QVERIFY(e.open(QIODevice::WriteOnly)); // no bytes: an SQLite database with nothing in it
    e.close();
    QTest::newRow("read-only, empty database")
        << QStringLiteral("readonly:") + empty
        << empty + QStringLiteral(": not a message store: it is empty");
}

void TstStoreOpen::badStores()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QString error;
    // "readonly:" marks the rows that open for reading only.
    const bool readOnly = url.startsWith(QLatin1String("readonly:"));
    QVERIFY(!MessageStore::open(readOnly ? url.mid(9) : url, &error,
                                readOnly ? MessageStore::Access::ReadOnly : MessageStore::Access::ReadWrite));
    QVERIFY2(error.startsWith(expected), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String("secret")), qPrintable(error)); // no password shown
}

QTEST_GUILESS_MAIN(TstStoreOpen)
#include "tst_storeopen.moc"
