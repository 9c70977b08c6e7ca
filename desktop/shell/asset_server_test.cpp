/*
 * Drives the loopback asset server over plain TCP sockets and checks the status, headers and bytes
 * of its answers. The fixture makes a temporary tree with an allowed and an outside folder, starts
 * the server and runs the main loop on a second thread, while the test thread acts as a blocking
 * client. A request is built as text, sent on a new connection, read until the server closes it,
 * then parsed. A timer on the loop records the longest pause between ticks, which several tests
 * bound to show that nothing blocked the loop. Each test must call start() before it uses the
 * server.
 */
#include "shell/asset_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "shell/embedded_assets.hpp"

namespace larkvane::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // The header's value, or nothing when it is absent.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Anything that is not a complete HTTP/1.x head leaves status 0, so a refused connection or a
// timeout shows up as a wrong status in the test rather than as an exception.
Answer parse_answer(const std::string& raw) {
  Answer answer;
  const auto end = raw.find("\r\n\r\n");
  if (raw.compare(0, 7, "HTTP/1.") != 0 || end == std::string::npos) return answer;
  // In "HTTP/1.1 206 Partial Content" the code is the three characters from index 9.
  answer.status = std::stoi(raw.substr(9, 3));
  std::istringstream lines(raw.substr(0, end));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    // For an empty or all-space value the search gives npos, and the erase then clears the whole
    // string.
    value.erase(0, value.find_first_not_of(' '));
    // Lines are split at the line feed, so each keeps its carriage return except the last, whose
    // line end was cut off with the blank line.
    if (!value.empty() && value.back() == '\r') value.pop_back();
    answer.headers[name] = value;
  }
  answer.body = raw.substr(end + 4);
  return answer;
}

// A blocking client socket to the server, with a time limit on every read.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // The callers do not test for -1: sending and receiving on it fail at once, and the parsed
    // answer has status 0.
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& text) {
  for (std::size_t sent = 0; sent < text.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test program. A send may also take only part of the text, hence the
    // loop.
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += std::size_t(n);
  }
}

// Everything the server sends until it closes the connection (or 5 s pass).
std::string read_to_end(int fd) {
  std::string raw;
  char buffer[65536];
  // Zero means the server closed, a negative value a timeout or reset. Both end the loop, and the
  // bytes received so far are kept.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, std::size_t(n));
  return raw;
}

// Client and server share this process, so the count covers both ends of a connection. The
// descriptor that reads the folder is counted too, but equally in each call, so differences are
// unaffected.
std::size_t open_descriptors() {
  return std::size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

std::size_t resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// The server on a main loop of its own thread, as in the program, with a tick
// that shows whether the loop ever stood still.
class LoopbackServerTest : public ::testing::Test {
 protected:
  // Called by the tests rather than from SetUp, so that a test can choose its limits or skip
  // before a server exists.
  void start(AssetServer::Limits limits = {}) {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lv-loopback-XXXXXX";
    root_ = fs::path(::mkdtemp(pattern));
    fs::create_directories(root_ / "shared" / "album");
    fs::create_directories(root_ / "outside" / "album");
    std::ofstream(root_ / "shared" / "clip.bin") << "0123456789abc";
    std::ofstream(root_ / "shared" / "album" / "a.png") << "inside";
    std::ofstream(root_ / "outside" / "album" / "a.png") << "SECRET";
    std::ofstream(root_ / "outside" / "secret.txt") << "SECRET";
    scope_.allow_tree(root_ / "shared");
    server_ = std::make_unique<AssetServer>(scope_, limits);
    ASSERT_TRUE(server_->start());
    port_ = std::stoi(server_->origin().substr(server_->origin().rfind(':') + 1));
    loop_ = g_main_loop_new(nullptr, FALSE);
    tick_ = g_timeout_add(10, on_tick, this);
    // Set before the loop thread starts; the first tick would otherwise measure its gap from zero
    // and report an enormous pause.
    last_tick_ = now_ms();
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  void TearDown() override {
    // A test that skipped before start() has no loop, thread or server to take down.
    if (!loop_) return;
    g_main_loop_quit(loop_);
    // The loop thread must have ended before the server is destroyed, since its callbacks use the
    // server.
    thread_.join();
    g_source_remove(tick_);
    server_.reset();
    g_main_loop_unref(loop_);
    fs::remove_all(root_);
  }

  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }
  // Runs on the loop thread about every 10 ms, so a callback that blocks for 800 ms delays the
  // next tick and leaves a gap of about that size.
  static gboolean on_tick(gpointer self) {
    auto& test = *static_cast<LoopbackServerTest*>(self);
    const std::int64_t now = now_ms();
    test.longest_gap_ms_ = std::max<std::int64_t>(test.longest_gap_ms_, now - test.last_tick_);
    test.last_tick_ = now;
    return G_SOURCE_CONTINUE;
  }
  // The longest the main loop stood still since the last call.
  std::int64_t longest_gap_ms() {
    // Also counts a pause that is still going on, which no tick has recorded: with a recorded 12
    // ms and a last tick 1500 ms ago, the result is 1500.
    const std::int64_t since_last = now_ms() - last_tick_;
    return std::max<std::int64_t>(longest_gap_ms_.exchange(0), since_last);
  }

  // The base without the origin is "/<token>/", and the file follows as a single component:
  // /tmp/x/clip.bin becomes /<token>/%2Ftmp%2Fx%2Fclip.bin. Only slashes are escaped, so test file
  // names must not need any other escaping.
  std::string url_path(const fs::path& file) const {
    std::string encoded;
    for (char c : file.string()) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    return server_->base().substr(server_->origin().size()) + encoded;
  }
  std::string host() const { return server_->origin().substr(std::strlen("http://")); }
  // `extra` holds complete header lines, each with its own CRLF; the final CRLF here is the blank
  // line that ends the head.
  std::string get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") const {
    return method + " " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n";
  }
  // Relies on the server closing the connection after its answer. If it stayed open, the answer
  // would still be parsed, but only after the 5 s read limit.
  Answer ask(const std::string& request) const {
    const int fd = connect_to(port_);
    send_all(fd, request);
    const std::string raw = read_to_end(fd);
    ::close(fd);
    return parse_answer(raw);
  }

  fs::path root_;
  // Declared before the server, which keeps a reference to it, so that it is destroyed after the
  // server.
  AssetScope scope_;
  std::unique_ptr<AssetServer> server_;
  int port_ = 0;
  GMainLoop* loop_ = nullptr;
  guint tick_ = 0;
  // Both values are written by the loop thread and read by the test thread, hence atomic.
  std::atomic<std::int64_t> last_tick_{0};
  std::atomic<std::int64_t> longest_gap_ms_{0};
  std::thread thread_;
};

TEST_F(LoopbackServerTest, AnswersRangesItselfAndDeclinesTheRestWithTheWholeFile) {
  start();
  // Makes 20000 ranges in a header value of 8 + 19999 * 3 = 60005 bytes; the whole file is
  // expected once, not 20000 copies.
  std::string many = "bytes=0-";
  for (int i = 1; i < 20000; ++i) many.append(",0-");
  // The file has 13 bytes, so the last valid offset is 12: "-3" means 10-12, an end of 99 is cut
  // to 12, and a start of 13 cannot be satisfied. Malformed, reversed, overflowing or multiple
  // ranges count as no range and get the whole file.
  const struct {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"", 200, "", "0123456789abc"},
      {"bytes=0-3", 206, "bytes 0-3/13", "0123"},
      {"bytes=-3", 206, "bytes 10-12/13", "abc"},
      {"bytes=10-", 206, "bytes 10-12/13", "abc"},
      {"bytes=12-99", 206, "bytes 12-12/13", "c"},
      {"bytes=13-", 416, "bytes */13", ""},
      {"bytes=99999999999999999999999-", 200, "", "0123456789abc"},
      {"bytes=0-99999999999999999999999", 200, "", "0123456789abc"},
      {many, 200, "", "0123456789abc"},
      {"bytes=5-2", 200, "", "0123456789abc"},
      {"bytes=abc", 200, "", "0123456789abc"},
      {"pages=0-1", 200, "", "0123456789abc"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.range.substr(0, 40);
    const Answer answer =
        ask(get(url_path(root_ / "shared" / "clip.bin"), c.range.empty() ? "" : "Range: " + c.range + "\r\n"));
    EXPECT_EQ(answer.status, c.status) << shown;
    EXPECT_EQ(answer.header("content-range"), c.content_range) << shown;
    EXPECT_EQ(answer.body, c.body) << shown;
    EXPECT_EQ(answer.header("content-length"), std::to_string(c.body.size())) << shown;
    EXPECT_EQ(answer.header("content-type"), "application/octet-stream") << shown;
  }
  // HEAD must give the headers of the matching GET: bytes 2 to 5 are 4 bytes, announced but not
  // sent.
  const Answer head = ask(get(url_path(root_ / "shared" / "clip.bin"), "Range: bytes=2-5\r\n", "HEAD"));
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("content-length"), "4");
  EXPECT_EQ(head.body, "");
}

TEST_F(LoopbackServerTest, StreamsALargeFileAndKeepsNoConnectionAfterwards) {
  start();
  // The odd 17 bytes make the size no multiple of a usual buffer size, so the last piece is a
  // short one.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // Varied bytes make a piece that is repeated, lost or out of place show up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char((i * 2654435761u) >> 13);
  std::ofstream(root_ / "shared" / "big.bin", std::ios::binary) << content;
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ask(get(url_path(root_ / "shared" / "big.bin"))).body, content);
    const Answer part = ask(get(url_path(root_ / "shared" / "big.bin"), "Range: bytes=300000-2999999\r\n"));
    EXPECT_EQ(part.header("content-range"), "bytes 300000-2999999/" + std::to_string(content.size()));
    // Both ends of a range are included: 2999999 - 300000 + 1 = 2700000 bytes.
    EXPECT_EQ(part.body, content.substr(300000, 2700000));
  }
  // The server may release its end shortly after the client has seen the close. One descriptor
  // lost per request would leave 40 extra, far above the allowance of one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(open_descriptors(), before + 1);
}

TEST_F(LoopbackServerTest, RefusesWhatItDoesNotServeAndNamesNoSoftware) {
  start();
  const std::string clip = url_path(root_ / "shared" / "clip.bin");
  const std::string token = server_->base().substr(server_->origin().size());
  // For "no token" the path is cut at the slash that ends the token, leaving "/%2Ftmp...". "No
  // host" uses HTTP/1.0 because HTTP/1.1 requires the header. A missing file and a folder get the
  // same 403 as a file outside the scope.
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"a shared file", get(clip), 200},
      {"another host", "GET " + clip + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n", 421},
      {"no host", "GET " + clip + " HTTP/1.0\r\n\r\n", 421},
      {"no token", get(clip.substr(token.size() - 1)), 404},
      {"a file outside", get(url_path(root_ / "outside" / "secret.txt")), 403},
      {"a way out", get(url_path(root_ / "shared" / ".." / "outside" / "secret.txt")), 400},
      {"a missing file", get(url_path(root_ / "shared" / "none.bin")), 403},
      {"a folder", get(url_path(root_ / "shared" / "album")), 403},
      {"another method", get(clip, "", "DELETE"), 405},
      {"an embedded page", get(token + "embedded/desktop.html"), 404},
      {"a missing embedded clip", get(token + "embedded/guide/none.mp4"), 404},
  };
  for (const auto& c : cases) {
    const Answer answer = ask(c.request);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.headers.count("server"), 0u) << c.name;
    EXPECT_EQ(answer.header("content-security-policy"), "default-src 'none'") << c.name;
  }
}

TEST_F(LoopbackServerTest, ServesTheGuidesClipsFromTheEmbeddedAssets) {
  const auto clip = find_asset("/guide/vanish-original.mp4");
  // The path is compared too, so that a result for some other asset counts as a missing clip.
  if (!clip || clip->path != "/guide/vanish-original.mp4") GTEST_SKIP() << "built without the interface";
  start();
  const std::string token = server_->base().substr(server_->origin().size());
  const Answer whole = ask(get(token + "embedded/guide/vanish-original.mp4"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-type"), "video/mp4");
  EXPECT_EQ(whole.body, std::string(clip->bytes));
  const Answer part = ask(get(token + "embedded/guide/vanish-original.mp4", "Range: bytes=4-11\r\n"));
  EXPECT_EQ(part.status, 206);
  // Bytes 4 to 11 inclusive are 8 bytes.
  EXPECT_EQ(part.body, std::string(clip->bytes.substr(4, 8)));
}

TEST_F(LoopbackServerTest, RefusesABodyBeforeReadingIt) {
  start();
  // One framing announces 8 GiB, the other announces no length at all, so a check of the length
  // alone would not pass both.
  for (const std::string framing : {"Content-Length: 8589934592\r\n", "Transfer-Encoding: chunked\r\n"}) {
    const std::size_t before_kb = resident_kb();
    const int fd = connect_to(port_);
    send_all(fd, get(url_path(root_ / "shared" / "clip.bin"), framing, "POST"));
    char head[64] = {};
    // No body byte has been sent yet, so an answer here proves that the server decided on the
    // headers alone.
    ASSERT_GT(::recv(fd, head, sizeof head - 1, 0), 0) << framing << ": no answer before the body";
    EXPECT_EQ(std::string(head).substr(0, 12), "HTTP/1.1 413") << framing;
    // The sender goes on; the server has stopped listening to it.
    const std::string block(1 << 20, 'x');
    std::size_t sent_mb = 0;
    for (; sent_mb < 256; ++sent_mb) {
      // Sending fails once the server's end is closed. Reaching 256 blocks of 1 MiB would mean
      // that something kept taking the body.
      if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
    }
    ::close(fd);
    EXPECT_LT(sent_mb, 256u) << framing << ": the connection stayed open for the body";
    EXPECT_LT(resident_kb(), before_kb + 16 * 1024) << framing << ": the body was kept";
    EXPECT_EQ(ask(get(url_path(root_ / "shared" / "clip.bin"))).status, 200) << framing;
    EXPECT_LT(longest_gap_ms(), 1000) << framing;
  }
}

TEST_F(LoopbackServerTest, BoundsIdleConnectionsAndStillServes) {
  // Small limits keep the test short: 200 silent clients far exceed 8 places, so the later request
  // gets in only if older ones are pushed out.
  start({.connections = 8, .idle_seconds = 1});
  const std::size_t before = open_descriptors();
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(connect_to(port_));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = Clock::now();
  const Answer answer = ask(get(url_path(root_ / "shared" / "clip.bin")));
  EXPECT_EQ(answer.status, 200);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
  // The clients' 200 descriptors, and at most the server's bound of its own.
  EXPECT_LE(open_descriptors(), before + idle.size() + 8 + 2);

  // Idle past their time, the rest are let go too.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  int closed = 0;
  for (const int fd : idle) {
    char byte;
    // Zero is an orderly close by the server; a connection still open and silent gives -1 without
    // waiting.
    if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) ++closed;
    ::close(fd);
  }
  EXPECT_EQ(closed, 200);
  EXPECT_LT(longest_gap_ms(), 1000);
}

TEST_F(LoopbackServerTest, ListensAgainAfterRunningOutOfDescriptors) {
  start();
  // The client's socket exists before the descriptors run out; the server
  // then fails to accept it until some are free again.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::vector<int> hogs;
  // Takes descriptors until open fails, so that accept has none left for the waiting client.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hogs.push_back(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection from the listen queue, so this succeeds although the
  // server cannot accept it yet.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const int fd : hogs) ::close(fd);
  EXPECT_GT(hogs.size(), 0u);

  timeval limit{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  send_all(client, get(url_path(root_ / "shared" / "clip.bin")));
  EXPECT_EQ(parse_answer(read_to_end(client)).status, 200) << "the waiting connection is served";
  ::close(client);
  EXPECT_EQ(ask(get(url_path(root_ / "shared" / "clip.bin"))).status, 200) << "and new ones too";
  EXPECT_LT(longest_gap_ms(), 1000);
}

TEST_F(LoopbackServerTest, AFolderSwappedForALinkServesNothingFromOutside) {
  start();
  const fs::path album = root_ / "shared" / "album";
  std::atomic<bool> stop{false};
  // Each round puts a link to the outside folder where the real one was, then restores it. Both
  // hold an a.png, so the same URL leads to "SECRET" whenever the link is followed.
  std::thread swapper([&] {
    while (!stop) {
      ::rename(album.c_str(), (root_ / "shared" / "album-real").c_str());
      ::symlink((root_ / "outside" / "album").c_str(), album.c_str());
      ::unlink(album.c_str());
      ::rename((root_ / "shared" / "album-real").c_str(), album.c_str());
    }
  });
  int served = 0;
  for (int i = 0; i < 2000; ++i) {
    const Answer answer = ask(get(url_path(album / "a.png")));
    // Refusals are fine while the folder is away, but at least one success is needed, or the test
    // would pass without serving anything.
    if (answer.status == 200) ++served;
    ASSERT_NE(answer.body, "SECRET") << "request " << i;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(served, 0);
  EXPECT_LT(longest_gap_ms(), 1000);
}

TEST_F(LoopbackServerTest, AFileSwappedForAFifoNeverHoldsUpTheMainLoop) {
  start();
  const fs::path clip = root_ / "shared" / "clip.bin";
  const fs::path fifo = root_ / "shared" / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO to read normally blocks until a writer comes, and none ever does here, so a
  // plain open would hang.
  EXPECT_EQ(ask(get(url_path(fifo))).status, 403);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path kept = root_ / "shared" / "clip.kept";
    while (!stop) {
      ::rename(clip.c_str(), kept.c_str());
      ::mkfifo(clip.c_str(), 0600);
      ::unlink(clip.c_str());
      ::rename(kept.c_str(), clip.c_str());
    }
  });
  for (int i = 0; i < 500; ++i) {
    const Answer answer = ask(get(url_path(clip)));
    // Status 0, from a request that got no answer within 5 s, fails here as well.
    ASSERT_TRUE(answer.status == 200 || answer.status == 403) << "request " << i << ": " << answer.status;
  }
  stop = true;
  swapper.join();
  EXPECT_LT(longest_gap_ms(), 1000);
}

}  // namespace
}  // namespace larkvane::shell
