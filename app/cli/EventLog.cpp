#include "app/cli/EventLog.h"

#include <unistd.h>

#include <cstdio>

#include "platform/foundation/ControlCharacters.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/cli/ShownText.h"

namespace fendrel::cli {
namespace {

using foundation::Value;

/// A copy of `value` that JSON can hold: dates, URLs, errors, data and other objects become their
/// description text.
Value writable(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Absent:
      return nullptr;
    case Value::Kind::Null:
    case Value::Kind::Number:
    case Value::Kind::String:
      return value;
    case Value::Kind::URL:
      return value.url()->absoluteString();
    case Value::Kind::Error: {
      const foundation::Error& error = *value.error();
      return foundation::Dictionary{
          {"domain", error.domain()}, {"code", error.code()}, {"description", error.localizedDescription()}};
    }
    case Value::Kind::Array: {
      foundation::Array out;
      for (const Value& element : *value.array()) out.push_back(writable(element));
      return out;
    }
    case Value::Kind::Dictionary: {
      foundation::Dictionary out;
      for (const auto& [key, element] : *value.dictionary()) out.set(key, writable(element));
      return out;
    }
    default:
      return value.description();
  }
}

}  // namespace

EventLog& EventLog::shared() {
  static foundation::NeverDestroyed<EventLog> log;
  return *log;
}

void EventLog::takeOverStandardOutput() {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  if (saved < 0) return;  // keep writing to standard output as it is
  std::FILE* results = ::fdopen(saved, "w");
  if (!results) {
    ::close(saved);
    return;
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fclose(results);
    return;
  }
  std::lock_guard lock(mutex_);
  results_ = results;
}

void EventLog::setEventsToStandardError(bool toStandardError) {
  std::lock_guard lock(mutex_);
  eventsToStandardError_ = toStandardError;
}

std::string EventLog::jsonText(const Value& value) {
  auto text = foundation::JSONSerialization::dataWithJSONObject(
      writable(value),
      foundation::JSONWritingOptions::FragmentsAllowed | foundation::JSONWritingOptions::WithoutEscapingSlashes);
  if (!text) return terminalSafe(value.description());
  // JSON escapes only the C0 controls; DEL and the C1 controls, which a terminal may act on, are
  // escaped too. They stand only inside strings, where the escape reads back as the same character.
  return foundation::withControlsEscaped(*text);
}

void EventLog::event(std::string_view name, const foundation::Dictionary& fields) {
  foundation::Dictionary line{{"event", name}};
  for (const auto& [key, value] : fields) line.set(key, value);
  std::string json = jsonText(line);
  std::lock_guard lock(mutex_);
  writeLine(eventsToStandardError_ ? stderr : results_, json);
}

void EventLog::result(const Value& value) {
  std::string json = jsonText(value);
  std::lock_guard lock(mutex_);
  writeLine(results_, json);
}

void EventLog::text(std::string_view text) {
  // Each quoted part was shown safely where the message was made; this keeps any part that was
  // not from reaching the terminal raw.
  const std::string safe = terminalSafe(text, LineBreaks::Keep);
  std::lock_guard lock(mutex_);
  writeLine(results_, safe);
}

void EventLog::diagnostic(std::string_view text) {
  const std::string safe = terminalSafe(text, LineBreaks::Keep);
  std::lock_guard lock(mutex_);
  writeLine(stderr, safe);
}

bool EventLog::showsProgress() { return ::isatty(STDERR_FILENO) == 1; }

void EventLog::progress(std::string_view text) {
  if (!showsProgress()) return;
  const std::string safe = terminalSafe(text);
  std::lock_guard lock(mutex_);
  // Back to the start of the line, the text, then the rest of the line cleared.
  std::fputs("\r", stderr);
  std::fwrite(safe.data(), 1, safe.size(), stderr);
  std::fputs("\x1b[K", stderr);
  std::fflush(stderr);
  progressShown_ = true;
}

void EventLog::endProgress() {
  std::lock_guard lock(mutex_);
  if (!progressShown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  progressShown_ = false;
}

void EventLog::writeLine(std::FILE* stream, std::string_view line) {
  if (progressShown_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    progressShown_ = false;
  }
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace fendrel::cli
