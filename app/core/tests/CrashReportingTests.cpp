// The crash reporter's options as the app's programs read them from their environment.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "app/core/CrashReporting.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"

namespace fendrel {
namespace {

/// Sets (or, with none, unsets) a variable for the length of a test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CrashReportingTests, SampleRatesAreNumbersFromZeroToOne) {
  const std::optional<double> none;
  const struct {
    std::optional<std::string> text;
    std::optional<double> rate;  // none: unset
    bool valid;
  } cases[] = {
      {std::nullopt, none, true},
      {"", none, true},
      {"1", 1.0, true},
      {"0", 0.0, true},
      {"0.25", 0.25, true},
      {"1e-1", 0.1, true},
      {"1.5", none, false},
      {"-0.5", none, false},
      {"yes", none, false},
      {"1x", none, false},
      {" 1", none, false},
      {"nan", none, false},
      {"inf", none, false},
      {"0x1", none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(unset)"));
    for (const char* name : {"FENDREL_TRACES", "FENDREL_PROFILES"}) {
      SCOPED_TRACE(name);
      ScopedVariable traces("FENDREL_TRACES", std::nullopt), profiles("FENDREL_PROFILES", std::nullopt);
      ScopedVariable variable(name, c.text);
      auto rates = readReporterSampleRates();
      ASSERT_EQ(rates.ok(), c.valid);
      if (!c.valid) {
        // The error names the variable and the value the user gave.
        const std::string message = rates.error().localizedDescription();
        EXPECT_NE(message.find(name), std::string::npos) << message;
        EXPECT_NE(message.find("'" + *c.text + "'"), std::string::npos) << message;
        continue;
      }
      const auto& rate = std::string_view(name) == "FENDREL_TRACES" ? rates->traces : rates->profiles;
      EXPECT_EQ(rate, c.rate);
    }
  }
}

TEST(CrashReportingTests, TheOptionsCarryBothRatesAndTracingOnlyAboveZero) {
  const struct {
    const char* traces;
    const char* profiles;
    std::optional<double> tracesRate, profilesRate;
    bool tracing;
  } cases[] = {
      {"1", "1", 1.0, 1.0, true},
      {"0.5", "", 0.5, std::nullopt, true},
      {"0", "1", 0.0, 1.0, false},
      {"", "", std::nullopt, std::nullopt, false},
      // A program refuses bad rates at its start; the options never take half of them.
      {"1", "2", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.traces) + " / " + c.profiles);
    ScopedVariable traces("FENDREL_TRACES", c.traces), profiles("FENDREL_PROFILES", c.profiles);
    auto options = DozidiOptions::create();
    configureReporterOptions(*options, "http://key@127.0.0.1:9/1");
    EXPECT_EQ(options->tracesSampleRate(), c.tracesRate);
    EXPECT_EQ(options->profilesSampleRate(), c.profilesRate);
    EXPECT_EQ(options->enableFileIOTracking, c.tracing);
    EXPECT_EQ(tracesRequested(), c.tracing);
  }
}

}  // namespace
}  // namespace fendrel
