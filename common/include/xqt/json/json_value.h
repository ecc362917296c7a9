// JSON values over jansson.
#ifndef XQT_JSON_JSON_VALUE_H_
#define XQT_JSON_JSON_VALUE_H_

#include <string>

#include "xqt/export.h"

typedef struct json_t json_t;

namespace base::json {

// Numbered as jansson's value kinds. kNone is this library's own: the kind of
// a handle that holds no value (after a failed parse or a refused input).
enum class JsonType : int {
  kObject = 0,
  kArray = 1,
  kString = 2,
  kInteger = 3,
  kReal = 4,
  kTrue = 5,
  kFalse = 6,
  kNull = 7,
  kNone = 8,
};

// JsonValue is a handle that owns one reference to a jansson value. Copies
// share the value (nothing is deep-copied), so building through a handle
// returned by operator[] changes the container it came from. A handle
// normally holds a value (JSON null by default); it holds none only after a
// failed parse or when jansson refused a constructor's input, and then every
// type test is false, conversions give 0 or the empty text and building is
// refused.
//
// No conversion between kinds is ever made: AsReal of an integer is 0.0.
//
// jansson's reference counts are not guarded here: handles that share a
// value, directly or through containers, are used by one thread at a time.
class XQT_EXPORT JsonValue {
 public:
  enum Result { kSuccess = 0, kFailure = 1 };

  // Iterates the members of an object in jansson's member order; an empty
  // range for any other kind.
  class XQT_EXPORT iterator {
   public:
    iterator(json_t* object, void* iter);
    iterator(const iterator&) = default;
    iterator& operator=(const iterator&) = default;

    iterator& operator++();
    bool operator!=(const iterator& other) const { return iter_ != other.iter_; }
    bool operator==(const iterator& other) const { return iter_ == other.iter_; }
    const char* first() const;
    JsonValue second() const;

   private:
    json_t* object_;  // not counted: the handle that made the iterator keeps it
    void* iter_;
  };

  JsonValue();
  JsonValue(bool flag);
  JsonValue(int number);
  JsonValue(long number);
  JsonValue(long long number);
  JsonValue(double number);
  // A null pointer or text that is not UTF-8 gives a handle holding nothing.
  JsonValue(const char* text);
  JsonValue(const std::string& text);
  // kObject and kArray give a new empty container; every other kind logs
  // "unexpected jansson type" and gives JSON null.
  explicit JsonValue(JsonType type);
  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  ~JsonValue();

  // Holds JSON null again.
  void Reset();

  // The array element, or JSON null out of range or on a non-array.
  JsonValue operator[](unsigned index) const;
  JsonValue operator[](int index) const;
  // The object member, or JSON null when absent or on a non-object.
  JsonValue operator[](const char* key) const;
  JsonValue operator[](const std::string& key) const;
  bool Contain(const std::string& key) const;
  // The element count of an array; 0 for every other kind.
  unsigned Size() const;

  iterator begin() const;
  iterator end() const;

  bool IsObject() const;
  bool IsArray() const;
  bool IsString() const;
  bool IsInteger() const;
  bool IsReal() const;
  bool IsNumber() const;
  bool IsTrue() const;
  bool IsFalse() const;
  bool IsBoolean() const;
  bool IsNull() const;
  // kNone for a handle holding nothing.
  JsonType type() const;

  long long AsInteger() const;
  double AsReal() const;
  std::string AsString() const;
  bool AsBoolean() const;
  operator double() const { return AsReal(); }
  operator long long() const { return AsInteger(); }
  operator bool() const { return AsBoolean(); }

  // Sets the member `key` to share `value`. JSON null first becomes a new
  // empty object (other handles sharing the null are unaffected). True on an
  // object even when jansson refuses the key or the value; false with the
  // log line "value type is not object" for every other kind.
  bool SetJsonObject(const char* key, const JsonValue& value);
  // Appends a share of `value`; the same rules for arrays, logging
  // "value type is not array".
  bool AddaJsonObject(const JsonValue& value);

  // Parses exactly `len` bytes of `text` (no terminating zero needed; a
  // zero byte inside them is a parse error, never a silent end). `flags` are
  // jansson's decoding flags. On failure the handle holds nothing.
  Result ParseFromJson(const char* text, unsigned len, unsigned flags);
  // One line, any kind, keys in member order; empty when there is nothing
  // to print.
  std::string ToStyledString() const;

 private:
  explicit JsonValue(json_t* adopted, int);
  void SetValue(json_t* value);

  json_t* value;
};

}  // namespace base::json

#endif  // XQT_JSON_JSON_VALUE_H_
