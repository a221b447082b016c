// The JSON forms of the database records: exact writers (key order, omitted
// versus null) and readers with the reader's texts, in object and array form.
#include <gtest/gtest.h>

#include "domain/api_key.h"
#include "domain/app_target.h"
#include "domain/chat_message.h"
#include "domain/conversation.h"
#include "domain/hotkey.h"
#include "domain/paired_remote_device.h"
#include "domain/preferences.h"
#include "domain/term.h"
#include "domain/tone.h"
#include "domain/transcription.h"
#include "domain/user.h"

namespace lorvo::domain {
namespace {
using commands::json;

// Text that is not JSON throws from json::parse instead of coming back as an error in the Result,
// so the inputs here have to be well formed even when their content is wrong.
template <class T>
Result<T> read(const std::string& text) {
  return commands::JsonRead<T>::read(json::parse(text));
}

// A read that succeeds gives a fixed marker text, so a case that expected an error fails with a
// readable mismatch and error() is not called on a successful result.
template <class T>
std::string read_error(const std::string& text) {
  auto r = read<T>(text);
  return r ? "(read succeeded)" : r.error();
}

// The comparison is made on the dumped text and not on JSON values, because only the text shows
// the order of the keys and whether an absent value was left out or written as null.
TEST(RecordWriters, write_exact_compact_json) {
  // With nothing but the three plain fields set, the output has just those three keys: the absent
  // optional fields of a transcription are omitted, not written as null.
  transcription::Transcription minimal{
      .id = "t1", .transcript = "hello", .timestamp = 1700000000000};
  transcription::Transcription full = minimal;
  full.audio = transcription::TranscriptionAudioSnapshot{"/a/t1.wav", 1500};
  full.model_size = "base";
  // Presence decides what is written, not the value: a duration of 0 comes out as
  // "postprocessDurationMs":0 and the empty list on the next line as "warnings":[].
  full.postprocess_duration_ms = 0;
  full.warnings = std::vector<std::string>{};
  full.remote_device_id = "dev";

  // The view starts without its three optional fields and is written with four keys; the copy
  // below sets them and gains three more at the end.
  api_key::ApiKeyView view{.id = "k1", .name = "Groq", .provider = "groq", .created_at = 5};
  api_key::ApiKeyView view_full = view;
  view_full.key_suffix = "abcd";
  view_full.key_full = "sk-abcd";
  // False is a set value here, so the key must appear as "includeV1Path":false and not be dropped
  // like an unset one.
  view_full.include_v1_path = false;

  // The last-seen time, the last address and the trusted flag are left at their defaults, which
  // the writer shows as null, null and false.
  paired_remote_device::PairedRemoteDevice device{.id = "d1",
                                                  .name = "Laptop",
                                                  .platform = "linux",
                                                  .role = "receiver",
                                                  .shared_secret = "s3",
                                                  .paired_at = "2024-01-01T00:00:00Z"};

  // Two conventions meet in this table. Transcriptions and API key views drop absent fields, while
  // app targets, chat messages, paired devices, users and preferences write them as null. In the
  // tone case the C++ string holds a real line break, and the raw expected string holds the two
  // characters of its JSON escape. The user and preferences cases also pin the defaults, such as a
  // chime that is on and an audio dim written as 1.0, not 1.
  const std::pair<json, std::string> cases[] = {
      {transcription::to_json(minimal),
       R"({"id":"t1","transcript":"hello","timestamp":1700000000000})"},
      {transcription::to_json(full),
       R"({"id":"t1","transcript":"hello","timestamp":1700000000000,"audio":{"filePath":"/a/t1.wav","durationMs":1500},)"
       R"("modelSize":"base","postprocessDurationMs":0,"warnings":[],"remoteDeviceId":"dev"})"},
      {tone::to_json({"w1", "Pirate", "Say {text}\nlike a pirate", 7, -2}),
       R"({"id":"w1","name":"Pirate","promptTemplate":"Say {text}\nlike a pirate","createdAt":7,"sortOrder":-2})"},
      {term::to_json({"t", 3, "u", "teh", "the", true, false}),
       R"({"id":"t","createdAt":3,"createdByUserId":"u","sourceValue":"teh","destinationValue":"the","isReplacement":true,"isDeleted":false})"},
      {hotkey::to_json(hotkey::Hotkey{"h", "dictate", {"MetaLeft", "Space"}}),
       R"({"id":"h","actionName":"dictate","keys":["MetaLeft","Space"]})"},
      {hotkey::to_json(hotkey::CompositorBinding{{"KeyA"}, "dictate"}),
       R"({"keys":["KeyA"],"actionName":"dictate"})"},
      {app_target::to_json({.id = "a", .name = "Mail", .created_at = "2024-01-01T00:00:00Z"}),
       R"({"id":"a","name":"Mail","createdAt":"2024-01-01T00:00:00Z","toneId":null,"iconPath":null,"pasteKeybind":null})"},
      {chat_message::to_json(
           {.id = "m", .conversation_id = "c", .role = "user", .content = "hi", .created_at = 9}),
       R"({"id":"m","conversationId":"c","role":"user","content":"hi","createdAt":9,"metadata":null})"},
      {conversation::to_json({"c", "Chat", 1, 2}),
       R"({"id":"c","title":"Chat","createdAt":1,"updatedAt":2})"},
      {api_key::to_json(view), R"({"id":"k1","name":"Groq","provider":"groq","createdAt":5})"},
      {api_key::to_json(view_full),
       R"({"id":"k1","name":"Groq","provider":"groq","createdAt":5,"keySuffix":"abcd","keyFull":"sk-abcd","includeV1Path":false})"},
      {paired_remote_device::to_json(device),
       R"({"id":"d1","name":"Laptop","platform":"linux","role":"receiver","sharedSecret":"s3","pairedAt":"2024-01-01T00:00:00Z","lastSeenAt":null,"lastKnownAddress":null,"trusted":false})"},
      {user::to_json({.id = "local-user-id", .name = "", .bio = ""}),
       R"({"id":"local-user-id","name":"","bio":"","company":null,"title":null,"onboarded":false,"preferredMicrophone":null,)"
       R"("preferredLanguage":null,"wordsThisMonth":0,"wordsThisMonthMonth":null,"wordsTotal":0,"playInteractionChime":true,)"
       R"("hasFinishedTutorial":false,"hasMigratedPreferredMicrophone":false,"cohort":null,"stylingMode":null,)"
       R"("selectedToneId":null,"activeToneIds":null,"streak":null,"streakRecordedAt":null,"referralSource":null})"},
      {preferences::to_json({.user_id = "u"}),
       R"({"userId":"u","transcriptionMode":null,"transcriptionApiKeyId":null,"transcriptionDevice":null,)"
       R"("transcriptionModelSize":null,"postProcessingMode":null,"postProcessingApiKeyId":null,"postProcessingOllamaUrl":null,)"
       R"("postProcessingOllamaModel":null,"agentMode":null,"agentModeApiKeyId":null,"openclawGatewayUrl":null,)"
       R"("openclawToken":null,"activeToneId":null,"gotStartedAt":null,"gpuEnumerationEnabled":false,"pasteKeybind":null,)"
       R"("lastSeenFeature":null,"isEnterprise":false,"languageSwitchEnabled":false,"secondaryDictationLanguage":null,)"
       R"("activeDictationLanguage":null,"additionalDictationLanguages":null,"preferredMicrophone":null,)"
       R"("ignoreUpdateDialog":false,"incognitoModeEnabled":false,"incognitoModeIncludeInStats":false,)"
       R"("dictationPillVisibility":"while_active","useNewBackend":false,"realtimeOutputEnabled":false,)"
       R"("remoteOutputEnabled":false,"remoteTargetDeviceId":null,"remoteReceiverPort":null,"remoteReceiverAutoStart":false,)"
       R"("dictationAudioDim":1.0,"translationTargetLanguage":null,"translationEnabled":false})"},
  };
  // dump() without an indent gives the compact form, and EXPECT instead of ASSERT lets the
  // remaining records be checked after one mismatch.
  for (const auto& [written, expected] : cases) EXPECT_EQ(written.dump(), expected);
}

TEST(RecordReaders, transcription_accepts_any_order_skips_unknown_keys_and_reads_null_as_absent) {
  // The keys come in another order than the writer uses, in the nested audio object too, so a
  // reader that relied on position would mix up the values.
  auto t = read<transcription::Transcription>(
      R"({"timestamp":5,"unknown":{"x":1},"transcript":"hi","modelSize":null,"id":"t","audio":{"durationMs":3,"filePath":"/p"},"warnings":["w"]})");
  // Stops here on a failed read, since the lines below dereference the result; the reader's own
  // text becomes the failure message.
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->id, "t");
  EXPECT_EQ(t->timestamp, 5);
  // The input has "modelSize":null, which must end up the same as a missing key.
  EXPECT_FALSE(t->model_size);
  EXPECT_EQ(t->audio, (transcription::TranscriptionAudioSnapshot{"/p", 3}));
  EXPECT_EQ(t->warnings, std::vector<std::string>{"w"});
  // Written back, it keeps only what it holds.
  EXPECT_EQ(
      transcription::to_json(*t).dump(),
      R"({"id":"t","transcript":"hi","timestamp":5,"audio":{"filePath":"/p","durationMs":3},"warnings":["w"]})");
}

// One rejected input with the whole error text expected for it; the text is compared for equality,
// not searched for a part.
struct ReadCase {
  std::string input;
  std::string error;
};

template <class T>
void expect_errors(const std::vector<ReadCase>& cases) {
  // The input is added to the failure message because the loop would otherwise not show which case
  // went wrong.
  for (const auto& c : cases) EXPECT_EQ(read_error<T>(c.input), c.error) << c.input;
}

// Each input is wrong in one chosen way, apart from the case about which of two errors comes
// first, so the text shows which check answered: a missing field, a wrong type, a value out of
// range or a wrong array length.
TEST(RecordReaders, report_the_readers_texts) {
  // An array of 20 elements, three values and 17 nulls, left without its closing bracket so that
  // the cases below can either close it or add one element more.
  std::string twenty =
      R"(["t","x",1,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null)";
  // The array of three holds the same three values as a minimal record and is still refused: in
  // array form a transcription needs all 20 positions, with null for what is absent. A 21st
  // element is refused too, with a different text.
  expect_errors<transcription::Transcription>({
      {R"({"id":"t","timestamp":1})", "missing field `transcript`"},
      {R"({"id":"t","transcript":"x","timestamp":"5"})",
       "invalid type: string \"5\", expected i64"},
      // Members are visited in key order: "id" is reported before "timestamp".
      {R"({"timestamp":"x","transcript":"t","id":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"t","transcript":null,"timestamp":1})", "invalid type: null, expected a string"},
      {R"({"id":"t","transcript":"x","timestamp":1,"audio":{"filePath":"/p"}})",
       "missing field `durationMs`"},
      {R"({"id":"t","transcript":"x","timestamp":1,"audio":"/p"})",
       "invalid type: string \"/p\", expected struct TranscriptionAudioSnapshot"},
      {R"({"id":"t","transcript":"x","timestamp":1,"warnings":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"("t")", "invalid type: string \"t\", expected struct Transcription"},
      {R"(["t","x",1])", "invalid length 3, expected struct Transcription with 20 elements"},
      {twenty + ",null]", "invalid length 21, expected fewer elements in array"},
  });
  // Closed at exactly 20 elements the array is accepted, which shows that the nulls stand for
  // absent optional fields and that the two length errors above mark both sides of the limit.
  EXPECT_TRUE(read<transcription::Transcription>(twenty + "]"));
  // 2147483648 is one more than the largest 32-bit signed integer, so it is the right type with a
  // wrong value and gets "invalid value" instead of "invalid type". The time stamp next to it is
  // read as 64 bits.
  expect_errors<tone::Tone>({
      {R"({"id":"w","name":"n","createdAt":1,"sortOrder":0})", "missing field `promptTemplate`"},
      {R"({"id":"w","name":"n","promptTemplate":"p","createdAt":1,"sortOrder":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":"w","name":"n","promptTemplate":"p","createdAt":"1","sortOrder":0})",
       "invalid type: string \"1\", expected i64"},
  });
  // A key the record does not know, here isSystem, is skipped and does not make the read fail.
  EXPECT_TRUE(read<tone::Tone>(
      R"({"id":"w","name":"n","promptTemplate":"p","createdAt":1,"sortOrder":0,"isSystem":true})"));
  // The key text is required when a key is created, and "yes" is not converted to a boolean.
  expect_errors<api_key::ApiKeyCreateRequest>({
      {R"({"id":"k","name":"n","provider":"groq"})", "missing field `key`"},
      {R"({"id":"k","name":"n","provider":"groq","key":"sk","includeV1Path":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
  });
  expect_errors<api_key::ApiKeyUpdateRequest>({{R"({"name":"n"})", "missing field `id`"}});
  // A single string is not taken as a list of one key, so "keys" has to be an array even for one
  // entry.
  expect_errors<hotkey::Hotkey>({
      {R"(["h","dictate"])", "invalid length 2, expected struct Hotkey with 3 elements"},
      {R"({"id":"h","actionName":"dictate","keys":"Space"})",
       "invalid type: string \"Space\", expected a sequence"},
  });
  // The outer array is the record and the inner one its list of keys, so this input has length 1:
  // the keys are there and the action name is missing.
  expect_errors<hotkey::CompositorBinding>(
      {{R"([["KeyA"]])", "invalid length 1, expected struct CompositorBinding with 2 elements"}});
  // The creator's id has no default although it sits between other fields, and the array form with
  // six values lacks only the last flag.
  expect_errors<term::Term>({
      {R"({"id":"t","createdAt":1,"sourceValue":"a","destinationValue":"b","isReplacement":true,"isDeleted":false})",
       "missing field `createdByUserId`"},
      {R"(["t",1,"u","a","b",true])", "invalid length 6, expected struct Term with 7 elements"},
  });
  // A fraction is refused and not rounded to a whole number.
  expect_errors<conversation::Conversation>(
      {{R"({"id":"c","title":"t","createdAt":1.5,"updatedAt":2})",
        "invalid type: floating point `1.5`, expected i64"}});
  // Metadata may be absent, but when given it must be text; a number is not turned into a string.
  expect_errors<chat_message::ChatMessage>(
      {{R"({"id":"m","conversationId":"c","role":"r","content":"x","createdAt":1,"metadata":3})",
        "invalid type: integer `3`, expected a string"}});
}

// The position of a value in the array follows the order in which the writers put out the keys, so
// reordering the fields of a record changes what its array form means.
TEST(RecordReaders, array_forms_give_the_fields_in_order) {
  auto h = read<hotkey::Hotkey>(R"(["h","dictate",["MetaLeft"]])");
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (hotkey::Hotkey{"h", "dictate", {"MetaLeft"}}));
  // A binding has its keys first and the action second, while a hotkey has its id and action
  // before the keys.
  auto b = read<hotkey::CompositorBinding>(R"([["KeyA","KeyB"],"open-chat"])");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (hotkey::CompositorBinding{{"KeyA", "KeyB"}, "open-chat"}));
  // The two flags at the end differ on purpose of the check: false for isReplacement and true for
  // isDeleted, so a reader that swapped them would fail here.
  auto term = read<term::Term>(R"(["t",1,"u","a","b",false,true])");
  ASSERT_TRUE(term);
  EXPECT_EQ(*term, (term::Term{"t", 1, "u", "a", "b", false, true}));
  auto snapshot = read<transcription::TranscriptionAudioSnapshot>(R"(["/p",10])");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->duration_ms, 10);
}

TEST(RecordReaders, user_requires_its_four_fields_and_defaults_the_counters_and_flags) {
  // Exactly the four required fields are given, plus an explicit null for an optional one; all
  // that is checked below about the counters and flags comes from defaults.
  auto u = read<user::User>(
      R"({"id":"local-user-id","name":"","bio":"","onboarded":true,"company":null})");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->words_this_month, 0);
  EXPECT_EQ(u->words_total, 0);
  // This flag defaults to true, unlike the tutorial flag below, so an absent key must not simply
  // be read as false.
  EXPECT_TRUE(u->play_interaction_chime);
  EXPECT_FALSE(u->has_finished_tutorial);
  EXPECT_FALSE(u->company);
  // A null does not count as a boolean, and 1.0 is refused for a counter even though its value is
  // whole. The array stops after onboarded and so has all four required values, yet 21 positions
  // are expected.
  expect_errors<user::User>({
      {R"({"id":"u","name":"n","onboarded":true})", "missing field `bio`"},
      {R"({"id":"u","name":"n","bio":"","onboarded":null})",
       "invalid type: null, expected a boolean"},
      {R"({"id":"u","name":"n","bio":"","onboarded":false,"wordsTotal":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"(["u","n","",null,null,false])",
       "invalid length 6, expected struct User with 21 elements"},
  });
}

TEST(RecordReaders, preferences_need_only_the_user_id) {
  // The integer 1 is accepted for a floating-point setting, and user_id is just an unknown key
  // that must not be confused with userId.
  auto p = read<preferences::UserPreferences>(
      R"({"userId":"u","dictationAudioDim":1,"user_id":"ignored"})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->dictation_pill_visibility, "while_active");
  EXPECT_EQ(p->dictation_audio_dim, 1.0);
  EXPECT_FALSE(p->gpu_enumeration_enabled);
  // Unlike a user or a transcription, preferences may be given as a shorter array: one element
  // supplies the user id and the other fields keep their defaults, as the comparison two lines
  // down shows.
  auto positional = read<preferences::UserPreferences>(R"(["u"])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional, preferences::UserPreferences{.user_id = "u"});
  // The reader passes 2.5 through as it is, so code that needs a bounded dim level cannot count on
  // reading to limit it.
  auto unclamped = read<preferences::UserPreferences>(R"({"userId":"u","dictationAudioDim":2.5})");
  EXPECT_EQ(unclamped->dictation_audio_dim, 2.5);
  // A default covers a missing key but not a null, so a null flag is an error. The empty array
  // fails because even the one required value is missing.
  expect_errors<preferences::UserPreferences>({
      {R"({"user_id":"u"})", "missing field `userId`"},
      {R"({"userId":"u","gpuEnumerationEnabled":null})", "invalid type: null, expected a boolean"},
      {R"({"userId":"u","additionalDictationLanguages":"en"})",
       "invalid type: string \"en\", expected a sequence"},
      {R"([])", "invalid length 0, expected struct UserPreferences with 37 elements"},
  });
}

}  // namespace
}  // namespace lorvo::domain
