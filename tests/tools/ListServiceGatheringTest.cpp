// The list service gathering proxies from its sources and checking them with the program's criteria,
// driven as a host runs it: the real service, real tinyproxy instances and a real SQLite file.
#include "HttpExchange.h"
#include "proxy/ProxyListParser.h"
#include "support/Wait.h"
#include "support/ListServiceFixture.h"
#include "support/PostgresFixture.h"
#include "support/ScriptedHttpServer.h"
#include "support/Socks5Servers.h"
#include "support/TempDir.h"
#include "support/TinyproxyFixture.h"

#include <QHash>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using testsupport::ListServiceFixture;
using testsupport::ScriptedHttpServer;
using testsupport::TempDir;
using testsupport::TinyproxyFixture;

namespace {

constexpr int kCheckWaitMs = 30000;

// The proxies of a list answer: host:port -> the other fields (info, country, flag, longitude, latitude).
QHash<QString, QStringList> Listed(const ListServiceFixture& service)
{
    QHash<QString, QStringList> out;
    const HttpAnswer a = Get(service.port(), "/getproxy.php");
    for (const QString& line : QString::fromUtf8(a.body).split(QStringLiteral("\r\n"))) {
        if (!line.startsWith(QLatin1String("Proxy_")))
            continue;
        QStringList fields = line.mid(line.indexOf('=') + 1).split('|');
        const QString proxy = fields.takeFirst();
        out.insert(proxy, fields);
    }
    return out;
}

// The list answer once it names proxy (or the last one when it never does).
QHash<QString, QStringList> ListedOnceItNames(const ListServiceFixture& service, const QString& proxy)
{
    QHash<QString, QStringList> listed;
    testsupport::waitUntil(
        [&] {
            listed = Listed(service);
            return listed.contains(proxy);
        },
        kCheckWaitMs);
    return listed;
}

QString Body(const ListServiceFixture& service, const QByteArray& path)
{
    return QString::fromUtf8(Get(service.port(), path).body);
}

// A value of the list answer for a request carrying this X-Forwarded-For; a "\n" in it starts another
// header line of the same name.
QString ListValueWithForwardedFor(const ListServiceFixture& service, QByteArray forwardedFor,
                                  const QString& name = QStringLiteral("LocalIP"))
{
    forwardedFor.replace("\n", "\r\nX-Forwarded-For: ");
    const HttpAnswer a =
        RawExchange(service.port(), "GET /getproxy.php HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + forwardedFor +
                                        "\r\nConnection: close\r\n\r\n");
    const QString body = QString::fromUtf8(a.body);
    const int at = body.indexOf(name + '=');
    return at < 0 ? QString() : body.mid(at + name.size() + 1).section(QStringLiteral("\r\n"), 0, 0);
}

// Writes a MaxMind-format city database with Debian's writer: 127.0.0.2 (where the first tinyproxy
// instance exits) lies in Chile, 203.0.113.0/24 in Iceland. False when the writer is not installed.
bool WriteGeoIpDatabase(const QString& file)
{
    const char* script = R"(
use MaxMind::DB::Writer::Tree;
my %types = (country => 'map', names => 'map', en => 'utf8_string', iso_code => 'utf8_string',
             location => 'map', latitude => 'double', longitude => 'double');
my $tree = MaxMind::DB::Writer::Tree->new(ip_version => 4, record_size => 24, database_type => 'Veilport-Test-City',
    languages => ['en'], description => { en => 'test places' }, remove_reserved_networks => 0,
    map_key_type_callback => sub { $types{ $_[0] } });
$tree->insert_network('127.0.0.2/32', { country => { iso_code => 'CL', names => { en => 'Chile' } },
                                         location => { latitude => -33.45, longitude => -70.66 } });
$tree->insert_network('203.0.113.0/24', { country => { iso_code => 'IS', names => { en => 'Iceland' } },
                                           location => { latitude => 64.1355, longitude => -21.8954 } });
open my $fh, '>:raw', $ARGV[0] or die; $tree->write_tree($fh); close $fh or die;
)";
    return QProcess::execute(QStringLiteral("perl"), {QStringLiteral("-e"), QString::fromLatin1(script), file}) == 0;
}

} // namespace

TEST(ListServiceGathering, ServesOnlyProxiesThatPassTheProgramsChecksAndKeepsThemAcrossRestarts)
{
    TinyproxyFixture good;
    ASSERT_TRUE(good.start(3)) << good.errorText().toStdString();
    TinyproxyFixture leaking; // tells the service who asked
    leaking.setExtraConfig({"AddHeader \"X-Forwarded-For\" \"127.0.0.1\""});
    ASSERT_TRUE(leaking.start(1)) << leaking.errorText().toStdString();
    TinyproxyFixture noTunnel; // refuses CONNECT to the service's TLS port
    noTunnel.setExtraConfig({"ConnectPort 1"});
    ASSERT_TRUE(noTunnel.start(1)) << noTunnel.errorText().toStdString();
    const QString dead = TinyproxyFixture::deadProxyText();

    TempDir tmp;
    const QString plain =
        tmp.write("plain.txt", (good.proxyText(0) + "\n" + leaking.proxyText(0) + " leaks\n" + noTunnel.proxyText(0) +
                                "\n" + dead + "\nnot a proxy\n" + good.proxyText(0) + "\n")
                                   .toUtf8());
    ScriptedHttpServer web;
    web.setDefaultReply(ScriptedHttpServer::Reply::http(
        200, "[{\"ip\":\"127.0.0.1\",\"port\":\"" + QByteArray::number(good.port(1)) + "\",\"country\":\"Canada\"}]"));
    const QString database = tmp.file("proxies.db");
    const QList<ListServiceFixture::Entry> pool{{good.proxyText(2), "Japan", "139.7", "35.7"}};

    ListServiceFixture::Options options;
    options.extraConfig = {"Database=" + database,
                           "Source=plain|plain|" + plain + "|2",
                           "Source=web|json|" + web.url("/list.json") + "|5",
                           "CheckInterval=10",
                           "CheckTimeout=5",
                           "AllowPrivateAddresses=on"};
    ListServiceFixture service;
    ASSERT_TRUE(service.start(pool, options)) << service.errorText().toStdString();

    ASSERT_TRUE(testsupport::waitUntil([&] { return Listed(service).size() >= 3; }, kCheckWaitMs))
        << service.errorOutput().toStdString();
    // The failing proxies are checked in the same round; wait for their verdicts before judging the list.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return Body(service, "/metrics").contains("veilport_checks_total{outcome=\"failed\"} 3"); },
        kCheckWaitMs))
        << Body(service, "/metrics").toStdString();
    QHash<QString, QStringList> listed = Listed(service);
    EXPECT_EQ(listed.size(), 3) << QStringList(listed.keys()).join(' ').toStdString();
    ASSERT_TRUE(listed.contains(good.proxyText(0)));
    EXPECT_EQ(listed[good.proxyText(0)].mid(0, 2), (QStringList{"elite", "Unknown"}));
    ASSERT_TRUE(listed.contains(good.proxyText(1)));
    EXPECT_EQ(listed[good.proxyText(1)][1], "Canada");
    ASSERT_TRUE(listed.contains(good.proxyText(2)));
    EXPECT_EQ(listed[good.proxyText(2)][1], "Japan");
    EXPECT_EQ(listed[good.proxyText(2)].mid(3), (QStringList{"139.7", "35.7"}));

    const QString metrics = Body(service, "/metrics");
    EXPECT_TRUE(metrics.contains("veilport_proxies_known 6\n")) << metrics.toStdString();
    EXPECT_TRUE(metrics.contains("veilport_proxies_passing{country=\"Japan\",class=\"elite\"} 1\n"));
    EXPECT_TRUE(metrics.contains("# TYPE veilport_list_requests_total counter\n"));
    const QString health = Body(service, "/health");
    EXPECT_TRUE(health.contains("database=ok\n")) << health.toStdString();
    EXPECT_TRUE(health.contains("passing=3\n")) << health.toStdString();

    // Started again with neither source: whatever it serves now comes from the database file alone.
    service.stop();
    options.extraConfig = {"Database=" + database, "Check=on", "CheckInterval=10"};
    ASSERT_TRUE(service.start(pool, options)) << service.errorText().toStdString();
    listed = Listed(service);
    EXPECT_TRUE(listed.contains(good.proxyText(0)) && listed.contains(good.proxyText(1)))
        << QStringList(listed.keys()).join(' ').toStdString();
    EXPECT_FALSE(listed.contains(leaking.proxyText(0)));
}

TEST(ListServiceGathering, ChecksSocks5ProxiesOfItsSourcesAndListsThemWhereOlderProgramsDoNotLook)
{
    TinyproxyFixture http;
    ASSERT_TRUE(http.start(1)) << http.errorText().toStdString();
    testsupport::Socks5Servers socks;
    ASSERT_TRUE(socks.start(testsupport::Socks5Servers::Microsocks)) << socks.errorText().toStdString();
    ASSERT_TRUE(socks.start(testsupport::Socks5Servers::Dante)) << socks.errorText().toStdString();
    const QString dead = TinyproxyFixture::deadProxyText();

    // A source of SOCKS5 proxies by its format, and a plain one that names the kind per line.
    TempDir tmp;
    const QString socksFile = tmp.write("socks.txt", (socks.proxyText(0) + "\n" + dead + "\n").toUtf8());
    const QString mixedFile =
        tmp.write("mixed.txt", (http.proxyText(0) + "\nsocks5://" + socks.proxyText(1) + "\n").toUtf8());
    const QString database = tmp.file("proxies.db");
    ListServiceFixture::Options options;
    options.extraConfig = {"Database=" + database,
                           "Source=socks|socks5|" + socksFile,
                           "Source=mixed|plain|" + mixedFile,
                           "CheckInterval=10",
                           "CheckTimeout=5",
                           "AllowPrivateAddresses=on"};
    ListServiceFixture service;
    ASSERT_TRUE(service.start({}, options)) << service.errorText().toStdString();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return Listed(service).size() == 3 &&
                   Body(service, "/metrics").contains("veilport_checks_total{outcome=\"failed\"} 1");
        },
        kCheckWaitMs))
        << service.errorOutput().toStdString();

    const QString list = Body(service, "/getproxy.php");
    EXPECT_TRUE(list.contains("\r\nProxyCount=1\r\nExtraProxyCount=2\r\n")) << list.toStdString();
    EXPECT_TRUE(list.contains("\r\nProxy_0=" + http.proxyText(0) + "|elite|")) << list.toStdString();
    const QHash<QString, QStringList> listed = Listed(service);
    for (int i = 0; i < 2; ++i) {
        const QString entry = "socks5://" + socks.proxyText(i);
        ASSERT_TRUE(listed.contains(entry)) << list.toStdString();
        EXPECT_EQ(listed[entry].at(0), "elite") << "a SOCKS5 proxy adds no headers";
    }

    // The program reads all three, each with its kind.
    const auto parse = [](const QString& text) {
        ProxyListLocal local;
        QList<TProxyRec> records;
        QStringList countries;
        ParseProxyListLines(ProxyListLines::fromText(text), 1000, local, records, countries);
        return records;
    };
    QHash<QString, TProxyKind> kinds;
    for (const TProxyRec& rec : parse(list))
        kinds.insert(rec.Proxy, rec.Kind);
    EXPECT_EQ(kinds, (QHash<QString, TProxyKind>{{http.proxyText(0), TProxyKind::Http},
                                                 {socks.proxyText(0), TProxyKind::Socks5},
                                                 {socks.proxyText(1), TProxyKind::Socks5}}));
    // A program older than SOCKS5 knows no ExtraProxyCount and reads the entries below ProxyCount alone,
    // which are all HTTP proxies: without that line the parser reads the list as it would.
    const QList<TProxyRec> older = parse(QString(list).remove(QRegularExpression("ExtraProxyCount=\\d+\r\n")));
    ASSERT_EQ(older.size(), 1);
    EXPECT_EQ(older.at(0).Proxy, http.proxyText(0));

    // The kinds outlive a restart in the database.
    service.stop();
    options.extraConfig = {"Database=" + database, "Check=on", "CheckInterval=10"};
    ASSERT_TRUE(service.start({}, options)) << service.errorText().toStdString();
    EXPECT_TRUE(Body(service, "/getproxy.php").contains("\r\nProxyCount=1\r\nExtraProxyCount=2\r\n"));
}

TEST(ListServiceGathering, BadSourcesAndACorruptDatabaseAreReportedWhileTheLastGoodListIsServed)
{
    TinyproxyFixture good;
    ASSERT_TRUE(good.start(1)) << good.errorText().toStdString();
    TempDir tmp;
    const QString changing = tmp.write("changing.txt", good.proxyText(0).toUtf8() + "\n");
    QByteArray repeated;
    for (int i = 0; i < 5000; ++i)
        repeated += "127.0.0.1:9\n";
    const QString database = tmp.write("proxies.db", QByteArray(8192, 'x'));

    ListServiceFixture::Options options;
    options.extraConfig = {"Database=" + database,
                           "Source=changing|plain|" + changing + "|1",
                           "Source=endless|plain|/dev/zero|60|100000",
                           "Source=repeated|plain|" + tmp.write("repeated.txt", repeated),
                           "Source=object|json|" + tmp.write("object.json", "{\"host\":\"127.0.0.1\",\"port\":1}"),
                           "Source=csv|csv|" + tmp.write("nocolumns.csv", "address;number\n127.0.0.1;80\n"),
                           "CheckInterval=10",
                           "AllowPrivateAddresses=on"};
    ListServiceFixture service;
    ASSERT_TRUE(service.start({}, options)) << service.errorText().toStdString();
    ASSERT_TRUE(ListedOnceItNames(service, good.proxyText(0)).contains(good.proxyText(0)))
        << service.errorOutput().toStdString();

    // The source turns into binary junk: it is reported, and its proxies stay.
    tmp.write("changing.txt", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + QByteArray(4000, '\xff'));
    QByteArray errors;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            errors += service.errorOutput();
            return errors.contains("source changing (") && errors.contains("source repeated:");
        },
        kCheckWaitMs));
    EXPECT_TRUE(errors.contains("source changing (" + changing.toUtf8() + "): binary data")) << errors.constData();
    EXPECT_TRUE(Listed(service).contains(good.proxyText(0)));
    EXPECT_TRUE(errors.contains("source endless (/dev/zero): larger than its size cap of 100000 bytes"));
    EXPECT_TRUE(errors.contains("source repeated: 1 proxies (1 new, 4999 duplicates"));
    EXPECT_TRUE(errors.contains("JSON is not an array"));
    EXPECT_TRUE(errors.contains("names no host (or ip) and port columns"));
    EXPECT_TRUE(errors.contains("is not a usable database")) << errors.constData();
    EXPECT_TRUE(Body(service, "/health").contains("database=error: ")) << Body(service, "/health").toStdString();
    EXPECT_TRUE(Body(service, "/metrics").contains("veilport_source_errors_total "));
}

TEST(ListServiceGathering, ForwardedForIsBelievedOnlyFromTrustedReverseProxies)
{
    ListServiceFixture::Options options;
    options.extraConfig = {"TrustedProxies=127.0.0.0/8, ::1"};
    ListServiceFixture behindProxy;
    ASSERT_TRUE(behindProxy.start({}, options)) << behindProxy.errorText().toStdString();
    // Addresses left of the nearest untrusted one are whatever the client claimed: not believed.
    EXPECT_EQ(ListValueWithForwardedFor(behindProxy, "192.0.2.1, 203.0.113.9"), "203.0.113.9");
    EXPECT_EQ(ListValueWithForwardedFor(behindProxy, "203.0.113.9, 127.0.0.5"), "203.0.113.9");
    EXPECT_EQ(ListValueWithForwardedFor(behindProxy, "not an address"), "127.0.0.1");
    // A proxy that adds a line of its own rather than joining the client's: the lines are one list.
    EXPECT_EQ(ListValueWithForwardedFor(behindProxy, "192.0.2.66\n203.0.113.9"), "203.0.113.9");
    EXPECT_EQ(ListValueWithForwardedFor(behindProxy, "192.0.2.66\n203.0.113.9, 127.0.0.7"), "203.0.113.9");

    options.extraConfig = {"TrustedProxies=10.0.0.0/8"};
    ListServiceFixture direct;
    ASSERT_TRUE(direct.start({}, options)) << direct.errorText().toStdString();
    EXPECT_EQ(ListValueWithForwardedFor(direct, "203.0.113.9"), "127.0.0.1");
}

// A public list naming addresses of the service's own network would turn every check round into requests
// to it; only the operator may list those, and only the service names the flags its callers fetch.
TEST(ListServiceGathering, SourcesNamingNonGlobalAddressesAreRefusedUnlessAllowedAndNeverSetFlags)
{
    TinyproxyFixture proxies;
    ASSERT_TRUE(proxies.start(2)) << proxies.errorText().toStdString();
    TempDir tmp;
    const QString list =
        tmp.write("list.txt", QStringLiteral("ProxyCount=7\r\n"
                                             "Proxy_0=%1|elite|Canada|http://flags.example/ca.png|-75.7|45.4\r\n"
                                             "Proxy_1=10.1.2.3:3128|x|Canada|||\r\n"
                                             "Proxy_2=100.64.0.1:80|x|Canada|||\r\n"
                                             "Proxy_3=[::ffff:192.168.1.1]:80|x|Canada|||\r\n"
                                             "Proxy_4=[fe80::1]:80|x|Canada|||\r\n"
                                             "Proxy_5=192.0.2.5:80|x|Canada|||\r\n"
                                             "Proxy_6=localhost:%2|x|Canada|||\r\n")
                                  .arg(proxies.proxyText(0))
                                  .arg(proxies.port(0))
                                  .toUtf8());
    // The operator's own pool may name loopback proxies and its own flags.
    const QList<ListServiceFixture::Entry> pool{
        {proxies.proxyText(1), "Japan", "139.7", "35.7", "anonymous", "http://pool.example/jp.png"}};
    ListServiceFixture::Options options;
    options.extraConfig = {"Source=list|veilport|" + list, "CheckInterval=10"};
    ListServiceFixture service;
    ASSERT_TRUE(service.start(pool, options)) << service.errorText().toStdString();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return Body(service, "/metrics").contains("veilport_source_entries_refused_total 7\n"); }, kCheckWaitMs))
        << Body(service, "/metrics").toStdString() << service.errorOutput().toStdString();
    QHash<QString, QStringList> listed = ListedOnceItNames(service, proxies.proxyText(1));
    ASSERT_TRUE(listed.contains(proxies.proxyText(1))) << service.errorOutput().toStdString();
    EXPECT_EQ(listed[proxies.proxyText(1)][2], "http://pool.example/jp.png");
    EXPECT_TRUE(Body(service, "/metrics").contains("veilport_proxies_known 1\n")) << "nothing of the list is checked";
    EXPECT_FALSE(proxies.log(0).contains("getip.php")) << proxies.log(0).constData();

    options.extraConfig << "AllowPrivateAddresses=on";
    ASSERT_TRUE(service.start(pool, options)) << service.errorText().toStdString();
    listed = ListedOnceItNames(service, proxies.proxyText(0));
    ASSERT_TRUE(listed.contains(proxies.proxyText(0))) << service.errorOutput().toStdString();
    EXPECT_EQ(listed[proxies.proxyText(0)][2], service.url("/images/flag/Canada.png"));
    EXPECT_TRUE(proxies.log(0).contains("getip.php")) << "the log shows checks";
    EXPECT_TRUE(Body(service, "/metrics").contains("veilport_source_entries_refused_total 0\n"));
}

// Anyone who reaches the service reads /health: a database's error must neither break its lines nor
// name who logs in where. The log keeps the whole text for the operator.
TEST(ListServiceGathering, HealthTellsADatabaseErrorOnOneLineWithoutItsUserOrHost)
{
    ListServiceFixture::Options options;
    options.extraConfig = {"Database=postgresql://veilport:secret@127.0.0.1:1/proxies", "Check=on"};
    ListServiceFixture service;
    ASSERT_TRUE(service.start({}, options)) << service.errorText().toStdString();
    const QString health = Body(service, "/health");
    EXPECT_TRUE(health.contains("\ndatabase=error: cannot open database ")) << health.toStdString();
    for (const QString& line : health.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression("^[a-z.]+=\\S").match(line).hasMatch()) << line.toStdString();
    for (const char* secret : {"veilport@", "127.0.0.1", "secret"})
        EXPECT_FALSE(health.contains(secret)) << health.toStdString();
    EXPECT_TRUE(service.errorOutput().contains("postgresql://veilport@127.0.0.1:1/proxies"));
}

TEST(ListServiceGathering, PlacesCallersAndProxiesWithAGeoIpDatabase)
{
    TempDir tmp;
    const QString geo = tmp.file("places.mmdb");
    if (!WriteGeoIpDatabase(geo))
        GTEST_SKIP() << "perl's MaxMind::DB::Writer (libmaxmind-db-writer-perl) is not installed";
    TinyproxyFixture proxies;
    ASSERT_TRUE(proxies.start(1)) << proxies.errorText().toStdString();
    ASSERT_EQ(TinyproxyFixture::outgoingAddress(0), "127.0.0.2");

    ListServiceFixture::Options options;
    options.extraConfig = {"GeoIp=" + geo, "TrustedProxies=127.0.0.1", "AllowPrivateAddresses=on",
                           "Source=list|plain|" + tmp.write("list.txt", proxies.proxyText(0).toUtf8())};
    ListServiceFixture service;
    ASSERT_TRUE(service.start({}, options)) << service.errorText().toStdString();
    const QHash<QString, QStringList> listed = ListedOnceItNames(service, proxies.proxyText(0));
    ASSERT_TRUE(listed.contains(proxies.proxyText(0))) << service.errorOutput().toStdString();
    // Placed where its requests leave from, not where the service reaches it.
    EXPECT_EQ(listed[proxies.proxyText(0)].mid(1),
              (QStringList{"Chile", service.url("/images/flag/Chile.png"), "-70.6600", "-33.4500"}));

    EXPECT_EQ(ListValueWithForwardedFor(service, "203.0.113.9", "LocalCountry"), "Iceland");
    EXPECT_EQ(ListValueWithForwardedFor(service, "203.0.113.9", "LocalLatitude"), "64.1355");
    EXPECT_EQ(ListValueWithForwardedFor(service, "203.0.113.9", "LocalLongitude"), "-21.8954");
    // An address the database does not know keeps the configured place.
    EXPECT_EQ(ListValueWithForwardedFor(service, "198.51.100.1", "LocalCountry"), "United States");
}

TEST(ListServiceGathering, InstancesSharingPostgreSqlGatherOneAtATimeAndOutliveTheServersAbsence)
{
    testsupport::PostgresFixture pg;
    if (!pg.start())
        GTEST_SKIP() << pg.errorText().toStdString();
    TinyproxyFixture proxies;
    ASSERT_TRUE(proxies.start(1)) << proxies.errorText().toStdString();
    TempDir tmp;
    ListServiceFixture::Options options;
    options.extraConfig = {"Database=" + pg.url(), "CheckInterval=10", "AllowPrivateAddresses=on",
                           "Source=list|plain|" + tmp.write("list.txt", proxies.proxyText(0).toUtf8())};
    auto serves = [&](const ListServiceFixture& s) {
        return ListedOnceItNames(s, proxies.proxyText(0)).contains(proxies.proxyText(0));
    };

    ListServiceFixture first;
    ASSERT_TRUE(first.start({}, options)) << first.errorText().toStdString();
    ASSERT_TRUE(serves(first)) << first.errorOutput().toStdString();
    EXPECT_TRUE(Body(first, "/health").contains("role=checker\n")) << Body(first, "/health").toStdString();

    // The second instance gathers nothing itself and serves what the first one found.
    ListServiceFixture second;
    ASSERT_TRUE(second.start({}, options)) << second.errorText().toStdString();
    EXPECT_TRUE(Body(second, "/health").contains("role=follower\n")) << Body(second, "/health").toStdString();
    ASSERT_TRUE(serves(second)) << second.errorOutput().toStdString();

    // The gatherer dies: its lock goes with its connection, and the other takes over.
    first.stop();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return Body(second, "/health").contains("role=checker\n"); }, kCheckWaitMs))
        << Body(second, "/health").toStdString();

    // The database server goes away: the error is told, and the list stays served from memory.
    pg.stop();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return Body(second, "/health").contains("database=error: "); }, kCheckWaitMs))
        << Body(second, "/health").toStdString();
    EXPECT_TRUE(Listed(second).contains(proxies.proxyText(0)));
    EXPECT_TRUE(second.isRunning());

    // It comes back: the service connects again and writes what it kept meanwhile.
    ASSERT_TRUE(pg.start()) << pg.errorText().toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return Body(second, "/health").contains("database=ok\n"); }, kCheckWaitMs))
        << Body(second, "/health").toStdString();
    EXPECT_TRUE(Body(second, "/health").contains("role=checker\n"));
    ListServiceFixture third;
    ASSERT_TRUE(third.start({}, options)) << third.errorText().toStdString();
    EXPECT_TRUE(Listed(third).contains(proxies.proxyText(0))) << "read from the database at its start";
}

// Dead proxies fail at once: their places are filled as their results come in rather than at the schedule's
// next tick, so a fresh list of thousands is checked in seconds, not minutes.
TEST(ListServiceGathering, AFreshListOfDeadProxiesIsCheckedAsFastAsTheyFail)
{
    TempDir tmp;
    constexpr int kDead = 3000;
    QByteArray list;
    for (int i = 0; i < kDead; ++i)
        list += QStringLiteral("127.10.%1.%2:9\n").arg(i / 250).arg(i % 250 + 1).toUtf8();
    ListServiceFixture::Options options;
    options.extraConfig = {"Source=dead|plain|" + tmp.write("dead.txt", list), "AllowPrivateAddresses=on",
                           "CheckConcurrency=10", "CheckTimeout=5"};
    ListServiceFixture service;
    ASSERT_TRUE(service.start({}, options)) << service.errorText().toStdString();
    // Ten at a time at two ticks a second would take two and a half minutes.
    const QRegularExpression failed(QStringLiteral("veilport_checks_total\\{outcome=\"failed\"\\} (\\d+)\n"));
    int checked = 0;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            checked = failed.match(Body(service, "/metrics")).captured(1).toInt();
            return checked >= kDead;
        },
        60000, 100))
        << checked << " of " << kDead << " checked";
}
