// gnxctl end to end: the program run as a user runs it, against the emulator over a
// pseudo-terminal. Outputs are parsed back, never compared as loose text. Also the messages' JSON
// lines read back, which "gnxctl bearings" takes.
#include "GnxctlFixture.h"
#include "common/SampleMessages.h"
#include "geo/BearingExport.h"
#include "sim/Firmware.h"
#include "store/MessageStore.h"
#include "utils/PlatformNumber.h"
#include "utils/RxJson.h"
#include "utils/RxTableModel.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using OrviaGonioManager::Utils::RxTableModel;

namespace {

// The drive of tst_bearingswindow: 20-bit numbers beside a 28-bit one.
const char* const kMixedDrive =
    R"({"receiver": {"path": [[43.59, 1.23], [43.605, 1.28], [43.60, 1.34], [43.62, 1.39]], "speed": 20},
    "bias": 0, "noise": 2,
    "platforms": [{"id": "3CA97", "label": "Buoy 01", "position": [43.65, 1.26], "format": "ORV-GPS-SIGNED"},
                  {"id": "33BBA", "label": "Float 02", "position": [43.56, 1.33], "format": "ORV-GPS-TWOS"},
                  {"id": "1A9579F", "label": "Tag 03", "position": [43.64, 1.42], "format": "ORV-GPS-MINUTES-28"}]})";

// The rows of a JSON lines file, as gnxctl bearings reads them.
std::vector<RxTableModel::Row> jsonRows(const QByteArray& text)
{
    std::vector<RxTableModel::Row> rows;
    for (const QJsonObject& o : jsonLines(text))
        if (const auto row = OrviaGonioManager::Utils::rxFromJson(o))
            rows.push_back(*row);
    return rows;
}

// The messages as comparable texts, in order.
QStringList jsonTexts(const QList<QJsonObject>& objects)
{
    QStringList texts;
    for (const QJsonObject& o : objects)
        texts << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return texts;
}

// What "history" must give of the messages a flash read saved: those keep() takes (all without
// it), oldest first.
QStringList expectedHistory(const QByteArray& jsonl, const std::function<bool(const QJsonObject&)>& keep = {})
{
    QList<QJsonObject> objects;
    for (const QJsonObject& o : jsonLines(jsonl))
        if (!keep || keep(o))
            objects << o;
    std::stable_sort(objects.begin(), objects.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a["time"].toString() < b["time"].toString();
    });
    return jsonTexts(objects);
}

// The times of those messages, oldest first.
QStringList savedTimes(const QByteArray& jsonl)
{
    return expectedHistory(jsonl).replaceInStrings(QRegularExpression(".*\"time\":\"([^\"]+)\".*"), "\\1");
}

QByteArray csvHeader()
{
    return RxTableModel::headerTexts().join(',').toLatin1() + '\n';
}

} // namespace

class TestGnxctl : public QObject, public GnxctlFixture
{
    Q_OBJECT

private:
    // What "gnxctl bearings" printed from the messages in jsonl, checked against the drive.
    bool verifyBearings(const QString& what, const Run& r, const QString& jsonl) const
    {
        using namespace OrviaGonioManager;
        const QJsonObject o = jsonObject(r.out);
        const QJsonArray platforms = o["platforms"].toArray();
        if (what == "bearings geojson") { // the window's export of the same messages
            Geo::BearingSet set;
            set.rebuild(jsonRows(readFile(jsonl)));
            const QByteArray expected = Geo::BearingExport::geoJson({&set, set.fixes(), 50000.0});
            int fixes = 0;
            for (const QJsonValue& f : o["features"].toArray())
                fixes += f["properties"]["kind"].toString() == "fix";
            return r.out == expected && fixes == int(scenario_->platforms().size());
        }
        if (o["formatVersion"].toInt() != 1)
            return false;
        if (what == "bearings none")
            return platforms.isEmpty() && !o.contains("antennaCheck");
        // A fix for each platform of the drive (for 003CA97, which is 3CA97, alone) near where it is:
        // within its ellipse without a bias; a bias turns every bearing the same way and moves the fixes
        // with it (drive.json's 4 degrees move its farthest platform's by 1.6 km).
        const bool one = what == "bearings one";
        if (platforms.size() != (one ? 1 : int(scenario_->platforms().size())))
            return false;
        for (const QJsonValue& fix : platforms) {
            const QString id = fix["platform"].toString();
            const auto truth =
                std::find_if(scenario_->platforms().begin(), scenario_->platforms().end(),
                             [&](const auto& p) { return Utils::PlatformNumber::shortest(p.id) == id; });
            if (truth == scenario_->platforms().end() || (one && id != "3CA97"))
                return false;
            const double miss =
                Geo::Geodesy::distance({fix["latitude"].toDouble(), fix["longitude"].toDouble()},
                                       {truth->position.lat, truth->position.lon});
            const double allowed =
                scenario_->bias() == 0 ? std::max(fix["semiMajor"].toDouble(), 100.0) : 2000.0;
            if (!fix["ok"].toBool() || fix["label"].toString() != truth->label || !(miss < allowed)) {
                qWarning("%s: %.0f m off", qPrintable(id), miss);
                return false;
            }
        }
        // The antenna check takes the bias off the offset of 0, give or take a degree of noise.
        const int suggested = o["antennaCheck"]["suggestedOffset"].toInt(-1000);
        return std::abs((suggested + int(std::lround(scenario_->bias())) + 180) % 360 - 180) <= 1;
    }

    // The kept messages a "history" row wrote, against the flash read that stored them (%f.jsonl):
    // the same objects, oldest first.
    bool verifyHistory(const QString& what, const Run& r, const QString& file)
    {
        const QByteArray saved = readFile(file + ".jsonl");
        const QStringList all = expectedHistory(saved), times = savedTimes(saved);
        const QStringList out = jsonTexts(jsonLines(r.out));
        if (what == "history all")
            return !all.isEmpty() && out == all;
        if (what == "history 3CA97")
            return out.size() == 30 && out == expectedHistory(saved, [](const QJsonObject& o) {
                                           return o["platform"].toString() == "3CA97";
                                       });
        if (what == "history range")
            return !out.isEmpty() && out == expectedHistory(saved, [&](const QJsonObject& o) {
                                         return o["time"].toString() >= times.value(20) &&
                                                o["time"].toString() < times.value(60);
                                     });
        if (what == "history limit")
            return out == all.mid(0, 7);
        if (what == "history none")
            return r.out == csvHeader() && r.err.contains("no messages in");
        if (what == "history json") // one array of the same objects
            return QJsonDocument::fromJson(r.out).toJson(QJsonDocument::Compact) ==
                   '[' + all.join(',').toUtf8() + ']';
        if (what == "history csv")
            return r.out.startsWith(csvHeader()) && lineCount(r.out) == lineCount(saved) + 1;
        if (what == "history geojson") { // a point at each payload position and at each receiver position
            const QJsonArray features =
                QJsonDocument::fromJson(readFile(file + ".geojson"))["features"].toArray();
            int payloads = 0, receivers = 0, expected = 0;
            for (const QJsonValue& f : features) {
                const QJsonArray at = f["geometry"]["coordinates"].toArray();
                const QJsonObject p = f["properties"].toObject();
                const bool payload = p["position"] == "payload";
                payloads += payload;
                receivers += p["position"] == "receiver";
                if (at.size() != 2 || at[0] != p[payload ? "payloadLongitude" : "gnxLongitude"] ||
                    at[1] != p[payload ? "payloadLatitude" : "gnxLatitude"])
                    return false;
            }
            for (const QJsonObject& o : jsonLines(saved))
                expected += !o["payloadLatitude"].isNull();
            const QString ogrinfo = QStandardPaths::findExecutable("ogrinfo");
            if (!ogrinfo.isEmpty()) { // a GIS reads it as well
                const Run gis = run({"-ro", "-so", "-al", file + ".geojson"}, {}, ogrinfo);
                if (gis.code != 0 ||
                    !gis.out.contains(QString("Feature Count: %1").arg(features.size()).toLatin1()))
                    return false;
            }
            return r.out.isEmpty() && expected > 0 && payloads == expected && receivers == lineCount(saved) &&
                   features.size() == payloads + receivers;
        }
        return false;
    }

    // Whether the row's command did what it must: check as commands_data() describes it.
    bool verify(const QString& what, const QString& model, const Run& r, const QString& file)
    {
        const QByteArray modelName = model.toUpper().toLatin1();
        const int records = sim_->flashRecordCount();
        if (what == "info")
            return r.out.contains("model: " + modelName) &&
                   r.out.contains("serialNumber: " +
                                  sim_->serialNumber().split('-').value(0).rightJustified(4, '0').toLatin1());
        if (what == "info json" || what == "bootloader")
            return jsonObject(r.out)["model"].toString() == modelName &&
                   jsonObject(r.out)["mode"].toString() == (what == "bootloader" ? "bl" : "app");
        if (what == "clock" || what.startsWith("synced")) {
            // Shown to the minute the receiver keeps, never with invented seconds.
            const QDateTime shown = QDateTime::fromString(QString(r.out).trimmed(), "yyyy-MM-ddTHH:mmZ");
            const QDateTime now = QDateTime::currentDateTimeUtc(), clock = sim_->clock();
            // Set at the minute's boundary, the receiver keeps the computer's time to the second;
            // --now leaves it behind by the seconds already past, and says so.
            return shown.isValid() &&
                   shown.toString("HH:mm") == (what == "clock" ? clock : now).toString("HH:mm") &&
                   (what != "synced" || qAbs(clock.secsTo(now)) <= 1) &&
                   (what != "synced now" || clock.time().second() <= 1 || r.err.contains("s behind"));
        }
        if (what == "reply")
            return r.out.startsWith(modelName + ',');
        if (what == "jsonl")
            return jsonLines(r.out).size() == records &&
                   QDateTime::fromString(jsonLines(r.out)[0]["time"].toString(), Qt::ISODateWithMs).isValid();
        if (what == "csv")
            return r.out.startsWith(csvHeader()) && lineCount(r.out) == records + 1;
        if (what == "npr file")
            return lineCount(readFile(file)) == records && r.out.isEmpty();
        if (what == "erased")
            return records == 0;
        if (what == "live")
            return jsonLines(r.out).size() == 3 && jsonLines(r.out).value(2)["origin"].toString() == "live";
        if (what == "stored" || what == "live stored") { // the memory read (again) into the store
            const Run again = run(withPort("flash read --db " + file + ".db -o /dev/null"));
            const Run check = run({"store", "check", "--db", file + ".db"});
            if (what == "stored") // every message once, however often the memory is read
                return r.err.contains(QString("%1 new of %1").arg(records).toLatin1()) && again.code == 0 &&
                       again.err.contains(QString("0 new of %1").arg(records).toLatin1()) &&
                       check.code == 0 && check.out.contains(QString("flash\t%1\n").arg(records).toLatin1());
            // Live ones kept, and their copies in flash memory found as such; a GNX134 gives back the
            // records of its favourites only.
            int copies = 0;
            for (const QJsonObject& o : jsonLines(r.out))
                copies += model == "gnx234" || o.contains("label");
            return jsonLines(r.out).size() == 3 && again.code == 0 && check.code == 0 &&
                   check.out.contains("live\t3\n") &&
                   check.out.contains(QString("flash with its live message\t%1\n").arg(copies).toLatin1());
        }
        if (what == "platforms round trip") { // the file brings back the same slots
            const QStringList before = slotsNow();
            return run(withPort("platforms import " + file)).code == 0 && slotsNow() == before;
        }
        if (what == "script round trip") { // played back, every line reaches the receiver
            const QList<QByteArray> lines = readFile(file).split('\n').mid(0, -1);
            sim_->clearReceived();
            return run(withPort("script run " + file)).code == 0 && !lines.isEmpty() &&
                   lines[0].startsWith("$SETUPSW,") &&
                   sim_->receivedLines().size() >= lines.size() + 1; // the connection's own requests too
        }
        if (what == "setups" || what == "setups written") {
            const QJsonObject o =
                jsonObject(what == "setups" ? r.out : run(withPort("setup get --json")).out);
            const QJsonObject sw = o["software"].toObject(), hw = o["hardware"].toObject();
            return sw.contains("contrast") && hw.contains("cableLength") &&
                   (what == "setups" || (sw["contrast"].toInt() == 7 && hw["cableLength"].toInt() == 12));
        }
        if (what == "upgraded")
            return sim_->applicationVersion() == "7.7.7";
        if (what == "to bootloader")
            return sim_->mode() == gnxsim::Mode::Bl;
        if (what.startsWith("slots kept:")) // a failed import leaves every slot as it was
            return slotsNow() == slots_ && r.err.contains(what.mid(11).toLatin1()) &&
                   (!what.contains("restored") || QFile::exists(file + ".bak"));
        if (what == "quiet")
            return r.err.isEmpty() && lineCount(r.out) == records + 1;
        if (what.startsWith("out:"))
            return r.out.contains(what.mid(4).toLatin1());
        if (what.startsWith("bearings "))
            return verifyBearings(what, r, file + ".jsonl");
        if (what.startsWith("history"))
            return verifyHistory(what, r, file);
        return r.err.contains(what.toLatin1());
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }
    void cleanup() { sim_.reset(); }

    void commands_data()
    {
        QTest::addColumn<QString>("model");
        // %f: a file in the work directory; %j, %p: the messages (flash read --format jsonl) and the
        // favourites (platforms export) of a drive; %v: the GPS formats file; "< FILE": standard input.
        QTest::addColumn<QString>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("check");    // what verify() looks at, or a text standard error holds
        QTest::addColumn<QByteArray>("input"); // written to %f first, when not empty
        const auto row = [](const char* name, const char* model, const char* args, int code, const char* what,
                            const QByteArray& input = {}) {
            QTest::newRow(name) << QString(model) << QString(args) << code << QString(what) << input;
        };
        const auto both = [&](const char* name, const char* args, int code, const char* what) {
            for (const char* model : {"gnx134", "gnx234"})
                row(qPrintable(QString("%1 %2").arg(model, name)), model, args, code, what);
        };
        both("info", "info", 0, "info");
        both("info json", "info --json", 0, "info json");
        both("time get", "time get", 0, "clock");
        row("gnx234 time sync", "gnx234", "time sync", 0, "synced");
        row("gnx134 time sync now", "gnx134", "time sync --now", 0, "synced now");
        both("send", "send TEST", 0, "reply");
        both("flash jsonl", "flash read --format jsonl", 0, "jsonl");
        both("flash csv", "flash read", 0, "csv");
        both("flash npr file", "flash read --format npr -o %f", 0, "npr file");
        both("flash erase", "flash erase --yes", 0, "erased");
        both("flash into a store", "flash read --format jsonl --db %f.db", 0, "stored");
        both("monitor", "monitor --count 3 --format jsonl", 0, "live");
        both("monitor into a store", "monitor --count 3 --format jsonl --db %f.db", 0, "live stored");
        both("setup get", "setup get --json", 0, "setups");
        both("platforms", "platforms export %f", 0, "platforms round trip");
        both("script", "script save %f", 0, "script round trip");
        row("gnx234 setup set", "gnx234", "setup set %f", 0, "setups written",
            R"({"software": {"contrast": 7}, "hardware": {"cableLength": 12}})");
        row("bad setup file", "gnx234", "setup set %f", 2, "software.loudness: no such field",
            R"({"software": {"loudness": 7}})");
        row("gnx234 mode bl", "gnx234", "mode bl", 0, "to bootloader");
        row("gnx234 bootloader", "gnx234 bl", "info --json", 0, "bootloader");
        row("gnx234 bl firmware", "gnx234 bl", "firmware upload %f", 0, "upgraded",
            gnxsim::Firmware::vanFile(gnxsim::Model::Gnx234, "7.7.7", 20));
        // Bad input: usage and files.
        row("no command", "gnx234", "", 2, "gnxctl: no command given");
        row("mistyped command", "gnx234", "flush", 2,
            "unknown command \"flush\"; did you mean \"gnxctl flash\"?");
        row("mistyped subcommand", "gnx234", "time sinc", 2, "did you mean \"gnxctl time sync\"?");
        row("group alone", "gnx234", "platforms", 2, "\"gnxctl platforms\" needs a command: export, import");
        row("version", "gnx234", "--version", 0, "out:gnxctl 1.");
        row("quiet", "gnx234", "-q flash read", 0, "quiet");
        row("command help", "gnx234", "flash read --help", 0, "out:Usage: gnxctl flash read [OPTIONS]");
        row("json error", "gnx234", "--json flash erase", 2,
            R"({"code":2,"error":"flash erase needs --yes"})");
        row("time json", "gnx234", "time get --json", 0, R"(out:"resolution":"minute")");
        row("send refused", "gnx234", "send BOGUS,1", 1,
            "The receiver refused \"BOGUS,1\": it answered $ACK,0*7F");
        row("send wrong checksum", "gnx234", "send GSN*00", 1, "Wrong checksum provided (should be 70)");
        row("script line refused", "gnx234", "script run %f", 1, "line 2: Wrong checksum provided",
            "# a\n$GSN*00\n$GSN*70\n");
        row("script keep going", "gnx234", "script run --keep-going %f", 1, "2 of 3 lines of",
            "$GSN*00\n$GSN*70\n$BOGUS*11\n");
        row("erase unconfirmed", "gnx234", "flash erase", 2, "gnxctl: flash erase needs --yes");
        row("bad format", "gnx234", "flash read --format xml", 2, "unknown format \"xml\"");
        row("stray argument", "gnx234", "info now", 2, "unexpected argument \"now\"");
        row("bad mode", "gnx234", "mode fast", 2, "mode must be app or bl");
        row("no settings file", "gnx234", "--settings %f info", 2, "Unable to read settings file");
        row("no formats file", "gnx234", "flash read --formats %f", 2, "%f");
        row("store unreachable", "gnx234", "flash read --db postgresql://u:secret@127.0.0.1:1/x", 5,
            "postgresql://u@127.0.0.1:1/x: cannot connect");
        row("store not a store", "gnx234", "store check --db %f", 5, "not a message store", "hello\n");
        row("store check makes no store", "gnx234", "store check --db %f.db", 5, ".db: no such store");
        row("station and store", "gnx234", "monitor --mqtt mqtt://127.0.0.1:1/x --db %f.db", 2,
            "--db and --mqtt go apart");
        // Fixes from the messages of the emulator's drive as a flash read saved them; no receiver needed.
        row("bearings", "gnx234 drive", "bearings %j", 0, "bearings fixes");
        row("bearings from standard input", "gnx234 drive", "bearings < %j", 0, "bearings fixes");
        row("bearings from -", "gnx134 drive", "bearings - < %j", 0, "bearings fixes");
        row("bearings by favourites", "gnx134 drive", "bearings --platforms %p --formats %v %j", 0,
            "bearings fixes");
        row("bearings geojson", "gnx234 drive", "bearings --format geojson %j", 0, "bearings geojson");
        row("bearings one platform", "gnx234 mixed", "bearings --platform 003CA97 %j", 0, "bearings one");
        row("bearings nothing", "gnx234", "bearings %f", 0, "bearings none", "\n\n");
        row("bearings relative", "gnx234", "bearings --relative %f", 0,
            R"(out:"directionReference":"heading")", "\n");
        const QByteArray flash = kFlashLine;
        row("bearings bad line", "gnx234", "bearings %f", 2, "line 3: \"direction\" is not a number",
            flash + "\n\n" + QByteArray(flash).replace(R"("direction":104)", R"("direction":"104")") + "\n");
        row("bearings not json", "gnx234", "bearings %f", 2, "line 2: not JSON", flash + "\n{\n");
        row("bearings json error", "gnx234", "--json bearings %f", 2, R"("field":"mjd","line":1)",
            QByteArray(flash).replace(R"("mjd":61367,)", ""));
        row("bearings bad format", "gnx234", "bearings --format shp %f", 2, "unknown format \"shp\"");
        row("bearings bad platform", "gnx234", "bearings --platform buoy %f", 2,
            "--platform takes a platform number");
        // The kept messages, from a store the drive's flash read filled (%f.db); %s: its receiver, %t0 and
        // %t1: the 21st and the 61st of its times.
        row("history", "gnx234 mixed store", "history --db %f.db --format jsonl", 0, "history all");
        row("history of a platform in 7 digits", "gnx234 mixed store",
            "history --db %f.db --platform 003CA97 --format jsonl", 0, "history 3CA97");
        row("history of a platform in 5 digits", "gnx134 mixed store",
            "history --db %f.db --platform 3ca97 --format jsonl", 0, "history 3CA97");
        row("history of the receiver", "gnx234 mixed store",
            "history --db %f.db --receiver %s --origin flash --format jsonl", 0, "history all");
        row("history of another receiver", "gnx234 mixed store", "history --db %f.db --receiver 0000-000", 0,
            "history none");
        row("history live", "gnx134 mixed store", "history --db %f.db --origin live", 0, "history none");
        row("history range", "gnx234 mixed store", "history --db %f.db --from %t0 --to %t1 --format jsonl", 0,
            "history range");
        row("history limit", "gnx234 mixed store", "history --db %f.db --limit 7 --format jsonl", 0,
            "history limit");
        row("history csv", "gnx234 mixed store", "history --db %f.db", 0, "history csv");
        row("history json", "gnx234 mixed store", "--json history --db %f.db", 0, "history json");
        row("history geojson", "gnx134 mixed store", "history --db %f.db --format geojson -o %f.geojson", 0,
            "history geojson");
        row("history bad time", "gnx234", "history --db %f.db --from yesterday", 2,
            "--from takes a time in ISO 8601");
        row("history bad end", "gnx234", "history --db %f.db --from 2026-11-23 --to 2026-11-22T23:00+00:00",
            2, "--to must come after --from");
        row("history bad origin", "gnx234", "--json history --db %f.db --origin both", 2,
            R"("field":"origin")");
        row("history bad limit", "gnx234", "history --db %f.db --limit 0", 2, "--limit takes a positive");
        row("history bad format", "gnx234", "history --db %f.db --format npr", 2, "unknown format \"npr\"");
        // A bad line of an import: named, and nothing written.
        const QByteArray header = "#,Orvia ID,Label,GPS Format Name,Repetition period,Orvia Band,Modulation,"
                                  "Frequency Mode,Narrow Mode Frequency\n";
        row("import columns", "gnx234", "platforms import %f", 2,
            "slots kept:line 1: 2 columns where a GNX234 line has 8", "12345,Buoy\n");
        row("import identifier", "gnx234", "--json platforms import %f", 2,
            R"(slots kept:"field":"Orvia ID","line":3)",
            header + "12345,A,,120,0,0,0,0\nZZZZZ,B,,120,0,0,0,0\n");
        row("import label", "gnx234", "platforms import %f", 2, "slots kept:line 2, \"Label\"",
            header + QString("12345,Ω,,120,0,0,0,0\n").toUtf8());
        row("import format", "gnx134", "platforms import %f", 2, "slots kept:\"GPS Format Name\"",
            "12345,A,NO-SUCH-FORMAT,120,4\n");
        row("import refused", "gnx234 refuse", "platforms import --backup %f.bak %f", 1,
            "slots kept:restored", header + "12345,A,,120,0,0,0,0\n23456,B,,120,0,0,0,0\n");
        row("no script file", "gnx234", "script run %f", 2, "Unable to GNX script file");
        row("bad formats file", "gnx234", "formats check %f", 2, ":2: not a GPS format line", "1\nbad#\n");
        row("stalled", "gnx234 stalled", "--settings %f info", 1, "Uart link timeout",
            "[General]\nprintUartDebugInfo=0\nprintAtCmdDebugInfo=1\ngnxCommandTimeoutMs=300\n"
            "keepAliveTimeoutMs=500\nkeepAlivePeriodMs=0\n");
    }

    void commands()
    {
        QFETCH(QString, model);
        QFETCH(QString, args);
        QFETCH(int, code);
        QFETCH(QString, check);
        QFETCH(QByteArray, input);
        const QStringList how = model.split(' ');
        QString error;
        scenario_.reset();
        if (how.contains("drive"))
            scenario_ = gnxsim::Scenario::load(OGM_SOURCE_DIR "/sim/scenarios/drive.json", &error);
        else if (how.contains("mixed"))
            scenario_ = gnxsim::Scenario::fromJson(kMixedDrive, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(startSim(how[0], args.startsWith("monitor") ? 30 : 0, how.contains("bl"), scenario_ ? 90 : 40,
                         0, scenario_));
        const QString file = dir_.filePath(QString(QTest::currentDataTag()).replace(' ', '_'));
        QFile::remove(file);
        QVERIFY(input.isEmpty() || writeFile(file, input));
        if (scenario_) { // saved from the receiver first, as a user would
            QFile::remove(file + ".db");
            const QString store = how.contains("store") ? " --db " + file + ".db" : QString();
            QCOMPARE(run(withPort("flash read --format jsonl -o " + file + ".jsonl" + store)).code, 0);
            QCOMPARE(run(withPort("platforms export " + file + ".csv")).code, 0);
        }
        QString serial, from, to;
        if (how.contains("store")) {
            const auto store = OrviaGonioManager::Store::MessageStore::open(file + ".db", &error);
            QVERIFY2(store, qPrintable(error));
            serial = store->receivers().value(0);
            const QStringList times = savedTimes(readFile(file + ".jsonl"));
            QVERIFY(times.size() > 60 && !serial.isEmpty());
            from = times[20];
            to = times[60];
        }
        QString line = QString(args)
                           .replace("%f", file)
                           .replace("%j", file + ".jsonl")
                           .replace("%p", file + ".csv")
                           .replace("%v", OGM_SOURCE_DIR "/Data/format.vtl")
                           .replace("%s", serial)
                           .replace("%t0", from)
                           .replace("%t1", to);
        QString standardInput;
        if (const auto at = line.indexOf(" < "); at >= 0) {
            standardInput = line.mid(at + 3);
            line.truncate(at);
        }
        sim_->setStalled(how.contains("stalled"));
        if (how.contains("refuse"))
            sim_->setRefusedSlot(1);
        slots_ = slotsNow();
        const Run r = run(args.startsWith("--version") ? QStringList{args} : withPort(line), {}, GNXCTL_PATH,
                          {}, standardInput);
        QVERIFY2(r.code == code && verify(check == "%f" ? file : check, how[0], r, file),
                 qPrintable(QString("exit %1:\n%2\n%3").arg(r.code).arg(QString(r.out), QString(r.err))));
    }
};

QTEST_GUILESS_MAIN(TestGnxctl)
#include "tst_gnxctl.moc"
