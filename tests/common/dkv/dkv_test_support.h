// Helpers of the key-value store tests: a recording fatal-error listener and
// byte-level access to a store's files.
#ifndef XQT_TESTS_COMMON_DKV_DKV_TEST_SUPPORT_H_
#define XQT_TESTS_COMMON_DKV_DKV_TEST_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/dkv/fatal_error_reporter.h"
#include "xqt/dkv/dkv.h"

namespace xqt::testing {

// Installed as the process-wide listener for its lifetime; keeps every
// report with the store it names. Any thread.
class FatalErrorRecorder : public base::dkv::DKVFatalErrorListener {
 public:
  FatalErrorRecorder() { base::dkv::DKV::SetDKVFatalErrorListener(this); }
  ~FatalErrorRecorder() override { base::dkv::DKV::SetDKVFatalErrorListener(nullptr); }

  void OnFatalError(base::dkv::DKV* store, const base::dkv::FatalError& error) override {
    std::lock_guard<std::mutex> hold(mutex_);
    messages_.push_back(error.message);
    stores_.push_back(store);
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
  }
  std::vector<base::dkv::DKV*> Stores() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stores_;
  }
  // How many messages contain `text`.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    int n = 0;
    for (const std::string& m : messages_)
      n += m.find(text) != std::string::npos;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    messages_.clear();
    stores_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<base::dkv::DKV*> stores_;
};

// A listener for the internal reporters (mappings, allocator) that keeps the
// messages it is given.
class MessageListener : public base::dkv::FatalErrorListener {
 public:
  void OnFatalError(const base::dkv::FatalError& error) override {
    messages.push_back(error.message);
  }
  std::vector<std::string> messages;
};

inline uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

inline uint16_t Le16(const std::string& bytes, size_t at) {
  uint16_t value = 0;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

// Overwrites bytes of the file at `path` at `offset`.
void PatchFile(const std::string& path, size_t offset, const std::string& bytes);
void PatchFile32(const std::string& path, size_t offset, uint32_t value);
// Cuts or extends the file to `size` bytes.
void ResizeFile(const std::string& path, uint64_t size);
uint64_t FileSizeOf(const std::string& path);

}  // namespace xqt::testing

#endif  // XQT_TESTS_COMMON_DKV_DKV_TEST_SUPPORT_H_
