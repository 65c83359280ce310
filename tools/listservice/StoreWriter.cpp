#include "StoreWriter.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <chrono>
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
    // 5: instances sharing a database lease the proxies they check, and each check names its instance.
    {"ALTER TABLE proxies ADD COLUMN lease_owner TEXT", "ALTER TABLE proxies ADD COLUMN lease_until BIGINT",
     "ALTER TABLE checks ADD COLUMN checked_by TEXT", "CREATE INDEX proxies_by_next_check ON proxies (next_check)",
     nullptr},
};
static_assert(sizeof(kMigrations) / sizeof(kMigrations[0]) == StoreWriter::kSchemaVersion);

TProxyKind kindOf(const QString& text)
{
    return text == QLatin1String("socks5") ? TProxyKind::Socks5 : TProxyKind::Http;
}

QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("veilport-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

QString errorText(const QSqlError& error)
{
    // An error without text is still an error: the health page must show one.
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// A change the database refuses for what it is (a duplicate key, say) fails however often it is tried;
// anything else (a lock, a full disk, a server away) may pass later.
bool refusedForGood(const QSqlError& error, bool postgres)
{
    const QString code = error.nativeErrorCode();
    if (postgres)
        return code.startsWith(QLatin1String("23")); // integrity constraint violation
    bool ok = false;
    const int sqlite = code.toInt(&ok);
    return ok && (sqlite & 0xff) == 19; // SQLITE_CONSTRAINT, plain or extended
}

const char* const kAddProxy =
    "INSERT INTO proxies (id, host, port, source, country, info, flag_url, longitude, latitude, added, next_check, "
    "failures, last_ok, anonymity, exit_address, exit_country, exit_latitude, exit_longitude, kind) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kSetPlace =
    "UPDATE proxies SET country = ?, info = ?, flag_url = ?, longitude = ?, latitude = ?, kind = ? WHERE id = ?";
const char* const kSetState =
    "UPDATE proxies SET next_check = ?, failures = ?, last_ok = ?, anonymity = ? WHERE id = ?";
const char* const kSetExit =
    "UPDATE proxies SET exit_address = ?, exit_country = ?, exit_latitude = ?, exit_longitude = ? WHERE id = ?";
const char* const kDropChecks = "DELETE FROM checks WHERE proxy_id = ?";
const char* const kDropProxy = "DELETE FROM proxies WHERE id = ?";
const char* const kAddCheck =
    "INSERT INTO checks (proxy_id, at, ok, latency_ms, anonymity, reason) VALUES (?, ?, ?, ?, ?, ?)";
const char* const kNoteSource =
    "INSERT INTO sources (name, location, last_fetch, last_ok, last_error, entries) VALUES (?, ?, ?, 0, ?, 0) "
    "ON CONFLICT (name) DO UPDATE SET location = excluded.location, last_fetch = excluded.last_fetch, "
    "last_error = excluded.last_error";
const char* const kNoteSourceOk = "UPDATE sources SET last_ok = ?, entries = ? WHERE name = ?";
const char* const kPruneChecks = "DELETE FROM checks WHERE at < ?";
// The longest overdue proxies that no live lease holds; rows another instance is leasing this moment are
// skipped rather than waited for, so instances never take the same proxy.
const char* const kLease =
    "UPDATE proxies SET lease_owner = ?, lease_until = (extract(epoch FROM now()) * 1000)::bigint + ? "
    "WHERE id IN (SELECT id FROM proxies WHERE next_check <= ? AND (lease_until IS NULL OR lease_until < "
    "(extract(epoch FROM now()) * 1000)::bigint) ORDER BY next_check LIMIT ? FOR UPDATE SKIP LOCKED) "
    "RETURNING id, host, port, kind, failures, last_ok, anonymity, lease_until";
const char* const kLeasedState =
    "UPDATE proxies SET next_check = ?, failures = ?, last_ok = ?, anonymity = ?, lease_owner = NULL, "
    "lease_until = NULL WHERE id = ? AND lease_owner = ? AND lease_until = ?";
const char* const kLeasedDrop = "DELETE FROM proxies WHERE id = ? AND lease_owner = ? AND lease_until = ?";
const char* const kLeasedCheck =
    "INSERT INTO checks (proxy_id, at, ok, latency_ms, anonymity, reason, checked_by) VALUES (?, ?, ?, ?, ?, ?, ?)";
const char* const kRecentChecks = "SELECT count(*), count(DISTINCT checked_by) FROM checks WHERE at >= ?";

// A batch runs its statements back to back; a transaction left open this long belongs to an instance that
// froze (stopped, swapped out, held in a debugger). Its row locks would keep the proxies it wrote from every
// other instance for as long as it stands still, since leases skip locked rows: the server ends that session
// instead, and the instance, once it runs again, connects anew and offers the batch again, where the leases
// decide what still counts.
constexpr int kIdleTransactionLimitMs = 10000;

void limitIdleTransactions(const QSqlDatabase& db)
{
    QSqlQuery q(db);
    // A server too old to know the setting only loses this safeguard.
    if (!q.exec(QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(kIdleTransactionLimitMs)))
        std::fprintf(stderr, "veilport-listservice: cannot limit idle transactions: %s\n",
                     qPrintable(q.lastError().text()));
}

} // namespace

StoreWriter::StoreWriter(int maxProxies) : m_maxProxies(maxProxies), m_retry(this)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &StoreWriter::writePending);
}

StoreWriter::~StoreWriter() = default;

StoreWriter::Opened StoreWriter::open(const QString& location, QString& error, StoreContents& contents)
{
    // postgresql://user[:password]@host[:port]/database shares one database among several instances.
    const QUrl url(location);
    m_postgres = url.scheme() == QLatin1String("postgresql") || url.scheme() == QLatin1String("postgres");
    const QString driver = m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    m_shown = m_postgres ? url.toDisplayString(QUrl::RemovePassword) : location;
    m_connection = nextConnectionName();
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connection);
    auto fail = [&](const QString& text, Opened how) {
        error = text;
        if (how == Opened::Retrying) {
            failed(text);
        } else {
            m_error = text;
            publish();
        }
        return how;
    };
    if (!db.isValid()) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        m_connection.clear();
        return fail(
            QStringLiteral("the Qt SQL driver %1 is not installed (Debian: %2)")
                .arg(driver, m_postgres ? QStringLiteral("libqt6sql6-psql") : QStringLiteral("libqt6sql6-sqlite")),
            Opened::Failed);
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
        db.setDatabaseName(location);
        // A locked database is waited for briefly instead of failing the first write at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    }
    if (!db.open()) {
        // A server that is away now may come back; a file that cannot be opened will not.
        return fail(QStringLiteral("cannot open database %1: %2").arg(m_shown, db.lastError().text()),
                    m_postgres ? Opened::Retrying : Opened::Failed);
    }
    if (m_postgres)
        limitIdleTransactions(db);
    QSqlQuery q(db);
    // Anything that is not an SQLite database shows itself at the first read.
    if (!m_postgres && !q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
        return fail(QStringLiteral("%1 is not a usable database: %2").arg(m_shown, q.lastError().text()),
                    Opened::Failed);
    if (!m_postgres) {
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    QString text;
    if (!migrate(text))
        return fail(text, Opened::Failed);
    if (!load(contents, text))
        return fail(text, m_postgres ? Opened::Retrying : Opened::Failed);
    // A read-only or locked file still gives its proxies; what happens from now on waits until it can be written.
    if (!q.exec(QStringLiteral("UPDATE schema_version SET version = version")))
        return fail(QStringLiteral("database %1 cannot be written: %2").arg(m_shown, errorText(q.lastError())),
                    Opened::Retrying);
    return Opened::Ok;
}

void StoreWriter::close()
{
    takeInbox();
    m_retry.stop();
    if (!m_pending.empty())
        writePending();
    m_retry.stop();
    if (!m_pending.empty())
        std::fprintf(stderr, "veilport-listservice: %lld changes could not be written to the database: %s\n",
                     qlonglong(m_pending.size()), qPrintable(m_error));
    m_pending.clear();
    m_statements.clear();
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
        m_connection.clear();
    }
    publish();
}

bool StoreWriter::migrate(QString& error)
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
    bool ok = version > 0 || (q.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)")) &&
                              q.exec(QStringLiteral("INSERT INTO schema_version VALUES (0)")));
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

bool StoreWriter::load(StoreContents& contents, QString& error)
{
    contents = StoreContents();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, host, port, source, country, info, flag_url, longitude, latitude, added, "
                               "next_check, failures, last_ok, anonymity, exit_address, exit_country, exit_latitude, "
                               "exit_longitude, kind FROM proxies ORDER BY id"))) {
        error = errorText(q.lastError());
        return false;
    }
    while (q.next() && int(contents.proxies.size()) < m_maxProxies) {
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
        contents.nextId = std::max(contents.nextId, p.id + 1);
        contents.byKey.insert(p.entry.key(), p.id);
        contents.proxies.emplace(p.id, std::move(p));
    }
    // The latest few checks of each proxy are all the ranking looks at.
    if (!q.exec(QStringLiteral("SELECT proxy_id, at, ok, latency_ms, anonymity, reason FROM (SELECT *, ROW_NUMBER() "
                               "OVER (PARTITION BY proxy_id ORDER BY at DESC) AS n FROM checks) AS c WHERE n <= %1 "
                               "ORDER BY proxy_id, at")
                    .arg(StoredProxy::kRecentChecks))) {
        error = errorText(q.lastError());
        return false;
    }
    while (q.next()) {
        const auto it = contents.proxies.find(q.value(0).toLongLong());
        if (it != contents.proxies.end())
            it->second.recent.push_back({q.value(1).toLongLong(), q.value(2).toInt() != 0, q.value(3).toInt(),
                                         q.value(4).toString(), q.value(5).toString()});
    }
    return true;
}

bool StoreWriter::reload(StoreContents& contents)
{
    if (m_connection.isEmpty() || !ensureConnected())
        return false;
    // What this instance queued before asking is part of what it reads back.
    takeInbox();
    if (!m_retry.isActive())
        writePending();
    QString error;
    if (!load(contents, error)) {
        failed(error);
        return false;
    }
    if (m_postgres) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.prepare(QString::fromLatin1(kRecentChecks));
        q.addBindValue(QDateTime::currentSecsSinceEpoch() - 60);
        if (q.exec() && q.next()) {
            const QMutexLocker lock(&m_mutex);
            m_status.checksLastMinute = q.value(0).toLongLong();
            m_status.checkersLastMinute = q.value(1).toInt();
        }
    }
    if (m_pending.empty())
        recovered();
    return true;
}

QList<CheckLease> StoreWriter::lease(int max, qint64 now, qint64 leaseMs)
{
    QList<CheckLease> out;
    if (!m_postgres || m_connection.isEmpty() || max <= 0 || !ensureConnected())
        return out;
    QSqlError error;
    if (!run(kLease, {m_instance, leaseMs, now, max}, error)) {
        failed(errorText(error));
        return out;
    }
    QSqlQuery& q = m_statements.at(kLease);
    while (q.next()) {
        CheckLease l;
        l.id = q.value(0).toLongLong();
        l.host = q.value(1).toString();
        l.port = q.value(2).toInt();
        l.kind = kindOf(q.value(3).toString());
        l.failuresInRow = q.value(4).toInt();
        l.lastOk = q.value(5).toLongLong();
        l.anonymity = q.value(6).toString();
        l.until = q.value(7).toLongLong();
        out.append(l);
    }
    q.finish();
    return out;
}

bool StoreWriter::tryLead(StoreContents& contents, bool& loaded)
{
    loaded = false;
    if (!m_postgres)
        return true; // one file, one service
    if (m_connection.isEmpty() || !ensureConnected() || !takeLock())
        return false;
    // The last checker's latest work is where this one starts from: its ids, its schedule.
    loaded = reload(contents);
    return true;
}

bool StoreWriter::takeLock()
{
    // Held by the session for as long as it lives: when the checking instance dies, another takes over.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("SELECT pg_try_advisory_lock(%1)").arg(kCheckLockKey))) {
        failed(errorText(q.lastError()));
        return false;
    }
    m_holdsLock = q.next() && q.value(0).toBool();
    return m_holdsLock;
}

bool StoreWriter::ensureConnected()
{
    if (!m_reconnect)
        return true;
    m_statements.clear();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.close();
    if (!db.open()) {
        failed(QStringLiteral("cannot open database %1: %2").arg(m_shown, db.lastError().text()));
        return false;
    }
    limitIdleTransactions(db);
    QString error;
    if (!migrate(error)) {
        failed(error);
        db.close();
        return false;
    }
    m_reconnect = false;
    // The lock went with the old connection: keep checking only if nobody took over meanwhile.
    if (m_holdsLock && !takeLock()) {
        if (m_reconnect)
            return false; // the server went again while asked; still ours to try
        // Gathering is the other instance's now; results of leased checks stay, their leases decide.
        auto gathering = [](const StoreChange::Any& c) {
            return !std::holds_alternative<StoreChange::LeasedResult>(c);
        };
        const QMutexLocker lock(&m_mutex);
        const qsizetype left = std::count_if(m_pending.begin(), m_pending.end(), gathering) +
                               std::count_if(m_inbox.begin(), m_inbox.end(), gathering);
        std::fprintf(stderr,
                     "veilport-listservice: another instance took over gathering while the database was "
                     "away; %lld changes of this one are left to it\n",
                     qlonglong(left));
        std::erase_if(m_pending, gathering);
        std::erase_if(m_inbox, gathering);
        m_lostLead = true;
    }
    publish();
    return true;
}

void StoreWriter::enqueue(std::vector<StoreChange::Any> changes)
{
    if (changes.empty())
        return;
    QMutexLocker lock(&m_mutex);
    if (m_inbox.empty())
        m_inbox = std::move(changes);
    else
        m_inbox.insert(m_inbox.end(), std::make_move_iterator(changes.begin()), std::make_move_iterator(changes.end()));
    m_status.waiting = qint64(m_inbox.size() + m_pending.size());
    if (m_takePosted)
        return;
    m_takePosted = true;
    lock.unlock();
    // Whatever arrives while a batch is written joins the next one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            takeInbox();
            if (!m_retry.isActive())
                writePending();
        },
        Qt::QueuedConnection);
}

void StoreWriter::takeInbox()
{
    QMutexLocker lock(&m_mutex);
    m_takePosted = false;
    if (m_pending.empty())
        m_pending.swap(m_inbox);
    else
        m_pending.insert(m_pending.end(), std::make_move_iterator(m_inbox.begin()),
                         std::make_move_iterator(m_inbox.end()));
    m_inbox.clear();
}

StoreWriter::Status StoreWriter::status() const
{
    QMutexLocker lock(&m_mutex);
    return m_status;
}

bool StoreWriter::takeLostLead()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_lostLead, false);
}

void StoreWriter::publish()
{
    QMutexLocker lock(&m_mutex);
    m_status.error = m_error;
    m_status.errors = m_errors;
    m_status.waiting = qint64(m_inbox.size() + m_pending.size());
}

void StoreWriter::failed(const QString& text)
{
    // Whatever failed on a server connection, the connection itself may be gone.
    m_reconnect = m_postgres && !m_connection.isEmpty();
    ++m_errors;
    if (m_error.isEmpty())
        std::fprintf(stderr, "veilport-listservice: database error, changes are kept and tried again: %s\n",
                     qPrintable(text));
    m_error = text;
    publish();
}

void StoreWriter::recovered()
{
    if (!m_error.isEmpty())
        std::fprintf(stderr, "veilport-listservice: the database works again (after: %s)\n", qPrintable(m_error));
    m_error.clear();
    publish();
}

qint64 StoreWriter::steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void StoreWriter::noteBatch(bool started, qint64 changes)
{
    QMutexLocker lock(&m_mutex);
    if (started) {
        m_status.batchStartedMs = steadyMs();
        m_status.batchChanges = changes;
    } else if (m_status.batchStartedMs != 0) {
        m_status.lastBatchMs = steadyMs() - m_status.batchStartedMs;
        m_status.lastBatchChanges = m_status.batchChanges;
        m_status.batchStartedMs = 0;
    }
}

void StoreWriter::writePending()
{
    if (m_pending.empty() || m_connection.isEmpty())
        return;
    // Timed from outside too: a batch stuck in the database is seen while it is stuck.
    noteBatch(true, qint64(m_pending.size()));
    const auto done = qScopeGuard([this] { noteBatch(false, 0); });
    if (!ensureConnected()) {
        m_retry.start();
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    while (!m_pending.empty()) {
        if (!db.transaction()) {
            failed(errorText(db.lastError()));
            m_retry.start();
            return;
        }
        QSqlError error;
        size_t done = 0;
        m_batchDropped = 0;
        while (done < m_pending.size() && apply(m_pending[done], error))
            ++done;
        if (done == m_pending.size() && db.commit()) {
            m_pending.clear();
            noteDropped();
            recovered();
            return;
        }
        if (done == m_pending.size())
            error = db.lastError();
        db.rollback();
        if (done < m_pending.size() && refusedForGood(error, m_postgres)) {
            std::fprintf(stderr, "veilport-listservice: the database refuses a change, which is dropped: %s\n",
                         qPrintable(errorText(error)));
            m_pending.erase(m_pending.begin() + qsizetype(done));
            continue;
        }
        failed(errorText(error));
        m_retry.start();
        return;
    }
    recovered();
}

bool StoreWriter::run(const char* sql, const QVariantList& values, QSqlError& error)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (!q.prepare(QString::fromLatin1(sql))) {
            error = q.lastError();
            return false;
        }
        it = m_statements.emplace(sql, std::move(q)).first;
    }
    QSqlQuery& q = it->second;
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec()) {
        error = q.lastError();
        return false;
    }
    return true;
}

bool StoreWriter::apply(const StoreChange::Any& change, QSqlError& error)
{
    using namespace StoreChange;
    if (const auto* c = std::get_if<AddProxy>(&change)) {
        const StoredProxy& p = c->proxy;
        const SourceEntry& e = p.entry;
        return run(kAddProxy,
                   {p.id, e.host, e.port, p.source, e.country, e.info, e.flagUrl, e.longitude, e.latitude, p.added,
                    p.nextCheck, p.failuresInRow, p.lastOk, p.anonymity, p.exitAddress, p.exitPlace.country,
                    p.exitPlace.latitude, p.exitPlace.longitude, ProxyKindName(e.kind)},
                   error);
    }
    if (const auto* c = std::get_if<SetPlace>(&change)) {
        const SourceEntry& e = c->entry;
        return run(kSetPlace, {e.country, e.info, e.flagUrl, e.longitude, e.latitude, ProxyKindName(e.kind), c->id},
                   error);
    }
    if (const auto* c = std::get_if<SetState>(&change))
        return run(kSetState, {c->nextCheck, c->failuresInRow, c->lastOk, c->anonymity, c->id}, error);
    if (const auto* c = std::get_if<SetExit>(&change))
        return run(kSetExit, {c->address, c->place.country, c->place.latitude, c->place.longitude, c->id}, error);
    if (const auto* c = std::get_if<DropProxy>(&change))
        return run(kDropChecks, {c->id}, error) && run(kDropProxy, {c->id}, error);
    if (const auto* c = std::get_if<AddCheck>(&change)) {
        const CheckRecord& r = c->check;
        return run(kAddCheck, {c->id, r.at, r.ok ? 1 : 0, r.latencyMs, r.anonymity, r.reason.left(300)}, error);
    }
    if (const auto* c = std::get_if<NoteSource>(&change)) {
        return run(kNoteSource, {c->name, c->location, c->at, c->error}, error) &&
               (!c->ok || run(kNoteSourceOk, {c->at, c->entries, c->name}, error));
    }
    if (const auto* c = std::get_if<PruneChecks>(&change))
        return run(kPruneChecks, {c->before}, error);
    if (const auto* c = std::get_if<LeasedResult>(&change))
        return applyLeased(*c, error);
    return true;
}

bool StoreWriter::applyLeased(const StoreChange::LeasedResult& c, QSqlError& error)
{
    const CheckLease& l = c.lease;
    // The proxy's row changes only while it is still leased as it was: an instance that froze past its lease
    // must not put its old verdict over the newer one of the instance that took the proxy meanwhile.
    if (c.drop) {
        if (!run(kLeasedDrop, {l.id, c.instance, l.until}, error))
            return false;
        // Not forgotten by this verdict: the proxy's history is the newer lease holder's now.
        if (m_statements.at(kLeasedDrop).numRowsAffected() != 1) {
            ++m_batchDropped;
            return true;
        }
        return run(kDropChecks, {l.id}, error);
    }
    if (!run(kLeasedState, {c.nextCheck, c.failuresInRow, c.lastOk, c.anonymity, l.id, c.instance, l.until}, error))
        return false;
    if (m_statements.at(kLeasedState).numRowsAffected() != 1) {
        ++m_batchDropped;
        return true;
    }
    const CheckRecord& r = c.check;
    if (!run(kLeasedCheck, {l.id, r.at, r.ok ? 1 : 0, r.latencyMs, r.anonymity, r.reason.left(300), c.instance}, error))
        return false;
    return !c.hasExit ||
           run(kSetExit, {c.exitAddress, c.exitPlace.country, c.exitPlace.latitude, c.exitPlace.longitude, l.id},
               error);
}

void StoreWriter::noteDropped()
{
    if (m_batchDropped == 0)
        return;
    std::fprintf(stderr,
                 "veilport-listservice: %d check results are dropped: their leases had run out and passed to "
                 "another instance, whose newer checks stand, or their proxies were forgotten meanwhile\n",
                 m_batchDropped);
    const QMutexLocker lock(&m_mutex);
    m_status.resultsDropped += m_batchDropped;
    m_batchDropped = 0;
}
