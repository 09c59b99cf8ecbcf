#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiError.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "platform/foundation/Error.h"

namespace {

std::string sha1Hex(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  char byte[3];
  for (unsigned char b : digest) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    hex += byte;
  }
  return hex;
}

TEST(ReporterDsnTests, InvalidDsnsFailAtTheFirstFailingCheck) {
  struct Case {
    const char* dsn;
    const char* message;
  };
  const Case cases[] = {
      {"", "URL scheme of DSN is missing"},
      {"not a url", "URL scheme of DSN is missing"},
      {"//key@host/42", "URL scheme of DSN is missing"},
      {"ftp://key@host/42", "Unrecognized URL scheme in DSN"},
      {"HTTPS://key@host/42", "Unrecognized URL scheme in DSN"},
      {"https:///42", "Host component of DSN is missing"},
      {"https://host/42", "User component of DSN is missing"},
      {"https://key@host/", "Project ID path component of DSN is missing"},
      {"https://key@host", "Project ID path component of DSN is missing"},
      {"http://key@127.0.0.1:99999/42", "Port 99999 of DSN is out of range (1 to 65535)"},
      {"http://key@127.0.0.1:80x/42", "Port '80x' of DSN is not a number from 1 to 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    foundation::Error error("none", 0);
    EXPECT_EQ(DozidiDsn::initWithString(c.dsn, &error), nullptr);
    EXPECT_TRUE(error.is(kDozidiErrorDomain, 100));
    EXPECT_EQ(error.localizedDescription(), c.message);
    // Without an error slot a bad DSN still gives no object.
    EXPECT_EQ(DozidiDsn::initWithString(c.dsn, nullptr), nullptr);
  }
}

TEST(ReporterDsnTests, EndpointsKeepSchemeHostPortAndPrefixButDropKeyAndSecret) {
  struct Case {
    const char* dsn;
    const char* envelope;
    const char* store;
  };
  const Case cases[] = {
      {"https://key@dozidi.example/42", "https://dozidi.example/api/42/envelope/",
       "https://dozidi.example/api/42/store/"},
      {"http://key:secret@host:9000/sub/dir/42", "http://host:9000/sub/dir/api/42/envelope/",
       "http://host:9000/sub/dir/api/42/store/"},
      {" \n https://key@[::1]:8080/7\n", "https://[::1]:8080/api/7/envelope/", "https://[::1]:8080/api/7/store/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto dsn = DozidiDsn::initWithString(c.dsn, nullptr);
    ASSERT_NE(dsn, nullptr);
    EXPECT_EQ(dsn->getEnvelopeEndpoint()->absoluteString(), c.envelope);
    EXPECT_EQ(dsn->getStoreEndpoint()->absoluteString(), c.store);
    EXPECT_EQ(dsn->getEnvelopeEndpoint(), dsn->getEnvelopeEndpoint());
  }
}

TEST(ReporterDsnTests, HashIsSha1OfTheTrimmedText) {
  const std::string trimmed = "https://0123456789abcdef0123456789abcdef:s3cr3t@host:9000/42";
  auto dsn = DozidiDsn::initWithString("\t " + trimmed + "\n", nullptr);
  ASSERT_NE(dsn, nullptr);
  EXPECT_EQ(dsn->url().user(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(dsn->url().password(), "s3cr3t");
  EXPECT_EQ(dsn->getHash(), sha1Hex(trimmed));
  EXPECT_EQ(dsn->getHash().size(), 40u);
  EXPECT_EQ(DozidiDsn::initWithString(trimmed, nullptr)->getHash(), dsn->getHash());
}

TEST(ReporterDsnTests, ThreadsAskingForTheEnvelopeEndpointAllGetOneObject) {
  auto dsn = DozidiDsn::initWithString("https://key@host/42", nullptr);
  ASSERT_NE(dsn, nullptr);
  std::vector<const foundation::URL*> seen(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = dsn->getEnvelopeEndpoint().get(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<const foundation::URL*>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace
