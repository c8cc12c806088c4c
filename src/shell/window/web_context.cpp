#include "shell/window/web_context.h"

#include <string_view>

namespace dalvo {
namespace {

constexpr char kScheme[] = "dalvo";
constexpr std::string_view kIndex = "index.html";
constexpr guint kMemoryLimitMB = 256;

// The asset path of a dalvo://app/... address: no leading '/', the index for
// the root, nothing for other hosts.
std::string assetPath(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string path;
  const char* host = g_uri_get_host(parsed);
  if (host && std::string_view(host) == "app") {
    path = g_uri_get_path(parsed);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty() || path.back() == '/') path += kIndex;
  }
  g_uri_unref(parsed);
  return path;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<AssetSource*>(data);
  const std::string path = assetPath(webkit_uri_scheme_request_get_uri(request));
  const Asset* asset = path.empty() ? nullptr : assets(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are the executable's own, alive for the whole process.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->bytes.data(), asset->bytes.size(), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The page is one small document of the executable's own files: past these
// sizes WebKit's processes drop caches and collect garbage early rather than
// grow beside a running game. Never killed for size: the window must stay up.
WebKitMemoryPressureSettings* memoryPressure() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kMemoryLimitMB);
  // Raising the strict threshold first: the conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  return settings;
}

}  // namespace

WebKitWebContext* makeWebContext(AssetSource assets, const std::string& dataFolder) {
  const std::string data = dataFolder + "/data", cache = dataFolder + "/cache";
  // The network process's settings are global and must precede the first
  // data manager.
  WebKitMemoryPressureSettings* pressure = memoryPressure();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  const std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  g_object_unref(manager);
  webkit_memory_pressure_settings_free(pressure);
  // One local document loaded once: no memory cache of resources, no
  // prefetching, the smallest caches WebKit offers.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context, FALSE);

  // Secure and CORS-enabled: module scripts and local storage treat the
  // scheme like https.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, serve,
                                         new AssetSource(std::move(assets)),
                                         [](gpointer p) { delete static_cast<AssetSource*>(p); });
  return context;
}

}  // namespace dalvo
