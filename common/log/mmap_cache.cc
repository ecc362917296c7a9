#include "common/log/mmap_cache.h"

#include <algorithm>
#include <cstring>

#include "xqt/utils/data_stream.h"

namespace base::log {

MMapCache::MMapCache(std::unique_ptr<mmap_file::MemoryMapping> mapping)
    : mapping_(std::move(mapping)) {
  if (Size() < kHeaderSize)
    return;
  if (Version() != kVersion || !UsedLengthFits(UsedLength()))
    Clear();
  else
    used_ = static_cast<size_t>(UsedLength());
}

MMapCache::~MMapCache() = default;

unsigned int MMapCache::Size() const {
  return mapping_ ? mapping_->Size() : 0;
}

char* MMapCache::View() const {
  return mapping_ ? static_cast<char*>(mapping_->Data()) : nullptr;
}

bool MMapCache::UsedLengthFits(int64_t used) const {
  // 64-bit, so a huge or negative stored value cannot wrap into range.
  return used >= 0 && used <= static_cast<int64_t>(Size()) - static_cast<int64_t>(kHeaderSize);
}

uint16_t MMapCache::Version() const {
  if (!View() || Size() < kHeaderSize)
    return 0;
  auto stream = util::datastream::CreateDataStream();
  stream->WriteBytes(View(), 2);
  return stream->ReadUint16();
}

void MMapCache::SetVersion(uint16_t version) {
  if (!View() || Size() < kHeaderSize)
    return;
  auto stream = util::datastream::CreateDataStream();
  stream->WriteUint16(version);
  auto bytes = stream->GetBuffer();
  std::memcpy(View(), bytes->data(), bytes->size());
}

int32_t MMapCache::UsedLength() const {
  if (!View() || Size() < kHeaderSize)
    return 0;
  auto stream = util::datastream::CreateDataStream();
  stream->WriteBytes(View() + 2, 4);
  return stream->ReadInt32();
}

void MMapCache::SetUsedLength(int32_t used) {
  if (!View() || Size() < kHeaderSize)
    return;
  // Written on every line, so without the stream's allocations; the bytes
  // are the stream's little-endian layout.
  auto bits = static_cast<uint32_t>(used);
  char* field = View() + 2;
  for (int i = 0; i < 4; ++i)
    field[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  used_ = UsedLengthFits(used) ? static_cast<size_t>(used) : 0;
}

size_t MMapCache::Append(const std::string& line) {
  if (!View() || Size() <= kHeaderSize)
    return 0;
  size_t used = used_;
  int64_t room = static_cast<int64_t>(Size()) - kHeaderSize - 1 - static_cast<int64_t>(used);
  if (room <= 0)
    return 0;
  size_t n = std::min(static_cast<size_t>(room), line.size());
  std::memcpy(View() + kHeaderSize + used, line.data(), n);
  SetUsedLength(static_cast<int32_t>(used + n));
  return n;
}

const char* MMapCache::ContentData() const {
  return View() ? View() + kHeaderSize : nullptr;
}

size_t MMapCache::ContentSize() const {
  return used_;
}

void MMapCache::Clear() {
  SetVersion(kVersion);
  SetUsedLength(0);
}

void MMapCache::DropFront(size_t n) {
  if (n >= used_) {
    Clear();
    return;
  }
  std::memmove(View() + kHeaderSize, View() + kHeaderSize + n, used_ - n);
  SetUsedLength(static_cast<int32_t>(used_ - n));
}

void MMapCache::Close() {
  if (mapping_)
    mapping_->Close();
  used_ = 0;
}

}  // namespace base::log
