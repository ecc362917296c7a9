// The zlib-backed string compressor.
#include "xqt/utils/string_compressor.h"

#include <zlib.h>

#include <climits>
#include <vector>

namespace util::stringhelp {
namespace {

// Output is collected through a chunk of this size; the result does not
// depend on it.
constexpr size_t kInflateChunk = 16 * 1024;

class StringZlibCompressor final : public StringCompressor {
 public:
  // mode 0: zlib framing, mode 1: gzip framing.
  explicit StringZlibCompressor(int mode) : mode_(mode) {
    int window_bits = mode_ == 1 ? 31 : 15;
    inflate_status_ = inflateInit2(&inflater_, window_bits);
    deflate_status_ = deflateInit2(&deflater_, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
    inflate_ready_ = inflate_status_ == Z_OK;
    deflate_ready_ = deflate_status_ == Z_OK;
  }

  ~StringZlibCompressor() override {
    if (deflate_ready_)
      deflateEnd(&deflater_);
    if (inflate_ready_)
      inflateEnd(&inflater_);
  }

  bool Compress(const char* data, size_t len, std::string* out) override {
    if (out == nullptr)
      return false;
    out->clear();
    if (!deflate_ready_ || (data == nullptr && len != 0))
      return false;
    std::vector<Bytef> chunk(compressBound(static_cast<uLong>(len + 15)));
    deflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    bool first = true;
    size_t left = len;
    do {
      uInt piece = left > UINT_MAX ? UINT_MAX : static_cast<uInt>(left);
      deflater_.avail_in = piece;
      deflater_.next_out = chunk.data();
      deflater_.avail_out = static_cast<uInt>(chunk.size());
      deflate_status_ = deflate(&deflater_, Z_SYNC_FLUSH);
      left -= piece - deflater_.avail_in;
      if (deflate_status_ == Z_BUF_ERROR && !first && left == 0) {
        // The flush completed exactly as the previous chunk filled.
        deflate_status_ = Z_OK;
        break;
      }
      if (deflate_status_ != Z_OK)
        break;
      out->append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - deflater_.avail_out);
      first = false;
    } while (left > 0 || deflater_.avail_out == 0);
    return deflate_status_ == Z_OK;
  }

  bool Decompress(const char* data, size_t len, std::string* out) override {
    if (out == nullptr)
      return false;
    out->clear();
    if (!inflate_ready_ || (data == nullptr && len != 0))
      return false;
    if (finished_)
      return true;
    std::vector<Bytef> chunk(kInflateChunk);
    inflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    bool first = true;
    size_t left = len;
    do {
      uInt piece = left > UINT_MAX ? UINT_MAX : static_cast<uInt>(left);
      inflater_.avail_in = piece;
      inflater_.next_out = chunk.data();
      inflater_.avail_out = static_cast<uInt>(chunk.size());
      inflate_status_ = inflate(&inflater_, Z_SYNC_FLUSH);
      left -= piece - inflater_.avail_in;
      size_t produced = chunk.size() - inflater_.avail_out;
      if (inflate_status_ == Z_STREAM_END) {
        out->append(reinterpret_cast<const char*>(chunk.data()), produced);
        inflate_status_ = Z_OK;
        finished_ = true;
        break;
      }
      if (inflate_status_ == Z_BUF_ERROR && !first && left == 0) {
        // Input used up exactly as the previous chunk filled: nothing held back.
        inflate_status_ = Z_OK;
        break;
      }
      if (inflate_status_ != Z_OK)
        break;
      out->append(reinterpret_cast<const char*>(chunk.data()), produced);
      first = false;
      // Go on while input remains, and also while the chunk came back full:
      // zlib may still hold output for the input it has already taken.
    } while (left > 0 || inflater_.avail_out == 0);
    return inflate_status_ == Z_OK;
  }

 private:
  int inflate_status_;
  int deflate_status_;
  z_stream inflater_{};
  z_stream deflater_{};
  int mode_;
  bool inflate_ready_ = false;
  bool deflate_ready_ = false;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<StringCompressor> CreateStringZlibCompressor() {
  return std::make_unique<StringZlibCompressor>(0);
}

std::unique_ptr<StringCompressor> CreateStringGzipCompressor() {
  return std::make_unique<StringZlibCompressor>(1);
}

}  // namespace util::stringhelp
