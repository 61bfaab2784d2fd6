#pragma once

#include "store/StoreSchema.h"
#include "utils/RxTableModel.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

namespace OrviaGonioManager::Store {

// Every received message kept in a database: an SQLite file on one machine, or a PostgreSQL
// server for a shared archive, with one schema (see docs/store.md). A store is used in the thread
// that opened it, as Qt SQL connections are.
class MessageStore
{
public:
    // Which messages query() returns: all filters together; an empty or invalid one lets all through.
    struct Query
    {
        enum class Origin
        {
            Any,
            Live,
            Flash
        };
        QString receiver; // serial number
        QString platform; // any width: "002A1B3" and "2A1B3" are one platform
        Origin origin = Origin::Any;
        QDateTime from; // device time, from included
        QDateTime to;   // to excluded
        int limit = 0;  // 0: no limit
    };

    struct Check
    {
        bool ok = false;
        int schemaVersion = 0;
        qint64 receivers = 0;
        qint64 messages = 0;
        qint64 liveMessages = 0;
        qint64 flashMessages = 0;
        qint64 linkedFlashMessages = 0; // flash records whose live message is kept too
        // Numbers missing from the seq of a receiver's messages that came through MQTT, from 1 (a
        // station counts from 1): messages the station lost, or the archiver has not received or
        // was not yet there for. Listed, but not a fault of the store.
        qint64 missingSeqs = 0;
        QStringList gaps;     // "receiver 0099-429: seq 5 to 7 missing (3)", the first 100
        QStringList problems; // in words, empty when ok
    };

    enum class Access
    {
        ReadWrite,
        // Nothing is written: the file may be read-only, and an older schema is not brought up to date.
        ReadOnly
    };

    // What the receiver said of itself; the empty fields keep what the store has.
    struct Receiver
    {
        QString serialNumber;
        QString model;
        QString applicationVersion;
        QString fpgaVersion;
        QString bootloaderVersion;
    };

    // A plain path or "sqlite:PATH" (the file is made when missing), or
    // "postgresql://user[:password]@host[:port]/database". Brings the schema up to date; refuses a
    // store of a newer version. On failure returns null and says why in error, naming the file or
    // the URL without its password.
    static std::unique_ptr<MessageStore> open(const QString& url, QString* error,
                                              Access access = Access::ReadWrite);
    // The store the window and gnxctl share when none is named: messages.sqlite in the user's
    // data directory (made when missing), so both tools find each other's messages.
    static QString defaultUrl();
    ~MessageStore();
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    // The URL as it may be shown: no password.
    QString shownUrl() const { return shown_; }
    StoreSchema::Engine engine() const { return engine_; }

    // Adds the rows heard by one receiver in one transaction and returns how many were new: a
    // flash record already kept (same receiver, same content) adds nothing. A flash record is linked
    // to the live message it copies (live_id), whichever of the two came first. -1 on failure (nothing
    // added), with error.
    int addBatch(const QString& receiverSerial, const std::vector<Utils::RxTableModel::Row>& rows,
                 QString* error);
    // As addBatch(), for messages that came through MQTT: a seq already kept for the receiver adds
    // nothing. stations, boots and seqs go with rows one to one.
    int addMqttBatch(const QString& receiverSerial, const std::vector<Utils::RxTableModel::Row>& rows,
                     const QStringList& stations, const QStringList& boots, const std::vector<qint64>& seqs,
                     QString* error);
    bool noteReceiver(const Receiver& receiver, QString* error);

    // Oldest first (device time, then the order they were stored in).
    std::vector<Utils::RxTableModel::Row> query(const Query& query, QString* error = nullptr) const;
    // The highest seq kept of a receiver's messages that came through MQTT, and its boot; 0 when
    // there is none.
    qint64 latestSeq(const QString& receiverSerial, QString* boot) const;
    // The serial numbers of the receivers kept, in order.
    QStringList receivers(QString* error = nullptr) const;
    Check check() const;

    // The identity of a flash record beside its receiver: a hash of every field of its message.
    static QString recordKey(const Com::OrviaRxMessage_t& message);

private:
    MessageStore(const QString& connection, const QString& shown, StoreSchema::Engine engine);
    bool migrate(Access access, QString* error);
    bool linkFlashCopies(const QString& which, const QVariantList& values, QString* failure);
    void findGaps(Check& c) const;
    int add(const QString& receiverSerial, const std::vector<Utils::RxTableModel::Row>& rows,
            const QStringList* stations, const QStringList* boots, const std::vector<qint64>* seqs,
            QString* error);
    qint64 receiverId(const QString& serial, const QString& now, QString* error);
    // The instant as the time columns take it.
    static QString timeText(const QDateTime& time);

    QString connection_;
    QString shown_;
    StoreSchema::Engine engine_;
};

} // namespace OrviaGonioManager::Store
