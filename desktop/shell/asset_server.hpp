#pragma once
// The asset protocol: the local files of the asset scope, for the page to show.
// It has two forms: the web view's asset: scheme, and its localhost form, a
// loopback HTTP server on a random port. WebKit's media player cannot read
// custom schemes, so <video> and <audio> (and, for one mechanism, every asset
// URL the page makes) use the server; it also serves the interface's own media
// (the guide's clips) for that reason. Its requests must carry this run's
// random token as their first path component and name the server's own
// address. Both forms answer Range requests themselves, so that media can seek,
// and read files only on worker threads.
//
// Any local user can reach the server, so it guards itself: a request with a
// body is refused before the body is read, the connections are bounded in
// number (a new one pushes out the oldest that has not yet asked for anything)
// and in idle time, and a listener that runs out of descriptors pauses and
// listens again.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "shell/asset_scope.hpp"
#include "shell/gobject_ref.hpp"

namespace larkvane::shell {

inline constexpr const char* ASSET_SCHEME = "asset";

class AssetServer {
 public:
  struct Limits {
    std::size_t connections = 64;  // open at once; well below the descriptor limit
    guint idle_seconds = 10;       // for a connection to send its request
  };

  explicit AssetServer(const AssetScope& scope) : AssetServer(scope, Limits{}) {}
  AssetServer(const AssetScope& scope, Limits limits) : scope_(scope), limits_(limits) {}
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // Listens on a random loopback port; false, with a line on standard error,
  // when it cannot. The page then has the asset: scheme only.
  bool start();
  // "http://127.0.0.1:<port>", and that followed by "/<token>/"; empty until
  // the server listens.
  const std::string& origin() const { return origin_; }
  const std::string& base() const { return base_; }
  // Where the page finds the interface's own media: "<base>embedded/", or "/"
  // (the program's scheme) when the server does not listen.
  std::string embedded_base() const { return base_.empty() ? "/" : base_ + "embedded/"; }

  // Serves the asset: scheme in `context`.
  void serve_scheme_on(WebKitWebContext* context);

 private:
  // An accepted connection, watched without a reference: libsoup owns it, and
  // `socket` turns null when libsoup lets it go.
  struct Connection {
    Connection(GSocket* watched, guint16 port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    GSocket* socket;
    guint16 peer_port;    // all peers are on the loopback address
    gint64 accepted;      // monotonic µs
    bool asked = false;   // its request headers arrived
    bool pushed = false;  // shut down by the server, closing
  };

  static gboolean on_incoming(GSocket*, GIOCondition, gpointer self);
  static gboolean on_listen_again(gpointer self);
  static gboolean on_sweep(gpointer self);
  static void check_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self);
  static void serve_loopback(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self);
  static void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer self);

  void listen_on_main_loop();
  void admit(GSocket* socket);
  void forget_closed();
  bool push_out_oldest_idle();
  void note_request(SoupServerMessage* message);

  const AssetScope& scope_;
  Limits limits_;
  GObjectRef<SoupServer> server_;
  GObjectRef<GSocket> listener_;
  GSource* listening_ = nullptr;
  guint listen_again_ = 0;
  guint sweep_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::string token_;
  std::string origin_;
  std::string base_;
};

}  // namespace larkvane::shell
