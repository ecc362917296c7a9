// Image types by their first bytes.
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "xqt/utils/crypto.h"
#include "xqt/utils/file_utils.h"

namespace util::file {
namespace {

// Keyed by upper-case hexadecimal text and walked in key order, so a shorter
// key that sorts first wins ("4949" before "49492A00").
const std::map<std::string, ImageFormat>& MagicTable() {
  static const std::map<std::string, ImageFormat> table = {
      {"0000010001002020", kImageFormatIcon},
      {"0000020000", kImageFormatTga},
      {"0000020001002020", kImageFormatCursor},
      {"0000100000", kImageFormatTgaRle},
      {"0A", kImageFormatPcx},
      {"424D", kImageFormatBmp},
      {"464F524D", kImageFormatIff},
      {"47484639", kImageFormatGif},
      {"47494638", kImageFormatGif},
      {"4949", kImageFormatTiff},
      {"49492A00", kImageFormatTiffII},
      {"4D4D", kImageFormatTiff},
      {"52494646", kImageFormatRiff},
      {"534841525050", kImageFormatSharpp},
      {"89504E470D0A1A0A", kImageFormatPng},
      {"FFD8FF", kImageFormatJpeg},
  };
  return table;
}

}  // namespace

// Reads the first eight bytes and matches their hexadecimal text against the table's keys as
// prefixes. Eight bytes make sixteen digits, the length of the longest keys. A file shorter than
// that, or one that cannot be read, is unknown.
ImageFormat GetImageFileType(const std::string& path) {
  std::vector<uint8_t> head(8);
  if (ReadFileContent(path, 0, head) != 8)
    return kImageFormatUnknown;
  std::string hex = util::crypto::EncodeHex(head.data(), static_cast<unsigned>(head.size()));
  // The comparison is case-sensitive and the keys use capitals, so the digits are raised first.
  for (char& c : hex)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A file starting with bytes 42 4D gives text starting "424D", which fails the keys sorted
  // before it and then matches kImageFormatBmp.
  for (const auto& [key, format] : MagicTable()) {
    if (hex.compare(0, key.size(), key) == 0)
      return format;
  }
  return kImageFormatUnknown;
}

bool IsImageFile(const std::string& path) {
  return GetImageFileType(path) != kImageFormatUnknown;
}

}  // namespace util::file
