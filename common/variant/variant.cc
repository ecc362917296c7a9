/*
 * Holds one value of a changing type as a type tag and a payload. Scalars sit in the payload
 * itself; texts, arrays, maps and shared pointers are heap objects that the value owns and Release
 * frees according to the tag. Maps are keyed by text, so integer keys are turned into decimal text
 * first. Writable lookups turn a Null value into a Map and insert missing entries, while const
 * lookups leave the value alone and answer a shared Null. Type mismatches are mostly logged and
 * answered with a stand-by value; the getters that take a default stay silent and answer that
 * default.
 */
#include "xqt/variant/variant.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "xqt/log/logging.h"
#include "xqt/variant/variant_to_string.h"

namespace base::variant {

namespace {

// What const lookups answer when they find nothing; never modified.
const Variant& SharedNull() {
  // The address of this object is also the mark for "not found": FindForGetter compares against
  // it. A Null stored in a map has another address and so counts as found.
  static const Variant null_value;
  return null_value;
}

// The text GetString and AsStr answer when they find none.
const std::string& SharedEmptyText() {
  // It must have the String type: AsStr on any other type answers through this function again,
  // without end.
  static const Variant empty_text(VariantType::String);
  return empty_text.AsStr();
}

// What non-const lookups answer on a mismatch: writable by the caller, but
// belonging to no value and emptied at every use.
Variant& Scratch() {
  // Each thread has its own, so no lock is needed. A reference kept from an earlier miss names the
  // same object and turns Null at the thread's next miss.
  thread_local Variant scratch;
  scratch.Reset();
  return scratch;
}

}  // namespace

Variant::Variant() : type_(VariantType::Null) {
  value_.bits = 0;
}

Variant::Variant(VariantType type) : type_(type) {
  value_.bits = 0;
  // The types that own heap content get an empty object at once, because the accessors and Release
  // rely on the pointer being set. The remaining types start with all bits zero.
  switch (type) {
    case VariantType::String:
      value_.text = new std::shared_ptr<std::string>(std::make_shared<std::string>());
      break;
    case VariantType::WString:
      value_.wide_text = new std::shared_ptr<std::wstring>(std::make_shared<std::wstring>());
      break;
    case VariantType::Array:
      value_.array = new Array();
      break;
    case VariantType::Map:
      value_.map = new Map();
      break;
    case VariantType::AnyShared:
      value_.any = new std::shared_ptr<void>();
      break;
    default:
      break;
  }
}

Variant::Variant(bool flag) : type_(VariantType::Boolean) {
  // The flag may fill only part of the payload, and AsInteger reads all of its bits whatever the
  // type, so the rest is cleared first.
  value_.bits = 0;
  value_.flag = flag;
}

// The narrower integers are widened and share the one Integer type, so equal numbers compare equal
// whichever constructor made them.
Variant::Variant(int number) : Variant(static_cast<long long>(number)) {}
Variant::Variant(unsigned int number) : Variant(static_cast<long long>(number)) {}
Variant::Variant(long number) : Variant(static_cast<long long>(number)) {}
Variant::Variant(unsigned long number) : Variant(static_cast<unsigned long long>(number)) {}

Variant::Variant(long long number) : type_(VariantType::Integer) {
  value_.integer = number;
}

Variant::Variant(unsigned long long number) : type_(VariantType::Integer) {
  // The bit pattern is kept as it is and signedness is chosen on reading: 18446744073709551615
  // comes back whole from AsUint64 and as -1 from AsInteger.
  value_.bits = number;
}

Variant::Variant(double number) : type_(VariantType::Double) {
  value_.number = number;
}

Variant::Variant(const void* address) : type_(VariantType::Ptr) {
  value_.bits = 0;
  value_.address = address;
}

// A null pointer gives an empty String, not a Null value.
Variant::Variant(const char* text) : Variant(std::string(text ? text : "")) {}
Variant::Variant(const std::string& text) : Variant(std::string(text)) {}

Variant::Variant(std::string&& text) : type_(VariantType::String) {
  value_.text = new std::shared_ptr<std::string>(std::make_shared<std::string>(std::move(text)));
}

Variant::Variant(const wchar_t* text) : Variant(std::wstring(text ? text : L"")) {}
Variant::Variant(const std::wstring& text) : Variant(std::wstring(text)) {}

Variant::Variant(std::wstring&& text) : type_(VariantType::WString) {
  value_.wide_text =
      new std::shared_ptr<std::wstring>(std::make_shared<std::wstring>(std::move(text)));
}

Variant::Variant(std::shared_ptr<void>&& pointer) : type_(VariantType::AnyShared) {
  value_.any = new std::shared_ptr<void>(std::move(pointer));
}

Variant::Variant(Array&& elements) : type_(VariantType::Array) {
  value_.array = new Array(std::move(elements));
}

Variant::Variant(Map&& entries) : type_(VariantType::Map) {
  value_.map = new Map(std::move(entries));
}

// Copy releases the old content before storing the new, so this value must first be a valid Null;
// otherwise Release would act on an unset payload.
Variant::Variant(const Variant& other) : type_(VariantType::Null) {
  value_.bits = 0;
  Copy(other);
}

Variant::Variant(Variant&& other) noexcept : type_(other.type_), value_(other.value_) {
  // The payload's pointer now belongs to this value. Leaving the source Null keeps its destructor
  // from freeing the same content.
  other.Detach();
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other)
    Copy(other);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other)
    return *this;
  // Taken before this value's content is released: `other` may live inside
  // it.
  VariantType type = other.type_;
  Payload payload = other.value_;
  other.Detach();
  Release();
  type_ = type;
  value_ = payload;
  return *this;
}

Variant::~Variant() {
  Release();
}

void Variant::Reset() {
  Release();
}

void Variant::Init() {
  // Nothing is freed here, so this suits only a value that owns no heap content; Reset is the call
  // that frees.
  Detach();
}

// Forgets the payload without freeing it. Callers within the moves have already taken the pointer
// over, and Release has already deleted it.
void Variant::Detach() {
  type_ = VariantType::Null;
  value_.bits = 0;
}

void Variant::Copy(const Variant& other) {
  // The copy is made before this value is touched, so copying one of its own
  // elements or entries into it works.
  Payload copied;
  copied.bits = 0;
  switch (other.type_) {
    case VariantType::String:
      // Only the shared_ptr is copied, so both values refer to one text and the cost does not grow
      // with its length. Arrays and maps below get a container of their own instead, with every
      // element copied.
      copied.text = new std::shared_ptr<std::string>(*other.value_.text);
      break;
    case VariantType::WString:
      copied.wide_text = new std::shared_ptr<std::wstring>(*other.value_.wide_text);
      break;
    case VariantType::AnyShared:
      copied.any = new std::shared_ptr<void>(*other.value_.any);
      break;
    case VariantType::Array:
      copied.array = new Array(*other.value_.array);
      break;
    case VariantType::Map:
      copied.map = new Map(*other.value_.map);
      break;
    default:
      copied = other.value_;
      break;
  }
  // Read while `other` surely exists, since Release may destroy it along with this value's array
  // or map. All allocation is over by now, so one that throws leaves this value unchanged.
  VariantType type = other.type_;
  Release();
  type_ = type;
  value_ = copied;
}

void Variant::Release() {
  // These cases must match the owning types in the type constructor and in Copy. A heap type
  // absent here would leak, and one absent from Copy would have its pointer shared and deleted
  // twice.
  switch (type_) {
    case VariantType::String:
      delete value_.text;
      break;
    case VariantType::WString:
      delete value_.wide_text;
      break;
    case VariantType::AnyShared:
      delete value_.any;
      break;
    case VariantType::Array:
      delete value_.array;
      break;
    case VariantType::Map:
      delete value_.map;
      break;
    default:
      break;
  }
  // Clearing the tag afterwards makes a second Release harmless, for instance when the destructor
  // follows Reset.
  Detach();
}

std::string Variant::ToString() const {
  return VariantToString(this);
}

bool Variant::AsBoolean() const {
  if (IsBoolean())
    return value_.flag;
  XQT_LOG(1) << "This not a boolean! content = " << ToString();
  // A mismatch is answered from the payload's first byte in memory. On a little-endian machine
  // Integer 1 gives true and Integer 256 gives false, as its low byte is 0.
  unsigned char first = 0;
  std::memcpy(&first, &value_, 1);
  return first != 0;
}

const char* Variant::AsCStr() const {
  // The pointer leads into the stored text and holds only while some value still keeps that text.
  if (IsString())
    return ValueStr().c_str();
  XQT_LOG(1) << "This not a string! content = " << ToString();
  return "";
}

const wchar_t* Variant::AsCWStr() const {
  if (IsWString())
    return ValueWStr().c_str();
  XQT_LOG(1) << "This not a wstring! content = " << ToString();
  return L"";
}

const std::string& Variant::AsStr() const {
  if (IsString())
    return ValueStr();
  XQT_LOG(1) << "This not a string! content = " << ToString();
  return SharedEmptyText();
}

const std::wstring& Variant::AsWStr() const {
  static const std::wstring empty;
  if (IsWString())
    return ValueWStr();
  XQT_LOG(1) << "This not a wstring! content = " << ToString();
  return empty;
}

int Variant::AsInt32() const {
  // Higher bits are dropped without a check: 4294967297 comes back as 1.
  return static_cast<int>(AsInteger());
}

unsigned int Variant::AsUint32() const {
  return static_cast<unsigned int>(AsUint64());
}

long long Variant::AsInteger() const {
  if (!IsInteger()) {
    XQT_LOG(1) << "This not a interger! content = " << ToString();
  }
  // A mismatch is logged but still answered with the raw bits, not with 0 or a converted number:
  // Double 1.0 gives 4607182418800017408. Test the type first where that matters.
  return static_cast<long long>(value_.bits);
}

unsigned long long Variant::AsUint64() const {
  if (!IsInteger()) {
    XQT_LOG(1) << "This not a interger! content = " << ToString();
  }
  return value_.bits;
}

double Variant::AsDouble() const {
  if (IsDouble())
    return value_.number;
  XQT_LOG(1) << "This not a double! content = " << ToString();
  // The bits are reinterpreted, not converted, so Integer 3 does not come back as 3.0 but as a
  // tiny number close to zero.
  double bits_as_double = 0.0;
  std::memcpy(&bits_as_double, &value_.bits, sizeof bits_as_double);
  return bits_as_double;
}

const void* Variant::AsPtr() const {
  if (IsPtr())
    return value_.address;
  // Unlike the numeric accessors, a mismatch never exposes the raw payload as an address.
  XQT_LOG(1) << "type_ is nullptr! content = " << ToString();
  return nullptr;
}

const std::shared_ptr<void>& Variant::AsAnyShared() const {
  static const std::shared_ptr<void> empty;
  if (IsAnyShared())
    return *value_.any;
  XQT_LOG(1) << "This not any shared! content = " << ToString();
  return empty;
}

Variant::Array& Variant::AsArray() {
  if (IsArray())
    return ValueArray();
  XQT_LOG(1) << "This not array! content = " << ToString();
  // The caller may write to the answer, so a shared constant would not do. Each thread has one
  // spare array, emptied at every mismatch; what is written to it never reaches this value.
  thread_local Array scratch;
  scratch.clear();
  return scratch;
}

const Variant::Array& Variant::AsArray() const {
  static const Array empty;
  if (IsArray())
    return ValueArray();
  XQT_LOG(1) << "This not array! content = " << ToString();
  return empty;
}

Variant::Map& Variant::AsMap() {
  if (IsMap())
    return ValueMap();
  XQT_LOG(1) << "This not a map! content = " << ToString();
  // The same arrangement as in AsArray: entries put into this map are lost at the thread's next
  // mismatch.
  thread_local Map scratch;
  scratch.clear();
  return scratch;
}

const Variant::Map& Variant::AsMap() const {
  static const Map empty;
  if (IsMap())
    return ValueMap();
  XQT_LOG(1) << "This not a map! content = " << ToString();
  return empty;
}

Variant& Variant::FindOrInsert(const std::string& key) {
  // This lets nested writes build their containers: on a Null value, v["a"]["b"] = 1 first makes v
  // a Map, then its new Null entry "a" a Map too. Merely reading a missing key through a non-const
  // value therefore adds a Null entry.
  if (IsNull())
    *this = Variant(VariantType::Map);
  if (IsMap())
    return ValueMap()[key];
  XQT_LOG(1) << "This is not a map and is not null! content = " << ToString();
  return Scratch();
}

const Variant& Variant::FindConst(const std::string& key) const {
  if (IsMap()) {
    auto found = ValueMap().find(key);
    return found == ValueMap().end() ? SharedNull() : found->second;
  }
  // A Null value counts as an empty map and is not logged, so a chain of const lookups can run
  // through missing levels quietly.
  if (!IsNull()) {
    XQT_LOG(1) << "This is not a map and is not null! content = " << ToString();
  }
  return SharedNull();
}

Variant& Variant::ElementAt(long long index) {
  // Callers must have checked that this is an Array. The sign is tested before the cast, which
  // would turn a negative index into a huge one. An index equal to the size is a miss as well: the
  // array grows only through Add and AddFront.
  if (index >= 0 && static_cast<unsigned long long>(index) < ValueArray().size())
    return ValueArray()[static_cast<size_t>(index)];
  XQT_LOG(1) << "Index out of range! index = " << index << ", content = " << ToString();
  return Scratch();
}

const Variant& Variant::ElementAt(long long index) const {
  if (index >= 0 && static_cast<unsigned long long>(index) < ValueArray().size())
    return ValueArray()[static_cast<size_t>(index)];
  XQT_LOG(1) << "Index out of range! index = " << index << ", content = " << ToString();
  return SharedNull();
}

Variant& Variant::operator[](const std::string& key) {
  return FindOrInsert(key);
}

Variant& Variant::operator[](const char* key) {
  // A null key is looked up as the empty key.
  return FindOrInsert(key ? key : "");
}

const Variant& Variant::operator[](const std::string& key) const {
  return FindConst(key);
}

const Variant& Variant::operator[](const char* key) const {
  return FindConst(key ? key : "");
}

Variant& Variant::operator[](int index) {
  // An Array is indexed by position and anything else by decimal text: v[3] on a Map means the
  // entry "3", and on a Null value it makes a Map with that entry.
  return IsArray() ? ElementAt(index) : FindOrInsert(std::to_string(index));
}

Variant& Variant::operator[](unsigned int index) {
  return IsArray() ? ElementAt(index) : FindOrInsert(std::to_string(index));
}

const Variant& Variant::operator[](int index) const {
  return IsArray() ? ElementAt(index) : FindConst(std::to_string(index));
}

const Variant& Variant::operator[](unsigned int index) const {
  return IsArray() ? ElementAt(index) : FindConst(std::to_string(index));
}

// The 64-bit overloads are always keys, even on an Array. There v[0LL] finds no element and
// answers the scratch value, while v[0] gives the first element.
Variant& Variant::operator[](long long index) {
  return FindOrInsert(std::to_string(index));
}

Variant& Variant::operator[](unsigned long long index) {
  return FindOrInsert(std::to_string(index));
}

const Variant& Variant::operator[](long long index) const {
  return FindConst(std::to_string(index));
}

const Variant& Variant::operator[](unsigned long long index) const {
  return FindConst(std::to_string(index));
}

Variant& Variant::Get(const std::string& key) {
  // The non-const form inserts a missing key just as operator[] does; only the const form below
  // leaves the map as it was.
  return FindOrInsert(key);
}

Variant& Variant::Get(long long key) {
  return FindOrInsert(std::to_string(key));
}

// Strictly positional, unlike operator[] with the same index type: a Map or a Null value is not
// searched for the decimal key and is left unchanged.
Variant& Variant::Get(unsigned int index) {
  if (IsArray())
    return ElementAt(index);
  XQT_LOG(1) << "This is not a array";
  return Scratch();
}

const Variant& Variant::Get(unsigned int index) const {
  if (IsArray())
    return ElementAt(index);
  XQT_LOG(1) << "not a array";
  return SharedNull();
}

const Variant& Variant::Get(const std::string& key) const {
  // Stricter than the const operator[]: a Null value is logged here too.
  if (!IsMap()) {
    XQT_LOG(1) << "not a map, key = " << key;
    return SharedNull();
  }
  auto found = ValueMap().find(key);
  return found == ValueMap().end() ? SharedNull() : found->second;
}

const Variant& Variant::Get(long long key) const {
  return Get(std::to_string(key));
}

bool Variant::Has(const std::string& key) const {
  // An entry that holds Null counts as present, which the value returned by a const lookup alone
  // does not show.
  if (IsMap())
    return ValueMap().count(key) != 0;
  if (!IsNull()) {
    XQT_LOG(1) << "This not a map! content = " << ToString();
  }
  return false;
}

bool Variant::Has(long long key) const {
  return Has(std::to_string(key));
}

void Variant::Set(const std::string& key, Variant&& value) {
  // Taken first: `value` may be the very entry, or this value itself.
  Variant taken(std::move(value));
  // With v.Set("a", std::move(v)) the move has left v Null, so it becomes a Map whose one entry is
  // its old content. If this value is neither Null nor a Map, the assignment lands in the scratch
  // value and is lost, though the caller's value has been moved from.
  FindOrInsert(key) = std::move(taken);
}

void Variant::Set(const std::string& key, const Variant& value) {
  // Copied before the lookup, because FindOrInsert may change this value's type or its map, and
  // `value` may be this value or one of its entries.
  Variant copy(value);
  FindOrInsert(key) = std::move(copy);
}

void Variant::Set(long long key, Variant&& value) {
  Set(std::to_string(key), std::move(value));
}

void Variant::Set(long long key, const Variant& value) {
  Set(std::to_string(key), value);
}

Variant Variant::Remove(const std::string& key) {
  if (!IsMap()) {
    XQT_LOG(1) << "This not a map! content = " << ToString();
    return Variant();
  }
  auto found = ValueMap().find(key);
  if (found == ValueMap().end())
    return Variant();
  // The content is moved out first, since erase destroys the entry. A missing key also answers
  // Null, so call Has beforehand to tell it from a stored Null.
  Variant removed(std::move(found->second));
  ValueMap().erase(found);
  return removed;
}

Variant Variant::Remove(long long key) {
  return Remove(std::to_string(key));
}

void Variant::Add(Variant&& value) {
  // Tested before the move, so a refused value stays intact with the caller.
  if (!IsNull() && !IsArray()) {
    XQT_LOG(1) << "This is not a array and is not null! content = " << ToString();
    return;
  }
  Variant taken(std::move(value));
  // This test has to follow the move: when `value` is this very array, the move has just left it
  // Null, and it becomes a new array holding the old one as its only element.
  if (IsNull())
    *this = Variant(VariantType::Array);
  ValueArray().push_back(std::move(taken));
}

void Variant::Add(const Variant& value) {
  // The same test as in the moving form, made here first so that a refused value is not copied for
  // nothing.
  if (!IsNull() && !IsArray()) {
    XQT_LOG(1) << "This is not a array and is not null! content = " << ToString();
    return;
  }
  Add(Variant(value));
}

void Variant::AddFront(Variant&& value) {
  if (!IsNull() && !IsArray()) {
    XQT_LOG(1) << "This is not a array and not null! content = " << ToString();
    return;
  }
  // Taken out before the insert, which shifts the elements and would disturb a `value` that is one
  // of them.
  Variant taken(std::move(value));
  if (IsNull())
    *this = Variant(VariantType::Array);
  // Every existing element moves up one position, so indexes and references taken earlier no
  // longer fit.
  ValueArray().insert(ValueArray().begin(), std::move(taken));
}

void Variant::AddFront(const Variant& value) {
  if (!IsNull() && !IsArray()) {
    XQT_LOG(1) << "This is not a array and is not null! content = " << ToString();
    return;
  }
  AddFront(Variant(value));
}

bool Variant::operator==(const Variant& other) const {
  // Beyond saving work, this makes a Double holding NaN equal to itself when both sides are the
  // same object.
  if (this == &other)
    return true;
  // Nothing is converted for a comparison: Integer 1 and Double 1.0 are unequal, and so are a
  // String and a WString with the same letters.
  if (type_ != other.type_)
    return false;
  switch (type_) {
    case VariantType::Null:
      return true;
    case VariantType::Boolean:
      return value_.flag == other.value_.flag;
    case VariantType::String:
      return ValueStr() == other.ValueStr();
    case VariantType::WString:
      return ValueWStr() == other.ValueWStr();
    case VariantType::Int32:
    case VariantType::Uint32:
    case VariantType::Integer:
    case VariantType::Uint64:
      // Bits carry no sign, so -1 and 18446744073709551615 compare equal.
      return value_.bits == other.value_.bits;
    // 0.1 + 0.2 equals 0.3 here, as they differ by about 5.6e-17. Among large numbers, where
    // neighbouring doubles lie further apart than the tolerance, only identical ones are equal.
    case VariantType::Double:
      // An absolute tolerance: NaN, and equal infinities, compare unequal.
      return std::fabs(value_.number - other.value_.number) < DBL_EPSILON;
    case VariantType::Ptr:
      return value_.address == other.value_.address;
    case VariantType::AnyShared:
      // Compares which object is pointed to, not what it contains.
      return value_.any->get() == other.value_.any->get();
    case VariantType::Array:
      return ValueArray() == other.ValueArray();
    case VariantType::Map: {
      const Map& left = ValueMap();
      const Map& right = other.ValueMap();
      // With equal sizes and unique keys, finding every left entry on the right is enough; no
      // second pass from the right is needed.
      if (left.size() != right.size())
        return false;
      for (const auto& entry : left) {
        auto found = right.find(entry.first);
        if (found == right.end() || found->second != entry.second)
          return false;
      }
      return true;
    }
  }
  XQT_LOG(1) << "Unknown variant type!";
  return false;
}

// Keyed getters. Without a default: string keys are looked up by Get(key)
// const, 64-bit keys by operator[] const; a lookup that finds nothing logs
// the key and this container, and the getter answers its fallback.

const Variant* Variant::FindForGetter(const std::string& key) const {
  const Variant& found = Get(key);
  // Compared by address, not by value, so a stored Null is found and goes on to the accessor,
  // which logs the mismatch. The pointer leads into this value's map and holds only while that
  // entry stays.
  if (&found != &SharedNull())
    return &found;
  XQT_LOG(1) << "key = " << key << ", this = " << ToString();
  return nullptr;
}

const Variant* Variant::FindForGetter(long long key) const {
  // The key's 64-bit type selects the keyed operator, so an Array is never read by position here.
  const Variant& found = (*this)[key];
  if (&found != &SharedNull())
    return &found;
  XQT_LOG(1) << "key = " << key << ", this = " << ToString();
  return nullptr;
}

namespace {

// The forms with a default look silently.
template <typename Key>
const Variant* FindQuietly(const Variant& container, const Key& key) {
  // Tested first because AsMap would log on a mismatch. The null answer covers both a value that
  // is not a Map and a missing key.
  if (!container.IsMap())
    return nullptr;
  const Variant::Map& map = container.AsMap();
  auto found = map.find(std::to_string(key));
  return found == map.end() ? nullptr : &found->second;
}

// String keys are used as they are; the general form passes its key to std::to_string, which takes
// only numbers.
template <>
const Variant* FindQuietly(const Variant& container, const std::string& key) {
  if (!container.IsMap())
    return nullptr;
  const Variant::Map& map = container.AsMap();
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

// Makes four getters for each result type. Without a default, an entry of the wrong type still
// goes to the accessor, which logs and gives its own mismatch answer, so Fallback serves only
// missing keys. With a default, the predicate must hold as well, so a wrong type gives the
// default.
#define XQT_VARIANT_GETTERS(Name, Result, Accessor, Predicate, Fallback)                    \
  Result Variant::Name(const std::string& key) const {                                      \
    const Variant* found = FindForGetter(key);                                              \
    return found ? static_cast<Result>(found->Accessor()) : (Fallback);                     \
  }                                                                                         \
  Result Variant::Name(long long key) const {                                               \
    const Variant* found = FindForGetter(key);                                              \
    return found ? static_cast<Result>(found->Accessor()) : (Fallback);                     \
  }                                                                                         \
  Result Variant::Name(const std::string& key, Result fallback) const {                     \
    const Variant* found = FindQuietly(*this, key);                                         \
    return found && found->Predicate() ? static_cast<Result>(found->Accessor()) : fallback; \
  }                                                                                         \
  Result Variant::Name(long long key, Result fallback) const {                              \
    const Variant* found = FindQuietly(*this, key);                                         \
    return found && found->Predicate() ? static_cast<Result>(found->Accessor()) : fallback; \
  }

// GetInt32 and GetUint32 read the 64-bit number and narrow it in the cast, without a range check:
// a stored 4294967295 is -1 from the first and 4294967295 from the second.
XQT_VARIANT_GETTERS(GetBoolean, bool, AsBoolean, IsBoolean, false)
XQT_VARIANT_GETTERS(GetCStr, const char*, AsCStr, IsString, "")
XQT_VARIANT_GETTERS(GetDouble, double, AsDouble, IsDouble, 0.0)
XQT_VARIANT_GETTERS(GetInteger, long long, AsInteger, IsInteger, 0)
XQT_VARIANT_GETTERS(GetInt32, int, AsInteger, IsInteger, 0)
XQT_VARIANT_GETTERS(GetUint32, unsigned int, AsInteger, IsInteger, 0)
XQT_VARIANT_GETTERS(GetUint64, unsigned long long, AsUint64, IsInteger, 0)

#undef XQT_VARIANT_GETTERS

const wchar_t* Variant::GetWString(const std::string& key) const {
  const Variant* found = FindForGetter(key);
  return found ? found->AsCWStr() : L"";
}

const wchar_t* Variant::GetWString(const std::string& key, const wchar_t* fallback) const {
  const Variant* found = FindQuietly(*this, key);
  // The fallback pointer is handed back untouched, so a null one reaches the caller as null.
  return found && found->IsWString() ? found->AsCWStr() : fallback;
}

const void* Variant::GetPtr(const std::string& key) const {
  const Variant* found = FindForGetter(key);
  return found ? found->AsPtr() : nullptr;
}

const void* Variant::GetPtr(long long key) const {
  const Variant* found = FindForGetter(key);
  return found ? found->AsPtr() : nullptr;
}

const void* Variant::GetPtr(const std::string& key, void* fallback) const {
  const Variant* found = FindQuietly(*this, key);
  // An entry of type Ptr that holds a null address is a match and gives null, not the fallback.
  return found && found->IsPtr() ? found->AsPtr() : fallback;
}

const void* Variant::GetPtr(long long key, void* fallback) const {
  const Variant* found = FindQuietly(*this, key);
  return found && found->IsPtr() ? found->AsPtr() : fallback;
}

const std::string& Variant::GetString(const std::string& key) const {
  const Variant* found = FindForGetter(key);
  // The reference leads into the entry's text, or to the shared empty text, which lives as long as
  // the process.
  return found ? found->AsStr() : SharedEmptyText();
}

const std::string& Variant::GetString(long long key) const {
  // Looked up like a string key.
  return GetString(std::to_string(key));
}

const std::string& Variant::GetString(const std::string& key, const std::string& fallback) const {
  const Variant* found = FindQuietly(*this, key);
  // The answer may be the caller's own fallback, so the reference must not outlive that string.
  return found && found->IsString() ? found->ValueStr() : fallback;
}

const std::string& Variant::GetString(long long key, const std::string& fallback) const {
  const Variant* found = FindQuietly(*this, key);
  return found && found->IsString() ? found->ValueStr() : fallback;
}

std::string Variant::GetString(const std::string& key, std::string&& fallback) const {
  const Variant* found = FindQuietly(*this, key);
  // Returned by value, because a temporary fallback ends with the calling expression and a
  // reference to it would dangle. A found text is copied, and the fallback is moved only when it
  // is used.
  return found && found->IsString() ? found->ValueStr() : std::move(fallback);
}

std::string Variant::GetString(long long key, std::string&& fallback) const {
  const Variant* found = FindQuietly(*this, key);
  return found && found->IsString() ? found->ValueStr() : std::move(fallback);
}

}  // namespace base::variant
