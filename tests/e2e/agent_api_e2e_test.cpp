// The agent API end to end: the real application publishes its loopback
// endpoint and token in agent-api.json, a client speaks real HTTP to it, and
// the main window's router answers: the state document, a new key that lands
// in the database and the store, the transcription route switched in the
// store and the stored preferences, a bad body refused with its error, and a
// wrong token refused by the native side before the page sees anything.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The status test matters because the tests compare the list of keys, and an empty list says
// nothing until the keys have been loaded.
constexpr const char* kLoaded =
    "window.__lorvoStore && window.__lorvoStore.getState().initialized &&"
    " window.__lorvoStore.getState().settings.apiKeysStatus === 'success'";
// Its last four characters, 5150, are the suffix expected later, and the text is distinctive
// enough that finding it in a reply, a row or a log means the key itself got there.
constexpr const char* kKeyText = "gsk-agent-e2e-secret-5150";

// An HTTP refusal is not a transfer error: a 401 has its status and body and an empty error. If no
// response arrives, status stays 0 and error holds curl's text.
struct HttpReply {
  long status = 0;
  std::string body;
  std::string error;
};

// curl may deliver a body in several pieces, so each one is appended. Returning any other number
// than the bytes received would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class AgentApiE2E : public AppE2ETest {
 protected:
  // A failed ASSERT only leaves the function it stands in, so the fatal state is checked before
  // going on. The endpoint is read last because the application has to be running to publish it.
  void SetUp() override {
    start_app(home_.environment(), kLoaded);
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(read_endpoint());
  }

  std::filesystem::path app_config() const { return home_.config() / "com.lorvo.desktop"; }

  // The endpoint file appears once the native server listens.
  void read_endpoint() {
    auto file = app_config() / "agent-api.json";
    // Waits at most 20 seconds, looking every 50 ms, on a clock that does not jump when the system
    // time is changed.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(file)) << "no " << file;
    std::ifstream in(file);
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and fails the assertion below with a message.
    auto doc = json::parse(in, nullptr, false);
    // The object test has to come first, since indexing another type by key would throw. A missing
    // key is read as null and so fails its type test.
    ASSERT_TRUE(doc.is_object() && doc["port"].is_number_integer() && doc["token"].is_string()) << doc.dump();
    port_ = doc["port"].get<int>();
    token_ = doc["token"].get<std::string>();
    ASSERT_FALSE(token_.empty());
  }

  // Sends one blocking request. The published token is used unless the caller passes another one,
  // which is how the refusal test sends a wrong token.
  HttpReply http(const std::string& method, const std::string& path, const std::string& body = "",
                 std::optional<std::string> token = std::nullopt) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) return {0, "", "curl_easy_init failed"};
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    curl_slist* headers = nullptr;
    // curl copies the header text into the list, so the temporary string may go away after this
    // call.
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token.value_or(token_)).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // This sets only the method word, such as PUT; whether a body is sent is decided by the fields
    // set below.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // A request without a body skips these options, so a GET stays a plain GET. curl keeps only
    // the pointer to the body, which remains valid because the parameter outlives the transfer.
    if (!body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Ignores any proxy set in the environment, so that the request goes straight to the loopback
    // address.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) reply.error = curl_easy_strerror(code);
    // The status has to be read before the handle is cleaned up, and the header list may be freed
    // only after the transfer, because the handle refers to it.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
  }

  // Evaluates a JavaScript expression in the page, with s bound to the store's current state. A
  // driver failure comes back as an object with the error in it, so the caller's comparison fails
  // and shows the cause.
  json state(const std::string& expression) {
    auto value = session_->execute("const s = window.__lorvoStore.getState(); return " + expression + ";");
    if (!value) return {{"driver_error", value.error()}};
    return *value;
  }

  // One row of the application's database, read beside the running app.
  std::vector<std::string> row(const std::string& sql, const std::string& param) {
    // Stays empty when no row matches, which one test uses to show that nothing was inserted. A
    // failed open or prepare returns it empty too, but also records a test failure.
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    auto path = (app_config() / "lorvo.db").string();
    // Opened read-only so that looking at the data cannot change what the application works with.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
      // SQLite normally hands out a handle even when opening fails; it carries the error message
      // and still has to be closed.
      sqlite3_close(db);
      return out;
    }
    // The application may hold a lock at this moment, so a read waits up to five seconds before it
    // gives up as busy.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, param.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(stmt) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          // An SQL NULL comes back as a null pointer, and the marker keeps it apart from an empty
          // text.
          auto text = sqlite3_column_text(stmt, i);
          out.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    // Finalizing a null statement does nothing, so a failed prepare can share this path. The
    // statement goes before the connection, which cannot be closed while one is open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  // Every log file the application wrote under its private home.
  std::string logs() const {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
      // Only files directly inside a directory called logs count: logs/a.log is read,
      // logs/old/a.log is not.
      if (!entry.is_regular_file() || entry.path().parent_path().filename() != "logs") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }

  // The log may be written after the reply has arrived, so all files are read again every 100 ms
  // until the text shows up. The loop searches at least once, even with a waiting time of zero.
  bool logs_contain(const std::string& needle, std::chrono::milliseconds within = 10s) const {
    auto deadline = std::chrono::steady_clock::now() + within;
    do {
      if (logs().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  int port_ = 0;
  std::string token_;
};

TEST_F(AgentApiE2E, state_document_then_a_new_key_then_api_transcription_with_it) {
  auto first = http("GET", "/v1/state");
  ASSERT_EQ(first.status, 200) << first.error << first.body;
  auto doc = json::parse(first.body, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << first.body;
  // nlohmann::json sorts its keys, so the order is read from the text.
  EXPECT_LT(first.body.find("\"transcription\""), first.body.find("\"postProcessing\""));
  EXPECT_LT(first.body.find("\"postProcessing\""), first.body.find("\"apiKeys\""));
  // The whole object is compared, so an extra or missing field fails as well; key order does not
  // count in this comparison, hence the separate checks above.
  EXPECT_EQ(doc["transcription"], json({{"mode", "local"}, {"apiKeyId", nullptr}, {"device", "cpu"}, {"modelSize", "tiny"}}));
  EXPECT_EQ(doc["postProcessing"], json({{"mode", "none"}, {"apiKeyId", nullptr}}));
  EXPECT_EQ(doc["apiKeys"], json::array());

  // A new key: 201 with the key listed by its suffix, stored protected.
  auto created = http("POST", "/v1/api-keys",
                      json({{"provider", "groq"}, {"name", "Agent key"}, {"key", kKeyText}}).dump());
  ASSERT_EQ(created.status, 201) << created.error << created.body;
  EXPECT_EQ(created.body.find(kKeyText), std::string::npos) << "the key text left the window";
  auto after = json::parse(created.body, nullptr, false);
  ASSERT_TRUE(after.is_object() && after["apiKeys"].size() == 1) << created.body;
  // The id was not part of the request, so it is taken from the reply and then used to find the
  // same key in the database, the store and the transcription route.
  std::string id = after["apiKeys"][0]["id"];
  EXPECT_EQ(after["apiKeys"][0]["name"], "Agent key");
  EXPECT_EQ(after["apiKeys"][0]["provider"], "groq");
  EXPECT_EQ(after["apiKeys"][0]["keySuffix"], "5150");

  // The values come back in the order of the selected columns, so index 3 is the ciphertext; a
  // size of 4 means that the row was found.
  auto stored = row("SELECT name, provider, key_suffix, key_ciphertext FROM api_keys WHERE id = ?", id);
  ASSERT_EQ(stored.size(), 4u) << "the key " << id << " is not in the database";
  EXPECT_EQ(stored[0], "Agent key");
  EXPECT_EQ(stored[1], "groq");
  EXPECT_EQ(stored[3].find(kKeyText), std::string::npos) << "the key is stored in the clear";
  // Dumping the id as JSON gives a quoted and escaped string literal for the script. A missing key
  // becomes null instead of undefined, which JSON cannot express.
  auto in_store = state("{ids: s.settings.apiKeys, key: s.apiKeyById[" + json(id).dump() + "] ?? null}");
  EXPECT_EQ(in_store["ids"], json::array({id})) << in_store.dump();
  // The page does hold the full key, unlike the HTTP reply, which shows only the suffix.
  EXPECT_EQ(in_store["key"]["keyFull"], kKeyText) << in_store.dump();

  // Transcription through that key.
  auto switched = http("PUT", "/v1/transcription", json({{"mode", "api"}, {"apiKeyId", id}}).dump());
  ASSERT_EQ(switched.status, 200) << switched.error << switched.body;
  auto now = json::parse(switched.body, nullptr, false);
  EXPECT_EQ(now["transcription"]["mode"], "api");
  EXPECT_EQ(now["transcription"]["apiKeyId"], id);
  // The route is held in two places in the store, the settings and the user's preferences, and
  // both must change. The && yields null instead of throwing when no preferences are loaded.
  auto route = state("{slice: s.settings.aiTranscription.mode, key: s.settings.aiTranscription.selectedApiKeyId,"
                     " prefs: s.userPrefs && [s.userPrefs.transcriptionMode, s.userPrefs.transcriptionApiKeyId]}");
  EXPECT_EQ(route["slice"], "api") << route.dump();
  EXPECT_EQ(route["key"], id) << route.dump();
  EXPECT_EQ(route["prefs"], json::array({"api", id})) << route.dump();
  EXPECT_EQ(row("SELECT transcription_mode, transcription_api_key_id FROM user_preferences WHERE user_id = ?",
                "local-user-id"),
            (std::vector<std::string>{"api", id}));

  // Waiting for the line of the last request first means that the search for the key text below
  // runs on a log that already covers it.
  EXPECT_TRUE(logs_contain("[agent-api] PUT /v1/transcription -> 200"));
  EXPECT_EQ(logs().find(kKeyText), std::string::npos) << "the key text reached a log line";
}

TEST_F(AgentApiE2E, bad_bodies_are_refused_with_their_error_and_change_nothing) {
  // The body is valid JSON of the wrong shape, so it is the check for an object that answers and
  // not a parse error.
  auto array = http("PUT", "/v1/transcription", "[1, 2]");
  EXPECT_EQ(array.status, 400) << array.error;
  EXPECT_EQ(json::parse(array.body, nullptr, false), json({{"error", "body must be a JSON object"}})) << array.body;

  auto no_key = http("POST", "/v1/api-keys", json({{"provider", "groq"}, {"name", "No key"}}).dump());
  EXPECT_EQ(no_key.status, 400) << no_key.error;
  EXPECT_EQ(json::parse(no_key.body, nullptr, false), json({{"error", "key is required"}})) << no_key.body;

  // Here the body is well formed and only the id is unknown, which is answered with 404 instead of
  // 400.
  auto unknown = http("PUT", "/v1/transcription", json({{"mode", "api"}, {"apiKeyId", "missing"}}).dump());
  EXPECT_EQ(unknown.status, 404) << unknown.error;
  EXPECT_EQ(json::parse(unknown.body, nullptr, false), json({{"error", "no API key missing"}})) << unknown.body;

  // The last request asked for mode "api", so "local" shows that the mode was not switched before
  // the id was found to be missing.
  auto nothing = state("{keys: s.settings.apiKeys, mode: s.settings.aiTranscription.mode}");
  EXPECT_EQ(nothing, json({{"keys", json::array()}, {"mode", "local"}}));
  EXPECT_TRUE(row("SELECT id FROM api_keys WHERE name = ?", "No key").empty());
}

TEST_F(AgentApiE2E, a_wrong_token_is_refused_before_the_window_sees_the_request) {
  // One character is added to the real token, so a check that compared only the beginning would
  // accept it. The query text marks the request so that it can be looked for in the log.
  auto refused = http("GET", "/v1/state?refused", "", token_ + "x");
  EXPECT_EQ(refused.status, 401) << refused.error << refused.body;
  EXPECT_EQ(refused.body.find("transcription"), std::string::npos) << refused.body;

  // A request with the right token afterwards is answered and logged, the
  // refused one never reached the router.
  auto allowed = http("GET", "/v1/state?allowed");
  // The route is matched with its query text, so this gets 404 where the plain path gives 200. The
  // message names the route, which shows that the request got through to the router.
  EXPECT_EQ(allowed.status, 404) << allowed.error;
  EXPECT_EQ(json::parse(allowed.body, nullptr, false), json({{"error", "no route GET /v1/state?allowed"}}));
  EXPECT_TRUE(logs_contain("[agent-api] GET /v1/state?allowed -> 404"));
  // The later request's line is already in the log at this point, so the absence of the refused
  // one is not just a delay in writing.
  EXPECT_EQ(logs().find("/v1/state?refused"), std::string::npos);
}

}  // namespace
}  // namespace lorvo::e2e
