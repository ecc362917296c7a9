// Locale-aware, case-insensitive ordering of texts through ICU's collator.
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "xqt/log/logging.h"
#include "xqt/utils/string_helpers.h"

namespace util::stringhelp {
namespace {

// A collator is not safe for concurrent use, so each thread keeps its own,
// made for the user's default locale at the thread's first comparison.
// Secondary strength: accents count, case does not.
icu::Collator* ThreadCollator() {
  thread_local std::unique_ptr<icu::Collator> collator;
  thread_local bool tried = false;
  if (!tried) {
    tried = true;
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) {
      collator.reset();
    } else {
      collator->setStrength(icu::Collator::SECONDARY);
    }
  }
  return collator.get();
}

// Case is folded before collating: some locales' tailorings (the POSIX
// locale's among them) order capitals apart from small letters even at
// secondary strength.
icu::UnicodeString ToIcu(const std::wstring& text) {
  icu::UnicodeString out = icu::UnicodeString::fromUTF32(
      reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
  out.foldCase();
  return out;
}

// Used when no collator can be made: code points compared after case
// folding, which is still a strict weak order.
bool FoldedLess(const std::wstring& lhs, const std::wstring& rhs) {
  size_t count = std::min(lhs.size(), rhs.size());
  for (size_t i = 0; i < count; ++i) {
    UChar32 a = u_foldCase(static_cast<UChar32>(lhs[i]), U_FOLD_CASE_DEFAULT);
    UChar32 b = u_foldCase(static_cast<UChar32>(rhs[i]), U_FOLD_CASE_DEFAULT);
    if (a != b)
      return a < b;
  }
  return lhs.size() < rhs.size();
}

}  // namespace

bool CompareLocalizedString(const std::string& lhs, const std::string& rhs) {
  try {
    std::wstring left = StringToWString(lhs);
    std::wstring right = StringToWString(rhs);
    icu::Collator* collator = ThreadCollator();
    if (collator == nullptr)
      return FoldedLess(left, right);
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = collator->compare(ToIcu(left), ToIcu(right), status);
    if (U_FAILURE(status))
      return FoldedLess(left, right);
    return result == UCOL_LESS;
  } catch (const std::exception& e) {
    XQT_LOG(3) << "exception: what = " << e.what();
    XQT_LOG(3) << "lhs = " << lhs << ", rhs = " << rhs;
    return false;
  }
}

}  // namespace util::stringhelp
