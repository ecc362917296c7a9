// gzip bodies made for the tests.
#ifndef XQT_TESTS_SUPPORT_GZIP_H_
#define XQT_TESTS_SUPPORT_GZIP_H_

#include <zlib.h>

#include <string>
#include <vector>

namespace xqt::testing {

// One whole gzip member of each text, in a row (RFC 1952 allows several).
inline std::string GzipMembers(const std::vector<std::string>& plains) {
  std::string all;
  for (const std::string& plain : plains) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return std::string();
    std::string out(deflateBound(&stream, plain.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
      return std::string();
    all += out;
  }
  return all;
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_GZIP_H_
