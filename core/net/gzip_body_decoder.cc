#include "core/net/gzip_body_decoder.h"

#include <algorithm>
#include <climits>

namespace base::net {

namespace {

// Output is collected through a chunk of this size; the result does not
// depend on it.
constexpr size_t kOutputChunk = 16 * 1024;
// 15 window bits, plus 16: gzip framing only.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

GzipBodyDecoder::GzipBodyDecoder() {
  ready_ = inflateInit2(&stream_, kGzipWindowBits) == Z_OK;
}

GzipBodyDecoder::~GzipBodyDecoder() {
  if (ready_)
    inflateEnd(&stream_);
}

bool GzipBodyDecoder::Feed(const char* data, size_t size, std::string* out) {
  out->clear();
  if (!ready_ || failed_)
    return false;
  unsigned char chunk[kOutputChunk];
  size_t left = size;
  const unsigned char* next = reinterpret_cast<const unsigned char*>(data);
  while (left > 0) {
    if (member_ended_) {
      // Only another member may follow; its header is checked as it comes.
      if (inflateReset(&stream_) != Z_OK) {
        failed_ = true;
        return false;
      }
      member_ended_ = false;
    }
    in_member_ = true;
    const uInt piece = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
    stream_.next_in = const_cast<Bytef*>(next);
    stream_.avail_in = piece;
    int status = Z_OK;
    do {
      stream_.next_out = chunk;
      stream_.avail_out = sizeof(chunk);
      status = inflate(&stream_, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        failed_ = true;
        return false;
      }
      out->append(reinterpret_cast<const char*>(chunk), sizeof(chunk) - stream_.avail_out);
      // Z_BUF_ERROR: no progress was possible; with input left that cannot
      // happen, so only an empty input or a full chunk leads here.
    } while (status != Z_STREAM_END && (stream_.avail_in > 0 || stream_.avail_out == 0) &&
             status != Z_BUF_ERROR);
    const size_t used = piece - stream_.avail_in;
    next += used;
    left -= used;
    if (status == Z_STREAM_END) {
      in_member_ = false;
      member_ended_ = true;
    } else if (stream_.avail_in > 0) {
      failed_ = true;  // input that inflate would not take
      return false;
    }
  }
  return true;
}

}  // namespace base::net
