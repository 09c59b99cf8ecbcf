#include "app/cli/EventLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/foundation/Console.h"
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
  // Not inherited by the browser's processes: a child that kept it would keep a reader of the
  // results waiting for their end after this program has ended.
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  // A closed standard output takes no result; standard error is put in its place all the same,
  // so that no file this program opens later takes descriptor 1 and the console lines with it.
  if (saved < 0) resultsWriteError_.store(errno);
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (saved >= 0) ::close(saved);
    return;
  }
  if (saved >= 0) results_ = saved;
}

void EventLog::setEventsToStandardError(bool toStandardError) { eventsToStandardError_.store(toStandardError); }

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
  const std::string json = jsonText(line);
  if (eventsToStandardError_.load()) {
    (void)foundation::Console::writeLine(STDERR_FILENO, json);
  } else {
    writeResult(json);
  }
}

void EventLog::result(const Value& value) { writeResult(jsonText(value)); }

void EventLog::text(std::string_view text) {
  // Each quoted part was shown safely where the message was made; this keeps any part that was
  // not from reaching the terminal raw.
  writeResult(terminalSafe(text, LineBreaks::Keep));
}

void EventLog::diagnostic(std::string_view text) {
  // Nothing is left to say a failure of standard error on.
  (void)foundation::Console::writeLine(STDERR_FILENO, terminalSafe(text, LineBreaks::Keep));
}

bool EventLog::showsProgress() { return ::isatty(STDERR_FILENO) == 1; }

void EventLog::progress(std::string_view text) {
  if (!showsProgress()) return;
  foundation::Console::showProgress(terminalSafe(text));
}

void EventLog::endProgress() { foundation::Console::endProgress(); }

void EventLog::writeResult(std::string_view line) {
  if (resultsWriteError_.load() != 0) return;
  if (const int error = foundation::Console::writeLine(results_, line); error != 0) {
    int none = 0;
    resultsWriteError_.compare_exchange_strong(none, error);
  }
}

}  // namespace fendrel::cli
