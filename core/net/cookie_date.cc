/*
 * Turns the text of a cookie expiry date into seconds since 1970. ParseCookieDate first cuts the
 * text into tokens at delimiters, then offers each token to the time, day, month and year readers
 * in that order; the first token to fit a part fills it, and tokens that fit nothing, such as
 * weekday names, are passed over. Only when all four parts are found and in range does it write
 * the result, so a failed parse leaves the caller's value untouched.
 */
#include "core/net/cookie_date.h"

#include <cctype>
#include <vector>

namespace base::net {

namespace {

bool IsDelimiter(unsigned char c) {
  // The colon (0x3A) falls between two ranges on purpose of the time reader: 08:49:37 stays one
  // token, while the hyphens of 06-Nov-94 split it in three.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads min..max digits at `at`; the digits must be followed by the end or
// a non-digit.
bool ReadNumber(const std::string& token, size_t& at, size_t min, size_t max, int* value) {
  size_t start = at;
  int number = 0;
  while (at < token.size() && IsDigit(token[at]) && at - start < max) {
    number = number * 10 + (token[at] - '0');
    ++at;
  }
  // A number longer than max is refused, not cut short: 1994 read with max 2 stops after 19, sees
  // another digit and fails, which leaves it for the year.
  if (at - start < min || (at < token.size() && IsDigit(token[at])))
    return false;
  *value = number;
  return true;
}

bool ReadTime(const std::string& token, int* hour, int* minute, int* second) {
  size_t at = 0;
  // The bounds test must come before token[at++], which also steps past the colon. A failed read
  // may already have written hour or minute; a later token that reads whole overwrites them.
  if (!ReadNumber(token, at, 1, 2, hour) || at >= token.size() || token[at++] != ':')
    return false;
  if (!ReadNumber(token, at, 1, 2, minute) || at >= token.size() || token[at++] != ':')
    return false;
  return ReadNumber(token, at, 1, 2, second);
}

bool ReadMonth(const std::string& token, int* month) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3)
    return false;
  std::string prefix;
  for (size_t i = 0; i < 3; ++i)
    prefix += static_cast<char>(std::tolower(static_cast<unsigned char>(token[i])));
  for (int i = 0; i < 12; ++i) {
    if (prefix == kMonths[i]) {
      *month = i + 1;
      return true;
    }
  }
  return false;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so a leap day comes last. For 1970-01-01 the year becomes 1969,
  // era 4, year_of_era 369, day_of_year 306 and day_of_era 135080; 4 * 146097 + 135080 - 719468 is
  // 0.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseCookieDate(const std::string& text, int64_t* seconds) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (IsDelimiter(static_cast<unsigned char>(c))) {
      if (!current.empty())
        tokens.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next token.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty())
    tokens.push_back(std::move(current));

  bool found_time = false, found_day = false, found_month = false, found_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  for (const std::string& token : tokens) {
    size_t day_at = 0;
    size_t year_at = 0;
    // The order matters: a one- or two-digit number is taken as the day first, and only a later
    // one can be the year, so 06-Nov-94 gives day 6 and year 94.
    if (!found_time && ReadTime(token, &hour, &minute, &second)) {
      found_time = true;
    } else if (!found_day && ReadNumber(token, day_at, 1, 2, &day)) {
      found_day = true;
    } else if (!found_month && ReadMonth(token, &month)) {
      found_month = true;
    } else if (!found_year && ReadNumber(token, year_at, 2, 4, &year)) {
      found_year = true;
    }
  }
  if (!found_time || !found_day || !found_month || !found_year)
    return false;
  // Goes by value, not by digits written: 94 becomes 1994, 37 becomes 2037, and 0070 becomes 1970.
  if (year >= 70 && year <= 99)
    year += 1900;
  else if (year >= 0 && year <= 69)
    year += 2000;
  // The year must be widened by now, since the length of February depends on it. The month is
  // already 1 to 12, as DaysInMonth needs for its index.
  if (year < 1601 || hour > 23 || minute > 59 || second > 59 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

}  // namespace base::net
