/*
 * Stores log text in a mapped file behind a small header, so the text can be picked up again by a
 * later run. The constructor adopts the stored length when the header is valid; from then on used_
 * mirrors it, and appending and dropping go by used_ instead of reading the header back. Reads and
 * writes of the view run through Guarded, whose first failure empties the cache and makes later
 * guarded accesses fail at once.
 */
#include "common/log/mmap_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/mapped_access_guard.h"
#include "xqt/utils/data_stream.h"

namespace base::log {

// A missing mapping, or one too small for the header, leaves used_ at 0. Otherwise a 4096-byte
// file may claim up to 4090 bytes of text; with a larger claim it is cleared.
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

template <typename Access>
bool MMapCache::Guarded(Access&& access) const {
  if (broken_ || !View())
    return false;
  if (xqt::platform::RunMappedAccess(View(), Size(), access))
    return true;
  broken_ = true;
  used_ = 0;
  return false;
}

bool MMapCache::UsedLengthFits(int64_t used) const {
  // 64-bit, so a huge or negative stored value cannot wrap into range.
  return used >= 0 && used <= static_cast<int64_t>(Size()) - static_cast<int64_t>(kHeaderSize);
}

// The header bytes are copied out of (or into) the view under the guard;
// the stream works on the copy.

uint16_t MMapCache::Version() const {
  char field[2];
  if (!View() || Size() < kHeaderSize || !Guarded([&] { std::memcpy(field, View(), 2); }))
    return 0;
  auto stream = util::datastream::CreateDataStream();
  stream->WriteBytes(field, 2);
  return stream->ReadUint16();
}

void MMapCache::SetVersion(uint16_t version) {
  if (!View() || Size() < kHeaderSize)
    return;
  auto stream = util::datastream::CreateDataStream();
  stream->WriteUint16(version);
  auto bytes = stream->GetBuffer();
  const auto* data = bytes->data();
  size_t size = bytes->size();
  Guarded([&] { std::memcpy(View(), data, size); });
}

int32_t MMapCache::UsedLength() const {
  char field[4];
  if (!View() || Size() < kHeaderSize || !Guarded([&] { std::memcpy(field, View() + 2, 4); }))
    return 0;
  auto stream = util::datastream::CreateDataStream();
  stream->WriteBytes(field, 4);
  return stream->ReadInt32();
}

void MMapCache::SetUsedLength(int32_t used) {
  if (!View() || Size() < kHeaderSize)
    return;
  // Written on every line, so without the stream's allocations; the bytes
  // are the stream's little-endian layout.
  auto bits = static_cast<uint32_t>(used);
  char bytes[4];
  // Lowest byte first: 300 is 0x12C and is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  char* field = View() + 2;
  if (Guarded([&] { std::memcpy(field, bytes, 4); }))
    used_ = UsedLengthFits(used) ? static_cast<size_t>(used) : 0;
}

size_t MMapCache::Append(const std::string& line) {
  if (!View() || Size() <= kHeaderSize)
    return 0;
  size_t used = used_;
  // Signed, so a full cache gives a negative room instead of wrapping. With Size() 100 and used 90
  // the room is 3, and a 10-byte line is cut to its first 3 bytes.
  int64_t room = static_cast<int64_t>(Size()) - kHeaderSize - 1 - static_cast<int64_t>(used);
  if (room <= 0)
    return 0;
  size_t n = std::min(static_cast<size_t>(room), line.size());
  char* to = View() + kHeaderSize + used;
  const char* from = line.data();
  if (!Guarded([&] { std::memcpy(to, from, n); }))
    return 0;
  // The length follows the text, so a crash between the two leaves the old length and the partly
  // counted line is ignored.
  SetUsedLength(static_cast<int32_t>(used + n));
  return broken_ ? 0 : n;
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
  // An empty, closed or broken cache has used_ 0 and ends here, so the code below has text to
  // move.
  if (n >= used_) {
    Clear();
    return;
  }
  char* text = View() + kHeaderSize;
  size_t rest = used_ - n;
  // The ranges can overlap: dropping 3 of 10 bytes moves 7 bytes down by 3, which memcpy may not
  // do.
  if (!Guarded([&] { std::memmove(text, text + n, rest); }))
    return;
  SetUsedLength(static_cast<int32_t>(rest));
}

void MMapCache::Close() {
  if (mapping_)
    mapping_->Close();
  used_ = 0;
}

}  // namespace base::log
