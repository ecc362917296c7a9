// The dynamically typed value.
#ifndef XQT_VARIANT_VARIANT_H_
#define XQT_VARIANT_VARIANT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "xqt/export.h"

namespace base::variant {

// The kinds; the numbers are fixed and are printed by the text form.
enum class VariantType : uint32_t {
  Null = 0,
  Boolean = 1,
  String = 2,
  WString = 3,
  Int32 = 4,
  Uint32 = 5,
  Integer = 6,
  Uint64 = 7,
  Double = 8,
  Ptr = 9,
  Array = 10,
  Map = 11,
  AnyShared = 12,
};

// Variant holds a scalar, a text, an opaque pointer, an array of values or a
// string-keyed map of values, nested to any depth, in a kind tag and an
// 8-byte payload; only texts and containers live on the heap.
//
// Copies share texts and AnyShared pointees (texts are never changed in
// place) and copy arrays and maps deeply; moves never allocate and leave the
// source Null.
//
// Every integer constructor stores kind Integer (64-bit signed); Int32,
// Uint32 and Uint64 come only from Variant(VariantType), and the integer
// accessors expect kind Integer.
//
// Accessors never throw for a kind mismatch, a missing key or an index out of
// range: they log a level-1 line ending with the value's text form and answer
// a fallback. Const lookups fall back to a shared, read-only Null; non-const
// ones to a per-thread scratch value, emptied at each such fallback, which the
// caller may write without changing this value or any other.
//
// No lock: one value is not used from two threads while either writes it;
// copies may live on different threads.
class XQT_EXPORT Variant {
 public:
  using Array = std::vector<Variant>;
  using Map = std::unordered_map<std::string, Variant>;

  Variant();
  // String and WString get an empty text, Array and Map an empty container,
  // AnyShared an empty pointer; every other kind a zero payload.
  explicit Variant(VariantType type);
  Variant(bool flag);
  Variant(int number);
  Variant(unsigned int number);
  Variant(long number);
  Variant(unsigned long number);
  Variant(long long number);
  Variant(unsigned long long number);
  Variant(double number);
  Variant(const void* address);
  // A null text is taken as the empty text.
  Variant(const char* text);
  Variant(const std::string& text);
  Variant(std::string&& text);
  Variant(const wchar_t* text);
  Variant(const std::wstring& text);
  Variant(std::wstring&& text);
  Variant(std::shared_ptr<void>&& pointer);
  Variant(Array&& elements);
  Variant(Map&& entries);
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  // Releases the content and becomes Null.
  void Reset();
  // Becomes Null without releasing anything: only for a value that holds
  // nothing (fresh or moved from).
  void Init();

  VariantType type() const { return type_; }
  bool IsNull() const { return type_ == VariantType::Null; }
  bool IsBoolean() const { return type_ == VariantType::Boolean; }
  bool IsString() const { return type_ == VariantType::String; }
  bool IsWString() const { return type_ == VariantType::WString; }
  bool IsInt32() const { return type_ == VariantType::Int32; }
  bool IsUint32() const { return type_ == VariantType::Uint32; }
  bool IsInteger() const { return type_ == VariantType::Integer; }
  bool IsUint64() const { return type_ == VariantType::Uint64; }
  bool IsDouble() const { return type_ == VariantType::Double; }
  bool IsPtr() const { return type_ == VariantType::Ptr; }
  bool IsArray() const { return type_ == VariantType::Array; }
  bool IsMap() const { return type_ == VariantType::Map; }
  bool IsAnyShared() const { return type_ == VariantType::AnyShared; }

  // On a mismatch: the flag is "first payload byte non-zero", texts are
  // empty, integers and doubles are the payload's bits, pointers null.
  bool AsBoolean() const;
  const char* AsCStr() const;
  const wchar_t* AsCWStr() const;
  const std::string& AsStr() const;
  const std::wstring& AsWStr() const;
  int AsInt32() const;
  unsigned int AsUint32() const;
  long long AsInteger() const;
  unsigned long long AsUint64() const;
  double AsDouble() const;
  const void* AsPtr() const;
  // Empty pointer or container on a mismatch (non-const: scratch).
  const std::shared_ptr<void>& AsAnyShared() const;
  Array& AsArray();
  const Array& AsArray() const;
  Map& AsMap();
  const Map& AsMap() const;

  operator int() const { return static_cast<int>(AsInteger()); }
  operator unsigned int() const { return static_cast<unsigned int>(AsInteger()); }
  operator long long() const { return AsInteger(); }
  operator unsigned long long() const { return static_cast<unsigned long long>(AsInteger()); }
  operator double() const { return AsDouble(); }
  operator bool() const { return AsBoolean(); }
  operator const char*() const { return AsCStr(); }
  operator const void*() const { return AsPtr(); }
  operator const wchar_t*() const { return AsCWStr(); }
  operator const std::string&() const { return AsStr(); }

  // By key: on Null the value first becomes an empty Map; a missing key is
  // inserted as Null.
  Variant& operator[](const std::string& key);
  Variant& operator[](const char* key);
  const Variant& operator[](const std::string& key) const;
  const Variant& operator[](const char* key) const;
  // A 32-bit index addresses an Array element (an index out of range or
  // negative is a mismatch), and on any other kind the entry keyed by its
  // decimal text.
  Variant& operator[](int index);
  Variant& operator[](unsigned int index);
  const Variant& operator[](int index) const;
  const Variant& operator[](unsigned int index) const;
  // A 64-bit index always addresses the entry keyed by its decimal text.
  Variant& operator[](long long index);
  Variant& operator[](unsigned long long index);
  const Variant& operator[](long long index) const;
  const Variant& operator[](unsigned long long index) const;

  Variant& Get(const std::string& key);
  Variant& Get(long long key);
  // The Array element; a mismatch on other kinds or out of range.
  Variant& Get(unsigned int index);
  const Variant& Get(unsigned int index) const;
  // The Map entry, shared Null when absent; a mismatch on other kinds.
  const Variant& Get(const std::string& key) const;
  const Variant& Get(long long key) const;

  bool Has(const std::string& key) const;
  bool Has(long long key) const;
  void Set(const std::string& key, Variant&& value);
  void Set(const std::string& key, const Variant& value);
  void Set(long long key, Variant&& value);
  void Set(long long key, const Variant& value);
  // The removed value, or Null when absent.
  Variant Remove(const std::string& key);
  Variant Remove(long long key);
  // On Null the value first becomes an empty Array.
  void Add(Variant&& value);
  void Add(const Variant& value);
  void AddFront(Variant&& value);
  void AddFront(const Variant& value);

  // Without a default, a missing key logs "key = <key>, this = <text>" and
  // gives the fallback; a present value of another kind gets the accessor's
  // own mismatch. With a default, anything but a present value of the
  // expected kind gives the default, silently.
  bool GetBoolean(const std::string& key) const;
  bool GetBoolean(long long key) const;
  bool GetBoolean(const std::string& key, bool fallback) const;
  bool GetBoolean(long long key, bool fallback) const;
  const char* GetCStr(const std::string& key) const;
  const char* GetCStr(long long key) const;
  const char* GetCStr(const std::string& key, const char* fallback) const;
  const char* GetCStr(long long key, const char* fallback) const;
  const wchar_t* GetWString(const std::string& key) const;
  const wchar_t* GetWString(const std::string& key, const wchar_t* fallback) const;
  double GetDouble(const std::string& key) const;
  double GetDouble(long long key) const;
  double GetDouble(const std::string& key, double fallback) const;
  double GetDouble(long long key, double fallback) const;
  long long GetInteger(const std::string& key) const;
  long long GetInteger(long long key) const;
  long long GetInteger(const std::string& key, long long fallback) const;
  long long GetInteger(long long key, long long fallback) const;
  int GetInt32(const std::string& key) const;
  int GetInt32(long long key) const;
  int GetInt32(const std::string& key, int fallback) const;
  int GetInt32(long long key, int fallback) const;
  unsigned int GetUint32(const std::string& key) const;
  unsigned int GetUint32(long long key) const;
  unsigned int GetUint32(const std::string& key, unsigned int fallback) const;
  unsigned int GetUint32(long long key, unsigned int fallback) const;
  unsigned long long GetUint64(const std::string& key) const;
  unsigned long long GetUint64(long long key) const;
  unsigned long long GetUint64(const std::string& key, unsigned long long fallback) const;
  unsigned long long GetUint64(long long key, unsigned long long fallback) const;
  const void* GetPtr(const std::string& key) const;
  const void* GetPtr(long long key) const;
  const void* GetPtr(const std::string& key, void* fallback) const;
  const void* GetPtr(long long key, void* fallback) const;
  const std::string& GetString(const std::string& key) const;
  const std::string& GetString(long long key) const;
  const std::string& GetString(const std::string& key, const std::string& fallback) const;
  const std::string& GetString(long long key, const std::string& fallback) const;
  std::string GetString(const std::string& key, std::string&& fallback) const;
  std::string GetString(long long key, std::string&& fallback) const;

  // Kinds must match; integer kinds compare their 64-bit payloads, doubles
  // within one double epsilon (absolute), AnyShared values by pointee.
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }

 private:
  union Payload {
    bool flag;
    int64_t integer;
    double number;
    const void* address;
    std::shared_ptr<std::string>* text;
    std::shared_ptr<std::wstring>* wide_text;
    Array* array;
    Map* map;
    std::shared_ptr<void>* any;
    uint64_t bits;
  };

  void Copy(const Variant& other);
  void Release();
  void Detach();
  std::string ToString() const;
  const std::string& ValueStr() const { return **value_.text; }
  const std::wstring& ValueWStr() const { return **value_.wide_text; }
  Array& ValueArray() const { return *value_.array; }
  Map& ValueMap() const { return *value_.map; }

  // Shared by the index operators and getters.
  const Variant& FindConst(const std::string& key) const;
  Variant& FindOrInsert(const std::string& key);
  Variant& ElementAt(long long index);
  const Variant& ElementAt(long long index) const;
  const Variant* FindForGetter(const std::string& key) const;
  const Variant* FindForGetter(long long key) const;

  friend class VariantWriter;

  VariantType type_;
  Payload value_;
};

}  // namespace base::variant

#endif  // XQT_VARIANT_VARIANT_H_
