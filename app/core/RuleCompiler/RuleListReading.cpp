#include "app/core/RuleCompiler/RuleListReading.h"

#include <simdjson.h>

#include <sys/stat.h>

#include <string>
#include <utility>

#include "platform/foundation/ContentFingerprint.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/RetryOnInterrupt.h"

namespace fendrel {

namespace {

// The largest cached list: a download is cut off at 64 MiB, so a larger file under a list's name
// is none the app stored, and is not read into memory.
constexpr std::uint64_t kMaxCachedListLength = 64 * 1024 * 1024;

}  // namespace

RuleList readRuleList(const foundation::URL& file) {
  RuleList list;
  if (!file.isFileURL()) return list;
  auto data = foundation::FileManager::defaultManager().readRegularFile(file.path(), kMaxCachedListLength);
  if (!data) return list;
  auto parsed = foundation::JSONSerialization::JSONObjectWithData(data->view());
  if (!parsed) return list;
  // The file's bytes are not needed past this point; the parsed rules are moved out one by one
  // so that each stays unshared and can be changed in place.
  *data = foundation::Data();
  if (auto* array = parsed->mutableArray()) {
    list.rules = array->takeValues();
  } else if (auto* dictionary = parsed->mutableDictionary()) {
    list.rules.reserve(dictionary->size());
    for (const auto& [key, value] : *dictionary) list.rules.push_back(value);
  }
  return list;
}

bool isReadableRuleList(const foundation::URL& file) {
  // Parsing the largest lists takes a noticeable part of a second, and every judgement of what the
  // browser has asks for each enabled list: the verdict is kept with the file's identity, in the
  // records every program of the app shares.
  auto verdict = foundation::rememberedFileDerivation(
      file.path(), foundation::fileRecordFolder(), "readable-rule-list", kMaxCachedListLength,
      [](int fd) -> std::optional<std::string> {
        struct stat status {};
        if (::fstat(fd, &status) != 0) return std::nullopt;
        simdjson::padded_string text(static_cast<std::size_t>(status.st_size));
        if (!foundation::readFullyAt(fd, 0, text.data(), text.size())) return std::nullopt;
        // The validating parser only: no value is built.
        simdjson::dom::parser parser;
        simdjson::dom::element ignored;
        return std::string(parser.parse(text).get(ignored) == simdjson::SUCCESS ? "readable" : "not JSON");
      });
  return verdict == "readable";
}

}  // namespace fendrel
