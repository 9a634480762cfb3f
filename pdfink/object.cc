/*
 * Creates empty PDF objects and reads dictionary entries by key, without resolving references.
 */
#include "pdfink/object.h"

namespace pdfink {

ObjPtr MakeObj() { return std::make_shared<Obj>(); }

ObjPtr DictGet(const Obj& obj, const std::string& key) {
  auto it = obj.dict.find(key);
  return it == obj.dict.end() ? ObjPtr() : it->second;
}

}  // namespace pdfink
