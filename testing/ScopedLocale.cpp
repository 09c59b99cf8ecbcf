/*
 * Sets every locale category of the process for one object's life and restores the previous locale
 * by name on destruction.
 */
#include "testing/ScopedLocale.h"

#include <clocale>

namespace testing_support {

ScopedLocale::ScopedLocale(const std::string& name) {
  // A null name only queries. The result is copied at once because a later setlocale call may
  // overwrite that string.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  previousLocale_ = previous ? previous : "C";
  active_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  if (!active_) {
    whyNot_ = "the locale " + name + " is not installed: scripts/install-deps generates it";
  }
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, previousLocale_.c_str()); }

}  // namespace testing_support
