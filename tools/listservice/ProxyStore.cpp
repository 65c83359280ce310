#include "ProxyStore.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QUrl>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cstdio>

namespace {

// Each step brings the schema from the version before it to its own; a database of an older build is
// carried forward step by step, one of a newer build is refused rather than misread.
const char* const kMigrations[][5] = {
    // 1: proxies, where they came from, and every check.
    {"CREATE TABLE sources (name TEXT PRIMARY KEY, location TEXT, last_fetch BIGINT, last_ok BIGINT, "
     "last_error TEXT, entries INTEGER)",
     "CREATE TABLE proxies (id BIGINT PRIMARY KEY, host TEXT NOT NULL, port INTEGER NOT NULL, source TEXT, "
     "country TEXT, info TEXT, flag_url TEXT, longitude TEXT, latitude TEXT, added BIGINT, next_check BIGINT, "
     "failures INTEGER, last_ok BIGINT, anonymity TEXT, UNIQUE (host, port))",
     "CREATE TABLE checks (proxy_id BIGINT NOT NULL, at BIGINT NOT NULL, ok INTEGER NOT NULL, latency_ms INTEGER, "
     "anonymity TEXT, reason TEXT)",
     nullptr},
    // 2: the history is read per proxy and pruned by age.
    {"CREATE INDEX checks_by_proxy ON checks (proxy_id, at)", "CREATE INDEX checks_by_time ON checks (at)", nullptr,
     nullptr, nullptr},
    // 3: where each proxy exits and where that is.
    {"ALTER TABLE proxies ADD COLUMN exit_address TEXT", "ALTER TABLE proxies ADD COLUMN exit_country TEXT",
     "ALTER TABLE proxies ADD COLUMN exit_latitude TEXT", "ALTER TABLE proxies ADD COLUMN exit_longitude TEXT",
     nullptr},
    // 4: the protocol each proxy speaks; rows of older builds are HTTP proxies.
    {"ALTER TABLE proxies ADD COLUMN kind TEXT", nullptr, nullptr, nullptr, nullptr},
};

TProxyKind kindOf(const QString& text)
{
    return text == QLatin1String("socks5") ? TProxyKind::Socks5 : TProxyKind::Http;
}

QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("veilport-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

ProxyStore::ProxyStore(int maxProxies) : m_maxProxies(maxProxies) {}

ProxyStore::~ProxyStore()
{
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

void ProxyStore::dbFailed(const QString& what)
{
    // An error without text is still an error: the health page must show one.
    const QString text = what.trimmed().isEmpty() ? QStringLiteral("unknown database error") : what;
    ++m_dbErrors;
    if (m_dbError.isEmpty())
        std::fprintf(stderr, "veilport-listservice: database error, the list is now kept in memory only: %s\n",
                     qPrintable(text));
    m_dbError = text;
    m_writable = false;
}

bool ProxyStore::exec(const QString& sql, const QVariantList& values)
{
    if (!m_writable)
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        dbFailed(q.lastError().text());
        return false;
    }
    return true;
}

bool ProxyStore::open(const QString& file, QString& error)
{
    // postgresql://user[:password]@host[:port]/database shares one database among several instances.
    const QUrl url(file);
    m_postgres = url.scheme() == QLatin1String("postgresql") || url.scheme() == QLatin1String("postgres");
    const QString driver = m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    const QString shown = m_postgres ? url.toDisplayString(QUrl::RemovePassword) : file;
    m_connection = nextConnectionName();
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connection);
    if (!db.isValid()) {
        error = QStringLiteral("the Qt SQL driver %1 is not installed (Debian: %2)")
                    .arg(driver, m_postgres ? QStringLiteral("libqt6sql6-psql") : QStringLiteral("libqt6sql6-sqlite"));
        QSqlDatabase::removeDatabase(m_connection);
        m_connection.clear();
        m_dbError = error;
        return false;
    }
    if (m_postgres) {
        db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName());
        db.setPassword(url.password());
        db.setDatabaseName(url.path().mid(1));
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    } else {
        db.setDatabaseName(file);
        // A locked database is waited for briefly instead of failing the first write at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    }
    if (!db.open()) {
        error = QStringLiteral("cannot open database %1: %2").arg(shown, db.lastError().text());
        m_dbError = error;
        return false;
    }
    QSqlQuery q(db);
    // Anything that is not an SQLite database shows itself at the first read.
    if (!m_postgres && !q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
        error = QStringLiteral("%1 is not a usable database: %2").arg(shown, q.lastError().text());
        m_dbError = error;
        return false;
    }
    if (!m_postgres) {
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    m_writable = true;
    if (!migrate(error)) {
        m_dbError = error;
        m_writable = false;
        return false;
    }
    load();
    // A read-only file still gives its proxies; it only cannot keep what happens from now on.
    if (!exec(QStringLiteral("UPDATE schema_version SET version = version"))) {
        error = QStringLiteral("database %1 cannot be written: %2").arg(shown, m_dbError);
        m_dbError = error;
        return false;
    }
    return true;
}

bool ProxyStore::tryLead()
{
    if (!m_postgres)
        return true; // one file, one service
    if (m_connection.isEmpty() || !m_dbError.isEmpty())
        return false;
    // Held by the session for as long as it lives: when the checking instance dies, another takes over.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return q.exec(QStringLiteral("SELECT pg_try_advisory_lock(%1)").arg(kCheckLockKey)) && q.next() &&
           q.value(0).toBool();
}

bool ProxyStore::reconnect()
{
    if (!m_postgres || m_connection.isEmpty() || m_dbError.isEmpty())
        return m_dbError.isEmpty();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.close();
    if (!db.open())
        return false;
    const QString lastError = m_dbError;
    m_dbError.clear();
    m_writable = true;
    QString error;
    if (!migrate(error)) {
        m_dbError = error;
        m_writable = false;
        return false;
    }
    std::fprintf(stderr, "veilport-listservice: the database works again (after: %s)\n", qPrintable(lastError));
    return true;
}

void ProxyStore::writeMemory()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!m_writable || !db.transaction())
        return;
    exec(QStringLiteral("DELETE FROM proxies"));
    for (const auto& [id, p] : m_proxies) {
        const SourceEntry& e = p.entry;
        exec(QStringLiteral("INSERT INTO proxies (id, host, port, source, country, info, flag_url, longitude, "
                            "latitude, added, next_check, failures, last_ok, anonymity, exit_address, exit_country, "
                            "exit_latitude, exit_longitude, kind) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "?, ?, ?, ?)"),
             {id, e.host, e.port, p.source, e.country, e.info, e.flagUrl, e.longitude, e.latitude, p.added, p.nextCheck,
              p.failuresInRow, p.lastOk, p.anonymity, p.exitAddress, p.exitPlace.country, p.exitPlace.latitude,
              p.exitPlace.longitude, ProxyKindName(e.kind)});
    }
    if (!m_dbError.isEmpty() || !db.commit()) {
        if (m_dbError.isEmpty())
            dbFailed(db.lastError().text());
        db.rollback();
    }
}

void ProxyStore::reload()
{
    if (m_connection.isEmpty() || !m_dbError.isEmpty())
        return; // what is in memory is all there is
    std::map<qint64, StoredProxy> kept;
    kept.swap(m_proxies);
    m_byKey.clear();
    load();
    m_rankingValid = false;
    if (!m_dbError.isEmpty()) {
        // Half a reload is worse than the last whole one.
        m_proxies.swap(kept);
        m_byKey.clear();
        for (const auto& [id, p] : m_proxies)
            m_byKey.insert(p.entry.key(), id);
    }
}

bool ProxyStore::migrate(QString& error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    int version = 0;
    if (db.tables().contains(QStringLiteral("schema_version"))) {
        if (!q.exec(QStringLiteral("SELECT version FROM schema_version")) || !q.next()) {
            error = QStringLiteral("database schema version unreadable: %1").arg(q.lastError().text());
            return false;
        }
        version = q.value(0).toInt();
    }
    if (version > kSchemaVersion) {
        error = QStringLiteral("database schema %1 is newer than this service (%2)").arg(version).arg(kSchemaVersion);
        return false;
    }
    if (version == kSchemaVersion)
        return true;
    if (!db.transaction()) {
        error = QStringLiteral("cannot migrate the database: %1").arg(db.lastError().text());
        return false;
    }
    bool ok = version > 0 || q.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)")) &&
                                 q.exec(QStringLiteral("INSERT INTO schema_version VALUES (0)"));
    for (int step = version; ok && step < kSchemaVersion; ++step) {
        for (const char* sql : kMigrations[step]) {
            if (sql && !q.exec(QString::fromLatin1(sql))) {
                ok = false;
                break;
            }
        }
    }
    ok = ok && q.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(kSchemaVersion));
    if (!ok || !db.commit()) {
        error = QStringLiteral("cannot migrate the database from schema %1: %2")
                    .arg(version)
                    .arg(q.lastError().isValid() ? q.lastError().text() : db.lastError().text());
        db.rollback();
        return false;
    }
    std::fprintf(stderr, "veilport-listservice: database schema %d -> %d\n", version, kSchemaVersion);
    return true;
}

void ProxyStore::load()
{
    m_rankingValid = false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, host, port, source, country, info, flag_url, longitude, latitude, added, "
                               "next_check, failures, last_ok, anonymity, exit_address, exit_country, exit_latitude, "
                               "exit_longitude, kind FROM proxies ORDER BY id"))) {
        dbFailed(q.lastError().text());
        return;
    }
    while (q.next() && int(m_proxies.size()) < m_maxProxies) {
        StoredProxy p;
        p.id = q.value(0).toLongLong();
        p.entry =
            SourceEntry{q.value(1).toString(), q.value(2).toInt(),    q.value(4).toString(), q.value(5).toString(),
                        q.value(6).toString(), q.value(7).toString(), q.value(8).toString()};
        p.source = q.value(3).toString();
        p.added = q.value(9).toLongLong();
        p.nextCheck = q.value(10).toLongLong();
        p.failuresInRow = q.value(11).toInt();
        p.lastOk = q.value(12).toLongLong();
        p.anonymity = q.value(13).toString();
        p.exitAddress = q.value(14).toString();
        p.exitPlace.country = q.value(15).toString();
        p.exitPlace.latitude = q.value(16).toString();
        p.exitPlace.longitude = q.value(17).toString();
        p.entry.kind = kindOf(q.value(18).toString());
        m_nextId = std::max(m_nextId, p.id + 1);
        m_byKey.insert(p.entry.key(), p.id);
        m_proxies.emplace(p.id, std::move(p));
    }
    // The latest few checks of each proxy are all the ranking looks at.
    if (!q.exec(QStringLiteral("SELECT proxy_id, at, ok, latency_ms, anonymity, reason FROM (SELECT *, ROW_NUMBER() "
                               "OVER (PARTITION BY proxy_id ORDER BY at DESC) AS n FROM checks) AS c WHERE n <= %1 "
                               "ORDER BY proxy_id, at")
                    .arg(StoredProxy::kRecentChecks))) {
        dbFailed(q.lastError().text());
        return;
    }
    while (q.next()) {
        const auto it = m_proxies.find(q.value(0).toLongLong());
        if (it != m_proxies.end())
            it->second.recent.push_back({q.value(1).toLongLong(), q.value(2).toInt() != 0, q.value(3).toInt(),
                                         q.value(4).toString(), q.value(5).toString()});
    }
}

int ProxyStore::replaceSource(const QString& source, const QList<SourceEntry>& entries, qint64 now)
{
    QSet<QString> listed;
    for (const SourceEntry& e : entries)
        listed.insert(e.key());
    const bool tx = m_writable && QSqlDatabase::database(m_connection, false).transaction();
    for (auto it = m_proxies.begin(); it != m_proxies.end();) {
        if (it->second.source == source && !listed.contains(it->second.entry.key())) {
            exec(QStringLiteral("DELETE FROM checks WHERE proxy_id = ?"), {it->first});
            exec(QStringLiteral("DELETE FROM proxies WHERE id = ?"), {it->first});
            m_byKey.remove(it->second.entry.key());
            m_rankingValid = false; // the ranking points at it
            it = m_proxies.erase(it);
        } else
            ++it;
    }
    int added = 0;
    for (const SourceEntry& e : entries) {
        const auto known = m_byKey.constFind(e.key());
        if (known != m_byKey.cend()) {
            // The source's own account of the place wins over an earlier one of the same source.
            StoredProxy& p = m_proxies.at(known.value());
            if (p.source == source &&
                (p.entry.country != e.country || p.entry.info != e.info || p.entry.longitude != e.longitude ||
                 p.entry.latitude != e.latitude || p.entry.flagUrl != e.flagUrl || p.entry.kind != e.kind)) {
                p.entry = e;
                exec(QStringLiteral("UPDATE proxies SET country = ?, info = ?, flag_url = ?, longitude = ?, "
                                    "latitude = ?, kind = ? WHERE id = ?"),
                     {e.country, e.info, e.flagUrl, e.longitude, e.latitude, ProxyKindName(e.kind), p.id});
            }
            continue;
        }
        if (int(m_proxies.size()) >= m_maxProxies)
            break;
        StoredProxy p;
        p.id = m_nextId++;
        p.entry = e;
        p.source = source;
        p.added = now;
        p.nextCheck = now;
        exec(QStringLiteral("INSERT INTO proxies (id, host, port, source, country, info, flag_url, longitude, "
                            "latitude, added, next_check, failures, last_ok, anonymity, kind) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, '', ?)"),
             {p.id, e.host, e.port, source, e.country, e.info, e.flagUrl, e.longitude, e.latitude, now, now,
              ProxyKindName(e.kind)});
        m_byKey.insert(e.key(), p.id);
        m_proxies.emplace(p.id, std::move(p));
        ++added;
    }
    if (tx && !QSqlDatabase::database(m_connection, false).commit())
        dbFailed(QSqlDatabase::database(m_connection, false).lastError().text());
    return added;
}

void ProxyStore::noteSourceFetch(const QString& source, const QString& location, bool ok, const QString& error,
                                 int count, qint64 now)
{
    if (!exec(QStringLiteral("UPDATE sources SET location = ?, last_fetch = ?, last_error = ? WHERE name = ?"),
              {location, now, error, source}))
        return;
    QSqlQuery probe(QSqlDatabase::database(m_connection, false));
    probe.prepare(QStringLiteral("SELECT count(*) FROM sources WHERE name = ?"));
    probe.addBindValue(source);
    if (probe.exec() && probe.next() && probe.value(0).toInt() == 0)
        exec(QStringLiteral("INSERT INTO sources (name, location, last_fetch, last_ok, last_error, entries) "
                            "VALUES (?, ?, ?, 0, ?, 0)"),
             {source, location, now, error});
    if (ok)
        exec(QStringLiteral("UPDATE sources SET last_ok = ?, entries = ? WHERE name = ?"), {now, count, source});
}

void ProxyStore::recordCheck(qint64 id, const CheckRecord& check, int maxFailures, qint64 intervalSec)
{
    const auto it = m_proxies.find(id);
    if (it == m_proxies.end())
        return; // its source dropped it while it was checked
    StoredProxy& p = it->second;
    p.recent.push_back(check);
    while (int(p.recent.size()) > StoredProxy::kRecentChecks)
        p.recent.pop_front();
    if (check.ok) {
        p.failuresInRow = 0;
        p.lastOk = check.at;
        p.anonymity = check.anonymity;
        p.nextCheck = check.at + intervalSec;
    } else {
        ++p.failuresInRow;
        // Dead proxies cost a check each; the longer one stays dead the less often it is asked.
        p.nextCheck = check.at + intervalSec * (qint64(1) << std::min(p.failuresInRow - 1, 10));
    }
    exec(QStringLiteral(
             "INSERT INTO checks (proxy_id, at, ok, latency_ms, anonymity, reason) VALUES (?, ?, ?, ?, ?, ?)"),
         {id, check.at, check.ok ? 1 : 0, check.latencyMs, check.anonymity, check.reason.left(300)});
    if (p.failuresInRow >= maxFailures) {
        exec(QStringLiteral("DELETE FROM checks WHERE proxy_id = ?"), {id});
        exec(QStringLiteral("DELETE FROM proxies WHERE id = ?"), {id});
        m_byKey.remove(p.entry.key());
        m_rankingValid = false; // the ranking points at it
        m_proxies.erase(it);
        return;
    }
    exec(QStringLiteral("UPDATE proxies SET next_check = ?, failures = ?, last_ok = ?, anonymity = ? WHERE id = ?"),
         {p.nextCheck, p.failuresInRow, p.lastOk, p.anonymity, id});
}

void ProxyStore::setExit(qint64 id, const QString& address, const GeoPlace& place)
{
    const auto it = m_proxies.find(id);
    if (it == m_proxies.end())
        return;
    StoredProxy& p = it->second;
    if (p.exitAddress == address && p.exitPlace.country == place.country && p.exitPlace.latitude == place.latitude &&
        p.exitPlace.longitude == place.longitude)
        return;
    p.exitAddress = address;
    p.exitPlace = place;
    exec(QStringLiteral("UPDATE proxies SET exit_address = ?, exit_country = ?, exit_latitude = ?, exit_longitude = ? "
                        "WHERE id = ?"),
         {address, place.country, place.latitude, place.longitude, id});
}

QList<qint64> ProxyStore::due(qint64 now, int max) const
{
    std::vector<std::pair<qint64, qint64>> due; // next check, id
    for (const auto& [id, p] : m_proxies) {
        if (p.nextCheck <= now)
            due.emplace_back(p.nextCheck, id);
    }
    const size_t n = std::min(due.size(), size_t(std::max(0, max)));
    std::partial_sort(due.begin(), due.begin() + qsizetype(n), due.end());
    QList<qint64> out;
    for (size_t i = 0; i < n; ++i)
        out.append(due[i].second);
    return out;
}

const StoredProxy* ProxyStore::find(qint64 id) const
{
    const auto it = m_proxies.find(id);
    return it == m_proxies.end() ? nullptr : &it->second;
}

void ProxyStore::rank() const
{
    struct Scored
    {
        double rate;
        double latency;
        const StoredProxy* proxy;
    };
    std::vector<Scored> scored;
    scored.reserve(m_proxies.size());
    for (const auto& [id, p] : m_proxies) {
        if (p.lastOk > 0)
            scored.push_back({p.successRate(), p.meanLatency(), &p});
    }
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.rate != b.rate)
            return a.rate > b.rate;
        return a.latency != b.latency ? a.latency < b.latency : a.proxy->id < b.proxy->id;
    });
    m_ranking.clear();
    m_ranking.reserve(scored.size());
    for (const Scored& s : scored)
        m_ranking.push_back(s.proxy);
    m_rankClock.start();
    m_rankingValid = true;
}

QList<const StoredProxy*> ProxyStore::best(qint64 since, int perCountry, const QString& fallbackCountry) const
{
    // Ranking thousands of proxies for every caller would make the list the slowest answer; the order
    // may be a second old, but whether a proxy passes is read afresh below.
    if (!m_rankingValid || m_rankClock.elapsed() >= kRankRefreshMs)
        rank();
    QHash<QString, int> perCountryCount;
    QList<const StoredProxy*> out;
    for (const StoredProxy* p : m_ranking) {
        if (p->lastOk < since || p->failuresInRow != 0)
            continue;
        int& n = perCountryCount[p->country(fallbackCountry)];
        if (n < perCountry) {
            ++n;
            out.append(p);
        }
    }
    return out;
}

void ProxyStore::pruneHistory(qint64 before)
{
    exec(QStringLiteral("DELETE FROM checks WHERE at < ?"), {before});
}
