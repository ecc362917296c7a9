// Insert and select of 100,000 small rows through base::database against
// the same statements on the raw SQLite API (the same SQLCipher build), with
// and without a key, in one run. The figures that matter are the wrapper's
// overhead over the raw API and the cost of encryption. The files live in
// memory (/dev/shm) when it can be had, so the disk's flushes at commit do
// not drown the per-row cost, and time is the thread's CPU time, so that
// other work on the machine does not count.
#include <sqlite3.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xqt/database/sqlite_database.h"
#include "xqt/utils/crypto.h"
#include "xqt/utils/device_info.h"

namespace {

// The calling thread's CPU time.
struct Clock {
  using time_point = double;
  // Seconds as one double: 2 s and 500,000,000 ns come back as 2.5. The count belongs to the
  // calling thread, so both ends of a measurement have to be read on the same thread, and time
  // spent blocked or on other threads is not in it.
  static double now() {
    timespec spec{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
    return static_cast<double>(spec.tv_sec) + spec.tv_nsec * 1e-9;
  }
};

constexpr int kRows = 100000;
// Odd, so the median is a round that was really measured: index 7 of the 15 sorted times.
constexpr int kRounds = 15;
constexpr char kInsert[] = "INSERT INTO t(id, name, value) VALUES (?, ?, ?)";
constexpr char kSelect[] = "SELECT id, name, value FROM t";
constexpr char kCreate[] = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value INTEGER)";

// Volatile, so each Select has to store its sum and the reading loop can't be optimised away.
volatile int64_t g_sink = 0;

// 12 letters and a number of one to five digits: 13 to 17 bytes for ids 0 to 99,999.
std::string Name(int i) {
  return "participant-" + std::to_string(i);
}

double Seconds(Clock::time_point start) {
  return Clock::now() - start;
}

// --- through the wrapper -----------------------------------------------------

struct Wrapper {
  std::shared_ptr<base::database::SQLiteDatabase> db;

  // The path must not hold this table yet: kCreate has no IF NOT EXISTS, so a second run on the
  // same file would fail.
  bool Open(const std::string& path, const std::string& key) {
    db = base::database::OpenOrCreateDatabase(path, key);
    if (!db)
      return false;
    auto create = db->CompileStatement(kCreate);
    return create && create->Execute();
  }
  void Insert(const std::vector<std::string>& names) {
    // Declared before the statement, so it is destroyed after it, when Insert returns; all the
    // rows go in while it is held.
    auto holder = db->CreateAutoTransactionHolder();
    auto insert = db->CompileStatement(kInsert);
    for (int i = 0; i < kRows; ++i) {
      insert->BindInt(1, i);
      insert->BindText(2, names[i]);
      insert->BindInt(3, i * 7);
      insert->Execute();
      insert->Reset();
    }
  }
  void Select() {
    auto cursor = db->CompileStatement(kSelect)->ExecuteQuery();
    int64_t sum = 0;
    while (cursor->MoveToNext())
      sum += cursor->GetInt64(0) + static_cast<int64_t>(cursor->GetText(1).size()) +
             cursor->GetInt64(2);
    g_sink = sum;
  }
  void Close() { db.reset(); }
};

// --- the raw API ---------------------------------------------------------------

struct Raw {
  sqlite3* db = nullptr;

  bool Open(const std::string& path, const std::string& key) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr))
      return false;
    // The key has to be set before the first statement touches the file, as SQLCipher needs it to
    // read or write any page.
    if (!key.empty()) {
      // The key text the wrapper derives, so the codec does the same work.
      const std::string joined = key + util::deviceinfo::GetDeviceID();
      const std::string derived =
          util::crypto::Md5(joined.data(), static_cast<unsigned>(joined.size()));
      if (sqlite3_key(db, derived.data(), static_cast<int>(derived.size())))
        return false;
    }
    // SQLCipher derives the cipher key when pages are first used, not in sqlite3_key, so running
    // these here puts that cost into the timed open and keeps it out of the first insert.
    return sqlite3_exec(db, "PRAGMA integrity_check;", nullptr, nullptr, nullptr) == 0 &&
           sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) == 0;
  }
  void Insert(const std::vector<std::string>& names) {
    // Without an explicit transaction SQLite would commit each INSERT by itself, 100,000 commits,
    // and they would swamp the per-row cost.
    sqlite3_exec(db, "begin transaction;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int64(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call; the length is
      // passed in bytes, so it needn't look for a terminator.
      sqlite3_bind_text(insert, 2, names[i].data(), static_cast<int>(names[i].size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, i * 7);
      sqlite3_step(insert);
      // A stepped statement must be reset before it can be bound again. The old bindings survive
      // the reset, but all three are overwritten on the next turn.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "end transaction;", nullptr, nullptr, nullptr);
  }
  void Select() {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &select, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      // The text is asked for before its byte count, so the count is that of the UTF-8 form. The
      // pointer holds only until the next step, hence the copy into a string.
      const unsigned char* text = sqlite3_column_text(select, 1);
      std::string name(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(select, 1)));
      sum += sqlite3_column_int64(select, 0) + static_cast<int64_t>(name.size()) +
             sqlite3_column_int64(select, 2);
    }
    sqlite3_finalize(select);
    g_sink = sum;
  }
  void Close() {
    sqlite3_close_v2(db);
    db = nullptr;
  }
};

struct Times {
  std::vector<double> open, insert, select;
};

// Takes a copy, so sorting leaves the caller's round order alone. The list must not be empty; with
// an even count this gives the upper of the two middle values.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One round: a fresh file, opened, filled and read back.
// A scratch folder, removed with its files when this goes.
class Scratch {
 public:
  Scratch() {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      // Built anew for each base, because mkdtemp writes the chosen name over the X's in place.
      std::string pattern = std::string(base) + "/xqt-sqlite-bench.XXXXXX";
      if (mkdtemp(pattern.data())) {
        path_ = pattern;
        return;
      }
    }
  }
  ~Scratch() {
    // The error_code overload reports failure without throwing filesystem errors, which must not
    // leave a destructor.
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Contender is any type with Open, Insert, Select and Close, bound at compile time so no virtual
// call is added to the figures. Each phase restarts the clock, and Close is left untimed. When
// Open fails, no time is recorded for the round.
template <typename Contender>
bool Round(const Scratch& dir,
           const std::string& tag,
           int round,
           const std::string& key,
           const std::vector<std::string>& names,
           Times& times) {
  Contender contender;
  // Tag, key and round make the name unique, such as wbench-key3.db, so each Open starts on a new
  // file.
  const std::string path = dir.File(tag + std::to_string(round) + ".db");
  auto start = Clock::now();
  if (!contender.Open(path, key))
    return false;
  times.open.push_back(Seconds(start));
  start = Clock::now();
  contender.Insert(names);
  times.insert.push_back(Seconds(start));
  start = Clock::now();
  contender.Select();
  times.select.push_back(Seconds(start));
  contender.Close();
  return true;
}

// A median of 0.05 s over 100,000 rows is 500 ns per row.
double NsPerRow(const std::vector<double>& seconds) {
  return Median(seconds) / kRows * 1e9;
}

}  // namespace

int main() {
  Scratch dir;
  if (!dir.ok()) {
    std::fprintf(stderr, "no scratch folder\n");
    return 1;
  }
  // Built once before any timing, so making the strings counts for neither side.
  std::vector<std::string> names;
  names.reserve(kRows);
  for (int i = 0; i < kRows; ++i)
    names.push_back(Name(i));

  std::printf(
      "SQLite: %d rows (id, ~16-byte name, value) per round, median of %d rounds, "
      "SQLite %s with the SQLCipher codec, files in %s\n",
      kRows, kRounds, sqlite3_libversion(), dir.path().c_str());
  // Set by the pass with the empty key and divided by in the keyed one, so the plain pass has to
  // come first.
  double wrapper_plain_insert = 0, wrapper_plain_select = 0;
  for (const std::string key : {"", "bench-key"}) {
    Times wrapper, raw;
    for (int round = 0; round < kRounds; ++round) {
      // Taking turns, and changing who goes first, so a change of machine
      // load or a warm cache favours neither.
      const bool ok = round % 2 == 0
                          ? Round<Wrapper>(dir, "w" + key, round, key, names, wrapper) &&
                                Round<Raw>(dir, "r" + key, round, key, names, raw)
                          : Round<Raw>(dir, "r" + key, round, key, names, raw) &&
                                Round<Wrapper>(dir, "w" + key, round, key, names, wrapper);
      // Returning, rather than calling exit, lets dir's destructor remove the folder.
      if (!ok) {
        std::fprintf(stderr, "open failed\n");
        return 1;
      }
    }
    const char* label = key.empty() ? "plain" : "keyed";
    const double wi = NsPerRow(wrapper.insert), ri = NsPerRow(raw.insert);
    const double ws = NsPerRow(wrapper.select), rs = NsPerRow(raw.select);
    // Overhead is relative to raw: 550 ns against 500 ns prints +10.0%.
    std::printf("%s insert  wrapper %8.1f ns/row  raw %8.1f ns/row  overhead %+5.1f%%\n", label, wi,
                ri, (wi / ri - 1) * 100);
    std::printf("%s select  wrapper %8.1f ns/row  raw %8.1f ns/row  overhead %+5.1f%%\n", label, ws,
                rs, (ws / rs - 1) * 100);
    std::printf("%s open    wrapper %8.2f ms      raw %8.2f ms (key derivation and check)\n", label,
                Median(wrapper.open) * 1e3, Median(raw.open) * 1e3);
    if (key.empty()) {
      wrapper_plain_insert = wi;
      wrapper_plain_select = ws;
    } else {
      std::printf("encryption cost (wrapper): insert %+5.1f%%  select %+5.1f%%\n",
                  (wi / wrapper_plain_insert - 1) * 100, (ws / wrapper_plain_select - 1) * 100);
    }
  }
  return 0;
}
