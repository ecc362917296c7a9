// The streaming decompressor under random slicing. The first bytes choose
// the framing and slice sizes; the rest is (1) fed raw to an inflater, which
// must fail or succeed without fault, and (2) compressed in random pieces and
// inflated in other random pieces, which must give the bytes back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "xqt/utils/string_compressor.h"

namespace {

using util::stringhelp::StringCompressor;

// Slice lengths from 1 to 64 drawn from a small generator seeded by the input.
class Slicer {
 public:
  explicit Slicer(uint32_t seed) : state_(seed | 1) {}
  size_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % 64;
  }

 private:
  uint32_t state_;
};

std::unique_ptr<StringCompressor> Make(bool gzip) {
  return gzip ? util::stringhelp::CreateStringGzipCompressor()
              : util::stringhelp::CreateStringZlibCompressor();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5)
    return 0;
  const bool gzip = data[0] & 1;
  Slicer slicer(static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24);
  const std::string body(reinterpret_cast<const char*>(data + 5), size - 5);

  // Raw input: a failure ends the stream for this object.
  auto raw = Make(gzip);
  std::string out;
  for (size_t at = 0; at < body.size();) {
    size_t piece = std::min(slicer.Next(), body.size() - at);
    if (!raw->Decompress(body.data() + at, piece, &out))
      break;
    at += piece;
  }

  // Round trip through random pieces on both sides.
  auto sender = Make(gzip);
  std::string wire;
  for (size_t at = 0; at < body.size();) {
    size_t piece = std::min(slicer.Next() * 4, body.size() - at);
    if (!sender->Compress(body.data() + at, piece, &out))
      std::abort();
    wire += out;
    at += piece;
  }
  auto receiver = Make(gzip);
  std::string plain;
  for (size_t at = 0; at < wire.size();) {
    size_t piece = std::min(slicer.Next(), wire.size() - at);
    if (!receiver->Decompress(wire.data() + at, piece, &out))
      std::abort();
    plain += out;
    at += piece;
  }
  if (plain != body)
    std::abort();
  return 0;
}
