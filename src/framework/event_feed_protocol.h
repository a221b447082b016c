// What the application and the extension it loads into its web process
// agree on for the event feed (event_feed.h): the user message that hands a
// page its feed, and the frames on it.
//
// The message carries one descriptor, a stream socket; the extension
// answers it with a message of the same name once it reads the socket for
// that page. On the socket each frame is the JSON text of an array of
// [name, payload] pairs followed by a newline (JSON text carries none of
// its own), and the extension hands each to the page's runtime, whose
// kFeedFunction delivers it. Two names no event can have (events.h allows
// no '#') speak to the runtime itself: kFedEvent tells it its calls may go
// by the feed, kReplyEvent carries the answer to one, as [id, answer text].
//
// The other way, the extension gives the page's main world the function
// kSendFunction (taken by the runtime at its start): it writes one command
// call, `id '\t' command '\t' arguments as JSON`, as a line on the socket,
// and answers false when there is no feed or the socket takes nothing now,
// and the runtime then calls by its script message instead.
#pragma once

namespace lorvo::framework {

inline constexpr const char* kEventFeedMessage = "lorvo-event-feed";
inline constexpr const char* kFeedFunction = "_feed";
inline constexpr const char* kSendFunction = "__lorvoFeedSend";
inline constexpr const char* kFedEvent = "#fed";
inline constexpr const char* kReplyEvent = "#reply";

}  // namespace lorvo::framework
