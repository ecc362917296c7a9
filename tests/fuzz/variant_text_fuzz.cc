// The Variant text form over random trees: printing never crashes, is the
// same twice and for a copy, masks every text under a listed key, and leaves
// listed entries out entirely when asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "xqt/variant/variant.h"
#include "xqt/variant/variant_to_string.h"

namespace {

using base::variant::Variant;
using base::variant::VariantType;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  uint8_t Byte() { return empty() ? 0 : data_[position_++]; }
  // Letters and digits only, so no text can look like the form's own
  // punctuation.
  std::string Word() {
    std::string word;
    for (size_t length = Byte() % 16; length > 0; --length)
      word.push_back("abcdefghijklmnopqrstuvwxyzTOKENPASWD0123456789_"[Byte() % 47]);
    return word;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

const char* const kKeys[] = {"token", "Password", "passwd", "auth_token",
                             "user",  "id",       "list",   "x"};

Variant Build(Reader& in, int depth, int& budget) {
  if (--budget <= 0 || in.empty())
    return Variant();
  uint8_t kind = in.Byte() % (depth >= 6 ? 9 : 11);
  switch (kind) {
    case 0:
      return Variant();
    case 1:
      return Variant(in.Byte() % 2 == 0);
    case 2:
    case 3:
      return Variant(in.Word());
    case 4:
      return Variant(static_cast<long long>(in.Byte()) - 128);
    case 5:
      return Variant(static_cast<double>(in.Byte()) / 7.0);
    case 6:
      return Variant(static_cast<VariantType>(in.Byte() % 13));
    case 7:
      return Variant(std::wstring(in.Byte() % 4, L'w'));
    case 8:
      return Variant(static_cast<const void*>(nullptr));
    case 9: {
      Variant array(VariantType::Array);
      for (int n = in.Byte() % 5; n > 0; --n)
        array.Add(Build(in, depth + 1, budget));
      return array;
    }
    default: {
      Variant map(VariantType::Map);
      for (int n = in.Byte() % 5; n > 0; --n)
        map[kKeys[in.Byte() % 8]] = Build(in, depth + 1, budget);
      return map;
    }
  }
}

std::string Body(const std::string& text) {
  size_t end = text.find("]:");
  if (end == std::string::npos)
    std::abort();
  return text.substr(end + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  int budget = 200;
  Variant tree = Build(in, 0, budget);
  std::set<std::string> listed;
  for (const char* key : kKeys) {
    if (in.Byte() % 2)
      listed.insert(key);
  }

  const std::string plain = base::variant::VariantToString(&tree);
  if (plain != base::variant::VariantToString(&tree))
    std::abort();
  Variant copy = tree;
  if (!(copy == tree) || Body(base::variant::VariantToString(&copy)) != Body(plain))
    std::abort();

  const std::string masked = base::variant::VariantToStringWithout(&tree, listed, false);
  const std::string left_out = base::variant::VariantToStringWithout(&tree, listed, true);
  for (const std::string& key : listed) {
    // A listed key's texts are all stars: its line never holds a letter in
    // quotes right after the key.
    const std::string entry = "'" + key + "': \"";
    for (size_t at = masked.find(entry); at != std::string::npos; at = masked.find(entry, at + 1)) {
      char first = masked[at + entry.size()];
      if (first != '*' && first != '"')
        std::abort();
    }
    if (left_out.find("'" + key + "': ") != std::string::npos)
      std::abort();
  }
  return 0;
}
