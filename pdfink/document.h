// The read-only PDF file model of the ink reader: the whole file in memory,
// objects located through classic cross-reference tables or, failing that, by
// scanning for object headers, references resolved on demand with a cache,
// FlateDecode streams decoded, pages listed in page-tree order.
//
// Only Open reports failure; everything after it degrades to Null objects,
// empty page lists and undecodable streams. Nothing here throws of its own;
// allocation failures propagate.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pdfink/object.h"

namespace pdfink {

class Document {
 public:
  // False with *error (when given) set to one of: "cannot open <path>",
  // "empty file", "cannot read <path>", "not a PDF", "no cross-reference table
  // and no objects found", "no catalog", or kXrefStreamsUnsupported when the
  // catalog is out of reach because the file lists its objects in
  // cross-reference streams.
  bool Open(const std::string& path, std::string* error);

  // The page dictionaries in document order, computed on the first call.
  const std::vector<ObjPtr>& Pages();

  std::string data;                         // the whole file
  std::map<int, std::uint64_t> xref;        // object number -> offset of its header
  std::map<int, ObjPtr> cache;              // resolved objects, Null placeholders included
  ObjPtr trailer;
  std::vector<ObjPtr> pageList;
  bool pagesLoaded = false;

  // Bounds against hostile files (not part of the file model): how deep
  // resolutions may nest, and how many bytes object parsing, stream-end
  // searches and rescans may cover in all before further objects resolve to
  // Null.
  int resolveDepth = 0;
  std::uint64_t parseBudget = 0;
};

// The reason given for a file whose objects are out of reach because they live
// in object streams, which only cross-reference streams can locate.
inline constexpr const char kXrefStreamsUnsupported[] = "cross-reference streams are not supported";

// Whether the file lists objects in cross-reference streams: a trailer with
// /XRefStm, or an object of /Type /XRef or /ObjStm among those located. Resolves
// every located object: meant for explaining a failure, not for every open.
bool UsesCrossReferenceStreams(Document& doc);

// Never empty: an empty argument gives a new Null object, a non-reference the
// object itself, a reference the object it names (Null when it cannot be read).
ObjPtr Resolve(Document& doc, const ObjPtr& obj);

// The resolved object's number, or fallback when it is not a Number.
double GetNumber(Document& doc, const ObjPtr& obj, double fallback);

// The resolved value of key on node or its nearest ancestor through "Parent"
// (node and at most 63 ancestors); a Null object when none has it.
ObjPtr GetInherited(Document& doc, const ObjPtr& node, const std::string& key);

// The decoded data of a stream (out is cleared first). False when the object is
// no stream, its data lies outside the file, a filter other than FlateDecode or
// a predictor is asked for, or the compressed data is damaged.
bool StreamData(Document& doc, const ObjPtr& stream, std::vector<std::uint8_t>& out);

// The same with a cap on the decoded size; *overLimit tells whether the data
// was refused for going beyond it, and *work (when given) how many bytes the
// decoding read and wrote, also when it failed, so that callers can charge it:
// a stream of empty blocks writes nothing but still costs its length.
bool StreamData(Document& doc, const ObjPtr& stream, std::vector<std::uint8_t>& out, std::size_t limit,
                bool* overLimit, std::size_t* work = nullptr);

// Used by Open and by a failed resolution; exposed for tests.
bool ParseXrefChain(Document& doc, std::uint64_t start);
bool RebuildXrefByScan(Document& doc);
ObjPtr ParseIndirectObject(Document& doc, std::uint64_t offset, int expected);

}  // namespace pdfink
