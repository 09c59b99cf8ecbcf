#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

TEST(URLTests, ParsingAcceptsReferencesAndRefusesMalformedText) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"", false},
      {"http://example.com/a b", false},
      {" http://example.com/", false},
      {"http://example.com/%zz", false},
      {"http://example.com/%4", false},
      {"http://example.com/%", false},
      {"http://example.com/<x>", false},
      {"http://example.com/\"q\"", false},
      {"http://ex\xC3\xA9.com/", false},
      {"http://example.com:99999/", false},
      {"http://example.com:8a/", false},
      {"http://[::1/", false},
      {"http://[zz::1]/", false},
      {"http://a^b.com/", false},
      {"1http://example.com/", false},  // not a scheme, and a colon in a first relative segment
      {"http://example.com/a?b=%20#frag", true},
      {"http://[::1]:8080/p", true},
      {"http://example.com:/", true},
      {"mailto:someone@example.com", true},
      {"//example.com/path", true},
      {"../up/one", true},
      {"?only=query", true},
      {"#fragment", true},
      {"Skyvane/config1.7.json", true},
      {"https://h/s?d=eyJhIjoxfQ+/=", true},  // Base64 "+/=" unencoded in a query
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(URL::parse(c.text).has_value(), c.valid);
  }
}

TEST(URLTests, ComponentsAreSplitDecodedAndTheTextKept) {
  const char* text = "HTTP://us%40er:p%3Aw@Example.com:8080/a/b%20c/?q=1&r#frag";
  auto url = URL::parse(text);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), text);
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->user(), "us@er");
  EXPECT_EQ(url->password(), "p:w");
  EXPECT_EQ(url->host(), "Example.com");
  EXPECT_EQ(url->port(), 8080);
  EXPECT_EQ(url->path(), "/a/b c");
  EXPECT_EQ(url->percentEncodedPath(), "/a/b%20c/");
  EXPECT_EQ(url->query(), "q=1&r");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->lastPathComponent(), "b c");
  EXPECT_EQ(url->pathComponents(), (std::vector<std::string>{"/", "a", "b c"}));
  EXPECT_TRUE(url->hasDirectoryPath());

  auto ipv6 = URL::parse("https://[::1]:9000/42");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host(), "::1");
  EXPECT_EQ(ipv6->port(), 9000);

  auto bare = URL::parse("http://example.com");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path(), "");
  EXPECT_EQ(bare->lastPathComponent(), "");
  EXPECT_FALSE(bare->port());
  EXPECT_FALSE(bare->user());
  EXPECT_FALSE(bare->query());
  EXPECT_FALSE(URL::parse("file:///tmp/x")->host());
}

TEST(URLTests, PathComponentsAndExtensions) {
  struct Case {
    const char* text;
    std::vector<std::string> components;
    const char* last;
    const char* extension;
  };
  const Case cases[] = {
      {"http://h/", {"/"}, "/", ""},
      {"http://h/42", {"/", "42"}, "42", ""},
      {"http://h/a//b/", {"/", "a", "b"}, "b", ""},
      {"http://h/lists/rules.v2.json?x=1", {"/", "lists", "rules.v2.json"}, "rules.v2.json", "json"},
      {"http://h/.hidden", {"/", ".hidden"}, ".hidden", ""},
      {"relative/path.txt", {"relative", "path.txt"}, "path.txt", "txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = URL::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathComponents(), c.components);
    EXPECT_EQ(url->lastPathComponent(), c.last);
    EXPECT_EQ(url->pathExtension(), c.extension);
  }
}

// The examples of RFC 3986 section 5.4, against its base.
TEST(URLTests, ResolutionFollowsTheStandardExamples) {
  auto base = URL::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    auto resolved = URL::parse(reference, *base);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->absoluteString(), expected);
  }
}

TEST(URLTests, ResolutionNeedsAnAbsoluteBaseAndAValidReference) {
  auto configFile = URL::parse("https://pages.example/config/Skyvane/config1.7.json");
  ASSERT_TRUE(configFile);
  EXPECT_EQ(URL::parse("icons/a.png", *configFile)->absoluteString(),
            "https://pages.example/config/Skyvane/icons/a.png");
  EXPECT_EQ(URL::parse("/root.png", *configFile)->absoluteString(), "https://pages.example/root.png");
  EXPECT_FALSE(URL::parse("a b", *configFile));
  EXPECT_FALSE(URL::parse("", *configFile));  // empty text is no URL, not "the base itself"
  EXPECT_FALSE(URL::parse("g", *URL::parse("relative/base")));
}

TEST(URLTests, AppendingPathComponentEncodesAndKeepsSeparators) {
  struct Case {
    const char* base;
    const char* component;
    bool isDirectory;
    const char* expected;
  };
  const Case cases[] = {
      {"https://pages.example/config/", "Skyvane/config1.7.json", false,
       "https://pages.example/config/Skyvane/config1.7.json"},
      {"https://h", "Skyvane/config1.7.json", false, "https://h/Skyvane/config1.7.json"},
      {"https://h/a", "/b", false, "https://h/a/b"},
      {"https://h/a", "x y?z#w%", true, "https://h/a/x%20y%3Fz%23w%25/"},
      {"https://h/a/?q=1#f", "b", false, "https://h/a/b?q=1#f"},
      {"file:///tmp/", "caches", true, "file:///tmp/caches/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    EXPECT_EQ(URL::parse(c.base)->appendingPathComponent(c.component, c.isDirectory).absoluteString(), c.expected);
  }
  auto appended = URL::parse("https://h/a")->appendingPathComponent("x%2Fy");
  EXPECT_EQ(appended.lastPathComponent(), "x%2Fy");
}

TEST(URLTests, DeletingLastPathComponent) {
  EXPECT_EQ(URL::parse("file:///a/b/c.json")->deletingLastPathComponent().absoluteString(), "file:///a/b/");
  EXPECT_EQ(URL::parse("file:///a/b/")->deletingLastPathComponent().absoluteString(), "file:///a/");
  EXPECT_EQ(URL::parse("http://h/x?q")->deletingLastPathComponent().absoluteString(), "http://h/");
  EXPECT_EQ(URL::parse("http://h/")->deletingLastPathComponent().absoluteString(), "http://h/");
}

TEST(URLTests, FileURLs) {
  URL file = URL::fileURL("/tmp/a b/%rules.json");
  EXPECT_EQ(file.absoluteString(), "file:///tmp/a%20b/%25rules.json");
  EXPECT_TRUE(file.isFileURL());
  EXPECT_EQ(file.path(), "/tmp/a b/%rules.json");
  EXPECT_EQ(file.lastPathComponent(), "%rules.json");

  URL folder = URL::fileURL("/tmp/cache", true);
  EXPECT_EQ(folder.absoluteString(), "file:///tmp/cache/");
  EXPECT_TRUE(folder.hasDirectoryPath());
  EXPECT_EQ(folder.path(), "/tmp/cache");

  URL relative = URL::fileURL("x.json");
  EXPECT_TRUE(relative.path().starts_with("/"));
  EXPECT_EQ(relative.lastPathComponent(), "x.json");
}

TEST(URLTests, PercentEncodingAndDecoding) {
  EXPECT_EQ(percentEncode("a+b/c?d=e&f g#h%\xC3\xA9", URLCharacterSet::QueryAllowed),
            "a+b/c?d=e&f%20g%23h%25%C3%A9");
  EXPECT_EQ(percentEncode("!$&'()*+,-./09:;=?@AZ_az~", URLCharacterSet::QueryAllowed), "!$&'()*+,-./09:;=?@AZ_az~");
  EXPECT_EQ(percentEncode("a/b?c;d", URLCharacterSet::PathAllowed), "a/b%3Fc%3Bd");
  EXPECT_EQ(percentEncode("u@s:r", URLCharacterSet::UserAllowed), "u%40s%3Ar");

  EXPECT_EQ(percentDecode("%41%c3%a9+x"), "A\xC3\xA9+x");
  EXPECT_FALSE(percentDecode("%4"));
  EXPECT_FALSE(percentDecode("%g1"));
  EXPECT_FALSE(percentDecode("100%"));
}

TEST(URLTests, ComponentsBuildURLs) {
  URLComponents parts;
  parts.scheme = "http";
  parts.host = "::1";
  parts.port = 9000;
  parts.path = "/sub dir/api/42/";
  auto url = parts.url();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "http://[::1]:9000/sub%20dir/api/42/");
  EXPECT_EQ(url->host(), "::1");

  parts.port = 70000;
  EXPECT_FALSE(parts.url());
  parts.port.reset();
  parts.path = "no-leading-slash";
  EXPECT_FALSE(parts.url());

  // Without a host, the path must not read back as a host or a scheme.
  URLComponents hostless;
  hostless.scheme = "http";
  hostless.path = "//evil/x";
  EXPECT_FALSE(hostless.url());
  hostless.scheme.clear();
  hostless.path = "a:b/c";
  EXPECT_FALSE(hostless.url());
  hostless.path = "a/b:c";
  ASSERT_TRUE(hostless.url());
  EXPECT_EQ(hostless.url()->absoluteString(), "a/b:c");
}

}  // namespace
}  // namespace foundation
