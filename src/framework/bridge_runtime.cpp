/*
 * Builds the script that links a page to the native side, by filling the placeholders of a fixed
 * JavaScript text. In the page, a call goes by the feed once the native side has announced it,
 * else as a script message, else by fetch; raw bytes and request headers take fetch directly.
 * Event batches arrive as the answer to a waiting question or through the feed function, and both
 * paths share one loop that settles fed calls and runs listeners. After pagehide batches are
 * ignored, unless the document is shown again from the page cache.
 */
#include "framework/bridge_runtime.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/event_channel.h"
#include "framework/event_feed_protocol.h"
#include "framework/invoke_messages.h"
#include "framework/plugins/plugins.h"

namespace lorvo::framework {
namespace {

// Kept small and dependency-free; it runs in every page, overlays included.
constexpr const char* kRuntime = R"JS((function () {
  if (window.__LORVO__) return;
  var label = __LABEL__;
  var origin = __ORIGIN__;
  var platform = __PLATFORM__;
  var handlers = new Map();
  var nextId = 1;
  // A document the window has left (reloaded or navigated away) runs no
  // more: WebKit still hands it the answers to its messages, and without
  // this its code would carry on beside the new document's, its event loop
  // taking the new document's events and its listeners acting on a store
  // the new document no longer shows. What it sends while leaving (the
  // page's last log records) still goes; no answer reaches it after that.
  var left = false;
  function stalled() { return new Promise(function () {}); }
  window.addEventListener("pagehide", function () { left = true; }, true);
  function isBytes(value) {
    return value instanceof Uint8Array || value instanceof ArrayBuffer;
  }
  // A reply frame (see framework/ipc.h): u32 LE header length, the JSON
  // header {fields, arrays}, padding to 8 bytes, then each array at its
  // offset. It becomes the reply object, each array a typed view of the
  // received buffer (nothing is copied).
  var FRAME_ALIGNMENT = 8;
  var FRAME_VIEWS = { f32: Float32Array, i16: Int16Array, u8: Uint8Array };
  function readFrame(buffer) {
    var headerLength = new DataView(buffer).getUint32(0, true);
    var header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, headerLength)));
    var start = Math.ceil((4 + headerLength) / FRAME_ALIGNMENT) * FRAME_ALIGNMENT;
    return frameObject(header, buffer, start);
  }
  // Without a buffer every array is empty (a frame header answered alone).
  function frameObject(header, buffer, start) {
    var out = {};
    Object.keys(header.fields).forEach(function (k) { out[k] = header.fields[k]; });
    header.arrays.forEach(function (entry) {
      var View = FRAME_VIEWS[entry[1]] || Uint8Array;
      out[entry[0]] = buffer ? new View(buffer, start + entry[2], entry[3]) : new View(0);
    });
    return out;
  }
  // A call that carries JSON alone goes as a script message (one message
  // and its reply between the processes; see framework/invoke_messages.h),
  // one with raw bytes or request headers over the app's scheme. A frame
  // answered to a message waits on the native side under a ticket.
  var calls = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers[__INVOKE__];
  // Once the native side feeds this page (see framework/event_feed.h) and
  // says so, a call goes by the feed when the feed takes it, and its answer
  // comes back on it under the call's number.
  var feedSend = typeof window.__SEND__ === "function" ? window.__SEND__ : null;
  try { delete window.__SEND__; } catch (error) {}
  var fedCalls = false;
  var waitingCalls = new Map();
  // Numbers no other document of this page uses, so an answer to a call a
  // document sent just before it was left never settles the next one's.
  var nextCall = crypto.getRandomValues(new Uint32Array(1))[0] * 1048576;
  // A promise of the call's answer text, or null when the feed did not
  // take it.
  function invokeByFeed(command, json) {
    if (!fedCalls || !feedSend || /[\t\n]/.test(command)) return null;
    var id = nextCall++;
    var answered = new Promise(function (resolve, reject) {
      waitingCalls.set(id, [resolve, reject]);
    });
    if (feedSend(id + "\t" + command + "\t" + json)) return answered;
    waitingCalls.delete(id);
    return null;
  }
  // A measuring tool's, set by _observeCalls: called with each call's
  // command as it goes by message or feed, it may answer a function called
  // when the call's answer arrives.
  var callObserver = null;
  function invokeByMessage(command, args) {
    var json = JSON.stringify(args === undefined ? {} : args);
    var answered = invokeByFeed(command, json) || (calls && calls.postMessage(command + "\n" + json));
    if (!answered) return null;
    var arrived = callObserver && callObserver(command);
    return answered.then(function (answer) {
      if (typeof arrived === "function") arrived();
      return readAnswer(command, answer);
    });
  }
  function readAnswer(command, answer) {
    if (left) return stalled();
    var kind = answer.charAt(0);
    if (kind === "2") {
      return fetch(origin + "/ipc-reply/" + answer.slice(1)).then(function (response) {
        if (!response.ok) throw "the reply of command " + command + " is gone";
        return response.arrayBuffer().then(readFrame);
      });
    }
    if (kind === "3") return frameObject(JSON.parse(answer.slice(1)), null, 0);
    var value = answer.length > 1 ? JSON.parse(answer.slice(1)) : null;
    if (kind !== "1") throw value;
    return value;
  }
  function invoke(command, args, options) {
    var raw = isBytes(args);
    if ((calls || fedCalls) && !raw && !(options && options.headers)) {
      var byMessage = invokeByMessage(command, args);
      if (byMessage) return byMessage;
    }
    var headers = { "content-type": raw ? "application/octet-stream" : "application/json" };
    var extra = (options && options.headers) || {};
    Object.keys(extra).forEach(function (k) { headers[k] = String(extra[k]); });
    return fetch(origin + "/ipc/" + encodeURIComponent(command), {
      method: "POST",
      headers: headers,
      body: raw ? args : JSON.stringify(args === undefined ? {} : args),
    }).then(function (response) {
      if (left) return stalled();
      var type = response.headers.get("content-type") || "";
      if (response.ok && type.indexOf("application/octet-stream") === 0) return response.arrayBuffer().then(readFrame);
      return response.text().then(function (text) {
        var value = text.length ? JSON.parse(text) : null;
        if (!response.ok) throw value;
        return value;
      });
    });
  }
  function addListener(event, handler) {
    var id = nextId++;
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    return id;
  }
  function removeListener(event, id) {
    var map = handlers.get(event);
    if (!map) return;
    map.delete(id);
    if (map.size === 0) handlers.delete(event);
  }
  function deliver(event, payload) {
    var map = handlers.get(event);
    if (!map) return;
    Array.from(map.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }
  // Native events come as answers to one waiting message: the answer is the
  // JSON text of [[name, payload], ...]. Sending the next question costs
  // about as much as a listener's work, so it is queued as a microtask ahead
  // of the listeners: it goes out as soon as they return, before any work
  // they scheduled, and events that come while that work runs are on their
  // way. An answer that is not text ends the loop (the native side dropped
  // this document's question, or let it go while the application is quiet,
  // and then hands the next events to _wake, which asks again).
  var channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers[__CHANNEL__];
  function receive(text) {
    if (left || typeof text !== "string") return;
    queueMicrotask(ask);
    // Asked to ask again: the feed is gone, and so are the answers the
    // calls sent by it waited for.
    if (fedCalls) {
      fedCalls = false;
      waitingCalls.forEach(function (call) { call[1]("the call was dropped"); });
      waitingCalls.clear();
    }
    feed(text);
  }
  // Once the native side feeds this page through its web process, it ends
  // the question loop and each batch comes here, with nothing to ask.
  function feed(text) {
    if (left || typeof text !== "string") return;
    var batch = JSON.parse(text);
    for (var i = 0; i < batch.length; i++) {
      var name = batch[i][0];
      if (name === __FED__) {
        fedCalls = true;
      } else if (name === __REPLY__) {
        var call = waitingCalls.get(batch[i][1][0]);
        if (!call) continue;
        waitingCalls.delete(batch[i][1][0]);
        call[0](batch[i][1][1]);
      } else {
        deliver(name, batch[i][1]);
      }
    }
  }
  function ask() {
    channel.postMessage(null).then(receive, function (error) {
      setTimeout(function () { throw error; });
    });
  }
  if (channel) ask();
  // A document shown again from the page cache asks again.
  window.addEventListener("pageshow", function (event) {
    if (!event.persisted || !left) return;
    left = false;
    if (channel) ask();
  });
  Object.defineProperty(window, "__LORVO__", {
    value: Object.freeze({
      label: label,
      origin: origin,
      platform: platform,
      invoke: invoke,
      addListener: addListener,
      removeListener: removeListener,
      _event: deliver,
      _wake: receive,
      __FEED__: feed,
      _observeCalls: function (observer) { callObserver = observer; },
    }),
    writable: false,
    configurable: false,
  });
})();)JS";

// Every occurrence.
void replace(std::string& text, std::string_view from, const std::string& to) {
  // The search goes on behind the inserted text, so a value that contains the placeholder is not
  // replaced without end: putting "cab" for "ab" in "xaby" matches at 1 and looks on from 4. The
  // placeholder must not be empty, since that matches at every position.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// Each value goes in by its own pass over the whole text, earlier values included, so a value must
// not hold a placeholder that a later pass looks for. The finished script returns at once when
// window.__LORVO__ exists, so a second run in one document keeps the first run's listeners and
// waiting calls.
std::string bridge_runtime_script(std::string_view window_label, std::string_view origin) {
  // Works on a copy, so the template stays whole for the next window. In its frame reader the
  // arrays start at the next multiple of 8: a 50-byte header behind the 4-byte length ends at 54,
  // so they start at 56. An entry's offset counts bytes from there and its length counts elements;
  // an offset that is no multiple of the element size makes the typed array constructor throw.
  std::string script = kRuntime;
  // Dumped as JSON, a string becomes a quoted and escaped JavaScript literal, so a quote inside a
  // label cannot end it early. The dump throws on text that is not valid UTF-8.
  replace(script, "__LABEL__", nlohmann::json(window_label).dump());
  // The script appends "/ipc/" and the encoded command to it, so the origin comes without a slash
  // at its end. A command such as plugin:a|b is sent as plugin%3Aa%7Cb.
  replace(script, "__ORIGIN__", nlohmann::json(origin).dump());
  replace(script, "__PLATFORM__", nlohmann::json(plugins::kOsPlatform).dump());
  // Quoted, because it is the key looked up in messageHandlers. Where the page has no handler by
  // that name, the question loop does not start.
  replace(script, "__CHANNEL__", nlohmann::json(kEventChannelHandler).dump());
  // Goes in bare, as a key of the object literal, so it must be valid there without quotes. Unlike
  // _wake, the function asks for nothing more and leaves the calls waiting on the feed alone.
  replace(script, "__FEED__", kFeedFunction);
  // A batch entry by this name is a signal and reaches no listener: it opens the feed to calls.
  // Entries run in order, so a listener for a later entry of the same batch can already call by
  // the feed.
  replace(script, "__FED__", nlohmann::json(kFedEvent).dump());
  // An entry by this name carries a call number and an answer text: [7, "1true"] settles call 7
  // with the value true, and a number nobody waits for is skipped. Numbers start at a random
  // 32-bit value times 1048576, which is below 2^52, so counting up from there stays exact in a
  // JavaScript number.
  replace(script, "__REPLY__", nlohmann::json(kReplyEvent).dump());
  // Bare again, as it follows "window." in three places. The script must keep the function before
  // it deletes the property, since feed calls use the kept reference. When the function returns
  // false, the call leaves the waiting map and goes another way.
  replace(script, "__SEND__", kSendFunction);
  // The first character of an answer picks its reading: "1[1,2]" gives [1,2], "2" leads to a
  // ticket to fetch, "3" to a frame header alone, and any other throws the rest as the error, or
  // null when nothing follows.
  replace(script, "__INVOKE__", nlohmann::json(kInvokeHandler).dump());
  return script;
}

}  // namespace lorvo::framework
