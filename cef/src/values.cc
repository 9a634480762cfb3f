/*
 * Implements a reference-counted value tree. A CefValue holds one typed slot chosen by type_, a
 * dictionary maps UTF-8 keys to CefValue references, and a list keeps them in a vector. The
 * containers' typed setters wrap each argument in a new CefValue and store it through SetValue.
 * Their value getters return false, zero, empty or null for a missing key or index. Setting a
 * dictionary or list stores the reference passed in, so later changes to it show through, while
 * the Copy methods duplicate the tree.
 */
#include "include/cef_values.h"

// CefValue

CefRefPtr<CefValue> CefValue::Create() { return new CefValue(); }

CefValue::~CefValue() = default;

// Clears every slot, including the held dictionary or list reference, so only the slot of the type
// set next holds data. type_ is left for the caller to set.
void CefValue::Reset() {
  b_ = false;
  i_ = 0;
  d_ = 0;
  s_.clear();
  dict_ = nullptr;
  list_ = nullptr;
}

CefRefPtr<CefDictionaryValue> CefValue::GetDictionary() {
  return type_ == VTYPE_DICTIONARY ? dict_ : nullptr;
}

CefRefPtr<CefListValue> CefValue::GetList() { return type_ == VTYPE_LIST ? list_ : nullptr; }

bool CefValue::SetNull() {
  Reset();
  type_ = VTYPE_NULL;
  return true;
}

bool CefValue::SetBool(bool value) {
  Reset();
  type_ = VTYPE_BOOL;
  b_ = value;
  return true;
}

bool CefValue::SetInt(int value) {
  Reset();
  type_ = VTYPE_INT;
  i_ = value;
  return true;
}

bool CefValue::SetDouble(double value) {
  Reset();
  type_ = VTYPE_DOUBLE;
  d_ = value;
  return true;
}

bool CefValue::SetString(const CefString& value) {
  Reset();
  type_ = VTYPE_STRING;
  s_ = value.ToString();
  return true;
}

bool CefValue::SetDictionary(CefRefPtr<CefDictionaryValue> value) {
  // A null dictionary is refused before Reset, so the value keeps its previous contents.
  if (!value) return false;
  Reset();
  type_ = VTYPE_DICTIONARY;
  // The reference is stored, not copied, so the caller and this value share one dictionary.
  dict_ = value;
  return true;
}

bool CefValue::SetList(CefRefPtr<CefListValue> value) {
  if (!value) return false;
  Reset();
  type_ = VTYPE_LIST;
  list_ = value;
  return true;
}

CefRefPtr<CefValue> CefValue::Copy() {
  CefRefPtr<CefValue> v = Create();
  v->type_ = type_;
  v->b_ = b_;
  v->i_ = i_;
  v->d_ = d_;
  v->s_ = s_;
  // Containers are copied recursively, so the copy shares no dictionary or list with the original.
  if (dict_) v->dict_ = dict_->Copy();
  if (list_) v->list_ = list_->Copy();
  return v;
}

// CefDictionaryValue

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new CefDictionaryValue(); }

bool CefDictionaryValue::Clear() {
  values_.clear();
  return true;
}

// Keys are compared as the UTF-8 strings from ToString.
bool CefDictionaryValue::HasKey(const CefString& key) { return values_.count(key.ToString()) != 0; }

bool CefDictionaryValue::GetKeys(KeyList& keys) {
  keys.clear();
  // The list is emptied first, then keys come out in the iteration order of values_.
  for (const auto& [k, v] : values_) keys.push_back(k);
  return true;
}

// Returns false when the key was not present.
bool CefDictionaryValue::Remove(const CefString& key) { return values_.erase(key.ToString()) != 0; }

cef_value_type_t CefDictionaryValue::GetType(const CefString& key) {
  auto it = values_.find(key.ToString());
  return it == values_.end() ? VTYPE_INVALID : it->second->GetType();
}

CefRefPtr<CefValue> CefDictionaryValue::GetValue(const CefString& key) {
  auto it = values_.find(key.ToString());
  // The stored CefValue itself is returned, so setting it changes the entry in this dictionary.
  return it == values_.end() ? nullptr : it->second;
}

bool CefDictionaryValue::GetBool(const CefString& key) {
  auto v = GetValue(key);
  // A missing key reads as false; the getters below likewise give 0, 0.0, an empty string or null.
  return v && v->GetBool();
}

int CefDictionaryValue::GetInt(const CefString& key) {
  auto v = GetValue(key);
  return v ? v->GetInt() : 0;
}

double CefDictionaryValue::GetDouble(const CefString& key) {
  auto v = GetValue(key);
  return v ? v->GetDouble() : 0.0;
}

CefString CefDictionaryValue::GetString(const CefString& key) {
  auto v = GetValue(key);
  return v ? v->GetString() : CefString();
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) {
  auto v = GetValue(key);
  return v ? v->GetDictionary() : nullptr;
}

CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) {
  auto v = GetValue(key);
  return v ? v->GetList() : nullptr;
}

bool CefDictionaryValue::SetValue(const CefString& key, CefRefPtr<CefValue> value) {
  if (!value) return false;
  // Any existing entry under the key is replaced.
  values_[key.ToString()] = value;
  return true;
}

bool CefDictionaryValue::SetNull(const CefString& key) {
  auto v = CefValue::Create();
  v->SetNull();
  return SetValue(key, v);
}

bool CefDictionaryValue::SetBool(const CefString& key, bool value) {
  auto v = CefValue::Create();
  v->SetBool(value);
  return SetValue(key, v);
}

bool CefDictionaryValue::SetInt(const CefString& key, int value) {
  auto v = CefValue::Create();
  v->SetInt(value);
  return SetValue(key, v);
}

bool CefDictionaryValue::SetDouble(const CefString& key, double value) {
  auto v = CefValue::Create();
  v->SetDouble(value);
  return SetValue(key, v);
}

bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) {
  auto v = CefValue::Create();
  v->SetString(value);
  return SetValue(key, v);
}

bool CefDictionaryValue::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
  auto v = CefValue::Create();
  // A null dictionary makes SetDictionary fail before SetValue, so the key is left untouched and
  // false is returned.
  return v->SetDictionary(value) && SetValue(key, v);
}

bool CefDictionaryValue::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
  auto v = CefValue::Create();
  return v->SetList(value) && SetValue(key, v);
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) {
  CefRefPtr<CefDictionaryValue> d = Create();
  for (const auto& [k, v] : values_) {
    if (exclude_empty_children) {
      // Only direct children with no entries are skipped. Deeper levels are copied through
      // CefValue::Copy, which calls the nested containers' own Copy.
      if (v->GetType() == VTYPE_DICTIONARY && v->GetDictionary()->GetSize() == 0) continue;
      if (v->GetType() == VTYPE_LIST && v->GetList()->GetSize() == 0) continue;
    }
    d->values_[k] = v->Copy();
  }
  return d;
}

// CefListValue

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue(); }

bool CefListValue::SetSize(size_t size) {
  size_t old = values_.size();
  values_.resize(size);
  // Growing fills each new slot with a null value, so resizing from 2 to 4 adds nulls at 2 and 3;
  // shrinking drops the tail.
  for (size_t i = old; i < size; ++i) {
    values_[i] = CefValue::Create();
    values_[i]->SetNull();
  }
  return true;
}

bool CefListValue::Clear() {
  values_.clear();
  return true;
}

bool CefListValue::Remove(size_t index) {
  if (index >= values_.size()) return false;
  // Later elements move down by one index.
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

cef_value_type_t CefListValue::GetType(size_t index) {
  // An index at or beyond the end reads as VTYPE_INVALID, and GetValue below gives null for it.
  return index < values_.size() ? values_[index]->GetType() : VTYPE_INVALID;
}

CefRefPtr<CefValue> CefListValue::GetValue(size_t index) {
  return index < values_.size() ? values_[index] : nullptr;
}

bool CefListValue::GetBool(size_t index) {
  auto v = GetValue(index);
  return v && v->GetBool();
}

int CefListValue::GetInt(size_t index) {
  auto v = GetValue(index);
  return v ? v->GetInt() : 0;
}

double CefListValue::GetDouble(size_t index) {
  auto v = GetValue(index);
  return v ? v->GetDouble() : 0.0;
}

CefString CefListValue::GetString(size_t index) {
  auto v = GetValue(index);
  return v ? v->GetString() : CefString();
}

CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) {
  auto v = GetValue(index);
  return v ? v->GetDictionary() : nullptr;
}

CefRefPtr<CefListValue> CefListValue::GetList(size_t index) {
  auto v = GetValue(index);
  return v ? v->GetList() : nullptr;
}

bool CefListValue::SetValue(size_t index, CefRefPtr<CefValue> value) {
  if (!value) return false;
  // Appending, as a reader does for each element, makes no null value first.
  if (index == values_.size()) {
    values_.push_back(std::move(value));
    return true;
  }
  // An index past the end pads with nulls first: with one element, SetValue(3, v) leaves nulls at
  // 1 and 2 and v at 3.
  if (index > values_.size()) SetSize(index + 1);
  values_[index] = value;
  return true;
}

bool CefListValue::SetNull(size_t index) {
  auto v = CefValue::Create();
  v->SetNull();
  return SetValue(index, v);
}

bool CefListValue::SetBool(size_t index, bool value) {
  auto v = CefValue::Create();
  v->SetBool(value);
  return SetValue(index, v);
}

bool CefListValue::SetInt(size_t index, int value) {
  auto v = CefValue::Create();
  v->SetInt(value);
  return SetValue(index, v);
}

bool CefListValue::SetDouble(size_t index, double value) {
  auto v = CefValue::Create();
  v->SetDouble(value);
  return SetValue(index, v);
}

bool CefListValue::SetString(size_t index, const CefString& value) {
  auto v = CefValue::Create();
  v->SetString(value);
  return SetValue(index, v);
}

bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
  auto v = CefValue::Create();
  // A null dictionary makes SetDictionary fail before SetValue, so the list is unchanged.
  return v->SetDictionary(value) && SetValue(index, v);
}

bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
  auto v = CefValue::Create();
  return v->SetList(value) && SetValue(index, v);
}

CefRefPtr<CefListValue> CefListValue::Copy() {
  CefRefPtr<CefListValue> l = Create();
  // Each element is copied, nested containers included.
  for (const auto& v : values_) l->values_.push_back(v->Copy());
  return l;
}
