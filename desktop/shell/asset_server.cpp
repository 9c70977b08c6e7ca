#include "shell/asset_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "shell/asset_request.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/page_scheme.hpp"
#include "shell/range_stream.hpp"
#include "shell/uri_scheme.hpp"

namespace larkvane::shell {
namespace {

// Bytes read from a file per step of a loopback answer: one step in flight.
constexpr gsize CHUNK_SIZE = 256 * 1024;
// Sent with every loopback answer: none is a document that may run anything.
constexpr const char* ANSWER_POLICY = "default-src 'none'";

// ---------------------------------------------------------------- opening

struct Opening {
  // Borrowed: the scope must outlive every open still running.
  const AssetScope* scope;
  std::string path;
  // Written by the worker before the task returns and read on the main loop afterwards, so it
  // needs no lock.
  std::optional<OpenFile> file;
  std::function<void(std::optional<OpenFile>)> done;
};

void open_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* opening = static_cast<Opening*>(data);
  opening->file = opening->scope->open(opening->path);
  // The boolean only signals completion; the file itself, or its absence, travels in the task
  // data.
  g_task_return_boolean(task, TRUE);
}

void opened(GObject*, GAsyncResult* result, gpointer) {
  auto* opening = static_cast<Opening*>(g_task_get_task_data(G_TASK(result)));
  opening->done(std::move(opening->file));
}

// Opens `path` in the scope on a worker thread (a FIFO or a slow disk never
// holds up the main loop); `done` gets the file back on the main loop.
void open_in_scope(const AssetScope& scope, std::string path, std::function<void(std::optional<OpenFile>)> done) {
  // There is no cancellable, so `done` runs even if the requester has gone. Whatever it captures
  // must stay valid until then.
  GTask* task = g_task_new(nullptr, nullptr, opened, nullptr);
  // The task owns the Opening and deletes it with its last reference, after `opened` has run.
  g_task_set_task_data(task, new Opening{&scope, std::move(path), std::nullopt, std::move(done)},
                       [](gpointer data) { delete static_cast<Opening*>(data); });
  g_task_run_in_thread(task, open_on_worker);
  // g_task_run_in_thread keeps its own reference while the work is pending.
  g_object_unref(task);
}

bool playable_type(const std::string& type) { return type.rfind("video/", 0) == 0 || type.rfind("audio/", 0) == 0; }

// ---------------------------------------------------------------- loopback answers

// Every answer, libsoup's own refusals of malformed requests among them.
void on_request_started(SoupServer*, SoupServerMessage* message, gpointer) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // One request per connection: the server keeps no idle connections around.
  soup_message_headers_replace(headers, "Connection", "close");
  // Set before a handler runs, so refusals carry these headers as well as successful answers.
  soup_message_headers_replace(headers, "Content-Security-Policy", ANSWER_POLICY);
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
}

// Sets a status and no body. A null phrase leaves the wording to libsoup.
void refuse(SoupServerMessage* message, guint status) {
  soup_server_message_set_status(message, status,
                                 status == SOUP_STATUS_MISDIRECTED_REQUEST ? "Misdirected Request" : nullptr);
}

// Gives 0 for a missing address or one that is not an internet address.
guint16 port_of(GSocketAddress* address) {
  return address && G_IS_INET_SOCKET_ADDRESS(address) ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address))
                                                      : 0;
}

// Takes the connection from libsoup, which would read (and keep) the body,
// writes the refusal on it and drops it.
void refuse_body(SoupServerMessage* message) {
  // After this the stream belongs to this function, which has to close and release it.
  GIOStream* stream = soup_server_message_steal_connection(message);
  if (!stream) return;
  // Written by hand past libsoup, so the headers from on_request_started do not reach it and the
  // policy is repeated.
  const std::string refusal = std::string("HTTP/1.1 413 Content Too Large\r\nConnection: close\r\n") +
                              "Content-Length: 0\r\nContent-Security-Policy: " + ANSWER_POLICY + "\r\n\r\n";
  // A failed write is ignored: the connection is closed next in either case.
  g_output_stream_write_all(g_io_stream_get_output_stream(stream), refusal.data(), refusal.size(), nullptr, nullptr,
                            nullptr);
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

// The status and headers of an answer of `size` bytes of `type`; the range of
// them to send. The Range header is answered here or declined, and either way
// taken out of the request, so that libsoup cannot apply it a second time.
RangeReply start_answer(SoupServerMessage* message, const std::string& type, std::uint64_t size) {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  const char* range = soup_message_headers_get_one(request, "Range");
  // Worked out before the header is removed, because `range` points into the header's own storage.
  const RangeReply reply = range_reply(range ? range : "", size);
  soup_message_headers_remove(request, "Range");
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", APP_ORIGIN);
  if (!reply.content_range.empty()) soup_message_headers_replace(headers, "Content-Range", reply.content_range.c_str());
  // HEAD gets the same length as GET would; a 416 has no body, hence 0.
  soup_message_headers_set_content_length(headers, reply.status == 416 ? 0 : goffset(reply.length));
  soup_server_message_set_status(message, guint(reply.status), nullptr);
  return reply;
}

bool is_head(SoupServerMessage* message) { return std::strcmp(soup_server_message_get_method(message), "HEAD") == 0; }

// One file answer of the loopback server, from its handler until the message
// ends: the file is opened on a worker, then its range is sent a chunk at a
// time, each read on a worker while the message waits.
class LoopbackFile {
 public:
  static void start(const AssetScope& scope, SoupServerMessage* message, std::string path) {
    // The object owns itself. It is deleted in exactly one of opened, on_read and on_finished,
    // whichever comes last for this message.
    auto* answer = new LoopbackFile(message);
    open_in_scope(scope, std::move(path), [answer](std::optional<OpenFile> file) { answer->opened(std::move(file)); });
  }

 private:
  // The reference keeps the message valid for a worker result that arrives after the connection
  // has ended.
  explicit LoopbackFile(SoupServerMessage* message)
      : message_(SOUP_SERVER_MESSAGE(g_object_ref(message))), cancel_(g_cancellable_new()) {
    g_signal_connect(message, "finished", G_CALLBACK(on_finished), this);
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), this);
    // Without the pause libsoup would send the answer as soon as the handler returned, before the
    // file is open.
    soup_server_message_pause(message);
  }
  // The signal handlers hold a plain pointer to this object, and the message may live longer than
  // it.
  ~LoopbackFile() { g_signal_handlers_disconnect_by_data(message_.get(), this); }

  void opened(std::optional<OpenFile> file) {
    busy_ = false;
    // on_finished has already run and left the deletion to this callback, because busy_ was set.
    if (ended_) return delete this;
    SoupMessageBody* body = soup_server_message_get_response_body(message_.get());
    if (!file) {
      refuse(message_.get(), SOUP_STATUS_FORBIDDEN);
    } else {
      const RangeReply reply = start_answer(message_.get(), content_type_for(file->path().string()), file->size());
      // Zero means there is nothing to read: a 416, a HEAD request or an empty file. The body is
      // then completed below without a stream.
      left_ = reply.status == 416 || is_head(message_.get()) ? 0 : reply.length;
      if (left_ > 0) {
        // Lets libsoup drop each chunk once written; otherwise a long video would pile up in
        // memory.
        soup_message_body_set_accumulate(body, FALSE);
        body_.reset(range_stream_new(file->release(), reply.offset, reply.length));
        read_next();
      }
    }
    if (left_ == 0) soup_message_body_complete(body);
    // A first read may still be in flight. The headers can go out meanwhile, and on_read unpauses
    // again when it has data.
    soup_server_message_unpause(message_.get());
  }

  void read_next() {
    // Set before the read starts, so that on_finished leaves the object alive for on_read.
    busy_ = true;
    // The last read is trimmed to the range: 600 KiB goes out as 256, 256 and 88 KiB when the
    // reads come back full. A short read is fine, since left_ falls by what arrived.
    g_input_stream_read_bytes_async(body_.get(), gsize(std::min<std::uint64_t>(CHUNK_SIZE, left_)), G_PRIORITY_DEFAULT,
                                    cancel_.get(), on_read, this);
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer self) {
    auto* answer = static_cast<LoopbackFile*>(self);
    // Null on an error or a cancelled read. The result is collected even when the message has
    // ended.
    const GBytesRef bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, nullptr));
    answer->busy_ = false;
    // The message finished during the read, so this callback holds the last use of the object.
    if (answer->ended_) return delete answer;
    SoupMessageBody* body = soup_server_message_get_response_body(answer->message_.get());
    const gsize size = bytes ? g_bytes_get_size(bytes.get()) : 0;
    if (size == 0) {
      // The file shrank or could not be read: the answer ends short of its
      // length, and the connection with it.
      answer->left_ = 0;
      soup_message_body_complete(body);
    } else {
      // The minimum keeps the unsigned count from wrapping below zero.
      answer->left_ -= std::min<std::uint64_t>(size, answer->left_);
      soup_message_body_append_bytes(body, bytes.get());
      if (answer->left_ == 0) soup_message_body_complete(body);
    }
    soup_server_message_unpause(answer->message_.get());
  }

  static void on_wrote_chunk(SoupServerMessage*, gpointer self) {
    auto* answer = static_cast<LoopbackFile*>(self);
    // The next read waits until the previous chunk is written, so a slow client slows the reading
    // and at most one chunk is prepared ahead.
    if (!answer->ended_ && !answer->busy_ && answer->left_ > 0) answer->read_next();
  }

  static void on_finished(SoupServerMessage*, gpointer self) {
    auto* answer = static_cast<LoopbackFile*>(self);
    answer->ended_ = true;
    // Hurries a running read to its callback; that callback then deletes the object.
    g_cancellable_cancel(answer->cancel_.get());
    // With nothing in flight no later callback would come, so the object goes now.
    if (!answer->busy_) delete answer;
  }

  GObjectRef<SoupServerMessage> message_;
  GObjectRef<GCancellable> cancel_;
  // Empty until an open succeeds with bytes to send.
  GObjectRef<GInputStream> body_;
  std::uint64_t left_ = 0;  // bytes still to read
  bool busy_ = true;        // an open or a read is in flight
  bool ended_ = false;      // the message is finished
};

}  // namespace

// ---------------------------------------------------------------- listening

AssetServer::~AssetServer() {
  // The sources go first, because their callbacks use this object. listening_ is null while a
  // pause after a failed accept is running, and listen_again_ is set then.
  if (listening_) {
    g_source_destroy(listening_);
    g_source_unref(listening_);
  }
  if (listen_again_) g_source_remove(listen_again_);
  if (sweep_) g_source_remove(sweep_);
  if (server_) soup_server_disconnect(server_.get());
  if (listener_) g_socket_close(listener_.get(), nullptr);
}

bool AssetServer::start() {
  // Sixteen bytes become 32 hex digits, high half first: 0xA7 adds "a7". They are appended to
  // token_, so start() is meant to run once.
  guint8 random[16];
  for (auto& b : random) b = guint8(g_random_int_range(0, 256));
  static const char* hex = "0123456789abcdef";
  for (guint8 b : random) {
    token_ += hex[b >> 4];
    token_ += hex[b & 15];
  }
  // No "server-header": the answers do not name the software behind them.
  server_.reset(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
  g_signal_connect(server_.get(), "request-started", G_CALLBACK(on_request_started), nullptr);
  // A null path registers the handler for every path. This one runs when the headers are in, the
  // next one after the whole request.
  soup_server_add_early_handler(server_.get(), nullptr, check_request, this, nullptr);
  soup_server_add_handler(server_.get(), nullptr, serve_loopback, this, nullptr);

  // The server's own listener would stop for good after one failed accept
  // (out of descriptors); this one pauses and listens again.
  GError* failure = nullptr;
  listener_.reset(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &failure));
  const GObjectRef<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  // Port 0 lets the system pick a free port, which is read back after the bind.
  const GObjectRef<GSocketAddress> any_port(g_inet_socket_address_new(loopback.get(), 0));
  if (listener_) {
    // on_incoming accepts until the call would block; a blocking socket would stall the main loop
    // there.
    g_socket_set_blocking(listener_.get(), FALSE);
    g_socket_set_listen_backlog(listener_.get(), 128);
  }
  if (!listener_ || !g_socket_bind(listener_.get(), any_port.get(), TRUE, &failure) ||
      !g_socket_listen(listener_.get(), &failure)) {
    const GErrorRef error(failure);
    g_printerr("larkvane: the local asset server could not start: %s\n", error ? error->message : "");
    // Leaves the destructor no listener to close; origin_ and base_ stay empty after a failure.
    listener_.reset();
    return false;
  }
  const GObjectRef<GSocketAddress> local(g_socket_get_local_address(listener_.get(), nullptr));
  const guint16 port = local ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get())) : 0;
  // Set before the listener joins the main loop, because check_request compares the Host header
  // with origin_.
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  base_ = origin_ + "/" + token_ + "/";
  listen_on_main_loop();
  return true;
}

void AssetServer::listen_on_main_loop() {
  // This reference is kept besides the main context's own, so stopping takes both a destroy and an
  // unref.
  listening_ = g_socket_create_source(listener_.get(), G_IO_IN, nullptr);
  g_source_set_callback(listening_, G_SOURCE_FUNC(on_incoming), this, nullptr);
  g_source_attach(listening_, nullptr);
}

gboolean AssetServer::on_incoming(GSocket*, GIOCondition, gpointer self) {
  auto& server = *static_cast<AssetServer*>(self);
  for (;;) {
    GError* failure = nullptr;
    if (GSocket* accepted = g_socket_accept(server.listener_.get(), nullptr, &failure)) {
      // admit takes over the accepted socket's reference.
      server.admit(accepted);
      continue;
    }
    const GErrorRef error(failure);
    // The backlog is drained, so the source stays for the next connection.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return G_SOURCE_CONTINUE;
    // Out of descriptors, most likely: the connections wait in the backlog
    // while an idle one is let go and the others end.
    server.push_out_oldest_idle();
    // The waiting connections keep the listener readable, so a source left in place would fire
    // again at once and spin the main loop until a descriptor is free.
    g_source_destroy(server.listening_);
    g_source_unref(server.listening_);
    server.listening_ = nullptr;
    server.listen_again_ = g_timeout_add(200, on_listen_again, self);
    return G_SOURCE_REMOVE;
  }
}

gboolean AssetServer::on_listen_again(gpointer self) {
  auto& server = *static_cast<AssetServer*>(self);
  // Cleared because this timer ends by its return value; the destructor must not remove an id that
  // is gone.
  server.listen_again_ = 0;
  server.listen_on_main_loop();
  return G_SOURCE_REMOVE;
}

void AssetServer::admit(GSocket* accepted) {
  const GObjectRef<GSocket> socket(accepted);
  forget_closed();
  // Connections already pushed out are about to close, so they do not count. With a limit of 4 and
  // four open, pushing one out leaves three, and the newcomer makes four.
  const auto open = std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->pushed; });
  // When no connection is idle the newcomer is closed, so requests under way are never cut off to
  // make room.
  if (std::size_t(open) >= limits_.connections && !push_out_oldest_idle()) {
    g_socket_close(socket.get(), nullptr);
    return;
  }
  // Sends small writes at once instead of holding them back to be merged.
  g_socket_set_option(socket.get(), IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  const GObjectRef<GSocketConnection> stream(g_socket_connection_factory_create_connection(socket.get()));
  const GObjectRef<GSocketAddress> local(g_socket_get_local_address(socket.get(), nullptr));
  const GObjectRef<GSocketAddress> remote(g_socket_get_remote_address(socket.get(), nullptr));
  if (!soup_server_accept_iostream(server_.get(), G_IO_STREAM(stream.get()), local.get(), remote.get(), nullptr)) {
    g_socket_close(socket.get(), nullptr);
    return;
  }
  // Recorded only once libsoup has taken the stream. The record does not keep the socket alive.
  connections_.push_back(std::make_unique<Connection>(socket.get(), port_of(remote.get())));
  // One timer serves all connections and is started again only after it has stopped itself.
  if (!sweep_) sweep_ = g_timeout_add_seconds(1, on_sweep, this);
}

AssetServer::Connection::Connection(GSocket* watched, guint16 port)
    : socket(watched), peer_port(port), accepted(g_get_monotonic_time()) {
  // GObject sets `socket` to null when the socket is destroyed. It remembers the address of this
  // member, so a Connection must not move, which is why the vector holds them by unique_ptr.
  g_object_add_weak_pointer(G_OBJECT(socket), reinterpret_cast<gpointer*>(&socket));
}

AssetServer::Connection::~Connection() {
  // Otherwise GObject would later write null into freed memory.
  if (socket) g_object_remove_weak_pointer(G_OBJECT(socket), reinterpret_cast<gpointer*>(&socket));
}

void AssetServer::forget_closed() {
  std::erase_if(connections_, [](const auto& c) { return !c->socket || g_socket_is_closed(c->socket); });
}

// Picks the longest-waiting connection that has sent no request. False means that there is none to
// give up.
bool AssetServer::push_out_oldest_idle() {
  forget_closed();
  Connection* oldest = nullptr;
  for (const auto& c : connections_)
    if (!c->asked && !c->pushed && (!oldest || c->accepted < oldest->accepted)) oldest = c.get();
  if (!oldest) return false;
  // libsoup sees the end of the stream and closes the connection itself.
  g_socket_shutdown(oldest->socket, TRUE, TRUE, nullptr);
  // Keeps the next call from choosing the same connection while libsoup is still closing it.
  oldest->pushed = true;
  return true;
}

// Runs while any connection has yet to send its request.
gboolean AssetServer::on_sweep(gpointer self) {
  auto& server = *static_cast<AssetServer*>(self);
  server.forget_closed();
  // Times are in microseconds. With a limit of 10 seconds and a clock at 60, due is 50: a
  // connection accepted at 49 is shut down, one from 55 waits.
  const gint64 due = g_get_monotonic_time() - gint64(server.limits_.idle_seconds) * G_USEC_PER_SEC;
  bool waiting = false;
  for (const auto& c : server.connections_) {
    if (c->asked || c->pushed) continue;
    if (c->accepted > due) {
      waiting = true;
      continue;
    }
    g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
    c->pushed = true;
  }
  if (waiting) return G_SOURCE_CONTINUE;
  // Zero tells admit to start a new timer with its next connection.
  server.sweep_ = 0;
  return G_SOURCE_REMOVE;
}

void AssetServer::note_request(SoupServerMessage* message) {
  // libsoup's message does not lead back to the Connection record, so the peer's port links them.
  // Once marked as asked, a connection is exempt from both the sweep and the pushing out.
  const guint16 port = port_of(soup_server_message_get_remote_address(message));
  for (const auto& c : connections_)
    if (c->peer_port == port) c->asked = true;
}

// ---------------------------------------------------------------- requests

// Runs once the request's headers are in, before any body is read. No request
// to this server has a body.
void AssetServer::check_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
  auto& server = *static_cast<AssetServer*>(self);
  // Comes before the refusals, so a connection with a refused request no longer counts as idle
  // either.
  server.note_request(message);
  SoupMessageHeaders* fields = soup_server_message_get_request_headers(message);
  const SoupEncoding encoding = soup_message_headers_get_encoding(fields);
  // A chunked body gives no length in advance and is refused whatever its size; "Content-Length:
  // 0" passes.
  if (encoding == SOUP_ENCODING_CHUNKED ||
      (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(fields) > 0))
    return refuse_body(message);
  const char* method = soup_server_message_get_method(message);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
    return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
  const char* host = soup_message_headers_get_one(fields, "Host");
  // Host must be the literal address and port: "localhost" with the right port gets a 421.
  if (!host || server.origin_ != std::string("http://") + host) return refuse(message, SOUP_STATUS_MISDIRECTED_REQUEST);
  // Only tests the path and drops the result; serve_loopback parses it again. Returning without a
  // status lets the request go on.
  if (!loopback_target(g_uri_get_path(soup_server_message_get_uri(message)), server.token_))
    return refuse(message, SOUP_STATUS_NOT_FOUND);
}

void AssetServer::serve_loopback(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
  const auto& server = *static_cast<const AssetServer*>(self);
  const auto target = loopback_target(g_uri_get_path(soup_server_message_get_uri(message)), server.token_);
  if (!target) return refuse(message, SOUP_STATUS_NOT_FOUND);
  // The scope is checked during the open, so a path outside it ends as 403 in
  // LoopbackFile::opened.
  if (target->kind == LoopbackTarget::Kind::File) return LoopbackFile::start(server.scope_, message, target->path);

  // The interface's own media are in memory: answered at once.
  const auto found = find_asset(target->path);
  const std::string type = content_type_for(target->path);
  // An entry found under another path than the one asked for counts as missing, and so does
  // anything but audio and video.
  if (!found || found->path != target->path || !playable_type(type)) return refuse(message, SOUP_STATUS_NOT_FOUND);
  const RangeReply reply = start_answer(message, type, found->bytes.size());
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  // The static flag makes libsoup use the bytes in place without a copy, so they must stay valid
  // until the answer is sent.
  if (reply.status != 416 && reply.length > 0 && !is_head(message))
    soup_message_body_append(body, SOUP_MEMORY_STATIC, found->bytes.data() + reply.offset, gsize(reply.length));
  soup_message_body_complete(body);
}

// ---------------------------------------------------------------- the asset: scheme

void AssetServer::serve_scheme_on(WebKitWebContext* context) {
  shell::serve_scheme(context, ASSET_SCHEME, serve_asset_scheme, this);
}

void AssetServer::serve_asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
  const auto& server = *static_cast<const AssetServer*>(self);
  const auto path = asset_path_from_uri(webkit_uri_scheme_request_get_uri(request));
  if (!path) return fail_request(request, G_IO_ERROR_PERMISSION_DENIED, "asset not allowed");
  // Copied into a string because the lambda runs after this function has returned.
  std::string range;
  if (SoupMessageHeaders* fields = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* value = soup_message_headers_get_one(fields, "Range")) range = value;
  // Keeps the request alive during the open; `held` takes this reference over and drops it on
  // every way out of the lambda.
  g_object_ref(request);
  open_in_scope(server.scope_, *path, [request, range](std::optional<OpenFile> file) {
    const GObjectRef<WebKitURISchemeRequest> held(request);
    // The same error as for an unusable URI, so the page cannot tell a missing file from a
    // forbidden one.
    if (!file) return fail_request(request, G_IO_ERROR_PERMISSION_DENIED, "asset not allowed");
    const RangeReply reply = range_reply(range, file->size());
    const std::uint64_t length = reply.status == 416 ? 0 : reply.length;
    // A 416 still needs a stream to hand over, so it gets an empty one.
    const GObjectRef<GInputStream> body(reply.status == 416 ? g_memory_input_stream_new()
                                                             : range_stream_new(file->release(), reply.offset, length));
    HeaderList headers{{"Accept-Ranges", "bytes"}, {"Access-Control-Allow-Origin", APP_ORIGIN}};
    if (!reply.content_range.empty()) headers.emplace_back("Content-Range", reply.content_range);
    answer_request(request, body.get(), length, content_type_for(file->path().string()), reply.status, reply.reason,
                   headers);
  });
}

}  // namespace larkvane::shell
