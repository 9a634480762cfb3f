// PDF values of the ink reader, each held by a shared pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pdfink {

enum class ObjType : std::int32_t {
  Null = 0,
  Bool = 1,
  Number = 2,
  String = 3,
  Name = 4,
  Array = 5,
  Dict = 6,
  Stream = 7,
  Ref = 8,
  Keyword = 9,
};

struct Obj;
using ObjPtr = std::shared_ptr<Obj>;

// One PDF value. Keyword holds every bare word other than true, false and null:
// file-structure words (obj, R, trailer ...) and content-stream operators.
// Member order makes destruction release dict, then items, then text.
struct Obj {
  ObjType type = ObjType::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // String bytes, Name without its solidus, or Keyword
  std::vector<ObjPtr> items;
  std::map<std::string, ObjPtr> dict;  // also the dictionary of a Stream
  std::uint64_t streamOffset = 0;      // file offset of the first data byte
  std::uint64_t streamLength = 0;      // raw data bytes
  std::int32_t refNum = 0;
  std::int32_t refGen = 0;

  bool Is(ObjType t) const { return type == t; }
  // Dict and Stream both carry a dictionary.
  bool IsDictLike() const { return type == ObjType::Dict || type == ObjType::Stream; }
};

// A new Null object; callers set the type and fields.
ObjPtr MakeObj();

// The value stored under key (name bytes without the solidus), unresolved; an
// empty pointer when absent. Only a Dict or Stream has entries.
ObjPtr DictGet(const Obj& obj, const std::string& key);

}  // namespace pdfink
