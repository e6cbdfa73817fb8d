#include "store/pg_engine.h"

#include "json/json_write.h"
#include "json/values.h"
#include "store/schema.h"

#include <libpq-fe.h>

#include <boost/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace cv::store_detail {

namespace {

// libpq's type numbers of the result columns we convert (pg_type.h).
constexpr Oid BOOL_OID = 16, INT8_OID = 20, INT2_OID = 21, INT4_OID = 23, OID_OID = 26, FLOAT4_OID = 700,
              FLOAT8_OID = 701, NUMERIC_OID = 1700, JSONB_OID = 3802;

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string first_line(const char* text) {
  std::string s = text ? text : "";
  const std::size_t nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s;
}

void ignore_notice(void*, const char*) {}

// libpq's message with the URI in it (a parse error quotes it) shown without its password.
std::string hide_password(std::string msg, const std::string& uri) {
  const std::string shown = without_password(uri);
  for (std::size_t at = msg.find(uri); at != std::string::npos; at = msg.find(uri, at + shown.size()))
    msg.replace(at, uri.size(), shown);
  return msg;
}

// A numeric with neither point nor exponent is an integer (sum() of
// integers); any other is a double, as SQLite computes them.
boost::json::value numeric_value(const char* text) {
  if (!std::strpbrk(text, ".eEN")) return static_cast<std::int64_t>(std::strtoll(text, nullptr, 10));
  return std::strtod(text, nullptr);
}

}  // namespace

bool is_postgres_uri(std::string_view db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string without_password(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  const std::size_t start = scheme + 3;
  const std::size_t at = uri.find('@', start);
  const std::size_t slash = uri.find('/', start);
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at)) return std::string(uri);
  const std::size_t colon = uri.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(uri);
  return std::string(uri.substr(0, colon)) + std::string(uri.substr(at));
}

namespace {

// A statement failed because the server dropped the connection.
struct LostConnection : StoreError {
  using StoreError::StoreError;
};

}  // namespace

// One connection with its prepared statements, used by one thread at a time.
class PgConnection {
 public:
  PgConnection(const std::string& uri, const KeyColumns& keys) : keys_(keys) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(uri.c_str(), &err);
    if (!opts) {
      std::string msg = hide_password(first_line(err), uri);
      PQfreemem(err);
      throw StoreError("CORVANTIS_DB is not a valid PostgreSQL URI (" + without_password(uri) + "): " + msg);
    }
    PQconninfoFree(opts);
    c_ = PQconnectdb(uri.c_str());
    if (!c_ || PQstatus(c_) != CONNECTION_OK) {
      std::string msg = c_ ? hide_password(first_line(PQerrorMessage(c_)), uri) : "out of memory";
      PQfinish(c_);
      c_ = nullptr;
      throw StoreError("cannot connect to PostgreSQL at " + without_password(uri) + ": " + msg);
    }
    PQsetNoticeProcessor(c_, ignore_notice, nullptr);
    if (PQsetClientEncoding(c_, "UTF8") != 0) fail();
  }
  ~PgConnection() { PQfinish(c_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* conn() const { return c_; }

  // StoreError with the database's own message: the primary message of a
  // failed statement, else the connection's.
  [[noreturn]] void fail(const PGresult* r = nullptr) const {
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string msg = first_line(primary ? primary : r ? PQresultErrorMessage(r) : PQerrorMessage(c_));
    if (PQstatus(c_) == CONNECTION_BAD) throw LostConnection(msg);
    // A serialization failure or a deadlock undid the transaction: a new attempt may succeed.
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0)) throw StoreConflict(msg);
    throw StoreError(msg);
  }

  // A connection that the server dropped (a restart of PostgreSQL, for one)
  // is opened again before the next statement, unless a transaction was open
  // on it: that one is lost, and its remaining statements must fail rather
  // than commit one by one. Its prepared statements went with it.
  void reconnect_if_lost() {
    if (PQstatus(c_) != CONNECTION_BAD) return;
    if (in_transaction_) throw StoreError("the connection to PostgreSQL was lost in the middle of a transaction");
    PQreset(c_);
    if (PQstatus(c_) != CONNECTION_OK) throw StoreError("cannot reconnect to PostgreSQL: " + first_line(PQerrorMessage(c_)));
    prepared_.clear();
    if (PQsetClientEncoding(c_, "UTF8") != 0) fail();
  }

  // Statements without results, in the simple protocol (several at once).
  // BEGIN, COMMIT and ROLLBACK mark the transaction that a lost connection
  // must not be reopened in. A BEGIN that finds the connection dropped
  // (PostgreSQL restarted since the last statement) begins on a new one:
  // nothing of its transaction has run yet.
  void exec(const char* sql) {
    const std::string_view s(sql);
    const bool begin = s == "BEGIN";
    if (s == "COMMIT" || s == "ROLLBACK") in_transaction_ = false;
    else reconnect_if_lost();
    ResultPtr r(PQexec(c_, sql), &PQclear);
    if (begin && PQstatus(c_) == CONNECTION_BAD) {
      reconnect_if_lost();
      r.reset(PQexec(c_, sql));
    }
    const auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r.get());
    if (begin) in_transaction_ = true;
  }

  // ROLLBACK and the like, whose failure leaves nothing to do; never throws.
  void exec_quietly(const char* sql) noexcept {
    if (std::string_view(sql) == "ROLLBACK") in_transaction_ = false;
    ResultPtr r(PQexec(c_, sql), &PQclear);
  }

  // One statement with its values, its rows in text form.
  ResultPtr run(std::string_view sql, const boost::json::value* args, std::size_t n) {
    reconnect_if_lost();
    const Prepared& p = prepare(sql);
    if (static_cast<int>(n) != p.parameters)
      throw StoreError("statement takes " + std::to_string(p.parameters) + " values, " + std::to_string(n) +
                       " given");
    std::vector<std::string> texts(n);
    std::vector<const char*> values(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& v = args[i];
      const std::size_t idx = i + 1;
      switch (v.kind()) {
        case boost::json::kind::null: continue;
        case boost::json::kind::bool_: texts[i].assign(1, v.get_bool() ? '1' : '0'); break;
        case boost::json::kind::int64: texts[i] = std::to_string(v.get_int64()); break;
        case boost::json::kind::uint64: texts[i] = std::to_string(json::to_int(v)); break;
        case boost::json::kind::double_: {
          const double d = v.get_double();
          if (!std::isfinite(d))
            throw StoreError("value " + std::to_string(idx) + " is not a finite number: " + json::repr_double(d));
          char buf[32];
          std::snprintf(buf, sizeof buf, "%.17g", d);
          texts[i] = buf;
          break;
        }
        case boost::json::kind::string: texts[i] = std::string(v.get_string()); break;
        default: throw StoreError("value " + std::to_string(idx) + " cannot be stored: unsupported type");
      }
      values[i] = texts[i].c_str();
    }
    ResultPtr r(PQexecPrepared(c_, p.name.c_str(), static_cast<int>(n), values.data(), nullptr, nullptr, 0),
                &PQclear);
    const auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r.get());
    return r;
  }

 private:
  struct Prepared {
    std::string name;
    int parameters;
  };
  const Prepared& prepare(std::string_view sql) {
    std::string key(sql);
    auto it = prepared_.find(key);
    if (it != prepared_.end()) return it->second;
    PgStatement s = pg_statement(sql, keys_);
    std::string name(1, 's');  // built by appending: GCC 12 at -O2 misreads "s" + ... as an overlapping copy
    name += std::to_string(prepared_.size());
    ResultPtr r(PQprepare(c_, name.c_str(), s.sql.c_str(), 0, nullptr), &PQclear);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(r.get());
    return prepared_.emplace(std::move(key), Prepared{std::move(name), s.parameters}).first->second;
  }

  PGconn* c_ = nullptr;
  bool in_transaction_ = false;  // between exec("BEGIN") and its COMMIT or ROLLBACK
  const KeyColumns& keys_;
  std::unordered_map<std::string, Prepared> prepared_;
};

namespace {

// The version lives in a table of its own, written in the same transaction
// as the changes; an advisory lock held to the end of that transaction makes
// servers that start at once take their turns.
class PgSchema : public SchemaHost {
 public:
  explicit PgSchema(PgConnection& c) : c_(c) {}
  void begin() override {
    c_.exec("BEGIN");
    c_.exec("SELECT pg_advisory_xact_lock(8791)");
  }
  void commit() override { c_.exec("COMMIT"); }
  void rollback() noexcept override { c_.exec_quietly("ROLLBACK"); }
  bool is_empty() override {
    return integer("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema()") == 0;
  }
  int version() override {
    if (integer("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND "
                "tablename = 'corvantis_schema'") == 0)
      return 0;
    return static_cast<int>(integer("SELECT coalesce(max(version), 0) FROM corvantis_schema"));
  }
  void set_version(int version) override {
    c_.exec("CREATE TABLE IF NOT EXISTS corvantis_schema (version INTEGER NOT NULL)");
    c_.exec("DELETE FROM corvantis_schema");
    c_.exec(("INSERT INTO corvantis_schema VALUES (" + std::to_string(version) + ")").c_str());
  }
  // The scripts are written for both engines in SQLite's types: translated here.
  void run(const char* sql) override {
    KeyColumns keys;
    c_.exec(pg_schema(sql, keys).c_str());
  }
  void run_postgres(const char* sql) override { c_.exec(sql); }
  std::optional<std::int64_t> first_integer(const char* sql) override {
    ResultPtr r(PQexec(c_.conn(), sql), &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) c_.fail(r.get());
    if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return std::nullopt;
    return std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10);
  }

 private:
  std::int64_t integer(const char* sql) {
    ResultPtr r(PQexec(c_.conn(), sql), &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) c_.fail(r.get());
    return std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10);
  }
  PgConnection& c_;
};

}  // namespace

PgEngine::PgEngine(const std::string& uri) : uri_(uri) {
  // The integer keys of every table the schema and its changes make.
  pg_schema(SCHEMA_SQL, keys_);
  for (const Migration& m : migrations()) pg_schema(m.sql, keys_);
  writer_ = std::make_unique<PgConnection>(uri_, keys_);
  PgSchema host(*writer_);
  upgrade_ = bring_up_to_date(host, SCHEMA_SQL);
}

PgEngine::~PgEngine() = default;

template <class Fn>
decltype(auto) PgEngine::on(bool on_writer, Fn&& fn) {
  if (on_writer) return fn(*writer_);
  std::unique_ptr<PgConnection> c;
  {
    std::lock_guard<std::mutex> g(idle_mu_);
    if (!idle_.empty()) {
      c = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!c) c = std::make_unique<PgConnection>(uri_, keys_);
  struct GiveBack {
    PgEngine& e;
    std::unique_ptr<PgConnection>& c;
    ~GiveBack() {
      // A connection that broke is dropped; the next read opens a new one.
      if (PQstatus(c->conn()) != CONNECTION_OK) return;
      std::lock_guard<std::mutex> g(e.idle_mu_);
      e.idle_.push_back(std::move(c));
    }
  } give_back{*this, c};
  return fn(*c);
}

template <class Fn>
decltype(auto) PgEngine::retried_read(bool on_writer, Fn&& fn) {
  if (on_writer) return on(true, fn);
  // A reading connection kept idle while PostgreSQL restarted fails its
  // first statement; the read is then made once more on a new one.
  try {
    return on(false, fn);
  } catch (const LostConnection&) {
    return on(false, fn);
  }
}

Written PgEngine::write(std::string_view sql, const boost::json::value* args, std::size_t n) {
  ResultPtr r = writer_->run(sql, args, n);
  Written w;
  const char* changed = PQcmdTuples(r.get());
  w.changes = changed && *changed ? std::strtoll(changed, nullptr, 10) : 0;
  if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0 &&
      !PQgetisnull(r.get(), 0, 0))
    w.last_id = std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10);
  return w;
}

void PgEngine::exec(const char* sql) { writer_->exec(sql); }

void PgEngine::undo(bool nested) noexcept {
  PGconn* c = writer_->conn();
  if (PQtransactionStatus(c) == PQTRANS_IDLE) return;
  if (nested) {
    ResultPtr a(PQexec(c, "ROLLBACK TO nested"), &PQclear);
    ResultPtr b(PQexec(c, "RELEASE nested"), &PQclear);
  } else {
    writer_->exec_quietly("ROLLBACK");
  }
}

std::int64_t PgEngine::data_version(bool on_writer) {
  // A new snapshot lists which transactions it sees as committed (those
  // below its xmax and not in progress), so it differs from the last one
  // read exactly when a transaction that wrote has been committed and
  // become visible in between, or a new one has begun: every commit of every
  // connection, other processes' included, counts once it is visible, never
  // before. (The write-ahead log's position moves before the commit is
  // visible: a list read in between would miss that commit for good.) Read
  // on a reading connection unless the caller holds the store lock, so that
  // a kept answer's check never waits for a write. Two callers may compare
  // their snapshots in either order: the count then moves without a commit,
  // which costs only a rebuild; it never stays still across one.
  std::string snapshot = retried_read(on_writer, [](PgConnection& c) {
    ResultPtr r = c.run("SELECT CAST(pg_current_snapshot() AS TEXT)", nullptr, 0);
    return std::string(PQgetvalue(r.get(), 0, 0));
  });
  std::lock_guard<std::mutex> g(version_mu_);
  if (last_snapshot_ != snapshot) {
    last_snapshot_ = std::move(snapshot);
    ++snapshots_seen_;
  }
  return snapshots_seen_;
}

void PgEngine::take_turn(std::string_view name) {
  const boost::json::value key[] = {static_cast<std::int64_t>(TURN_LOCK_SPACE),
                                    static_cast<std::int64_t>(name_lock_id(name))};
  writer_->run("SELECT pg_advisory_xact_lock(CAST(? AS INTEGER), CAST(? AS INTEGER))", key, 2);
}

bool PgEngine::claim(std::string_view table, std::int64_t id) {
  // (the table's number in this schema, the id) for ids that fit 31 bits, as every id the
  // store numbers does; a larger id shares its lock with another, which can
  // only make a claim wait for its turn at a later dispatch.
  if (!schema_oid_) {
    // The store's schema, which the connection's search path names; it
    // keeps its oid for as long as it exists.
    ResultPtr r = writer_->run(
        "SELECT CAST(n.oid AS BIGINT) FROM pg_catalog.pg_namespace n WHERE n.nspname = current_schema()", nullptr, 0);
    if (PQntuples(r.get()) != 1) throw StoreError("the store's schema was not found");
    schema_oid_ = static_cast<std::uint32_t>(std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10));
  }
  const boost::json::value key[] = {static_cast<std::int64_t>(claim_lock_space(table, *schema_oid_)), id};
  ResultPtr r = writer_->run("SELECT pg_try_advisory_xact_lock(CAST(? AS INTEGER), CAST(mod(CAST(? AS BIGINT), "
                             "2147483647) AS INTEGER))",
                             key, 2);
  return PQgetvalue(r.get(), 0, 0)[0] == 't';
}

std::vector<Row> PgEngine::read(std::string_view sql, const boost::json::value* args, std::size_t n,
                                bool first_only, bool on_writer) {
  return retried_read(on_writer, [&](PgConnection& c) {
    ResultPtr r = c.run(sql, args, n);
    std::vector<Row> rows;
    const int count = first_only ? std::min(PQntuples(r.get()), 1) : PQntuples(r.get());
    const int cols = PQnfields(r.get());
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      Row row;
      row.reserve(static_cast<std::size_t>(cols));
      for (int col = 0; col < cols; ++col) row[PQfname(r.get(), col)] = pg_value(r.get(), i, col);
      rows.push_back(std::move(row));
    }
    return rows;
  });
}

void PgEngine::each(std::string_view sql, const boost::json::value* args, std::size_t n, bool on_writer,
                    const std::function<void(const Cursor&)>& fn) {
  retried_read(on_writer, [&](PgConnection& c) {
    ResultPtr r = c.run(sql, args, n);
    const int count = PQntuples(r.get());
    for (int i = 0; i < count; ++i) fn(Cursor(r.get(), i));
  });
}

bool pg_is_null(const pg_result* r, int row, int col) { return PQgetisnull(r, row, col); }

std::int64_t pg_int64(const pg_result* r, int row, int col) {
  const auto v = pg_value(r, row, col);
  if (v.is_int64()) return v.get_int64();
  if (v.is_double()) return static_cast<std::int64_t>(v.get_double());
  return 0;
}

double pg_real(const pg_result* r, int row, int col) {
  const auto v = pg_value(r, row, col);
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  return 0;
}

boost::json::value pg_value(const pg_result* r, int row, int col) {
  if (PQgetisnull(r, row, col)) return nullptr;
  const char* text = PQgetvalue(r, row, col);
  switch (PQftype(r, col)) {
    case INT8_OID:
    case INT4_OID:
    case INT2_OID:
    case OID_OID: return static_cast<std::int64_t>(std::strtoll(text, nullptr, 10));
    case FLOAT8_OID:
    case FLOAT4_OID: return std::strtod(text, nullptr);
    case NUMERIC_OID: return numeric_value(text);
    case BOOL_OID: return static_cast<std::int64_t>(text[0] == 't' ? 1 : 0);
    case JSONB_OID: {  // a value kept as sent: a number or a text
      boost::json::error_code ec;
      auto v = boost::json::parse(text, ec);
      if (ec) return boost::json::string_view(text);
      if (v.is_uint64()) return static_cast<double>(v.get_uint64());
      return v;
    }
    default:
      return boost::json::string_view(text, static_cast<std::size_t>(PQgetlength(r, row, col)));
  }
}

void pg_append_json(const pg_result* r, int row, std::string& out) {
  const int cols = PQnfields(r);
  out += '{';
  for (int col = 0; col < cols; ++col) {
    if (col > 0) out += ", ";
    json::write_string(out, PQfname(r, col));
    out += ": ";
    json::write(out, pg_value(r, row, col));
  }
  out += '}';
}

}  // namespace cv::store_detail
