#pragma once
#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/SystemCalls.h"

/// A file of the reporter's envelope cache as a send cycle takes it: its path, and either its
/// bytes or, for an envelope too large to read at once, the file kept open, from which it is read
/// and sent piece by piece. Holding the open file means that taking the envelope needs no second
/// open, which a process out of file descriptors could not make. Immutable; copies share the
/// open file.
class DozidiFileContents {
 public:
  enum class Kind {
    /// The whole file is in contents().
    Read,
    /// The file is too large to read at once: contents() is empty and file() is open.
    TooLargeToRead,
  };

  DozidiFileContents(std::string path, foundation::Data contents)
      : path_(std::move(path)), contents_(std::move(contents)) {}
  /// A file too large to read at once, given with its open descriptor.
  static DozidiFileContents tooLargeToRead(std::string path, std::shared_ptr<const foundation::FileDescriptor> file) {
    DozidiFileContents contents(std::move(path), foundation::Data());
    contents.kind_ = Kind::TooLargeToRead;
    contents.file_ = std::move(file);
    return contents;
  }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  /// The bytes of a file of kind Read.
  const foundation::Data& contents() const { return contents_; }
  /// The open file of kind TooLargeToRead; null otherwise.
  const std::shared_ptr<const foundation::FileDescriptor>& file() const { return file_; }

 private:
  Kind kind_ = Kind::Read;
  std::string path_;
  foundation::Data contents_;
  std::shared_ptr<const foundation::FileDescriptor> file_;
};
