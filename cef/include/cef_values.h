// Values, dictionaries and lists, as CEF models JSON-like data.
#pragma once

#include <vector>

#include "include/cef_base.h"

// Type tags for CefValue and for the entries of dictionaries and lists; VTYPE_INVALID is the only
// one given an explicit number, 0, and the rest follow in order.
enum cef_value_type_t {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
};

class CefDictionaryValue;
class CefListValue;

// One value of any type. Dictionaries and lists inside a value are shared,
// not copied: changing the dictionary that GetDictionary returns changes the value.
class CefValue : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefValue> Create();

  // Returns true unconditionally: nothing in a CefValue marks it invalid.
  bool IsValid() { return true; }
  cef_value_type_t GetType() { return type_; }
  // True only when the value holds a bool that is true; any other type reads as false.
  bool GetBool() { return type_ == VTYPE_BOOL && b_; }
  // Any type but int reads as 0; a double is not truncated into an int here.
  int GetInt() { return type_ == VTYPE_INT ? i_ : 0; }
  // Widens an int: a value holding int 7 gives 7.0, while every type but double and int gives 0.0.
  double GetDouble() { return type_ == VTYPE_DOUBLE ? d_ : (type_ == VTYPE_INT ? i_ : 0.0); }
  // Only a string value yields its text; other types give an empty CefString.
  CefString GetString() { return type_ == VTYPE_STRING ? CefString(s_) : CefString(); }
  CefRefPtr<CefDictionaryValue> GetDictionary();
  CefRefPtr<CefListValue> GetList();

  bool SetNull();
  bool SetBool(bool value);
  bool SetInt(int value);
  bool SetDouble(double value);
  bool SetString(const CefString& value);
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value);
  bool SetList(CefRefPtr<CefListValue> value);

  CefRefPtr<CefValue> Copy();

 private:
  // Private, so code outside the class gets instances through Create.
  CefValue() = default;
  ~CefValue() override;
  void Reset();

  // Starts as VTYPE_NULL, not VTYPE_INVALID; the inline getters read b_, i_, d_ or s_ only when
  // type_ matches, so a field of another type is never seen through them.
  cef_value_type_t type_ = VTYPE_NULL;
  bool b_ = false;
  int i_ = 0;
  double d_ = 0;
  std::string s_;
  CefRefPtr<CefDictionaryValue> dict_;
  CefRefPtr<CefListValue> list_;

  IMPLEMENT_REFCOUNTING(CefValue);
};

class CefDictionaryValue : public CefBaseRefCounted {
 public:
  using KeyList = std::vector<CefString>;

  static CefRefPtr<CefDictionaryValue> Create();

  bool IsValid() { return true; }
  // Counts the entries in values_, one per distinct key.
  size_t GetSize() { return values_.size(); }
  bool Clear();
  bool HasKey(const CefString& key);
  bool GetKeys(KeyList& keys);  // ascending byte order
  bool Remove(const CefString& key);
  cef_value_type_t GetType(const CefString& key);

  CefRefPtr<CefValue> GetValue(const CefString& key);
  bool GetBool(const CefString& key);
  int GetInt(const CefString& key);
  double GetDouble(const CefString& key);
  CefString GetString(const CefString& key);
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key);
  CefRefPtr<CefListValue> GetList(const CefString& key);

  bool SetValue(const CefString& key, CefRefPtr<CefValue> value);
  bool SetNull(const CefString& key);
  bool SetBool(const CefString& key, bool value);
  bool SetInt(const CefString& key, int value);
  bool SetDouble(const CefString& key, double value);
  bool SetString(const CefString& key, const CefString& value);
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children = false);

 private:
  CefDictionaryValue() = default;
  ~CefDictionaryValue() override = default;

  // Sorted by std::string comparison, byte by byte, so "Zeta" comes before "alpha"; each key holds
  // at most one value.
  std::map<std::string, CefRefPtr<CefValue>> values_;

  IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

class CefListValue : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  bool IsValid() { return true; }
  // Counts the slots in values_, including null ones.
  size_t GetSize() { return values_.size(); }
  bool SetSize(size_t size);
  bool Clear();
  bool Remove(size_t index);
  cef_value_type_t GetType(size_t index);

  CefRefPtr<CefValue> GetValue(size_t index);
  bool GetBool(size_t index);
  int GetInt(size_t index);
  double GetDouble(size_t index);
  CefString GetString(size_t index);
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index);
  CefRefPtr<CefListValue> GetList(size_t index);

  // Setting past the end grows the list with null values.
  bool SetValue(size_t index, CefRefPtr<CefValue> value);
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const CefString& value);
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
  bool SetList(size_t index, CefRefPtr<CefListValue> value);

  CefRefPtr<CefListValue> Copy();

 private:
  // Private, like the other value types here: instances come from Create.
  CefListValue() = default;
  ~CefListValue() override = default;

  // Indexes are positions in this vector, from 0 to GetSize() - 1.
  std::vector<CefRefPtr<CefValue>> values_;

  IMPLEMENT_REFCOUNTING(CefListValue);
};
