// The agent API server over real loopback sockets: a raw client for the
// malformed and refused requests, libcurl for the ordinary road, and the
// page played by a thread that answers through the agent_api_respond command.
#include <utility>

#include "system/agent_api/agent_api.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "commands/command_table.h"
#include "fakes/log_capture.h"
#include "framework/dispatcher.h"
#include "support/descriptors.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace lorvo::system::agent_api {
namespace {

namespace asio = boost::asio;
using nlohmann::ordered_json;
using testing::FakeApp;

// A raw response split up by parse_reply. The status stays 0 when no complete head or no valid
// status line arrived, so a connection closed without an answer fails the status checks.
struct Reply {
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

Reply parse_reply(const std::string& raw) {
  Reply r;
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return r;
  std::string status_line = raw.substr(0, raw.find("\r\n"));
  std::smatch m;
  // "HTTP/1.1 201 Created" gives 201 and "Created". The blank and the phrase may be missing, as
  // for a status without a known phrase.
  if (std::regex_match(status_line, m, std::regex("HTTP/1\\.1 (\\d+) ?(.*)"))) {
    r.status = std::stoi(m[1]);
    r.reason = m[2];
  }
  // Includes the status line but stops before the blank line, so the last header has no "\r\n"
  // here. A search for "Content-Length: 2\r\n" succeeds only while another header follows it.
  r.headers = raw.substr(0, head_end);
  r.body = raw.substr(head_end + 4);
  return r;
}

// Gives each test its own config folder, fake app and running server. XDG_CONFIG_HOME has to be
// set before the server starts, because the endpoint file with the port and token is looked for
// under it.
class AgentApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    // Requests are sent to the window labelled "main", so the fake app must have one.
    app_.windows = {"main"};
    Options options;
    // Short limits keep the 408 and 504 tests quick. They also bind the other tests: a page played
    // by a thread has 400 ms to answer before the client gets a 504.
    options.answer_timeout = std::chrono::milliseconds(400);
    options.head_timeout = std::chrono::milliseconds(400);
    options.max_head_bytes = 4096;
    // A failed ASSERT inside start_server only returns from that helper; this wrapper makes it end
    // the set-up as well.
    ASSERT_NO_FATAL_FAILURE(start_server(options));
  }

  // Starts a server with `options`; later requests go to it.
  void start_server(const Options& options) {
    // A test may call this again with its own options. port_ and token_ are then overwritten, so
    // exchange and authorised address the newer server.
    auto port = start_inner(app_, options);
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
    // The token comes from the endpoint file, so every authorised request also depends on that
    // file being written correctly.
    auto doc = ordered_json::parse(read_file(endpoint_path()));
    token_ = doc["token"].get<std::string>();
  }

  // A connection that sends nothing; -1 when none could be made.
  int connect_idle() const {
    // The descriptor belongs to the caller, who has to close it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection before the server accepts it, so success here does not
    // show that the server has taken it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  std::filesystem::path endpoint_path() const {
    return dir_.path() / "com.lorvo.desktop" / kEndpointFileName;
  }

  // A file that cannot be opened reads as an empty string, which the JSON parser then rejects with
  // an exception.
  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Sends `request` whole, half-closes, and reads until the server closes.
  std::string exchange(const std::string& request, bool half_close = true) {
    // Each call has its own context and socket and blocks until it is done, so several threads may
    // call it at once.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    asio::write(socket, asio::buffer(request));
    // The half-close tells the server that nothing more will come. Without it, a request that
    // stops short leaves the server waiting, and only the server can end the exchange.
    if (half_close) socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    std::string raw;
    boost::system::error_code ec;
    // Reads to the end of the stream. The error code, normally end of file, is ignored, and
    // whatever arrived before it is returned.
    asio::read(socket, asio::dynamic_buffer(raw), ec);
    return raw;
  }

  // `extra` holds whole header lines, each with its own "\r\n"; the "\r\n" after it is the blank
  // line that ends the head.
  std::string authorised(const std::string& line, const std::string& extra = "",
                         const std::string& body = "") {
    return line + "\r\nAuthorization: Bearer " + token_ + "\r\n" + extra + "\r\n" + body;
  }

  // An authorised POST of `body` with its length.
  std::string posting(const std::string& body) {
    return authorised("POST / HTTP/1.1", "Content-Length: " + std::to_string(body.size()) + "\r\n",
                      body);
  }

  // Plays the page: answers the next `count` requests with (status, body).
  std::thread answer_requests(size_t count, uint16_t status, std::string body) {
    // Status and body are copied into the thread because it outlives this call. It also uses the
    // fixture through `this`, so the test has to join it before it ends.
    return std::thread([this, count, status, body] {
      size_t answered = 0;
      // Gives up after five seconds, so that join returns even when the expected requests never
      // come.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (answered < count && std::chrono::steady_clock::now() < until) {
        auto events = app_.events();
        // `answered` is an index into all events of the app, counted from the first. The helper
        // therefore fits only where no request reached the page before the call.
        for (size_t i = answered; i < events.size() && i < count; ++i) {
          auto r = testing::call_command(
              table_, app_, "agent_api_respond",
              {{"id", events[i].payload["id"]}, {"status", status}, {"body", body}});
          EXPECT_TRUE(r) << r.error();
          ++answered;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }

  // Declared before app_ and so destroyed after it: the folder is still there while the app is
  // torn down.
  testing::TempDir dir_;
  FakeApp app_;
  // The page's answers go through the command table, by the name agent_api_respond, and not by a
  // direct call into the server.
  commands::CommandTable table_ = commands::build_command_table();
  uint16_t port_ = 0;
  std::string token_;
};

TEST_F(AgentApiTest, endpoint_file_holds_port_and_token_for_the_owner_only) {
  std::string text = read_file(endpoint_path());
  // The whole text must match: port before token, no blanks, and a token of 64 lower-case hex
  // digits.
  EXPECT_TRUE(
      std::regex_match(text, std::regex("\\{\"port\":[0-9]+,\"token\":\"[0-9a-f]{64}\"\\}")))
      << text;
  EXPECT_EQ(ordered_json::parse(text)["port"].get<int>(), port_);
  struct stat st {};
  ASSERT_EQ(::stat(endpoint_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(endpoint_path().parent_path().c_str(), &st), 0);
  // Only the bits of group and others are checked here; the owner's bits on the folder are left
  // open.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(AgentApiTest, rewritten_endpoint_file_is_private_even_when_an_old_one_was_readable) {
  std::filesystem::permissions(endpoint_path(), std::filesystem::perms(0666));
  // With no umask, the 0600 expected below must come from the writer itself. The umask belongs to
  // the whole process, so it is put back before any assertion can leave the test.
  mode_t old = ::umask(0);
  auto written = write_endpoint_file(4242, std::string(64, 'a'));
  ::umask(old);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(endpoint_path()),
            "{\"port\":4242,\"token\":\"" + std::string(64, 'a') + "\"}");
  struct stat st {};
  ASSERT_EQ(::stat(endpoint_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file is left in the folder (no temporary copy).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(endpoint_path().parent_path()), {}),
            1);
}

TEST_F(AgentApiTest, forwards_request_to_main_and_writes_the_page_answer) {
  // A real HTTP client on the ordinary road; the body counts bytes, not characters.
  auto page = answer_requests(1, 201, "{\"ok\":\"é\"}");
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/v1/api-keys?x=%20";
  std::string auth = "Authorization: Bearer " + token_;
  // 16 characters but 18 bytes, as "ü" and "ß" take two bytes each. A server that counted
  // characters would cut the end off.
  std::string body = "{\"name\":\"Grüße\"}";
  std::string received;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Makes the request a POST. curl keeps only the pointer, so `body` has to live until the
  // transfer is over.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // The unary plus turns the lambda into a plain function pointer, which a variadic call like
  // curl_easy_setopt needs. Returning s * n tells curl that every byte was taken; another count
  // would abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  page.join();

  EXPECT_EQ(code, 201);
  EXPECT_EQ(received, "{\"ok\":\"é\"}");
  auto events = app_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].event, "agent_api_request");
  const auto& p = events[0].payload;
  EXPECT_TRUE(std::regex_match(p["id"].get<std::string>(), std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(p["method"], "POST");
  // The query and the "%20" reach the page as they were sent, not decoded.
  EXPECT_EQ(p["path"], "/v1/api-keys?x=%20");
  EXPECT_EQ(p["body"], body);
  // An answered request leaves no entry behind.
  EXPECT_EQ(pending_count(), 0u);
}

TEST_F(AgentApiTest, reply_carries_status_phrase_and_byte_length) {
  auto page = answer_requests(1, 201, "{}");
  Reply r = parse_reply(exchange(authorised("GET /v1/state HTTP/1.1")));
  page.join();
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.reason, "Created");
  // The "\r\n" in the search keeps a length such as 20 from passing as 2.
  EXPECT_NE(r.headers.find("Content-Length: 2\r\n"), std::string::npos) << r.headers;
  EXPECT_NE(r.headers.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(r.body, "{}");
}

TEST_F(AgentApiTest, refuses_bad_requests_before_the_page_sees_them) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string error;
  };
  const std::string t = token_;
  // The cases also fix the order of the checks: a bad request line gives 400 even without a token,
  // and a missing token gives 401. 18446744073709551616 is 2^64, one more than 64 bits can hold.
  // 1048577 is one byte above the body limit, and no body is sent with it, so the length alone has
  // to bring the 413.
  const std::vector<Case> cases = {
      {"one-word request line", "GET\r\nAuthorization: Bearer " + t + "\r\n\r\n", 400,
       "bad request"},
      {"empty request", "", 400, "bad request"},
      {"bad line judged before the token", "GET\r\n\r\n", 400, "bad request"},
      {"no token", "GET /v1/state HTTP/1.1\r\n\r\n", 401, "missing or wrong token"},
      {"wrong token",
       "GET / HTTP/1.1\r\nAuthorization: Bearer " + std::string(64, '0') + "\r\n\r\n", 401,
       "missing or wrong token"},
      {"token prefix only",
       "GET / HTTP/1.1\r\nAuthorization: Bearer " + t.substr(0, 63) + "\r\n\r\n", 401,
       "missing or wrong token"},
      {"scheme in lower case", "GET / HTTP/1.1\r\nAuthorization: bearer " + t + "\r\n\r\n", 401,
       "missing or wrong token"},
      {"two blanks after the scheme", "GET / HTTP/1.1\r\nAuthorization: Bearer  " + t + "\r\n\r\n",
       401, "missing or wrong token"},
      {"two authorization headers, the last one wrong",
       "GET / HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\nAuthorization: Bearer x\r\n\r\n", 400,
       "more than one Authorization header"},
      {"two authorization headers, both right",
       "GET / HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\nauthorization: Bearer " + t +
           "\r\n\r\n",
       400, "more than one Authorization header"},
      {"negative length", authorised("POST / HTTP/1.1", "Content-Length: -1\r\n", "{}"), 400,
       "invalid Content-Length"},
      {"length past 64 bits",
       authorised("POST / HTTP/1.1", "Content-Length: 18446744073709551616\r\n", "{}"), 400,
       "invalid Content-Length"},
      {"length of letters", authorised("POST / HTTP/1.1", "Content-Length: abc\r\n", "{}"), 400,
       "invalid Content-Length"},
      {"empty length", authorised("POST / HTTP/1.1", "Content-Length:\r\n", "{}"), 400,
       "invalid Content-Length"},
      {"two lengths that differ",
       authorised("POST / HTTP/1.1", "Content-Length: 2\r\nContent-Length: 3\r\n", "{}"), 400,
       "invalid Content-Length"},
      {"chunked body",
       authorised("POST / HTTP/1.1", "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"), 411,
       "send the body with a Content-Length, not a Transfer-Encoding"},
      // JSON escapes of half a surrogate pair: no UTF-8 text can carry them on.
      {"lone high surrogate", posting("{\"name\":\"\\ud800\"}"), 400, "body is not UTF-8"},
      {"lone low surrogate", posting("{\"name\":\"\\uDC00x\"}"), 400, "body is not UTF-8"},
      {"high surrogate before another escape", posting("{\"name\":\"\\ud800\\u0041\"}"), 400,
       "body is not UTF-8"},
      {"body above the limit", authorised("POST / HTTP/1.1", "Content-Length: 1048577\r\n"), 413,
       "body too large"},
      {"body not UTF-8", authorised("POST / HTTP/1.1", "Content-Length: 2\r\n", "\xff\xfe"), 400,
       "body is not UTF-8"},
      {"request line not UTF-8", "G\xffT /v1/state HTTP/1.1\r\n\r\n", 400, "bad request"},
      {"header not UTF-8", "GET / HTTP/1.1\r\nX-Name: \xc3\r\n\r\n", 400, "bad request"},
      {"method of other characters", "G(T / HTTP/1.1\r\n\r\n", 400, "bad request"},
      {"target that is no path", "GET v1/state HTTP/1.1\r\n\r\n", 400, "bad request"},
      {"version that is no HTTP", "GET / FTP/1.0\r\n\r\n", 400, "bad request"},
      {"body nested past the bound",
       authorised("POST / HTTP/1.1", "Content-Length: 2000\r\n",
                  std::string(1000, '[') + std::string(1000, ']')),
       400, "body must be a JSON object"},
      {"oversize header",
       authorised("GET / HTTP/1.1", "X-Fill: " + std::string(5000, 'a') + "\r\n"), 431,
       "request head too large"},
      {"endless headers",
       "GET / HTTP/1.1\r\n" +
           [] {
             // 200 lines of 6 bytes make 1200 bytes, well under the 4096 set as max_head_bytes, so
             // the size of the head alone does not account for the 431 expected here.
             std::string h;
             for (int i = 0; i < 200; ++i) h += "X: 1\r\n";
             return h;
           }(),
       431, "request head too large"},
  };
  for (const auto& c : cases) {
    // Every case uses a new connection, so one refusal cannot affect the next.
    Reply r = parse_reply(exchange(c.request));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, error_body(c.error)) << c.name;
  }
  // Checked once after the loop: not one of the refused requests may have become an event.
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(AgentApiTest, invalid_head_is_answered_at_once_without_waiting_for_the_client) {
  // The client keeps its side open: only the server's answer and close end
  // the exchange, and that answer must be the 400, not the head's time-out.
  for (const char* head : {"G\xffT /v1/state HTTP/1.1\r\n", "GET /v1/state HTTP/1.1\r\nX: \xff\r\n"}) {
    // Neither head has its closing blank line, so the server must judge each line as it arrives.
    // If it waited for the rest, the 400 ms limit would turn the answer into a 408.
    Reply r = parse_reply(exchange(head, false));
    EXPECT_EQ(r.status, 400) << head;
    EXPECT_EQ(r.body, error_body("bad request")) << head;
  }
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(AgentApiTest, header_name_matches_in_any_case_and_length_rules_give_the_body) {
  struct Case {
    std::string head;
    std::string sent_body;
    ordered_json body;
  };
  // Null stands for no body: without a length, or with length 0, the bytes sent are ignored. "+5"
  // counts as 5 and takes "hello" from "hello world". Two equal lengths pass, while two that
  // differ are refused in the test above. The escaped pair is 16 bytes: 12 for the two escapes and
  // 4 for brackets and quotes. The escaped backslash case is 11: 2 + 5 + 4.
  const std::vector<Case> cases = {
      {"authorization: Bearer " + token_ + "\r\n", "", nullptr},
      {"AUTHORIZATION: Bearer " + token_ + "\r\n", "ignored", nullptr},
      {"Authorization:Bearer " + token_ + "\r\nCONTENT-LENGTH: +5\r\n", "hello world", "hello"},
      {"Authorization: Bearer " + token_ + "\r\nContent-Length: 0\r\n", "x", nullptr},
      {"Authorization: Bearer " + token_ + "\r\nContent-Length: 2\r\ncontent-length: 2\r\n", "{}",
       "{}"},
      // A surrogate pair, and an escaped backslash before "ud800", are text.
      {"Authorization: Bearer " + token_ + "\r\nContent-Length: 16\r\n", "[\"\\ud83d\\ude00\"]",
       "[\"\\ud83d\\ude00\"]"},
      {"Authorization: Bearer " + token_ + "\r\nContent-Length: 11\r\n", "[\"\\\\ud800\"]",
       "[\"\\\\ud800\"]"},
  };
  auto page = answer_requests(cases.size(), 200, "{}");
  // Each exchange ends before the next begins, so event i belongs to case i in the comparison
  // below.
  for (const auto& c : cases) {
    Reply r = parse_reply(exchange("GET /v1/state HTTP/1.1\r\n" + c.head + "\r\n" + c.sent_body));
    EXPECT_EQ(r.status, 200) << c.head;
  }
  page.join();
  auto events = app_.events();
  ASSERT_EQ(events.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(events[i].payload["body"], cases[i].body) << cases[i].head;
}

TEST_F(AgentApiTest, body_of_exactly_the_limit_is_read_whole) {
  // The limit is inclusive: 1048576 bytes pass here, while a length of 1048577 gets 413 above. The
  // header spells the number out, so it has to be kept equal to kMaxBodyBytes.
  std::string body(kMaxBodyBytes, 'a');
  auto page = answer_requests(1, 200, "{}");
  Reply r =
      parse_reply(exchange(authorised("POST / HTTP/1.1", "Content-Length: 1048576\r\n", body)));
  page.join();
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(app_.events().size(), 1u);
  EXPECT_EQ(app_.events()[0].payload["body"].get<std::string>().size(), kMaxBodyBytes);
}

TEST_F(AgentApiTest, slow_head_is_answered_408_and_closed) {
  // The request line arrives, the headers never end; the client keeps its side open.
  Reply r =
      parse_reply(exchange("GET / HTTP/1.1\r\nAuthorization: Bearer " + token_ + "\r\n", false));
  EXPECT_EQ(r.status, 408);
  EXPECT_EQ(r.reason, "Request Timeout");
  // The token was right, but a request whose head is not finished must not reach the page.
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(AgentApiTest, unanswered_request_gets_504_and_a_late_answer_is_refused) {
  // Nobody plays the page here, so this call blocks until answer_timeout, 400 ms, has passed.
  Reply r = parse_reply(exchange(authorised("GET /v1/state HTTP/1.1")));
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.reason, "Gateway Timeout");
  EXPECT_EQ(r.body, "{\"error\":\"app did not answer\"}");
  ASSERT_EQ(app_.events().size(), 1u);
  std::string id = app_.events()[0].payload["id"];
  // The request stopped being pending when it timed out, so its id is now as unknown as one that
  // never existed.
  auto late = testing::call_command(table_, app_, "agent_api_respond",
                                    {{"id", id}, {"status", 200}, {"body", "{}"}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "no pending agent api request " + id);
}

TEST_F(AgentApiTest, second_answer_for_one_request_is_refused) {
  std::string raw;
  // exchange blocks until the answer is written, so the client needs a thread of its own while
  // this one plays the page. The valid answer below has to come within the 400 ms of
  // answer_timeout.
  std::thread client([&] { raw = exchange(authorised("GET / HTTP/1.1")); });
  auto event = app_.wait_for_event("agent_api_request");
  ASSERT_TRUE(event);
  std::string id = event->payload["id"];
  // A status outside HTTP's range is refused and the request stays pending.
  auto bad = testing::call_command(table_, app_, "agent_api_respond",
                                   {{"id", id}, {"status", 0}, {"body", ""}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid HTTP status 0");
  auto first = testing::call_command(table_, app_, "agent_api_respond",
                                     {{"id", id}, {"status", 204}, {"body", ""}});
  EXPECT_TRUE(first) << first.error();
  auto second = testing::call_command(table_, app_, "agent_api_respond",
                                      {{"id", id}, {"status", 200}, {"body", "{}"}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "no pending agent api request " + id);
  client.join();
  // `raw` is written by the client thread and may be read only after the join.
  Reply r = parse_reply(raw);
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.reason, "No Content");
  EXPECT_NE(r.headers.find("Content-Length: 0\r\n"), std::string::npos);
}

TEST_F(AgentApiTest, concurrent_clients_get_their_own_answers) {
  std::string raw_a, raw_b;
  // Each thread writes a string of its own, and both strings are read only after the joins.
  std::thread a([&] { raw_a = exchange(authorised("GET /a HTTP/1.1")); });
  std::thread b([&] { raw_b = exchange(authorised("GET /b HTTP/1.1")); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Both requests must be pending together before either is answered; otherwise a mix-up between
  // them could not show.
  while (app_.events().size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto events = app_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].payload["id"], events[1].payload["id"]);
  for (const auto& e : events) {
    // The two may arrive in either order, so each answer is built from the path of its own request
    // and not from its position.
    std::string path = e.payload["path"];
    auto r = testing::call_command(
        table_, app_, "agent_api_respond",
        {{"id", e.payload["id"]}, {"status", 200}, {"body", "\"" + path + "\""}});
    EXPECT_TRUE(r) << r.error();
  }
  a.join();
  b.join();
  EXPECT_EQ(parse_reply(raw_a).body, "\"/a\"");
  EXPECT_EQ(parse_reply(raw_b).body, "\"/b\"");
}

// True once the server has closed `fd` (end of stream or a reset) and
// nothing is left to read; reads nothing.
bool closed_by_server(int fd) {
  char c;
  // An open, quiet connection gives -1 with EAGAIN, a closed one 0 or another error. Unread bytes
  // give 1 and so count as open, which is why a caller expecting an answer has to drain it first.
  ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Everything `fd` has received so far, appended to `into`.
void take_available(int fd, std::string& into) {
  char chunk[4096];
  // Stops when nothing is waiting, at the end of the stream and on errors alike; closed_by_server
  // tells these apart.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
    into.append(chunk, static_cast<size_t>(n));
}

TEST_F(AgentApiTest, idle_connections_past_the_cap_give_way_and_checked_requests_keep_theirs) {
  Options options;
  // Ten idle connections against four places: numbers 0 to 5 must be closed, and 6 to 9 stay.
  options.max_connections = 4;
  options.head_timeout = std::chrono::seconds(60);  // only the cap can close them here
  options.answer_timeout = std::chrono::seconds(20);
  ASSERT_NO_FATAL_FAILURE(start_server(options));

  std::vector<int> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(connect_idle());
  // The newest four hold the places; each newer one closed the oldest.
  EXPECT_TRUE(testing::wait_until([&] {
    for (int i = 0; i < 6; ++i)
      if (!closed_by_server(idle[i])) return false;
    return true;
  })) << "idle connections past the cap stay open";
  for (int i = 6; i < 10; ++i) EXPECT_FALSE(closed_by_server(idle[i])) << i;

  // A real request still gets through, taking an idle one's place.
  auto page = answer_requests(1, 200, "{}");
  EXPECT_EQ(parse_reply(exchange(authorised("GET /v1/state HTTP/1.1"))).status, 200);
  page.join();

  // Checked requests waiting for the page are never closed for a newcomer:
  // with every place theirs, a new connection is refused with 503.
  std::vector<std::string> raws(4);
  std::vector<std::thread> waiting;
  for (auto& raw : raws)
    waiting.emplace_back([&] { raw = exchange(authorised("GET /v1/state HTTP/1.1")); });
  // Five events: the one request answered above and the four now waiting. At this point checked
  // requests hold all four places.
  ASSERT_TRUE(testing::wait_until([&] { return app_.events().size() == 5; }));
  int newcomer = connect_idle();
  std::string refused_raw;
  EXPECT_TRUE(testing::wait_until([&] {
    // Drained before the check, since closed_by_server reports false while bytes of the 503 are
    // still unread. The newcomer sends nothing, so the refusal comes for the connection itself.
    take_available(newcomer, refused_raw);
    return closed_by_server(newcomer);
  }));
  ::close(newcomer);
  Reply refused = parse_reply(refused_raw);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, error_body("too many open connections; try again"));
  // Starts at 1 because event 0 belongs to the request that was already answered.
  for (size_t i = 1; i < 5; ++i) {
    auto r = testing::call_command(
        table_, app_, "agent_api_respond",
        {{"id", app_.events()[i].payload["id"]}, {"status", 200}, {"body", "{}"}});
    EXPECT_TRUE(r) << r.error();
  }
  for (auto& t : waiting) t.join();
  for (const auto& raw : raws) EXPECT_EQ(parse_reply(raw).status, 200);
  for (int fd : idle) ::close(fd);
}

TEST_F(AgentApiTest, running_out_of_descriptors_neither_spins_nor_stops_the_server) {
  Options options;
  options.head_timeout = std::chrono::seconds(60);
  options.answer_timeout = std::chrono::seconds(20);
  ASSERT_NO_FATAL_FAILURE(start_server(options));
  fakes::LogCapture log;
  std::vector<int> idle, late;
  {
    testing::ScopedDescriptorLimit limit(testing::open_descriptor_count() + 64);
    ASSERT_TRUE(limit.ok());
    // Client and server share this process, so each connection costs two descriptors: 8
    // connections add 16.
    size_t before = testing::open_descriptor_count();
    for (int i = 0; i < 8; ++i) idle.push_back(connect_idle());
    // Both ends of each are open: the server took all of them.
    ASSERT_TRUE(
        testing::wait_until([&] { return testing::open_descriptor_count() >= before + 16; }));
    // Created while descriptors are still to be had. The filler has to come after them, or these
    // calls would fail themselves.
    for (int i = 0; i < 3; ++i) late.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    testing::DescriptorFiller filler;
    ASSERT_GT(filler.size(), 0u);
    // These connect without a descriptor of their own; the server's accepts
    // fail until it closes idle connections to make room.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int fd : late) {
      // The connection succeeds even while the server cannot accept, because the kernel completes
      // it and keeps it in the listener's queue.
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      // Without a token the server answers 401 by itself. That is enough to show that the
      // connection was accepted and read, and no page has to play along.
      const std::string head = "GET /v1/state HTTP/1.1\r\n\r\n";
      ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(head.size()));
    }
    std::vector<std::string> answers(late.size());
    EXPECT_TRUE(testing::wait_until(
        [&] {
          // An answer may come in pieces over several polls, so the text is collected across them.
          for (size_t i = 0; i < late.size(); ++i) take_available(late[i], answers[i]);
          for (const auto& a : answers)
            if (a.find("missing or wrong token") == std::string::npos) return false;
          return true;
        },
        std::chrono::seconds(30)))
        << log.dump();
    EXPECT_TRUE(log.contains("Agent API accept failed, retrying: Too many open files"))
        << log.dump();
  }
  // One line for the whole run of failures, however many attempts it took.
  EXPECT_EQ(log.count("Agent API accept failed"), 1u) << log.dump();
  size_t evicted = 0;
  // Idle clients sent nothing and hold no unread answer, so a closed one is recognised without
  // draining.
  for (int fd : idle) evicted += closed_by_server(fd) ? 1 : 0;
  EXPECT_GE(evicted, 1u) << "an idle connection gave its descriptor back";

  // The limit and the filler went out of scope with the block above, so this request shows that
  // the server works normally once descriptors are free again.
  auto page = answer_requests(1, 200, "{}");
  EXPECT_EQ(parse_reply(exchange(authorised("GET /v1/state HTTP/1.1"))).status, 200);
  page.join();
  for (int fd : idle) ::close(fd);
  for (int fd : late) ::close(fd);
}

TEST(AgentApiReply, reason_phrases_are_the_standard_ones) {
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {404, "Not Found"},
      {413, "Payload Too Large"},
      {500, "Internal Server Error"},
      {504, "Gateway Timeout"},
      {299, ""},
  };
  // The list ends with 299, a status without a phrase, which must give an empty string.
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
  // The length counts bytes: 10 up to the opening quote of the value, 2 for "é" and 2 to close
  // make 14, though there are only 13 characters.
  EXPECT_EQ(response_text(404, "{\"error\":\"é\"}"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: "
            "14\r\nConnection: "
            "close\r\n\r\n{\"error\":\"é\"}");
  // Quotes and line breaks in a message have to be escaped, or the body would not be valid JSON.
  EXPECT_EQ(error_body("say \"hi\"\n"), "{\"error\":\"say \\\"hi\\\"\\n\"}");
}

}  // namespace
}  // namespace lorvo::system::agent_api
