// Opening a key-value store from arbitrary file bytes and reading every key
// of it by every getter: no crash, no read outside the files, whatever the
// bytes. The first two input bytes say where the key file ends and the
// value file begins; both files are at most the input's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "xqt/dkv/dkv.h"
#include "xqt/log/logger.h"

namespace {

const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "xqt_dkv_fuzz_XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return std::filesystem::path(made ? made : "/tmp");
  }();
  return dir;
}

void Write(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void ReadEverything(base::dkv::DKV& store) {
  for (const std::string& key : store.Keys()) {
    store.GetType(key);
    store.GetString(key, "");
    store.GetInt64(key, 0);
    store.GetUInt64(key, 0);
    store.GetInt32(key, 0);
    store.GetUInt32(key, 0);
    store.GetBool(key, false);
    store.GetDouble(key, 0);
    store.GetFloat(key, 0);
  }
  store.GetStatistics();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    base::log::SetLogLevel(0);
    return true;
  }();
  (void)quiet;
  if (size < 2)
    return 0;
  const size_t split = std::min<size_t>(size - 2, (size_t{data[0]} << 8 | data[1]) * 4);
  const std::filesystem::path base = Dir() / "store";
  Write(base.string() + ".dk", data + 2, split);
  Write(base.string() + ".dv", data + 2 + split, size - 2 - split);
  {
    auto store = base::dkv::DKV::Create(
        base.string(), base::dkv::DKVVersionConfig::KeepOldVersionAndUseLatestVersionForNewFile());
    ReadEverything(*store);
    // Writing over damaged records must be as safe as reading them.
    for (const std::string& key : store->Keys()) {
      store->SetString(key, "x", base::dkv::kStringAuto);
      store->SetInt64(key, 1);
      store->RemoveInefficiently(key);
    }
    store->SetInt32("fresh", 1);
    ReadEverything(*store);
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(Dir(), ignored))
    std::filesystem::remove(entry.path(), ignored);
  return 0;
}
