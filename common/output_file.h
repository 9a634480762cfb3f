// Writing an output so that its name only ever holds a complete file.
#pragma once

#include <cstddef>
#include <string>

// The bytes go to a new temporary file beside the target, which replaces the target by a
// rename once it is complete; until then the target keeps what it held. A target that
// exists and is not a regular file (a device such as /dev/null or /dev/stdout, a pipe) is
// written in place: it cannot be replaced by a rename and is never removed. A link to a
// regular file keeps the link: the file it names is replaced.
class OutputFile {
 public:
  explicit OutputFile(std::string target);
  ~OutputFile();  // discards what was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (nothing yet for a target written in place). False, with
  // error(), when the target cannot be written: a directory, a read-only file, a missing
  // or unwritable folder.
  bool Open();
  // Where the bytes go: the temporary file, or the target itself when written in place.
  const std::string& WritePath() const { return writePath_; }
  // Whether the target is written in place (a device or a pipe), so cannot be read back.
  bool InPlace() const { return inPlace_; }
  // Writes all of the bytes; false with error() on a short or failed write.
  bool Write(const void* data, size_t size);
  // Closes the file and moves it into place; false with error(), the temporary file removed.
  bool Commit();
  // Closes and removes the temporary file; a target written in place stays as it is.
  void Discard();
  // The system's text for the last failure.
  const std::string& error() const { return error_; }

 private:
  bool Fail(int err);
  void CloseFile();

  std::string target_;     // the name the caller gave
  std::string final_;      // the file to replace (the link's target for a link)
  std::string writePath_;  // temporary file, or target_ in place
  bool inPlace_ = false;
  bool pending_ = false;   // a temporary file exists that is not committed
  int fd_ = -1;
  std::string error_;
};

// Writes the whole of data to path through an OutputFile; false with *error (the system's text).
bool WriteOutputFile(const std::string& path, const void* data, size_t size, std::string* error);
inline bool WriteOutputFile(const std::string& path, const std::string& data, std::string* error) {
  return WriteOutputFile(path, data.data(), data.size(), error);
}
