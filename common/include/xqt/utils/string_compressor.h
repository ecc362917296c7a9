// Streaming deflate and inflate of byte texts.
#ifndef XQT_UTILS_STRING_COMPRESSOR_H_
#define XQT_UTILS_STRING_COMPRESSOR_H_

#include <cstddef>
#include <memory>
#include <string>

#include "xqt/export.h"

namespace util::stringhelp {

// Keeps one deflate stream and one inflate stream alive for the object's
// whole life, so a long-lived connection can be compressed piece by piece:
// every Compress call ends on a sync-flush boundary (the peer can decode all
// that was sent so far) and carries the dictionary over to the next call;
// everything given to Decompress must be one continuous compressed stream,
// cut anywhere. The two directions are independent. There is no reset.
//
// Both calls empty `out` first and return false on any compression-library
// error (`out` then holds what came out before it); a call that has nothing
// to do at all is such an error. Once the end of a compressed stream has
// been seen, Decompress yields nothing further and returns true.
//
// An object is used by one thread at a time.
class XQT_EXPORT StringCompressor {
 public:
  virtual ~StringCompressor() = default;

  bool Compress(const std::string& in, std::string* out) {
    return Compress(in.data(), in.size(), out);
  }
  virtual bool Compress(const char* data, size_t len, std::string* out) = 0;

  bool Decompress(const std::string& in, std::string* out) {
    return Decompress(in.data(), in.size(), out);
  }
  virtual bool Decompress(const char* data, size_t len, std::string* out) = 0;
};

// zlib framing (header and Adler-32 trailer); used by XMPP stream compression.
XQT_EXPORT std::unique_ptr<StringCompressor> CreateStringZlibCompressor();

// gzip framing; its inflater accepts only gzip members (HTTP bodies).
XQT_EXPORT std::unique_ptr<StringCompressor> CreateStringGzipCompressor();

}  // namespace util::stringhelp

#endif  // XQT_UTILS_STRING_COMPRESSOR_H_
