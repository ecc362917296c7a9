/*
 * Converts stored zip entry names to UTF-8 and judges, from the text alone, whether names and link
 * targets stay inside a destination. The functions keep no state between calls and never look at
 * the disk. Conversion uses the same high-byte test that callers can use to choose the flag.
 */
#include "core/file/zip_names.h"

#include <iconv.h>

#include <cerrno>

namespace base::file {

std::string EntryNameToUtf8(const std::string& raw, uint32_t flag, uint32_t version_made_by) {
  if ((flag & kZipUtf8Flag) || (version_made_by >> 8) != 0)
    return raw;
  // ASCII bytes are the same in GBK and UTF-8, so such names need no converter.
  bool ascii = !NeedsUtf8Flag(raw);
  if (ascii)
    return raw;
  iconv_t converter = iconv_open("UTF-8", "GBK");
  if (converter == reinterpret_cast<iconv_t>(-1))
    return std::string();
  // A GBK character of two bytes becomes at most three UTF-8 bytes.
  std::string out(raw.size() * 2 + 4, '\0');
  char* in_at = const_cast<char*>(raw.data());
  size_t in_left = raw.size();
  char* out_at = out.data();
  size_t out_left = out.size();
  size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  if (result == static_cast<size_t>(-1) || in_left != 0)
    return std::string();
  out.resize(out.size() - out_left);
  return out;
}

bool NeedsUtf8Flag(const std::string& name) {
  // Unsigned matters: where char is signed, bytes from 0x80 up would compare as negative.
  for (unsigned char c : name) {
    if (c > 0x7f)
      return true;
  }
  return false;
}

bool SplitEntryName(const std::string& name, std::vector<std::string>* components) {
  components->clear();
  if (name.empty() || name[0] == '/' || name[0] == '\\')
    return false;
  if (name.size() >= 2 && name[1] == ':')
    return false;
  std::string part;
  // The extra step at i == size flushes the last component, which has no separator after it.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') {
      part += name[i];
      continue;
    }
    // Earlier components stay in the output on this failure: "a/../b" leaves "a".
    if (part == "..")
      return false;
    if (!part.empty() && part != ".")
      components->push_back(part);
    part.clear();
  }
  return true;
}

bool LinkTargetStaysInside(const std::string& target, size_t depth) {
  if (target.empty() || target.size() > kMaxLinkTarget || target[0] == '/' ||
      target.find('\0') != std::string::npos) {
    return false;
  }
  size_t climbed = 0;
  bool forward = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string::npos)
      end = target.size();
    std::string part = target.substr(start, end - start);
    // With depth 1, "../x" passes but "../../x" is refused at the second climb.
    if (part == "..") {
      // A ".." after a forward step may cross a link to anywhere inside,
      // and from there climb out.
      if (forward || ++climbed > depth)
        return false;
    } else if (!part.empty() && part != ".") {
      forward = true;
    }
    // After the last part this is size + 1, which ends the loop.
    start = end + 1;
  }
  return true;
}

}  // namespace base::file
