/*
 * Wraps jansson values in a class whose `value` holds one counted reference, taken on copy and
 * dropped on destruction. Copies share the same jansson node, so a member set through one copy
 * shows in the others. Lookups and iterators return JsonValues holding their own reference, and a
 * failed lookup gives JSON null. Apart from JSON null there is a second empty state, a null
 * `value` pointer, left by a failed parse or a failed creation; the type tests are all false for
 * it and printing gives the empty text.
 */
#include "xqt/json/json_value.h"

#include <jansson.h>

#include "xqt/log/logging.h"

namespace base::json {

JsonValue::iterator::iterator(json_t* object, void* iter) : object_(object), iter_(iter) {}

// After the last member jansson returns null, which is the position end() carries, so a loop stops
// there.
JsonValue::iterator& JsonValue::iterator::operator++() {
  iter_ = json_object_iter_next(object_, iter_);
  return *this;
}

const char* JsonValue::iterator::first() const {
  return iter_ ? json_object_iter_key(iter_) : nullptr;
}

// The member gets its own reference, so it stays usable after the iterator and the object are
// gone; at the end position the result is JSON null.
JsonValue JsonValue::iterator::second() const {
  JsonValue member;
  if (iter_)
    member.SetValue(json_object_iter_value(iter_));
  return member;
}

// Takes over a reference that the caller already owns.
JsonValue::JsonValue(json_t* adopted, int) : value(adopted) {}

JsonValue::JsonValue() : value(json_null()) {}
JsonValue::JsonValue(bool flag) : value(json_boolean(flag)) {}
JsonValue::JsonValue(int number) : value(json_integer(number)) {}
JsonValue::JsonValue(long number) : value(json_integer(number)) {}
JsonValue::JsonValue(long long number) : value(json_integer(number)) {}
JsonValue::JsonValue(double number) : value(json_real(number)) {}
// A null `text`, or one jansson rejects as invalid UTF-8, leaves `value` a null pointer rather
// than JSON null.
JsonValue::JsonValue(const char* text) : value(text ? json_string(text) : nullptr) {}
JsonValue::JsonValue(const std::string& text) : value(json_stringn(text.data(), text.size())) {}

JsonValue::JsonValue(JsonType type) : value(nullptr) {
  if (type == JsonType::kObject) {
    value = json_object();
  } else if (type == JsonType::kArray) {
    value = json_array();
  } else {
    XQT_LOG(1) << "unexpected jansson type";
    value = json_null();
  }
}

JsonValue::JsonValue(const JsonValue& other) : value(json_incref(other.value)) {}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other)
    SetValue(other.value);
  return *this;
}

JsonValue::~JsonValue() {
  json_decref(value);
}

void JsonValue::Reset() {
  SetValue(nullptr);
}

// Adds a reference to a borrowed `new_value`; a null pointer becomes JSON null, which is why
// failed lookups read as null.
void JsonValue::SetValue(json_t* new_value) {
  // Referenced before the old one is dropped: the new value may live inside
  // the old one.
  json_t* held = new_value ? json_incref(new_value) : json_null();
  json_t* old = value;
  value = held;
  json_decref(old);
}

JsonValue JsonValue::operator[](unsigned index) const {
  JsonValue element;
  if (json_is_array(value))
    element.SetValue(json_array_get(value, index));
  return element;
}

// A negative index is caught before the cast, which would turn -1 into 4294967295.
JsonValue JsonValue::operator[](int index) const {
  return index < 0 ? JsonValue() : (*this)[static_cast<unsigned>(index)];
}

JsonValue JsonValue::operator[](const char* key) const {
  JsonValue member;
  if (key && json_is_object(value))
    member.SetValue(json_object_get(value, key));
  return member;
}

JsonValue JsonValue::operator[](const std::string& key) const {
  return (*this)[key.c_str()];
}

// Tells an absent key from a member holding null: for {"a":null} this is true for "a", while
// operator[] gives null for "a" and "b" alike.
bool JsonValue::Contain(const std::string& key) const {
  return json_is_object(value) && json_object_get(value, key.c_str()) != nullptr;
}

unsigned JsonValue::Size() const {
  return json_is_array(value) ? static_cast<unsigned>(json_array_size(value)) : 0;
}

JsonValue::iterator JsonValue::begin() const {
  return iterator(value, json_is_object(value) ? json_object_iter(value) : nullptr);
}

JsonValue::iterator JsonValue::end() const {
  return iterator(value, nullptr);
}

bool JsonValue::IsObject() const {
  return json_is_object(value);
}
bool JsonValue::IsArray() const {
  return json_is_array(value);
}
bool JsonValue::IsString() const {
  return json_is_string(value);
}
bool JsonValue::IsInteger() const {
  return json_is_integer(value);
}
bool JsonValue::IsReal() const {
  return json_is_real(value);
}
bool JsonValue::IsNumber() const {
  return json_is_number(value);
}
bool JsonValue::IsTrue() const {
  return json_is_true(value);
}
bool JsonValue::IsFalse() const {
  return json_is_false(value);
}
bool JsonValue::IsBoolean() const {
  return json_is_boolean(value);
}
bool JsonValue::IsNull() const {
  return json_is_null(value);
}

// The cast keeps jansson's own type number, so JsonType must number its values the same way.
JsonType JsonValue::type() const {
  return value ? static_cast<JsonType>(json_typeof(value)) : JsonType::kNone;
}

long long JsonValue::AsInteger() const {
  return json_is_integer(value) ? json_integer_value(value) : 0;
}

// Integers are not converted: 3.0 gives 3.0, but 3 gives 0.0.
double JsonValue::AsReal() const {
  return json_is_real(value) ? json_real_value(value) : 0.0;
}

std::string JsonValue::AsString() const {
  if (!json_is_string(value))
    return std::string();
  // The explicit length keeps zero bytes inside the string.
  return std::string(json_string_value(value), json_string_length(value));
}

bool JsonValue::AsBoolean() const {
  return IsTrue();
}

bool JsonValue::SetJsonObject(const char* key, const JsonValue& member) {
  // JSON null turns into an object on first use. The temporary owns the new object's single
  // reference; assignment raises it to 2 and the temporary's end brings it back to 1. Other copies
  // of the former null stay null.
  if (json_is_null(value))
    *this = JsonValue(json_object(), 0);
  if (!json_is_object(value)) {
    XQT_LOG(1) << "value type is not object";
    return false;
  }
  if (key && member.value)
    json_object_set_new(value, key, json_incref(member.value));
  return true;
}

bool JsonValue::AddaJsonObject(const JsonValue& element) {
  if (json_is_null(value))
    *this = JsonValue(json_array(), 0);
  if (!json_is_array(value)) {
    XQT_LOG(1) << "value type is not array";
    return false;
  }
  if (element.value)
    json_array_append_new(value, json_incref(element.value));
  return true;
}

JsonValue::Result JsonValue::ParseFromJson(const char* text, unsigned len, unsigned flags) {
  // The old contents go first, so a failed parse leaves a null pointer, not JSON null: type() then
  // gives kNone and SetJsonObject refuses until Reset or an assignment.
  json_decref(value);
  value = nullptr;
  if (!text && len != 0)
    return kFailure;
  // json_loadb reads exactly `len` bytes and reports a zero byte among them
  // as an error instead of stopping there.
  value = json_loadb(text ? text : "", len, flags, nullptr);
  return value ? kSuccess : kFailure;
}

std::string JsonValue::ToStyledString() const {
  if (!value)
    return std::string();
  // Without JSON_ENCODE_ANY jansson would print only objects and arrays, not a bare number or
  // string.
  char* text = json_dumps(value, JSON_ENCODE_ANY);
  if (!text)
    return std::string();
  std::string printed(text);
  // Freed the way jansson allocated it.
  json_malloc_t allocate = nullptr;
  json_free_t release = nullptr;
  json_get_alloc_funcs(&allocate, &release);
  release(text);
  return printed;
}

}  // namespace base::json
