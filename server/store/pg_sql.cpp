#include "store/pg_sql.h"

#include <cctype>
#include <cstdint>
#include <regex>
#include <vector>

namespace cv::store_detail {

namespace {

bool starts_with_word(std::string_view s, std::string_view word) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(s[i + k])) != word[k]) return false;
  return true;
}

// The table an INSERT writes: the name after INSERT INTO.
std::string insert_table(std::string_view sql) {
  static const std::regex into(R"(^\s*INSERT\s+INTO\s+([A-Za-z_][A-Za-z0-9_]*))", std::regex::icase);
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(sql.begin(), sql.end(), m, into)) return {};
  return m[1].str();
}

}  // namespace

namespace {

// Columns that the routes fill with a request's value as sent, which SQLite
// keeps by its INTEGER affinity (a numeral as a number, any other text as
// text). PostgreSQL holds them as jsonb, converted on the way in by
// corvantis_integer_affinity (made with the schema).
constexpr std::string_view AS_SENT[][2] = {{"messages", "trip_id"}, {"safety_events", "trip_id"}};

bool as_sent(std::string_view table, std::string_view column) {
  for (const auto& c : AS_SENT)
    if (c[0] == table && c[1] == column) return true;
  return false;
}

// The names in an INSERT's column list and, for each "?" of its VALUES
// list in order, the column it fills ("" when it fills none directly).
std::vector<std::string> insert_placeholder_columns(std::string_view sql) {
  static const std::regex shape(R"(^\s*INSERT\s+INTO\s+[A-Za-z_][A-Za-z0-9_]*\s*\(([^)]*)\)\s*VALUES\s*\((.*)\)\s*;?\s*$)",
                                std::regex::icase);
  std::match_results<std::string_view::const_iterator> m;
  std::vector<std::string> out;
  if (!std::regex_match(sql.begin(), sql.end(), m, shape)) return out;
  std::vector<std::string> columns;
  std::string name;
  for (char ch : m[1].str()) {
    if (ch == ',') {
      columns.push_back(name);
      name.clear();
    } else if (!std::isspace(static_cast<unsigned char>(ch))) {
      name += ch;
    }
  }
  columns.push_back(name);
  // The values at depth 0, split by commas; each "?" gets its value's column.
  std::size_t index = 0;
  int depth = 0;
  char quote = 0;
  for (char ch : m[2].str()) {
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')') {
      --depth;
    } else if (ch == ',' && depth == 0) {
      ++index;
    } else if (ch == '?') {
      out.push_back(depth == 0 && index < columns.size() ? columns[index] : "");
    }
  }
  return out;
}

}  // namespace

const char* const PG_AFFINITY_FUNCTION = R"SQL(
CREATE OR REPLACE FUNCTION corvantis_integer_affinity(v text) RETURNS jsonb LANGUAGE plpgsql IMMUTABLE STRICT AS $f$
DECLARE d double precision;
BEGIN
  IF v ~ '^\s*[+-]?[0-9]+\s*$' THEN
    BEGIN
      RETURN to_jsonb(v::bigint);
    EXCEPTION WHEN numeric_value_out_of_range THEN
      NULL;
    END;
  END IF;
  IF v ~ '^\s*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\s*$' THEN
    BEGIN
      d := v::double precision;
    EXCEPTION WHEN numeric_value_out_of_range OR invalid_text_representation THEN
      RETURN to_jsonb(v);
    END;
    IF d = trunc(d) AND abs(d) < 9.2e18 THEN
      RETURN to_jsonb(d::bigint);
    END IF;
    RETURN to_jsonb(d);
  END IF;
  RETURN to_jsonb(v);
END
$f$;
)SQL";

namespace {

// The column list of an INSERT INTO t(a, b, ...), in order.
std::vector<std::string> insert_columns(std::string_view sql) {
  static const std::regex shape(R"(^\s*INSERT\s+INTO\s+[A-Za-z_][A-Za-z0-9_]*\s*\(([^)]*)\))", std::regex::icase);
  std::match_results<std::string_view::const_iterator> m;
  std::vector<std::string> columns;
  if (!std::regex_search(sql.begin(), sql.end(), m, shape)) return columns;
  std::string name;
  for (char ch : m[1].str() + ",") {
    if (ch == ',') {
      columns.push_back(name);
      name.clear();
    } else if (!std::isspace(static_cast<unsigned char>(ch))) {
      name += ch;
    }
  }
  return columns;
}

}  // namespace

PgStatement pg_statement(std::string_view original, const KeyColumns& keys) {
  // SQLite's INSERT OR REPLACE (by the table's integer key) and INSERT OR
  // IGNORE become PostgreSQL's ON CONFLICT clauses.
  static const std::regex or_clause(R"(^(\s*INSERT)\s+OR\s+(REPLACE|IGNORE)(\s+INTO\b))", std::regex::icase);
  std::string stripped(original);
  std::string on_conflict;
  std::smatch om;
  if (std::regex_search(stripped, om, or_clause)) {
    const bool replace = std::toupper(static_cast<unsigned char>(om[2].str()[0])) == 'R';
    stripped = om[1].str() + om[3].str() + om.suffix().str();
    if (!replace) {
      on_conflict = " ON CONFLICT DO NOTHING";
    } else if (auto key = keys.find(insert_table(stripped)); key != keys.end()) {
      on_conflict = " ON CONFLICT (" + key->second + ") DO UPDATE SET ";
      const char* sep = "";
      for (const std::string& c : insert_columns(stripped)) {
        if (c == key->second) continue;
        on_conflict += sep + c + "=EXCLUDED." + c;
        sep = ", ";
      }
    }
  }
  const std::string_view sql = stripped;
  PgStatement out;
  out.sql.reserve(sql.size() + 24);
  const bool insert = starts_with_word(sql, "INSERT");
  const std::string table = insert ? insert_table(sql) : std::string();
  const std::vector<std::string> targets = insert ? insert_placeholder_columns(sql) : std::vector<std::string>{};
  char quote = 0;  // the quote character we are inside, if any
  for (char ch : sql) {
    if (quote) {
      if (ch == quote) quote = 0;  // a doubled quote closes and reopens: same result
      out.sql += ch;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
      out.sql += ch;
    } else if (ch == '?') {
      const bool wrap = out.parameters < static_cast<int>(targets.size()) &&
                        as_sent(table, targets[static_cast<std::size_t>(out.parameters)]);
      if (wrap) out.sql += "corvantis_integer_affinity(";
      out.sql += '$';
      out.sql += std::to_string(++out.parameters);
      if (wrap) out.sql += ')';
    } else {
      out.sql += ch;
    }
  }
  if (insert) {
    static const std::regex returning(R"(\bRETURNING\b)", std::regex::icase);
    auto key = keys.find(table);
    if (key != keys.end() && !std::regex_search(out.sql, returning)) {
      while (!out.sql.empty() && (std::isspace(static_cast<unsigned char>(out.sql.back())) || out.sql.back() == ';'))
        out.sql.pop_back();
      out.sql += on_conflict + " RETURNING " + key->second;
      on_conflict.clear();
    }
    out.sql += on_conflict;
  }
  return out;
}

std::int32_t name_lock_id(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (unsigned char ch : name) {
    h ^= ch;
    h *= 16777619u;
  }
  return static_cast<std::int32_t>(h & 0x7fffffffu);
}

std::int32_t claim_lock_space(std::string_view table, std::uint32_t schema) {
  const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(name_lock_id(table)) ^ schema);
  return n == KEY_LOCK_SPACE || n == TURN_LOCK_SPACE ? n + 2 : n;
}

std::string pg_schema(std::string_view sqlite_script, KeyColumns& keys) {
  static const std::regex table(R"(CREATE TABLE IF NOT EXISTS ([A-Za-z_][A-Za-z0-9_]*) \(([A-Za-z_][A-Za-z0-9_]*) INTEGER PRIMARY KEY)");
  static const std::regex key(R"(\bINTEGER PRIMARY KEY\b)");
  static const std::regex integer(R"(\bINTEGER\b)");
  static const std::regex real(R"(\bREAL\b)");
  static const std::regex text(R"(\bTEXT\b)");
  std::string out;
  std::string_view rest = sqlite_script;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    std::string keyed_table, key_column;  // of a table with an integer key
    if (line.rfind("CREATE TABLE", 0) == 0) {
      std::smatch m;
      if (std::regex_search(line, m, table)) {
        keyed_table = m[1].str();
        key_column = m[2].str();
        keys[keyed_table] = key_column;
      }
      for (const auto& c : AS_SENT)
        if (line.find("EXISTS " + std::string(c[0]) + " (") != std::string::npos)
          line = std::regex_replace(line, std::regex("\\b" + std::string(c[1]) + " INTEGER\\b"),
                                    std::string(c[1]) + " JSONB");
      line = std::regex_replace(line, key, "BIGINT PRIMARY KEY");
      line = std::regex_replace(line, integer, "BIGINT");
      line = std::regex_replace(line, real, "DOUBLE PRECISION");
      line = std::regex_replace(line, text, "TEXT COLLATE \"C\"");
    }
    out += line;
    out += '\n';
    // A new row without its key gets the highest key plus one, as SQLite
    // numbers rows: the same ids on both engines, also after a failed
    // insert (a sequence would skip the number it handed out). Two
    // connections (two servers) must not both take the same highest key: a
    // lock of the table's own, held to the end of the transaction, makes the
    // second wait for the first to commit, and its max() (a new snapshot,
    // each statement of the function under READ COMMITTED) then sees the
    // first one's row.
    if (!keyed_table.empty()) {
      const std::string &t = keyed_table, &k = key_column;
      out += "CREATE OR REPLACE FUNCTION corvantis_key_" + t + "() RETURNS trigger LANGUAGE plpgsql AS $k$BEGIN IF NEW." +
             k + " IS NULL THEN PERFORM pg_advisory_xact_lock(" + std::to_string(KEY_LOCK_SPACE) + ", " +
             std::to_string(name_lock_id(t)) + "); SELECT coalesce(max(" + k + "), 0) + 1 INTO NEW." + k + " FROM " +
             t + "; END IF; RETURN NEW; END$k$;\n";
      out += "CREATE OR REPLACE TRIGGER corvantis_key BEFORE INSERT ON " + t +
             " FOR EACH ROW EXECUTE FUNCTION corvantis_key_" + t + "();\n";
    }
  }
  return PG_AFFINITY_FUNCTION + out;
}

}  // namespace cv::store_detail
