// The two files of one store: the key file (path + ".dk") and the value file
// (path + ".dv"), opened with the same version and listener.
#ifndef XQT_COMMON_DKV_KV_FILE_PAIR_H_
#define XQT_COMMON_DKV_KV_FILE_PAIR_H_

#include <string>

#include "common/dkv/kv_memory_mapping.h"

namespace base::dkv {

// When either file's head was damaged and rewritten, the other file is kept
// aside under the same suffix too, so the damaged pair can be examined or
// restored as a whole. One thread at a time.
class KVFilePair {
 public:
  KVFilePair(const std::string& path, int version, FatalErrorListener* listener);
  // Members are destroyed in reverse order: value file first, then key file.

  KVMemoryMapping& key() { return key_; }
  KVMemoryMapping& value() { return value_; }
  // The key file's version; -1 when it has no metadata.
  int StoredVersion() const { return key_.StoredVersion(); }

 private:
  std::string suffix_;
  KVMemoryMapping key_;
  KVMemoryMapping value_;
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_KV_FILE_PAIR_H_
