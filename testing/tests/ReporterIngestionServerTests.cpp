#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "testing/IngestionServer.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

std::string gzip(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

httplib::Result post(const IngestionServer& server, const std::string& path, const std::string& body) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(30, 0);
  return client.Post(path, {{"Content-Encoding", "gzip"}, {"User-Agent", "dozidi.cocoa"}}, body,
                     "application/x-dozidi-envelope");
}

TEST(ReporterIngestionServerTests, RecordsTheRawBodyAndAnswersFromTheScript) {
  IngestionServer server;
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(server.dsn("k:s3cr3t", "/sub/dir/42"), "http://k:s3cr3t@127.0.0.1:" + std::to_string(server.port()) + "/sub/dir/42");
  server.enqueue({.status = 429, .headers = {{"x-dozidi-rate-limits", "60:error"}, {"Retry-After", "120"}}});
  const auto body = gzip("{\"event_id\":\"1\"}\n");

  const auto first = post(server, "/sub/dir/api/42/envelope/", body);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 429);
  EXPECT_EQ(first->get_header_value("X-Dozidi-Rate-Limits"), "60:error");
  EXPECT_EQ(first->get_header_value("Retry-After"), "120");
  // The script is used up: plain 200. Other paths and methods: 404, recorded all the same.
  EXPECT_EQ(post(server, "/api/42/envelope/", "plain")->status, 200);
  EXPECT_EQ(post(server, "/api/42/store/", "x")->status, 404);
  EXPECT_EQ(httplib::Client("127.0.0.1", server.port()).Get("/api/42/envelope/")->status, 404);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/sub/dir/api/42/envelope/");
  EXPECT_EQ(requests[0].body, body) << "the body must reach the test still compressed";
  EXPECT_EQ(requests[0].header("content-encoding"), "gzip");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-dozidi-envelope");
  EXPECT_EQ(requests[0].header("User-Agent"), "dozidi.cocoa");
  EXPECT_FALSE(requests[0].hasHeader("X-Ingestion-Held-Content-Encoding"));
  EXPECT_EQ(requests[1].body, "plain");
  EXPECT_EQ(requests[2].path, "/api/42/store/");
  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(server.mostInFlight(), 1);
}

TEST(ReporterIngestionServerTests, DropsRefusesAndRestartsOnTheSamePort) {
  IngestionServer server;
  server.enqueue({.dropConnection = true});
  const auto dropped = post(server, "/api/42/envelope/", "x");
  EXPECT_FALSE(dropped) << "a dropped connection gives no answer at all";
  EXPECT_EQ(server.requests().size(), 1u);

  const int port = server.port();
  server.stop();
  EXPECT_FALSE(server.isRunning());
  const auto refused = post(server, "/api/42/envelope/", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), httplib::Error::Connection);

  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(post(server, "/api/42/envelope/", "x")->status, 200);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ReporterIngestionServerTests, DelaysCountInFlightAndEndWhenTheServerStops) {
  IngestionServer server;
  server.enqueue({.delay = 10min});
  server.enqueue({.delay = 10min});
  std::vector<std::thread> clients;
  bool answered[2] = {true, true};  // one element per client thread
  for (std::size_t i = 0; i < 2; ++i) {
    clients.emplace_back([&, i] { answered[i] = static_cast<bool>(post(server, "/api/42/envelope/", "x")); });
  }
  ASSERT_TRUE(server.waitForRequests(2, 30s));
  EXPECT_EQ(server.mostInFlight(), 2);
  const auto before = std::chrono::steady_clock::now();
  server.stop();
  for (auto& client : clients) client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1min) << "stopping must not wait out the delays";
  EXPECT_FALSE(answered[0]);
  EXPECT_FALSE(answered[1]);
}

}  // namespace
}  // namespace testing_support
