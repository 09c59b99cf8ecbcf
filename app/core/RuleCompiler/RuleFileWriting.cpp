#include "app/core/RuleCompiler/RuleFileWriting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/foundation/ContentFingerprint.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UUID.h"

namespace fendrel {
namespace {

/// The fingerprint of the file at `path`; the read's error when it cannot be read.
foundation::Result<std::string> fingerprintOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return foundation::Error::posix(errno, "cannot read " + path);
  auto fingerprint = foundation::readContentFingerprint(fd);
  const int readError = errno;
  ::close(fd);
  if (!fingerprint) return foundation::Error::posix(readError, "cannot read " + path);
  return std::move(*fingerprint);
}

/// Copies the built-in file beside `output` under a name no other compilation uses, then renames
/// it over `output`. A fixed name in a shared folder would make every later compilation fail once
/// one copy was left behind.
foundation::Result<std::string> installBuiltInRuleFile(const foundation::URL& builtIn, const foundation::URL& output) {
  const auto& files = foundation::FileManager::defaultManager();
  std::string name(1, '.');
  name.append(output.lastPathComponent()).append(1, '.').append(foundation::UUID().uuidString()).append(".tmp");
  foundation::URL temporary = output.deletingLastPathComponent().appendingPathComponent(name);
  if (auto copied = files.copyItem(builtIn, temporary); !copied) {
    // A copy that failed half-way may have left a partial file.
    if (files.fileExists(temporary)) (void)files.removeItem(temporary);
    return copied.error();
  }
  auto fingerprint = fingerprintOf(temporary.path());
  if (!fingerprint) {
    (void)files.removeItem(temporary);
    return fingerprint.error();
  }
  if (auto replaced = files.replaceItem(output, temporary); !replaced) {
    (void)files.removeItem(temporary);
    return replaced.error();
  }
  return fingerprint;
}

}  // namespace

foundation::Result<std::string> writeRuleFile(RuleBuckets buckets, const foundation::URL& output,
                                              const std::optional<foundation::URL>& builtInRuleFile) {
  // The buckets' own temporary file goes with them when the built-in file is installed instead.
  if (buckets.empty() && builtInRuleFile) return installBuiltInRuleFile(*builtInRuleFile, output);
  return buckets.finish();
}

}  // namespace fendrel
