// The crash reporter's options as the app's programs read them from their environment.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>

#include "TovelCommon/CloudConfig.h"
#include "app/core/CrashReporting.h"
#include "app/core/CrashReportingDSN.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "platform/foundation/Error.h"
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

// The public key is what the service knows a project by: anything but 32 hexadecimal digits is a
// mistyped or cut address, refused before the reporter would send reports the service refuses.
TEST(CrashReportingTests, TheAddressNeedsAPublicKeyOf32HexadecimalDigits) {
  const struct {
    const char* dsn;
    const char* fault;  // "" when the address is taken
  } cases[] = {
      {"http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42", ""},
      {"https://0123456789ABCDEF0123456789abcdef:s3cr3t@host.example/sub/42", ""},
      {"http://x@127.0.0.1:9/42", "Public key of DSN is not 32 hexadecimal digits (it has 1 character)"},
      {"http://0123456789abcdef0123456789abcde@127.0.0.1:9/42", "(it has 31 characters)"},
      {"http://0123456789abcdef0123456789abcdef0@127.0.0.1:9/42", "(it has 33 characters)"},
      {"http://0123456789abcdef0123456789abcdeg@127.0.0.1:9/42", "(it has other characters)"},
      {"http://127.0.0.1:9/42", "User component of DSN is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    const auto checked = checkCrashReportingAddress(c.dsn);
    ScopedVariable variable("FENDREL_DSN", c.dsn);
    const auto fromEnvironment = checkCrashReportingDSN();
    if (*c.fault == '\0') {
      EXPECT_TRUE(checked.ok()) << checked.error().localizedDescription();
      EXPECT_TRUE(fromEnvironment.ok());
      continue;
    }
    ASSERT_FALSE(checked.ok());
    ASSERT_FALSE(fromEnvironment.ok());
    EXPECT_NE(checked.error().localizedDescription().find(c.fault), std::string::npos)
        << checked.error().localizedDescription();
    // The program's refusal names the variable and the reason.
    const std::string refusal = fromEnvironment.error().localizedDescription();
    EXPECT_EQ(refusal.rfind("FENDREL_DSN is not a crash-reporting address: ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find(c.fault), std::string::npos) << refusal;
  }
}

// Every address the programs take follows one port rule: digits only, 1 to 65535, none empty.
TEST(CrashReportingTests, EveryAddressTakesTheSamePorts) {
  struct Port {
    const char* port;
    const char* fault;  // what the refusal names; "" when the port is usable
  };
  const Port ports[] = {
      {"1", ""},
      {"8080", ""},
      {"08080", ""},
      {"65535", ""},
      {"0", " 0 of "},
      {"00000", " 00000 of "},
      {"65536", " 65536 of "},
      {"99999999999", " 99999999999 of "},
      {"", " is empty"},
      {"8o", " '8o' of "},
      {"-1", " '-1' of "},
      {"+80", " '+80' of "},
  };
  struct Address {
    const char* name;
    std::function<std::string(const std::string& port)> fault;  // "" when accepted
  };
  const auto description = [](const foundation::Result<void>& result) {
    return result ? std::string() : result.error().localizedDescription();
  };
  const Address addresses[] = {
      {"FENDREL_DSN",
       [&](const std::string& port) {
         ScopedVariable dsn("FENDREL_DSN", "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + port + "/42");
         return description(checkCrashReportingDSN());
       }},
      {"FENDREL_CONFIG_BASES",
       [&](const std::string& port) {
         ScopedVariable bases("FENDREL_CONFIG_BASES", "http://127.0.0.1:8080/,http://127.0.0.1:" + port + "/config/");
         return description(tovel::CloudConfig::checkBaseURLsFromEnvironment());
       }},
      // The DSN as fendrel-report takes it, with a secret after the key and an IP literal.
      {"a DSN with a secret and an IP literal",
       [](const std::string& port) {
         foundation::Error why("", 0);
         return DozidiDsn::convertDsnString("https://key:s3cr3t@[::1]:" + port + "/42", &why)
                    ? std::string()
                    : why.localizedDescription();
       }},
  };
  for (const auto& address : addresses) {
    for (const auto& port : ports) {
      SCOPED_TRACE(std::string(address.name) + " with port '" + port.port + "'");
      const std::string fault = address.fault(port.port);
      if (*port.fault == '\0') {
        EXPECT_EQ(fault, "");
      } else {
        EXPECT_NE(fault.find(port.fault), std::string::npos) << fault;
        EXPECT_NE(fault.find("1 to 65535"), std::string::npos) << fault;
      }
    }
  }
}

}  // namespace
}  // namespace fendrel
