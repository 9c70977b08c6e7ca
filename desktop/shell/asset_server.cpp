#include "shell/asset_server.hpp"

#include <cstring>
#include <optional>
#include <system_error>

#include "shell/asset_request.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/page_scheme.hpp"
#include "shell/uri_scheme.hpp"

namespace larkvane::shell {
namespace fs = std::filesystem;

bool AssetServer::start() {
  guint8 random[16];
  for (auto& b : random) b = guint8(g_random_int_range(0, 256));
  static const char* hex = "0123456789abcdef";
  for (guint8 b : random) {
    token_ += hex[b >> 4];
    token_ += hex[b & 15];
  }
  server_.reset(soup_server_new("server-header", "", nullptr));
  soup_server_add_handler(server_.get(), nullptr, serve_loopback, this, nullptr);
  GError* failure = nullptr;
  if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &failure)) {
    const GErrorRef error(failure);
    g_printerr("larkvane: the local asset server could not start: %s\n", error ? error->message : "");
    return false;
  }
  GSList* uris = soup_server_get_uris(server_.get());
  if (uris) {
    GUri* uri = static_cast<GUri*>(uris->data);
    origin_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(uri));
    base_ = origin_ + "/" + token_ + "/";
  }
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return true;
}

void AssetServer::serve_scheme_on(WebKitWebContext* context) {
  shell::serve_scheme(context, ASSET_SCHEME, serve_asset_scheme, this);
}

void AssetServer::serve_asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
  const auto& server = *static_cast<const AssetServer*>(self);
  const auto path = asset_path_from_uri(webkit_uri_scheme_request_get_uri(request));
  const std::optional<fs::path> file = path ? server.scope_.check(*path) : std::nullopt;
  if (!file) return fail_request(request, G_IO_ERROR_PERMISSION_DENIED, "asset not allowed");

  std::error_code ec;
  const std::uint64_t size = fs::file_size(*file, ec);
  if (ec) return fail_request(request, G_IO_ERROR_NOT_FOUND, "asset not found");
  std::string range_header;
  if (SoupMessageHeaders* fields = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* range = soup_message_headers_get_one(fields, "Range")) range_header = range;
  const RangeReply reply = range_reply(range_header, size);

  const GObjectRef<GFile> source(g_file_new_for_path(file->c_str()));
  const GObjectRef<GFileInputStream> stream(g_file_read(source.get(), nullptr, nullptr));
  if (!stream) return fail_request(request, G_IO_ERROR_NOT_FOUND, "asset not found");
  GInputStream* body = G_INPUT_STREAM(stream.get());
  GObjectRef<GInputStream> nothing;
  if (reply.status == 416) {
    nothing.reset(g_memory_input_stream_new());
    body = nothing.get();
  } else if (reply.offset > 0) {
    g_seekable_seek(G_SEEKABLE(stream.get()), goffset(reply.offset), G_SEEK_SET, nullptr, nullptr);
  }
  HeaderList headers{{"Accept-Ranges", "bytes"}, {"Access-Control-Allow-Origin", APP_ORIGIN}};
  if (!reply.content_range.empty()) headers.emplace_back("Content-Range", reply.content_range);
  answer_request(request, body, reply.length, content_type_for(file->string()), reply.status, reply.reason, headers);
}

void AssetServer::serve_loopback(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
  const auto& server = *static_cast<const AssetServer*>(self);
  const char* method = soup_server_message_get_method(message);
  const bool head = std::strcmp(method, "HEAD") == 0;
  if (!head && std::strcmp(method, "GET") != 0) return soup_server_message_set_status(message, 405, nullptr);
  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
  const char* host = soup_message_headers_get_one(request_headers, "Host");
  if (!host || server.origin_ != std::string("http://") + host)
    return soup_server_message_set_status(message, 421, nullptr);

  const std::string raw = g_uri_get_path(soup_server_message_get_uri(message));
  const std::string prefix = "/" + server.token_ + "/";
  if (raw.compare(0, prefix.size(), prefix) != 0) return soup_server_message_set_status(message, 404, nullptr);
  auto path = percent_decode(raw.substr(prefix.size()));
  if (path && !path->empty() && (*path)[0] != '/') path->insert(path->begin(), '/');
  const std::optional<fs::path> file = path ? server.scope_.check(*path) : std::nullopt;
  if (!file) return soup_server_message_set_status(message, 403, nullptr);

  GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, nullptr);
  if (!mapped) return soup_server_message_set_status(message, 404, nullptr);
  const GBytesRef whole(g_mapped_file_get_bytes(mapped));
  g_mapped_file_unref(mapped);

  const char* range_header = soup_message_headers_get_one(request_headers, "Range");
  const RangeReply reply = range_reply(range_header ? range_header : "", g_bytes_get_size(whole.get()));
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Content-Type", content_type_for(file->string()).c_str());
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", APP_ORIGIN);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (!reply.content_range.empty()) soup_message_headers_replace(headers, "Content-Range", reply.content_range.c_str());
  soup_server_message_set_status(message, guint(reply.status), nullptr);
  if (reply.status == 416) return;
  if (head) {
    soup_message_headers_set_content_length(headers, goffset(reply.length));
  } else {
    const GBytesRef part(g_bytes_new_from_bytes(whole.get(), gsize(reply.offset), gsize(reply.length)));
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), part.get());
  }
}

}  // namespace larkvane::shell
