// The key-value store beside MMKV (its C++ core, single-process mode), LMDB
// (MDB_WRITEMAP | MDB_NOSYNC, one write per transaction) and SQLite (WAL,
// synchronous=OFF, prepared statements), in the same run on the same
// machine, with 100,000 keys: set of a new key and in place, get, get of a
// missing key, for values of 8 B, 256 B and 4 KiB, and the bytes each
// leaves on disk; then opening a store of 100,000 keys. Ours runs at log
// level 4 and at the default level 7. Every value is copied out into a
// std::string by every contender; the key texts are made before the clock
// starts, and the in-place sets and the gets take the keys in two different
// random orders.
//
// MMKV's rows are there when the build could fetch its core
// (scripts/fetch-mmkv.sh); the bench says so when it is not.
//
//   xqt_bench_dkv [directory]   (default /tmp; the files are removed)
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "xqt/dkv/dkv.h"
#include "xqt/log/logger.h"

#if defined(XQT_BENCH_HAVE_MMKV)
#include "MMKV.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKeys = 100000;
constexpr int kOpenKeys = 100000;

std::string Key(int i) {
  char text[32];
  std::snprintf(text, sizeof(text), "key:%08d", i);
  return text;
}

uint64_t FileSize(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Every file under a folder.
uint64_t FolderSize(const std::string& dir) {
  uint64_t total = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.is_regular_file(error))
      total += FileSize(entry.path().string());
  }
  return total;
}

// The contract each contender fulfils.
class Contender {
 public:
  virtual ~Contender() = default;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void Set(const std::string& key, const std::string& value) = 0;
  virtual bool Get(const std::string& key, std::string* value) = 0;
  virtual uint64_t Bytes() = 0;
  // The length of the value Set is given so that n bytes are stored; Get
  // gives back that many.
  virtual size_t Stored(size_t n) { return n; }
};

class Ours : public Contender {
 public:
  explicit Ours(const std::string& dir) : path_(dir + "/store") {
    std::filesystem::create_directories(dir);
  }
  void Open() override {
    store_ =
        base::dkv::DKV::Create(path_, base::dkv::DKVVersionConfig::ClearIncompatibleVersionData(2));
  }
  void Close() override { store_.reset(); }
  void Set(const std::string& key, const std::string& value) override {
    // The string and the zero that ends it: as many bytes as the peers store.
    store_->SetString(key, value, base::dkv::kStringAuto);
  }
  bool Get(const std::string& key, std::string* value) override {
    std::string found = store_->GetString(key, missing_);
    if (found.size() == missing_.size() && found == missing_)
      return false;
    *value = std::move(found);
    return true;
  }
  size_t Stored(size_t n) override { return n - 1; }
  uint64_t Bytes() override {
    return FileSize(base::dkv::DKV::GetKeyFilePath(path_)) +
           FileSize(base::dkv::DKV::GetValueFilePath(path_));
  }

 private:
  std::string path_;
  std::string missing_ = "\x01missing";
  std::unique_ptr<base::dkv::DKV> store_;
};

#if defined(XQT_BENCH_HAVE_MMKV)
// One MMKV instance per folder; MMKV is set up once for the whole run.
class Mmkv : public Contender {
 public:
  explicit Mmkv(std::string dir) : dir_(std::move(dir)) {}
  void Open() override {
    std::filesystem::create_directories(dir_);
    kv_ = MMKV::mmkvWithID("store", MMKV_SINGLE_PROCESS, nullptr, &dir_);
    if (!kv_)
      std::abort();
  }
  void Close() override {
    kv_->close();
    kv_ = nullptr;
  }
  void Set(const std::string& key, const std::string& value) override { kv_->set(value, key); }
  bool Get(const std::string& key, std::string* value) override {
    return kv_->getString(key, *value);
  }
  // Its data file and the checksum file beside it.
  uint64_t Bytes() override { return FolderSize(dir_); }

 private:
  std::string dir_;
  MMKV* kv_ = nullptr;
};
#endif

class Lmdb : public Contender {
 public:
  explicit Lmdb(std::string dir) : dir_(std::move(dir)) {}
  void Open() override {
    std::filesystem::create_directories(dir_);
    mdb_env_create(&env_);
    mdb_env_set_mapsize(env_, size_t{1} << 30);
    if (mdb_env_open(env_, dir_.c_str(), MDB_WRITEMAP | MDB_NOSYNC, 0644) != 0)
      std::abort();
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    mdb_dbi_open(txn, nullptr, 0, &dbi_);
    mdb_txn_commit(txn);
    mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_);
    mdb_txn_reset(read_);
  }
  void Close() override {
    MDB_envinfo info;
    MDB_stat stat;
    mdb_env_info(env_, &info);
    mdb_env_stat(env_, &stat);
    used_ = (static_cast<uint64_t>(info.me_last_pgno) + 1) * stat.ms_psize;
    mdb_txn_abort(read_);
    mdb_env_close(env_);
  }
  void Set(const std::string& key, const std::string& value) override {
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{value.size(), const_cast<char*>(value.data())};
    mdb_put(txn, dbi_, &k, &v, 0);
    mdb_txn_commit(txn);
  }
  bool Get(const std::string& key, std::string* value) override {
    mdb_txn_renew(read_);
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v;
    const bool found = mdb_get(read_, dbi_, &k, &v) == 0;
    if (found)
      value->assign(static_cast<const char*>(v.mv_data), v.mv_size);
    mdb_txn_reset(read_);
    return found;
  }
  // The pages in use: with MDB_WRITEMAP the file is as long as the map.
  uint64_t Bytes() override { return used_; }

 private:
  std::string dir_;
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_txn* read_ = nullptr;
  uint64_t used_ = 0;
};

class Sqlite : public Contender {
 public:
  explicit Sqlite(const std::string& dir) : path_(dir + "/kv.db") {
    std::filesystem::create_directories(dir);
  }
  void Open() override {
    sqlite3_open(path_.c_str(), &db_);
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                 "CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv (k, v) VALUES (?, ?)", -1, &put_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT v FROM kv WHERE k = ?", -1, &get_, nullptr);
  }
  void Close() override {
    sqlite3_finalize(put_);
    sqlite3_finalize(get_);
    sqlite3_close(db_);
  }
  void Set(const std::string& key, const std::string& value) override {
    sqlite3_bind_text(put_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(put_, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    sqlite3_step(put_);
    sqlite3_reset(put_);
  }
  bool Get(const std::string& key, std::string* value) override {
    sqlite3_bind_text(get_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(get_) == SQLITE_ROW;
    if (found)
      value->assign(static_cast<const char*>(sqlite3_column_blob(get_, 0)),
                    static_cast<size_t>(sqlite3_column_bytes(get_, 0)));
    sqlite3_reset(get_);
    return found;
  }
  uint64_t Bytes() override { return FileSize(path_) + FileSize(path_ + "-wal"); }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
};

double NanosPerOp(int ops, const std::function<void()>& run) {
  auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / ops;
}

struct Row {
  double set_new, set_in_place, get, get_missing;
  uint64_t bytes;
};

// The key texts of every measure, made once: the clock measures the stores.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all;
    all.reserve(2 * kKeys);
    for (int i = 0; i < 2 * kKeys; ++i)
      all.push_back(Key(i));
    return all;
  }();
  return keys;
}

// The present keys in a random order, then the missing ones in another;
// laid out in the order they are used, so that reading a key text costs no
// contender a cache miss of the bench's own. The in-place sets and the gets
// take different orders: a store that appends every write would otherwise
// read its values back in the order it wrote them, one stream through
// memory.
std::vector<std::string> Shuffled(unsigned seed) {
  std::vector<std::string> present(Keys().begin(), Keys().begin() + kKeys);
  std::vector<std::string> missing(Keys().begin() + kKeys, Keys().end());
  std::mt19937 random(seed);
  std::shuffle(present.begin(), present.end(), random);
  std::shuffle(missing.begin(), missing.end(), random);
  present.insert(present.end(), missing.begin(), missing.end());
  return present;
}

const std::vector<std::string>& SetOrder() {
  static const std::vector<std::string> order = Shuffled(7);
  return order;
}

const std::vector<std::string>& GetOrder() {
  static const std::vector<std::string> order = Shuffled(8);
  return order;
}

Row Measure(Contender& c, size_t value_size) {
  Row row{};
  const std::vector<std::string>& keys = Keys();
  const std::vector<std::string>& set_order = SetOrder();
  const std::vector<std::string>& get_order = GetOrder();
  const std::string value(c.Stored(value_size), 'v');
  const std::string other(c.Stored(value_size), 'w');
  c.Open();
  row.set_new = NanosPerOp(kKeys, [&] {
    for (int i = 0; i < kKeys; ++i)
      c.Set(keys[i], value);
  });
  row.set_in_place = NanosPerOp(kKeys, [&] {
    for (int i = 0; i < kKeys; ++i)
      c.Set(set_order[i], other);
  });
  size_t found = 0;
  std::string out;
  row.get = NanosPerOp(kKeys, [&] {
    for (int i = 0; i < kKeys; ++i)
      found += c.Get(get_order[i], &out);
  });
  row.get_missing = NanosPerOp(kKeys, [&] {
    for (int i = kKeys; i < 2 * kKeys; ++i)
      found += c.Get(get_order[i], &out);
  });
  if (found != static_cast<size_t>(kKeys) || out != other)
    std::fprintf(stderr, "wrong answers\n");
  c.Close();
  row.bytes = c.Bytes();
  return row;
}

double MeasureOpen(Contender& c) {
  const std::vector<std::string>& keys = Keys();
  std::string value(c.Stored(8), 'v');
  c.Open();
  for (int i = 0; i < kOpenKeys; ++i)
    c.Set(keys[i], value);
  c.Close();
  std::string out;
  double ns = NanosPerOp(1, [&] {
    c.Open();
    c.Get(keys[kOpenKeys / 2], &out);
  });
  c.Close();
  return ns / 1e6;
}

// The contenders of one measure, each on a fresh folder that goes once its
// row is taken.
class Field {
 public:
  explicit Field(std::string root) : root_(std::move(root)) {}

  template <typename Run>
  void Each(const Run& run) {
    base::log::SetLogLevel(4);
    {
      Ours ours(Fresh("ours"));
      run("ours", ours);
    }
    base::log::SetLogLevel(7);
    {
      Ours ours(Fresh("ours"));
      run("ours L7", ours);
    }
    base::log::SetLogLevel(4);
#if defined(XQT_BENCH_HAVE_MMKV)
    {
      Mmkv mmkv(Fresh("mmkv"));
      run("mmkv", mmkv);
    }
#endif
    {
      Lmdb lmdb(Fresh("lmdb"));
      run("lmdb", lmdb);
    }
    {
      Sqlite sqlite(Fresh("sqlite"));
      run("sqlite", sqlite);
    }
    Drop();
  }

 private:
  std::string Fresh(const char* name) {
    Drop();
    last_ = root_ + "/" + name + std::to_string(run_++);
    return last_;
  }
  void Drop() {
    if (!last_.empty())
      std::filesystem::remove_all(last_);
    last_.clear();
  }

  std::string root_;
  std::string last_;
  int run_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string root =
      (argc > 1 ? std::string(argv[1]) : std::string("/tmp")) + "/xqt_bench_dkv";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
#if defined(XQT_BENCH_HAVE_MMKV)
  MMKV::initializeMMKV(root, MMKVLogNone);
#else
  std::printf(
      "(no MMKV rows: its core was not fetched when this bench was built; "
      "see scripts/fetch-mmkv.sh)\n");
#endif
  Field field(root);
  std::printf("%d keys\n", kKeys);
  std::printf("%-10s %6s %10s %10s %10s %10s %12s   (ns per op)\n", "store", "value", "set new",
              "set same", "get", "get none", "file bytes");
  for (size_t size : {size_t{8}, size_t{256}, size_t{4096}}) {
    field.Each([&](const char* name, Contender& c) {
      const Row r = Measure(c, size);
      std::printf("%-10s %6zu %10.0f %10.0f %10.0f %10.0f %12llu\n", name, size, r.set_new,
                  r.set_in_place, r.get, r.get_missing, static_cast<unsigned long long>(r.bytes));
      std::fflush(stdout);
    });
  }
  std::printf("\nopen a store of %d keys (ms, then one get)\n", kOpenKeys);
  field.Each([&](const char* name, Contender& c) {
    const double ms = MeasureOpen(c);
    std::printf("%-10s %10.2f  %llu bytes\n", name, ms, static_cast<unsigned long long>(c.Bytes()));
    std::fflush(stdout);
  });
#if defined(XQT_BENCH_HAVE_MMKV)
  MMKV::onExit();
#endif
  std::filesystem::remove_all(root);
  return 0;
}
